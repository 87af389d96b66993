// What a run on one file found, as data: one kind, what else holds, and
// where. Read once from the engine's result, by the check's ending, by
// the answer handed to the page and by the survey, each of which words it.
#ifndef KALSTERN_PATCH_OUTCOME_H
#define KALSTERN_PATCH_OUTCOME_H

#include "patch/identifier.h"
#include "patch/packer.h"
#include "patch/patch_file.h"
#include "platform/platform.h"

// What the run found. The numbers are the page's too: the page is
// assembled with a table of them made from this list (cmake/
// page_outcomes.cmake), which must give each one its number.
enum outcome_kind {
    outcome_none = 0,          // no file was run on: help, the version, a survey
    outcome_unopened = 1,      // the file could not be opened
    outcome_words_refused = 2, // the words after the file's name were refused
    outcome_failed = 3,        // a fatal error on the way (see `fault`), at `position`
    outcome_near_start = 4,    // a vendor identifier in the first 30 bytes, at `position`
    outcome_in_archive = 5,    // a ZIP archive, which the write (at `position`) would break
    outcome_no_pair = 6,       // nothing was, or would be, written; the last vendor at `position`
    outcome_near_end = 7,      // the file ends too soon after the vendor at `position`
    outcome_packed = 8,        // no vendor identifier to see; packed by `name` (mark at `position`)
    outcome_looks_done = 9,    // `value` at `position` shows the job done already
    outcome_unchanged = 10,    // `value` stands at `position` already: a write changes nothing
    outcome_writes = 11,       // `value` is, or would be, written at `position`
};

// What else holds, as bits (the page's too, from the same table).
enum outcome_flag : unsigned {
    outcome_undo = 1,            // the run was an undo
    outcome_check = 2,           // the run was a check: nothing was written
    outcome_then_vendor = 4,     // another vendor identifier follows the write
    outcome_unwritable = 8,      // a check: the file could not be written
    outcome_backup_blocked = 16, // a check with a backup: the backup could not be made
};

struct run_outcome {
    outcome_kind kind = outcome_none;
    unsigned flags = 0;
    file_pos position = -1;
    identifier value = 0;
    const char* name = nullptr; // a packer's
    run_fault fault = fault_none;
    // What a survey falls back on where the job looks done but an undo
    // would not write: the last vendor identifier the scan found (-1 for
    // none), and whether the file ended after it, before the write.
    file_pos last_vendor = -1;
    bool ended_early = false;
};

// What a check learns after the scan, beside the result.
struct check_findings {
    packer_mark packer{nullptr, -1}; // a packer's mark, where no vendor identifier shows
    bool in_archive = false;         // a patch would break a ZIP archive
    bool read_failed = false;        // whether the file is an archive could not be told
    bool backup_blocked = false;     // --backup: the backup could not be made
};

// Whether the scan saw no vendor identifier, so that the file may be
// packed: where find_packer is worth asking.
bool hides_vendor(const patch_result& result);

// What a run with `plan` found, from its result and what was learnt
// after it. The archive is said over all else, as a check's lines end.
run_outcome classify(const patch_plan& plan, const patch_result& result,
                     const check_findings& found);

// The outcome of a run that ended before the engine ran: unopened, words
// refused, or failed with `fault`; `flags` are the run's undo and check.
run_outcome outcome_before_run(outcome_kind kind, unsigned flags, run_fault fault = fault_none);

// Whether a check's outcome is a patch that would succeed: write, find no
// other vendor identifier after it, and be able to write the file (and
// its backup). A check ends with status 0 then, else 2 or, where there
// is a fault, 1.
bool would_patch(const run_outcome& outcome);

// What a survey says of a file, and the position that matters for it.
enum file_verdict {
    verdict_no_vendor, // no vendor identifier, no packer: counted only
    verdict_patchable,
    verdict_ambiguous,
    verdict_patched,
    verdict_near_end,
    verdict_no_device,
    verdict_packed,
    verdict_error, // a check would end with a fatal error
};

struct survey_verdict {
    file_verdict verdict;
    file_pos at;
};

// Whether a survey needs the check of an undo (with the default
// replacement) to judge a file: where its check finds the job done.
bool needs_undo_check(const run_outcome& check);

// What a survey says of a file from the outcome of its check (made with
// the packer asked where hides_vendor) and, where needs_undo_check, of
// the check of an undo; `undo` is an empty outcome otherwise.
survey_verdict verdict_of(const run_outcome& check, const run_outcome& undo);

#endif
