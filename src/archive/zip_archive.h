// ZIP archives: known by their content, and read member by member from
// their central directory.
#ifndef KALSTERN_ZIP_ARCHIVE_H
#define KALSTERN_ZIP_ARCHIVE_H

#include "platform/platform.h"

#include <cstdint>

// Bytes of the file that members read so far lie in, to tell members that
// overlap: ranges in ascending order, those less than a local header apart
// merged (no member fits between them), and how many bytes were claimed in
// all. A full table still tells overlaps with what it holds, and the total
// can never pass the archive's own size without an overlap.
constexpr int most_claimed_ranges = 32;

struct claimed_range {
    file_pos from;
    file_pos to;
};

// An archive found in a file: where its central directory lies, and how
// its recorded offsets map to the file's (a self-extracting program in
// front of the archive moves them all).
struct zip_archive {
    game_file* file;
    file_pos size;
    file_pos next;          // the next central header
    file_pos directory;     // where the central directory starts: members lie before it
    file_pos directory_end; // where the central directory ends
    file_pos end;           // where the end record and its comment end
    file_pos shift;         // added to every offset the archive records
    std::uint64_t left;     // central headers still to read
    claimed_range claimed[most_claimed_ranges];
    int claimed_count;
    file_pos claimed_bytes;
};

enum archive_kind {
    no_archive,
    zip_found,   // `*archive` is ready for next_member
    zip_damaged, // an archive, whose central directory cannot be found
};

// How far from the end a file's end record is looked for: as far as its
// comment may reach where the file starts as an archive or a program
// does, else only a few KiB (a survey, which reads every file); or as far
// for every file (before a write, which must know).
enum archive_reach { reach_where_marked, reach_whole_comment };

// Whether the file of `size` bytes is a ZIP archive, as the common readers
// take one: the last end record in its last 64 KiB whose directory is
// there, bytes after the record and its comment allowed. A record that
// points at a directory that does not add up, ZIP64 records that
// disagree, or a file that starts as an archive but has no end record, is
// a damaged archive; the signature of an end record with no directory
// behind it is no archive's. Where a read fails on the way, `*failed_at`
// tells where (else -1), and the file is no archive.
archive_kind find_archive(game_file* file, file_pos size, zip_archive* archive, file_pos* failed_at,
                          archive_reach reach = reach_where_marked);

// Flag bits of a member.
constexpr unsigned member_encrypted = 0x0001;
constexpr unsigned member_utf8_name = 0x0800;

// Compression methods read.
constexpr unsigned method_stored = 0;
constexpr unsigned method_deflated = 8;

// Room for a member's whole name as UTF-8 and its 0: every byte of a CP437
// name may take three, and a name has at most 65535 (a platform's build
// may give less, to fit its memory: a longer name is cut).
#ifndef KALSTERN_MEMBER_NAME_ROOM
#define KALSTERN_MEMBER_NAME_ROOM (3 * 65535 + 4)
#endif
constexpr long member_name_room = KALSTERN_MEMBER_NAME_ROOM;

struct zip_member {
    unsigned flags;
    unsigned method;
    std::uint32_t crc;
    file_pos packed_size;  // bytes in the archive
    file_pos size;         // bytes once unpacked
    file_pos local_header; // in the file
    // The name as UTF-8, in the owner's room of `name_room` bytes: its
    // `name_length` bytes may hold a 0 (they are followed by one). A name
    // that does not fit is cut, and ends in "...".
    char* name;
    long name_room;
    long name_length;
};

enum member_step { member_read, members_ended, directory_damaged, directory_unreadable };

// Reads the next central header. A name not flagged as UTF-8 is taken as
// CP437, the code page the archivers of MS-DOS wrote, and turned into
// UTF-8; a Unicode Path extra field that matches it gives its UTF-8 name.
// A read that fails is directory_unreadable; after the last header the
// directory must end (directory_damaged where it holds more).
member_step next_member(zip_archive* archive, zip_member* member);

// Where the member's data starts in the file, after its local header;
// -1 where that header is not there. Whether the data lies in the archive
// claim_member tells.
file_pos member_data(const zip_archive& archive, const zip_member& member);

enum member_claim { claim_taken, claim_outside, claim_overlaps };

// Claims the bytes of the member, whose data starts at `data`, for it:
// claim_outside where they do not lie between the archive's start and its
// central directory, claim_overlaps where another member has claimed any.
member_claim claim_member(zip_archive* archive, const zip_member& member, file_pos data);

// The bytes of the file that belong to the archive, which no write may
// change: from the first local header its directory names (or the
// directory, where it names none) to the end of its end record and its
// comment; and how many bytes follow, which belong to none.
struct archive_span {
    file_pos from;
    file_pos to;
    file_pos trailing;
};

// Reads the whole directory of an archive just found, with `room` for
// each member: member_read with the span in `*span`, directory_damaged
// where the directory does not add up (a header cut, or more or fewer of
// them than recorded), or directory_unreadable where a read fails.
member_step span_of(zip_archive* archive, zip_member* room, archive_span* span);

// Reads the rest of the directory for a member whose data holds any byte
// from `from` to `to` (not included): member_read with it in `*member`,
// members_ended where none does, or where the directory breaks off, and
// directory_unreadable where a read of it fails.
member_step member_over(zip_archive* archive, file_pos from, file_pos to, zip_member* member);

#endif
