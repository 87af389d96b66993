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
    bytes extra = {};           // more extra fields, in the central header
    // The packed size recorded, where not the real one (ZIP64 only).
    std::int64_t declared_packed = -1;
    // Where not -1: no data of its own; its central header points at that
    // earlier entry's local header and data.
    int shares_data_of = -1;
};

// How the archive ends: its comment, and in ZIP64's end record, bytes of
// extensible data after its fixed fields.
struct zip_end {
    bool zip64 = false;
    bytes comment;
    bytes zip64_extensible;
};

// The archive, after `prefix` (a self-extracting program, say); with
// `zip64_end`, its end is told by ZIP64's end record.
bytes make_zip(const std::vector<zip_entry>& entries, const bytes& prefix = {},
               bool zip64_end = false);
bytes make_zip(const std::vector<zip_entry>& entries, const bytes& prefix, const zip_end& end);

// `data` with four bytes added that make its CRC-32 `crc`.
bytes with_crc(const bytes& data, std::uint32_t crc);

// The extra field that gives a member's name as UTF-8, for a name stored
// as `stored`.
bytes unicode_path_field(const std::string& stored, const std::string& utf8);

#endif
