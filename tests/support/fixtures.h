// The fixture most tests share: a file several windows long holding one
// vendor/device pair, and what a patch run on it prints.
#ifndef KALSTERN_TESTS_FIXTURES_H
#define KALSTERN_TESTS_FIXTURES_H

#include "patch/identifier.h"
#include "support/game_file.h"
#include "support/messages.h"

namespace fixture {

constexpr std::int64_t long_file = 8192;
inline const std::vector<placed> pair{{80, device}, {100, vendor}};
inline const std::vector<placed> patched{{80, replacement}, {100, vendor}};
// A vendor without a device in front of it, then a pair.
inline const std::vector<placed> false_alarm_file{{100, vendor}, {1100, device}, {1120, vendor}};
// A pair, and another vendor far behind it.
inline const std::vector<placed> second_vendor{{80, device}, {100, vendor}, {6000, vendor}};

// What a patch run prints after the banner when it finds the vendor at
// `vendor_at` with the device at `device_at`, writes `hex` and reads on to
// the end of a file of `size` bytes without finding another vendor.
inline std::string patch_transcript(const char* hex = "00002000", std::int64_t device_at = 80,
                                    std::int64_t vendor_at = 100, std::int64_t size = long_file) {
    return text::vendor_at(vendor_at) + text::device_at(device_at) + text::going_to(device_at) +
           text::end_at(size) + text::written(hex);
}

} // namespace fixture

#endif
