// A run's answer as data: what the run on one file found, read from the
// engine's result, for the system to hand to a caller that words it.
#ifndef KALSTERN_ANSWER_H
#define KALSTERN_ANSWER_H

#include "patch/packer.h"
#include "patch/patch_file.h"
#include "platform/answer.h"

// What a check learns after the scan.
struct check_findings {
    bool in_archive = false;         // a patch would break a ZIP archive
    packer_mark packer{nullptr, -1}; // a packer's mark, where no vendor identifier shows
    bool backup_blocked = false;     // --backup: the backup could not be made
};

// Where the system takes answers: `kind` as the answer of a run that ended
// before its scan, at `position`.
inline void answer_early(run_answer* answer, answer_kind kind, file_pos position = -1) {
    if (hands_over_answers) {
        answer->kind = kind;
        answer->position = position;
    }
}

// The answer of a run that scanned the file to its end with `plan`.
run_answer answer_for_run(const patch_plan& plan, const patch_result& result,
                          const check_findings& found);

// The answer of a run that ended with a fatal error.
run_answer answer_for_failure(const patch_plan& plan, const patch_result& result);

#endif
