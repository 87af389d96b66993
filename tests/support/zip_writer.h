// ZIP archives made for the tests, sound or damaged on purpose.
#ifndef KALSTERN_TESTS_ZIP_WRITER_H
#define KALSTERN_TESTS_ZIP_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

struct zip_entry {
    std::string name;           // as stored: CP437, or UTF-8 with flag bit 11
    bytes data;                 // unpacked
    unsigned method = 8;        // 0 stored, 8 deflated; any other: `data` stored as it is
    unsigned flags = 0;         // bit 0 encrypted, bit 3 data descriptor, bit 11 UTF-8
    bool zip64 = false;         // sizes and offset in ZIP64's extra field
    std::int64_t declared = -1; // the unpacked size recorded, where not the real one
    std::uint32_t crc_xor = 0;  // spoils the CRC-32 recorded
};

// The archive, after `prefix` (a self-extracting program, say); with
// `zip64_end`, its end is told by ZIP64's end record.
bytes make_zip(const std::vector<zip_entry>& entries, const bytes& prefix = {},
               bool zip64_end = false);

#endif
