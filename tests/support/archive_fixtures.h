// The ZIP archives the suites survey: members of every kind, members
// larger than the reader keeps, members that cannot be read, and
// damaged archives. The page's suite surveys the same (zip_fixtures).
#ifndef KALSTERN_TESTS_ARCHIVE_FIXTURES_H
#define KALSTERN_TESTS_ARCHIVE_FIXTURES_H

#include "support/zip_writer.h"

#include <vector>

// Stored, deflated, ZIP64, with a data descriptor, named in CP437 and in
// UTF-8, a folder, an empty member, a text and (unless told not to) an
// archive inside; one of each verdict.
bytes archive_of_every_kind(bool with_archive_inside = true);

// Members of 300,000 bytes, stored and deflated, one of random bytes.
bytes archive_of_large_members();

// A member that cannot be read, and the end of its fatal line.
struct bad_member {
    const char* name;
    zip_entry entry;
    const char* why;
};
// A wrong CRC-32, encrypted, another method, longer and shorter than
// declared.
std::vector<bad_member> bad_members();
// The bad member, then a sound GOOD.EXE.
bytes archive_with_bad_member(const zip_entry& bad);

// A damaged archive, and the start of its counts: the members read
// before the damage.
struct damaged_archive {
    const char* name;
    bytes archive;
    const char* counted;
};
// Cut short (no end record), and one whose end record tells of more
// entries than its directory holds.
std::vector<damaged_archive> damaged_archives();

#endif
