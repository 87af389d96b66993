// What the survey's walks share: the verdicts and their counts, and the
// steps that take a walk's entry and read a file it found.
#ifndef KALSTERN_SURVEY_PARTS_H
#define KALSTERN_SURVEY_PARTS_H

#include "archive/zip_member.h"
#include "platform/platform.h"

// What the survey says of a file, or of what it met on the way.
enum verdict {
    patchable,
    ambiguous,
    patched,
    near_end,
    no_device,
    packed,          // no vendor identifier to be seen: compressed by a packer
    read_error,      // a check would end with its fatal read error
    no_vendor,       // counted as a file only
    unreadable,      // could not be opened or read
    archived_unread, // a member of an archive that could not be read
    skipped,
    verdict_count,
};

struct tally {
    file_pos files = 0;
    file_pos folders = 0;
    file_pos bytes = 0;
    file_pos counts[verdict_count] = {};
    bool failed = false;        // a path named nothing, or a file could not be read
    bool out_of_memory = false; // the survey ended before its end
};

// A member of an archive claimed in the directory's order, to be read on
// another thread: where its data starts, and the fault found so far.
struct handed_member {
    zip_member member;
    file_pos data;
    member_fault fault;
};

// Where a walk hands an archive's members to other threads: `hand` takes
// each member of the archive at `path` (of `size` bytes) in turn, claimed,
// and gives the tally to go on with, or nullptr where it was not taken
// (then it is read at once); `end` comes after the
// archive's last member, and gives the tally for what follows.
struct member_handing {
    tally* (*hand)(void* context, const char* path, file_pos size, const zip_member& m,
                   file_pos data, member_fault fault);
    tally* (*end)(void* context, tally* t);
    void* context;
};

// What a worker keeps from one archive to the next: a reader of members,
// made when it meets its first archive; and where set, how it hands large
// members out.
struct worker_room {
    member_reader* reader;
    bool tried;
    member_handing* handing;
};

void add_counts(tally* total, const tally& part);

// Takes a walk's entry: says and counts what it says of it, and gives the
// file to read, with its size, or nullptr.
game_file* take_entry(const walk_entry& entry, tally* t, file_pos* size);

// Reads a file the walk found and opened: an archive's members, or the
// file itself. Closes it.
void read_walked(game_file* file, file_pos size, const char* path, tally* t, worker_room* room);

// Reads a member handed out (see member_handing) from the archive opened
// again (nullptr where it could not be), and says what it says.
void survey_handed_member(game_file* archive, const char* path, const handed_member& handed,
                          tally* t, worker_room* room);

// Says that the survey ends for want of memory, at the path.
void say_out_of_memory(tally* t, const char* path);

// The progress line comes after every so many files.
constexpr long progress_step = 64;

// The progress line, after so many of the walk's files.
void show_files_met(long files);

#endif
