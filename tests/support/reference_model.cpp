/*
 * Replays the patch scan over a byte vector as a small state machine, gathering the printed text,
 * the status and the resulting bytes. States 0 to 2 seek a vendor identifier, search just before
 * it for a device identifier, and overwrite that. State 3 scans on for another vendor identifier
 * and state 4 records that one was seen. Each pass of the loop handles one window, and the state
 * left at the end chooses the closing text. A separate count of identifiers decides whether an
 * undo can be exact.
 */
#include "support/reference_model.h"

#include "support/game_file.h"
#include "support/messages.h"

#include <algorithm>
#include <cstdio>

model_result reference_run(std::vector<unsigned char> bytes, std::uint32_t value) {
    using namespace text;
    const std::int64_t size = static_cast<std::int64_t>(bytes.size());
    model_result r{"", "", 0, {}, ""};
    std::int64_t done_at = -1;
    std::uint32_t done_value = 0;
    std::int64_t offset = 0;
    std::int64_t vendor_at_ = -1;
    std::int64_t device_at_ = -1;
    int state = 0;
    for (bool done = false; !done;) {
        const std::int64_t count = std::clamp<std::int64_t>(size - offset, 0, 1028);
        // A full window gives 1024 start positions and the next window begins 1024 further on, so
        // an identifier across the boundary is still seen, and once. Starts within the file's last
        // four bytes are not tried.
        const std::int64_t limit = count > 4 ? count - 4 : 0;
        if (count <= 4) {
            r.out += error_at(offset);
        }
        if (state == 0 || state == 3) {
            // The state is fixed for the whole window, so several vendor identifiers in it are all
            // reported and the last one's position is kept.
            const int scanning = state;
            for (std::int64_t i = 0; i < limit; ++i) {
                if (holds_identifier(bytes, offset + i, 0x1163)) {
                    vendor_at_ = offset + i;
                    if (scanning == 0) {
                        r.out += text::vendor_at(offset + i);
                        state = 1;
                    } else {
                        r.out += another_at(offset + i) + probably_failed;
                        state = 4;
                    }
                }
            }
        } else if (state == 1) {
            // With a vendor identifier at 100 the candidates start at 70 to 99, and the last match
            // wins. At 29 the start would be -1, which ends the run with status 1.
            const std::int64_t start = vendor_at_ - 30;
            if (start < 0 || start + 34 > size) {
                r.err = read_failed;
                r.status = 1;
                r.bytes = bytes;
                return r;
            }
            bool found = false;
            for (std::int64_t j = 0; j < 30; ++j) {
                if (holds_identifier(bytes, start + j, 1)) {
                    found = true;
                    device_at_ = start + j;
                    r.out += text::device_at(device_at_);
                }
            }
            if (found) {
                state = 2;
            } else {
                r.out += false_alarm;
                state = 0;
                // The caller's value is preferred to 0x2000. The match feeds only looks_patched
                // and leaves the bytes alone.
                for (const std::uint32_t done : {value, 0x2000u}) {
                    std::int64_t at = -1;
                    for (std::int64_t j = 0; j < 30; ++j) {
                        at = holds_identifier(bytes, start + j, done) ? start + j : at;
                    }
                    if (at >= 0) {
                        done_at = at;
                        done_value = done;
                        break;
                    }
                }
            }
        } else if (state == 2) {
            r.out += going_to(device_at_);
            store_identifier(bytes, device_at_, value);
            state = 3;
            // Scanning resumes relative to the rewritten identifier: at 100, with a full window,
            // the next one starts at 1124.
            offset = device_at_;
        }
        if (count > 4) {
            offset += count - 4;
        }
        if (count != 1028) {
            done = true;
            r.out += end_at(offset + 4);
        }
    }
    static const char* const outcomes[] = {
        "\nPatch failed..algorithm ended in vendor-seek state",
        "\nPatch failed...algorithm found vendor, but not deviceID (0x00000001)",
        "\nPatch failed...could not rewrite input file",
    };
    if (state < 3) {
        r.out += outcomes[state];
        if (done_at >= 0) {
            char hex[9];
            std::snprintf(hex, sizeof hex, "%08X", done_value);
            r.looks_patched = looks_patched(hex, done_at);
        }
    } else if (state == 3) {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", value);
        r.out += written(hex);
    } else {
        r.out += unknown;
    }
    r.bytes = bytes;
    return r;
}

namespace {

int count_identifier(const std::vector<unsigned char>& bytes, std::uint32_t value) {
    int n = 0;
    // Adding 4 to the index, rather than subtracting it from the size, keeps a vector shorter than
    // four bytes from wrapping round.
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        n += holds_identifier(bytes, static_cast<std::int64_t>(i), value) ? 1 : 0;
    }
    return n;
}

} // namespace

bool undo_restores(const std::vector<unsigned char>& before,
                   const std::vector<unsigned char>& patched, std::uint32_t value) {
    return count_identifier(patched, value) == 1 &&
           count_identifier(patched, 0x1163) == count_identifier(before, 0x1163);
}
