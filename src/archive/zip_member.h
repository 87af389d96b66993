// A ZIP archive's member read as a game file: unpacked as it is read (or,
// by the reader of a build that has libdeflate, whole where it is small),
// never past the size it declares, and its CRC-32 checked. Which reader
// serves them, the callers do not know: faults, bytes and counts are the
// same.
#ifndef KALSTERN_ZIP_MEMBER_H
#define KALSTERN_ZIP_MEMBER_H

#include "archive/zip_archive.h"
#include "platform/memory.h"
#include "platform/platform.h"

// What went wrong with a member, if anything.
enum member_fault {
    member_sound,
    member_encrypted_fault, // its data is encrypted
    member_method_unknown,  // compressed by a method not read here
    member_damaged,         // its data does not unpack
    member_too_long,        // it unpacks to more than it declares
    member_too_short,       // it unpacks to less than it declares
    member_crc_wrong,       // it unpacks to other bytes than were packed
    member_cut_short,       // the archive ends inside it
    member_read_failed,     // a read of the archive failed
    member_outside,         // its data lies outside the archive
    member_overlapping,     // its data overlaps another member's
    member_no_memory,
};

// What one thread needs to read members: room for a member's central
// header, its input and its unpacking. One member is open at a time.
struct member_reader;

// Why members cannot be read, as a survey says it of each archive (a
// build that knows an archive when it sees one but does not unpack it, an
// inflater that has no memory), or nullptr where they can.
const char* why_members_unread();

// nullptr where there is no memory for one, or members are not read.
member_reader* start_member_reader(const memory_hook& memory);
void end_member_reader(member_reader* reader);

// The room next_member fills for the member to open.
zip_member* reader_member(member_reader* reader);

// Opens that member of the archive, whose data starts at `data`: a game
// file for reading only, or nullptr with the fault that prevents it.
game_file* open_member(member_reader* reader, game_file* archive, file_pos data,
                       member_fault* fault);

// After the reads: reads what is left of the open member, so that its
// CRC-32 is checked, and tells what went wrong, if anything.
member_fault finish_member(member_reader* reader);

// How many of the open member's bytes have been unpacked.
file_pos member_bytes_read(const member_reader* reader);

#endif
