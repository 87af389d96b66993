// ZIP archives: known by their content, and read member by member from
// their central directory.
#ifndef KALSTERN_ZIP_ARCHIVE_H
#define KALSTERN_ZIP_ARCHIVE_H

#include "platform/platform.h"

#include <cstdint>

// An archive found in a file: where its central directory lies, and how
// its recorded offsets map to the file's (a self-extracting program in
// front of the archive moves them all).
struct zip_archive {
    game_file* file;
    file_pos size;
    file_pos next;          // the next central header
    file_pos directory_end; // where the central directory ends
    file_pos shift;         // added to every offset the archive records
    std::uint64_t left;     // central headers still to read
};

enum archive_kind {
    no_archive,
    zip_found,   // `*archive` is ready for next_member
    zip_damaged, // an archive, whose central directory cannot be found
};

// Whether the file of `size` bytes is a ZIP archive: its end record lies
// at its end (after a comment: of up to 64 KiB where the file starts as an
// archive does, else of a few KiB), and the central directory it points
// to is there. A file that starts as an archive, but has no end record,
// is a damaged one. Where a read fails on the way, `*failed_at` tells
// where (else -1).
archive_kind find_archive(game_file* file, file_pos size, zip_archive* archive,
                          file_pos* failed_at);

// Flag bits of a member.
constexpr unsigned member_encrypted = 0x0001;
constexpr unsigned member_utf8_name = 0x0800;

// Compression methods read.
constexpr unsigned method_stored = 0;
constexpr unsigned method_deflated = 8;

// Room for a member's name as UTF-8: every byte of a CP437 name may take
// three, and a name has at most 65535.
constexpr long member_name_room = 3 * 65535 + 1;

struct zip_member {
    unsigned flags;
    unsigned method;
    std::uint32_t crc;
    file_pos packed_size;        // bytes in the archive
    file_pos size;               // bytes once unpacked
    file_pos local_header;       // in the file
    char name[member_name_room]; // as UTF-8, ended by a 0
};

enum member_step { member_read, members_ended, directory_damaged };

// Reads the next central header. A name not flagged as UTF-8 is taken as
// CP437, the code page the archivers of MS-DOS wrote, and turned into UTF-8.
member_step next_member(zip_archive* archive, zip_member* member);

// Where the member's data starts in the file, after its local header;
// -1 where that header is not there.
file_pos member_data(const zip_archive& archive, const zip_member& member);

#endif
