#include "patch/outcome.h"

namespace {

bool writes(const patch_result& result) {
    return result.outcome == written_alone || result.outcome == written_then_vendor;
}

// The kind of a run that ended with a fatal error; its position is where.
outcome_kind kind_of_failure(const patch_result& result) {
    if (result.fault == fault_refused) {
        return outcome_in_archive;
    }
    // The 30 bytes in front of a vendor identifier near the start cannot
    // be read: they would lie before the file.
    if (result.fault == fault_read && result.fatal_at >= 0 && result.fatal_at < look_behind &&
        result.fatal_at == result.last_vendor) {
        return outcome_near_start;
    }
    return outcome_failed;
}

// The kind of a run that scanned to the end of the file, and where and
// what it points at, where that is not where the value was written.
outcome_kind kind_of_run(const patch_plan& plan, const patch_result& result,
                         const check_findings& found, run_outcome* outcome) {
    // As a check's lines end: the archive, which is said last, over all.
    if (found.in_archive) {
        return outcome_in_archive;
    }
    if (writes(result)) {
        outcome->value = plan.write;
        return plan.dry_run && plan.write == plan.look_for ? outcome_unchanged : outcome_writes;
    }
    if (found.packer.name != nullptr) {
        outcome->position = found.packer.at;
        outcome->name = found.packer.name;
        return outcome_packed;
    }
    if (result.looks_done) {
        outcome->position = result.done_at;
        outcome->value = result.done_value;
        return outcome_looks_done;
    }
    outcome->position = result.last_vendor;
    return result.ended_early ? outcome_near_end : outcome_no_pair;
}

} // namespace

bool hides_vendor(const patch_result& result) {
    return result.outcome != failed_fatally && result.last_vendor < 0;
}

run_outcome classify(const patch_plan& plan, const patch_result& result,
                     const check_findings& found) {
    run_outcome outcome;
    outcome.flags = (plan.undo ? outcome_undo : 0U) | (plan.dry_run ? outcome_check : 0U);
    outcome.fault = result.fault;
    outcome.last_vendor = result.last_vendor;
    outcome.ended_early = result.ended_early;
    if (result.outcome == failed_fatally) {
        outcome.kind = kind_of_failure(result);
        outcome.position = result.fatal_at;
        return outcome;
    }
    outcome.position = result.written_at;
    if (found.read_failed) {
        outcome.kind = outcome_failed;
        outcome.fault = fault_read;
        return outcome;
    }
    outcome.kind = kind_of_run(plan, result, found, &outcome);
    if (outcome.kind == outcome_writes) {
        const bool then_vendor = result.outcome == written_then_vendor;
        outcome.flags |= (then_vendor ? outcome_then_vendor : 0U) |
                         (plan.dry_run && !plan.writable ? outcome_unwritable : 0U) |
                         (found.backup_blocked ? outcome_backup_blocked : 0U);
    }
    return outcome;
}

run_outcome outcome_before_run(outcome_kind kind, unsigned flags, run_fault fault) {
    run_outcome outcome;
    outcome.kind = kind;
    outcome.flags = flags;
    outcome.fault = fault;
    return outcome;
}

bool would_patch(const run_outcome& outcome) {
    constexpr unsigned spoilt = outcome_then_vendor | outcome_unwritable | outcome_backup_blocked;
    return outcome.kind == outcome_writes && (outcome.flags & spoilt) == 0;
}

bool needs_undo_check(const run_outcome& check) {
    return check.kind == outcome_looks_done;
}

survey_verdict verdict_of(const run_outcome& check, const run_outcome& undo) {
    switch (check.kind) {
    case outcome_writes:
        return {(check.flags & outcome_then_vendor) != 0 ? verdict_ambiguous : verdict_patchable,
                check.position};
    case outcome_packed:
        return {verdict_packed, check.position};
    case outcome_near_end:
        return {verdict_near_end, check.position};
    case outcome_no_pair:
        return {check.position < 0 ? verdict_no_vendor : verdict_no_device, check.position};
    case outcome_looks_done:
        // Patched where an undo with the default replacement would
        // restore the original; else what the scan met last.
        if (undo.kind == outcome_writes) {
            return {verdict_patched, undo.position};
        }
        return {check.ended_early ? verdict_near_end : verdict_no_device, check.last_vendor};
    case outcome_unchanged:
        // The replacement is the device identifier: a patch changes nothing.
        return {verdict_no_device, check.last_vendor};
    case outcome_none:
    case outcome_unopened:
    case outcome_words_refused:
    case outcome_failed:
    case outcome_near_start:
    case outcome_in_archive:
        break;
    }
    return {verdict_error, check.position};
}
