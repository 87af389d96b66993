/*
 * Turns what a run on one file found into one run_answer: a kind, flags from the plan and the
 * checks, a position and, for some kinds, a value or a packer's name. The findings are tried in a
 * fixed order and the first that applies wins, so moving a test changes the answer for a file that
 * meets several. Finished scans and fatal errors have separate entry points.
 */
#include "answer.h"

namespace {

unsigned plan_flags(const patch_plan& plan) {
    return (plan.undo ? answer_undo : 0U) | (plan.dry_run ? answer_check : 0U);
}

run_answer answer_of(answer_kind kind, const patch_plan& plan, file_pos position,
                     identifier value = 0) {
    run_answer answer;
    answer.kind = kind;
    answer.flags = plan_flags(plan);
    answer.position = position;
    answer.value = value;
    return answer;
}

// A run that wrote, or would write.
run_answer answer_of_write(const patch_plan& plan, const patch_result& result,
                           const check_findings& found) {
    // A check whose new value equals the one looked for would change nothing, so this comes before
    // the flags about writing.
    if (plan.dry_run && plan.write == plan.look_for) {
        return answer_of(answer_unchanged, plan, result.written_at, plan.write);
    }
    run_answer answer = answer_of(answer_writes, plan, result.written_at, plan.write);
    if (result.outcome == written_then_vendor) {
        answer.flags |= answer_then_vendor;
    }
    // The flags add up: one check can report both an unwritable file and a blocked backup.
    if (plan.dry_run && !plan.writable) {
        answer.flags |= answer_unwritable;
    }
    if (found.backup_blocked) {
        answer.flags |= answer_backup_blocked;
    }
    return answer;
}

} // namespace

run_answer answer_for_run(const patch_plan& plan, const patch_result& result,
                          const check_findings& found) {
    // As a check's lines end: the archive, which is said last, over all.
    if (found.in_archive) {
        return answer_of(answer_in_member, plan, result.written_at);
    }
    if (result.outcome == written_alone || result.outcome == written_then_vendor) {
        return answer_of_write(plan, result, found);
    }
    // Reached only when no write was made or planned, so a packer's mark cannot hide one.
    if (found.packer.name != nullptr) {
        run_answer answer = answer_of(answer_packed, plan, found.packer.at);
        answer.name = found.packer.name;
        return answer;
    }
    if (result.done_at >= 0) {
        return answer_of(answer_looks_done, plan, result.done_at, result.done_value);
    }
    if (result.ended_early) {
        return answer_of(answer_near_end, plan, result.last_vendor);
    }
    return answer_of(answer_no_pair, plan, result.last_vendor);
}

run_answer answer_for_failure(const patch_plan& plan, const patch_result& result) {
    if (result.fault == fault_refused) {
        return answer_of(answer_in_member, plan, result.fatal_at);
    }
    // The 30 bytes in front of a vendor identifier near the start cannot
    // be read: they would lie before the file.
    if (result.fault == fault_read && result.fatal_at >= 0 && result.fatal_at < look_behind &&
        result.fatal_at == result.last_vendor) {
        // Equal positions tie the failed read to that identifier: with one at 12, the 30 bytes
        // would begin at -18.
        return answer_of(answer_near_start, plan, result.fatal_at);
    }
    return answer_of(answer_failed, plan, result.fatal_at);
}
