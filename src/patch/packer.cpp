#include "patch/packer.h"

#include "platform/files.h"

#include <cstring>

namespace {

// Where a mark lies: at an offset in the EXE header, somewhere in its
// first bytes, at an offset from the start of execution, or as the
// signature of the protected-mode header the EXE header points to (the
// offset at 0x3C, where LE and LX executables have "LE" or "LX").
enum mark_place { in_header, header_search, from_entry, new_header };

struct packer_row {
    const char* name;
    long offset;       // in the header, from the start of execution, or how far a search goes
    const char* bytes; // the mark
    long length;
    mark_place place;
    // A search's mark counts only with DIET's 9D 89 in the header's
    // checksum field (offset 18), as DIET itself looks.
    bool after_diet_checksum;
};

// Each packer's marks, as their formats are publicly described.
constexpr packer_row packers[] = {
    {"LZEXE", 28, "LZ09", 4, in_header, false},
    {"LZEXE", 28, "LZ91", 4, in_header, false},
    {"PKLITE", 30, "PKLITE", 6, in_header, false},
    {"PKLITE", 30, "PKlite", 6, in_header, false},
    {"DIET", 28, "diet", 4, in_header, false},
    {"WWPACK", 28, "WWP", 3, in_header, false},
    {"DIET", 126, "dlz", 3, header_search, true},
    // "RB" right in front of the start of execution.
    {"EXEPACK", -2, "RB", 2, from_entry, false},
    {"UPX", 1024, "UPX!", 4, header_search, false},
    // A compressed LE executable of the PMODE/W extender.
    {"PMWLITE", 0, "PMW1", 4, new_header, false},
};

// How much of the file's start and of its start of execution is read.
constexpr long header_read = 1024;
constexpr long entry_read = 16;
constexpr long checksum_offset = 18;
constexpr long new_header_offset = 0x3C;

unsigned read_u16(const unsigned char* at) {
    return static_cast<unsigned>(at[0]) | static_cast<unsigned>(at[1]) << 8;
}

bool holds(const unsigned char* data, long length, long at, const packer_row& row) {
    return at >= 0 && at + row.length <= length &&
           std::memcmp(data + at, row.bytes, row.length) == 0;
}

} // namespace

packer_mark find_packer(game_file* file) {
    unsigned char header[header_read];
    const long got = read_at(file, 0, header, header_read);
    if (got < 28 ||
        !((header[0] == 'M' && header[1] == 'Z') || (header[0] == 'Z' && header[1] == 'M'))) {
        return {nullptr, -1};
    }
    // The start of execution: the header's paragraphs, then CS:IP (CS is
    // relative to the image, and may be negative).
    const long cs = static_cast<long>(static_cast<short>(read_u16(header + 22)));
    const file_pos entry =
        static_cast<file_pos>(read_u16(header + 8)) * 16 + cs * 16 + read_u16(header + 20);
    unsigned char around[entry_read];
    long around_got = 0;
    if (entry >= 2) {
        around_got = read_at(file, entry - 2, around, entry_read);
    }
    // The protected-mode header's signature, where the EXE header has room
    // to point to one.
    unsigned char signature[4];
    long signature_got = 0;
    file_pos extended = -1;
    if (got >= new_header_offset + 4) {
        extended = static_cast<file_pos>(read_u16(header + new_header_offset)) |
                   static_cast<file_pos>(read_u16(header + new_header_offset + 2)) << 16;
        signature_got = extended > 0 ? read_at(file, extended, signature, 4) : 0;
    }
    for (const packer_row& row : packers) {
        if (row.place == in_header && holds(header, got, row.offset, row)) {
            return {row.name, row.offset};
        }
        const bool diet_checksum =
            header[checksum_offset] == 0x9D && header[checksum_offset + 1] == 0x89;
        if (row.place == header_search && (diet_checksum || !row.after_diet_checksum)) {
            for (long at = 0; at + row.length <= got && at < row.offset; ++at) {
                if (holds(header, got, at, row)) {
                    return {row.name, at};
                }
            }
        }
        if (row.place == from_entry && holds(around, around_got, row.offset + 2, row)) {
            return {row.name, entry + row.offset};
        }
        if (row.place == new_header && holds(signature, signature_got, 0, row)) {
            return {row.name, extended};
        }
    }
    return {nullptr, -1};
}
