// A run's answer as data: what the run on one file found, for a system
// whose own interface words it (the page), beside the lines the program
// prints. Elsewhere the lines are the answer, and it goes nowhere.
#ifndef KALSTERN_PLATFORM_ANSWER_H
#define KALSTERN_PLATFORM_ANSWER_H

#include "platform/files.h"

#include <cstdint>

// What the run found. The numbers are the page's too: its script words
// each.
enum answer_kind {
    answer_none = 0,          // no file was run on: help, the version, a survey
    answer_unopened = 1,      // the file could not be opened
    answer_words_refused = 2, // the words after the file's name were refused
    answer_failed = 3,        // a fatal error on the way: a read, a write, the backup
    answer_near_start = 4,    // a vendor identifier in the first 30 bytes, at `position`
    answer_in_member = 5,     // the write at `position` would break a ZIP member
    answer_no_pair = 6,       // nothing was, or would be, written
    answer_near_end = 7,      // the file ends too soon after the vendor at `position`
    answer_packed = 8,        // no vendor identifier to see; packed by `name` (mark at `position`)
    answer_looks_done = 9,    // `value` at `position` shows the job done already
    answer_unchanged = 10,    // `value` stands at `position` already: a write changes nothing
    answer_writes = 11,       // `value` is, or would be, written at `position`
};

// What else holds, as bits.
enum answer_flag : unsigned {
    answer_undo = 1,            // the run was an undo
    answer_check = 2,           // the run was a check: nothing was written
    answer_then_vendor = 4,     // another vendor identifier follows the write
    answer_unwritable = 8,      // a check: the file could not be written
    answer_backup_blocked = 16, // a check with a backup: the backup could not be made
};

struct run_answer {
    answer_kind kind = answer_none;
    unsigned flags = 0;
    file_pos position = -1;
    std::uint32_t value = 0;
    const char* name = nullptr;
};

// Whether the system takes a run's answer (the page's does). Where it does
// not, the program makes none, and the code that would is left out of the
// build: MS-DOS has 64 KiB for the code, the data and the stack.
#ifndef KALSTERN_HANDS_OVER_ANSWERS
#define KALSTERN_HANDS_OVER_ANSWERS 0
#endif
constexpr bool hands_over_answers = KALSTERN_HANDS_OVER_ANSWERS != 0;

// Hands the answer to the system's caller, where it takes one; once a
// run, after the run's last line.
void hand_over_answer(const run_answer& answer);

#endif
