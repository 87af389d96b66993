// What a run on one file found: classify over crafted results (every kind,
// each flag), the engine run on fixture files and classified, and a
// survey's verdicts read from the outcomes of its checks.
#include "patch/outcome.h"
#include "support/game_file.h"

#include <gtest/gtest.h>

namespace {

// Long enough for the engine to get past a vendor at 100, or a second one at 6000, without running
// out of file. The fixtures that must end too soon hold the same values in 1600 bytes instead.
constexpr std::int64_t long_file = 8192;
// The device lies 20 bytes before its vendor. The crafted results use the same two positions, 80
// for the write and 100 for the last vendor, so a wrong position in a failing case tells which
// field it was read from.
const std::vector<placed> pair{{80, device}, {100, vendor}};

// A result as the engine leaves it.
patch_result ran(patch_outcome outcome, file_pos written_at, file_pos last_vendor) {
    // Fields not set here keep the defaults of patch_result. The helpers below start from this
    // result and add what their case needs, so a default that changes reaches nearly every crafted
    // case.
    patch_result result;
    result.outcome = outcome;
    result.written_at = written_at;
    result.last_vendor = last_vendor;
    return result;
}

patch_result failed(run_fault fault, file_pos at, file_pos last_vendor) {
    // Nothing counts as written, so written_at is -1 and the place of the fault goes in fatal_at.
    // A case such as failed(fault_write, 80, 100) that expects position 80 can get it only from
    // fatal_at.
    patch_result result = ran(failed_fatally, -1, last_vendor);
    result.fault = fault;
    result.fatal_at = at;
    return result;
}

patch_result ended_early(file_pos last_vendor) {
    // The last vendor is the only position this result carries, so the 100 expected of
    // outcome_near_end has to come from there.
    patch_result result = ran(nothing_written, -1, last_vendor);
    result.ended_early = true;
    return result;
}

patch_result looks_done(file_pos at, identifier value, bool early = false) {
    // The last vendor is fixed at 100 while done_at is passed in, so that an expected position of
    // 80 cannot have been taken from the vendor.
    patch_result result = ran(nothing_written, -1, 100);
    result.looks_done = true;
    result.done_at = at;
    result.done_value = value;
    // With early set, the result fits two kinds at once: done already and ended too soon. The
    // classify table expects outcome_looks_done to win, and verdict_of still needs the early end
    // afterwards.
    result.ended_early = early;
    return result;
}

patch_plan plan(run_kind kind, run_mode mode, identifier value = replacement,
                bool writable = true) {
    patch_plan p = patch_plan_for(kind, mode, value);
    // Set after patch_plan_for so that the argument decides. With false, a dry run is expected to
    // carry outcome_unwritable, while a write run gets no flag for it.
    p.writable = writable;
    return p;
}

check_findings packer(const char* name, file_pos at) {
    check_findings found;
    // Only the packer is filled in. The position given here, not one from the engine's result, is
    // what outcome_packed is expected to report.
    found.packer = {name, at};
    return found;
}

check_findings archive() {
    check_findings found;
    found.in_archive = true;
    return found;
}

check_findings blocked() {
    check_findings found;
    found.backup_blocked = true;
    return found;
}

check_findings unreadable() {
    check_findings found;
    // Stands for findings that could not be completed. Together with a result that would write at
    // 80, it is expected to give outcome_failed with fault_read, although the result itself holds
    // no fault.
    found.read_failed = true;
    return found;
}

// One row of the classify table: the first three fields after the label are the arguments, the
// rest is what must come back. Rows are filled by position, so a new field has to go into every
// row at the same place.
struct classify_case {
    const char* what;
    patch_plan plan;
    patch_result result;
    check_findings found;
    outcome_kind kind;
    // Made from the plan first: a patch that writes gives 0, a patch's check gives check, an undo
    // that writes gives undo, and an undo's check gives both. Conditions such as a later vendor or
    // a blocked backup are added to that.
    unsigned flags;
    // Its source depends on the kind: written_at for a write, done_at for a job that looks done,
    // fatal_at for a fault, the last vendor for a near end or a lone vendor, and the packer's own
    // place for a packed file. It is -1 where there is no such place.
    file_pos position;
    // The identifier written or found in place, and 0 for kinds that have none. For an undo it is
    // the device, as that is what an undo puts back.
    identifier value;
    run_fault fault;
};

// Short names for the flags in the tables. Further down, a member of verdict_case and a local in
// survey_verdict_of are also called check and hide this constant there.
constexpr unsigned check = outcome_check;
constexpr unsigned undo = outcome_undo;

TEST(Outcome, ClassifiesEveryKindAndFlag) {
    const patch_plan patch = plan(patch_run, write_run);
    const patch_plan patch_check = plan(patch_run, dry_run);
    const patch_plan undo_check = plan(undo_run, dry_run);
    // Many rows come in pairs that differ in one input, to pin a boundary or a precedence. A
    // failed read at a vendor at 29 is outcome_near_start, since fewer than 30 bytes precede it,
    // but at 30 it is outcome_failed. The same fault at 10 with no vendor seen is outcome_failed
    // too. Writing the value already there is outcome_unchanged in a check, yet outcome_writes in
    // a run.
    const classify_case cases[] = {
        {"a write",
         patch,
         ran(written_alone, 80, 100),
         {},
         outcome_writes,
         0,
         80,
         replacement,
         fault_none},
        {"a write of 2100",
         plan(patch_run, write_run, 0x2100),
         ran(written_alone, 80, 100),
         {},
         outcome_writes,
         0,
         80,
         0x2100,
         fault_none},
        {"an undo's check",
         undo_check,
         ran(written_alone, 80, 100),
         {},
         outcome_writes,
         undo | check,
         80,
         device,
         fault_none},
        {"another vendor after the write",
         patch_check,
         ran(written_then_vendor, 80, 6000),
         {},
         outcome_writes,
         check | outcome_then_vendor,
         80,
         replacement,
         fault_none},
        {"a check of a file that cannot be written",
         plan(patch_run, dry_run, replacement, false),
         ran(written_alone, 80, 100),
         {},
         outcome_writes,
         check | outcome_unwritable,
         80,
         replacement,
         fault_none},
        {"a run asks nothing of writable",
         plan(patch_run, write_run, replacement, false),
         ran(written_alone, 80, 100),
         {},
         outcome_writes,
         0,
         80,
         replacement,
         fault_none},
        {"a check whose backup is blocked", patch_check, ran(written_alone, 80, 100), blocked(),
         outcome_writes, check | outcome_backup_blocked, 80, replacement, fault_none},
        {"the value found is the one written",
         plan(patch_run, dry_run, device),
         ran(written_alone, 80, 100),
         {},
         outcome_unchanged,
         check,
         80,
         device,
         fault_none},
        {"a run writes it all the same",
         plan(patch_run, write_run, device),
         ran(written_alone, 80, 100),
         {},
         outcome_writes,
         0,
         80,
         device,
         fault_none},
        {"an archive a write would break", patch_check, ran(written_alone, 80, 100), archive(),
         outcome_in_archive, check, 80, 0, fault_none},
        {"an archive, said over a packer", patch_check, ran(nothing_written, -1, -1),
         [] {
             // The helpers each set one finding, and this row needs two at once. The archive must
             // win: the row expects position -1 and not the packer's 512, and the check on the
             // name below expects none.
             check_findings found = packer("PKLITE", 512);
             found.in_archive = true;
             return found;
         }(),
         outcome_in_archive, check, -1, 0, fault_none},
        {"a write the guard refused",
         patch,
         failed(fault_refused, 80, 100),
         {},
         outcome_in_archive,
         0,
         80,
         0,
         fault_refused},
        {"a packer, where no vendor shows", patch_check, ran(nothing_written, -1, -1),
         packer("PKLITE", 512), outcome_packed, check, 512, 0, fault_none},
        {"patched already",
         patch_check,
         looks_done(80, replacement),
         {},
         outcome_looks_done,
         check,
         80,
         replacement,
         fault_none},
        {"patched already, said over the end",
         patch_check,
         looks_done(80, replacement, true),
         {},
         outcome_looks_done,
         check,
         80,
         replacement,
         fault_none},
        {"nothing to undo",
         undo_check,
         looks_done(80, device),
         {},
         outcome_looks_done,
         undo | check,
         80,
         device,
         fault_none},
        {"too near the end",
         patch_check,
         ended_early(100),
         {},
         outcome_near_end,
         check,
         100,
         0,
         fault_none},
        {"a vendor alone",
         patch,
         ran(nothing_written, -1, 100),
         {},
         outcome_no_pair,
         0,
         100,
         0,
         fault_none},
        {"no identifier at all",
         patch_check,
         ran(nothing_written, -1, -1),
         {},
         outcome_no_pair,
         check,
         -1,
         0,
         fault_none},
        {"a vendor in the first 30 bytes",
         patch_check,
         failed(fault_read, 10, 10),
         {},
         outcome_near_start,
         check,
         10,
         0,
         fault_read},
        {"a vendor at 29",
         patch,
         failed(fault_read, 29, 29),
         {},
         outcome_near_start,
         0,
         29,
         0,
         fault_read},
        {"a vendor at 30 has its 30 bytes",
         patch,
         failed(fault_read, 30, 30),
         {},
         outcome_failed,
         0,
         30,
         0,
         fault_read},
        {"a read that failed near the start, past no vendor",
         patch,
         failed(fault_read, 10, -1),
         {},
         outcome_failed,
         0,
         10,
         0,
         fault_read},
        {"a read that failed",
         patch,
         failed(fault_read, 5000, 100),
         {},
         outcome_failed,
         0,
         5000,
         0,
         fault_read},
        {"a seek that failed",
         patch,
         failed(fault_seek, 80, 100),
         {},
         outcome_failed,
         0,
         80,
         0,
         fault_seek},
        {"a write that failed",
         plan(undo_run, write_run),
         failed(fault_write, 80, 100),
         {},
         outcome_failed,
         undo,
         80,
         0,
         fault_write},
        {"the file changed",
         patch,
         failed(fault_changed, 80, 100),
         {},
         outcome_failed,
         0,
         80,
         0,
         fault_changed},
        {"the file cut short",
         patch,
         failed(fault_cut_short, 80, 100),
         {},
         outcome_failed,
         0,
         80,
         0,
         fault_cut_short},
        {"the backup's name taken",
         patch,
         failed(fault_backup_taken, 80, 100),
         {},
         outcome_failed,
         0,
         80,
         0,
         fault_backup_taken},
        {"the backup not made",
         patch,
         failed(fault_backup_not_made, 80, 100),
         {},
         outcome_failed,
         0,
         80,
         0,
         fault_backup_not_made},
        {"whether it is an archive could not be read", patch_check, ran(written_alone, 80, 100),
         unreadable(), outcome_failed, check, 80, 0, fault_read},
    };
    for (const classify_case& c : cases) {
        // All rows share the same expectations, so without the label a failure would not say which
        // row it belongs to.
        SCOPED_TRACE(c.what);
        const run_outcome got = classify(c.plan, c.result, c.found);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.flags, c.flags);
        EXPECT_EQ(got.position, c.position);
        EXPECT_EQ(got.value, c.value);
        EXPECT_EQ(got.fault, c.fault);
        // The last vendor and the early end must pass through unchanged for every kind, not just
        // those that report them. The survey's verdicts depend on this: two checks that both look
        // done get different verdicts when only one ended early.
        EXPECT_EQ(got.last_vendor, c.result.last_vendor);
        EXPECT_EQ(got.ended_early, c.result.ended_early);
        // EXPECT_STREQ compares the text and takes two null pointers as equal, so this line also
        // proves that kinds other than outcome_packed leave the name null, even when a packer was
        // among the findings.
        EXPECT_STREQ(got.name, c.kind == outcome_packed ? c.found.packer.name : nullptr);
    }
}

TEST(Outcome, EndsARunBeforeTheEngineWithItsKind) {
    // No fault is passed here, so the expectation of fault_none below tests the default argument.
    // The third call passes its own fault and must get it back. The flags are handed in directly
    // because there is no plan to derive them from.
    const run_outcome unopened = outcome_before_run(outcome_unopened, check);
    EXPECT_EQ(unopened.kind, outcome_unopened);
    EXPECT_EQ(unopened.flags, check);
    EXPECT_EQ(unopened.position, -1);
    EXPECT_EQ(unopened.fault, fault_none);
    const run_outcome refused = outcome_before_run(outcome_words_refused, undo);
    EXPECT_EQ(refused.kind, outcome_words_refused);
    EXPECT_EQ(refused.flags, undo);
    const run_outcome unnamed = outcome_before_run(outcome_failed, 0, fault_backup_unnamed);
    EXPECT_EQ(unnamed.kind, outcome_failed);
    EXPECT_EQ(unnamed.fault, fault_backup_unnamed);
}

TEST(Outcome, SaysWhichCheckWouldPatch) {
    // The two expectations that pass use a plain write with no findings, once for a patch and once
    // for an undo. Most of the rows that must fail change one thing about that same write.
    const patch_plan patch_check = plan(patch_run, dry_run);
    const patch_result write = ran(written_alone, 80, 100);
    EXPECT_TRUE(would_patch(classify(patch_check, write, {})));
    EXPECT_TRUE(would_patch(classify(plan(undo_run, dry_run), write, {})));
    // The first three rows are still of kind outcome_writes and differ from a passing check only
    // by a flag, so would_patch cannot go by the kind alone. The rest are of other kinds.
    const struct {
        const char* what;
        run_outcome outcome;
    } not_patching[] = {
        {"another vendor after it", classify(patch_check, ran(written_then_vendor, 80, 6000), {})},
        {"unwritable", classify(plan(patch_run, dry_run, replacement, false), write, {})},
        {"the backup blocked", classify(patch_check, write, blocked())},
        {"a change of nothing", classify(plan(patch_run, dry_run, device), write, {})},
        {"an archive", classify(patch_check, write, archive())},
        {"a vendor alone", classify(patch_check, ran(nothing_written, -1, 100), {})},
        {"patched already", classify(patch_check, looks_done(80, replacement), {})},
        {"a fault", classify(patch_check, failed(fault_read, 5000, 100), {})},
    };
    for (const auto& c : not_patching) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(would_patch(c.outcome));
    }
}

// A survey judges a file from up to two outcomes: a patch's check and, where the job looks done,
// an undo's check. Rows that need no second check leave undo as a default run_outcome.
struct verdict_case {
    const char* what;
    run_outcome check;
    run_outcome undo;
    file_verdict verdict;
    // Not always the position of the check: a job that looks done at 80 but has nothing to undo is
    // reported at 100, where the last vendor is.
    file_pos at;
};

TEST(Outcome, GivesASurveysVerdicts) {
    const patch_plan patch_check = plan(patch_run, dry_run);
    const patch_plan undo_check = plan(undo_run, dry_run);
    // This and done_early differ only in the early end. With an undo that would write nothing, the
    // first becomes verdict_no_device and the second verdict_near_end. The first is
    // verdict_patched only when the undo's check would write.
    const run_outcome done = classify(patch_check, looks_done(80, replacement), {});
    const run_outcome done_early = classify(patch_check, looks_done(80, replacement, true), {});
    const run_outcome undo_writes = classify(undo_check, ran(written_alone, 80, 100), {});
    const run_outcome undo_nothing = classify(undo_check, ran(nothing_written, -1, 100), {});
    // Verdicts are coarser than kinds. A vendor in the first 30 bytes is outcome_near_start but
    // verdict_error here, and a change of nothing, which classify puts at 80, becomes
    // verdict_no_device at 100.
    const verdict_case cases[] = {
        {"patchable",
         classify(patch_check, ran(written_alone, 80, 100), {}),
         {},
         verdict_patchable,
         80},
        {"ambiguous",
         classify(patch_check, ran(written_then_vendor, 80, 6000), {}),
         {},
         verdict_ambiguous,
         80},
        {"patched", done, undo_writes, verdict_patched, 80},
        {"looks patched, but an undo would write nothing", done, undo_nothing, verdict_no_device,
         100},
        {"looks patched, but ends too soon for an undo", done_early, undo_nothing, verdict_near_end,
         100},
        {"near the end", classify(patch_check, ended_early(100), {}), {}, verdict_near_end, 100},
        {"no device",
         classify(patch_check, ran(nothing_written, -1, 100), {}),
         {},
         verdict_no_device,
         100},
        {"no vendor",
         classify(patch_check, ran(nothing_written, -1, -1), {}),
         {},
         verdict_no_vendor,
         -1},
        {"packed",
         classify(patch_check, ran(nothing_written, -1, -1), packer("UPX", 700)),
         {},
         verdict_packed,
         700},
        {"a read that failed",
         classify(patch_check, failed(fault_read, 5000, 100), {}),
         {},
         verdict_error,
         5000},
        {"a vendor in the first 30 bytes",
         classify(patch_check, failed(fault_read, 10, 10), {}),
         {},
         verdict_error,
         10},
        {"a change of nothing",
         classify(plan(patch_run, dry_run, device), ran(written_alone, 80, 100), {}),
         {},
         verdict_no_device,
         100},
    };
    for (const verdict_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Checked in both directions: the second check must be asked for on the rows that look
        // done and on no others. Asking too seldom would have verdict_of judge a done job by an
        // empty undo outcome.
        EXPECT_EQ(needs_undo_check(c.check), c.check.kind == outcome_looks_done);
        const survey_verdict got = verdict_of(c.check, c.undo);
        EXPECT_EQ(got.verdict, c.verdict);
        EXPECT_EQ(got.at, c.at);
    }
}

// The engine on fixture files: what each kind of file a check or a run
// can meet is classified as.
struct file_case {
    const char* what;
    std::int64_t size;
    std::vector<placed> values;
    run_kind kind;
    run_mode mode;
    // The replacement handed to patch_plan_for, which is not always what ends up in the outcome.
    // An undo's check is given replacement here and is expected to report device, so found_value
    // is kept apart.
    identifier value;
    outcome_kind expected;
    unsigned flags;
    file_pos position;
    identifier found_value;
};

game_file* open_fixture(const std::string& path, run_mode mode) {
    open_failure why = open_failed;
    // A dry run gets a file opened only for reading, so a check that tried to write could not
    // change the fixture through it.
    game_file* file = open_game_file(path.c_str(), mode == dry_run ? read_only : read_write, &why);
    EXPECT_NE(file, nullptr);
    return file;
}

// Takes one row through the whole path: build the fixture, open it for the mode, run the engine,
// close the file, classify. Each call makes its fixture again, which matters because a write run
// changes the file that the next row would otherwise meet.
run_outcome outcome_on(const file_case& c) {
    game_file* file = open_fixture(make_game_file("GAME.EXE", c.size, c.values), c.mode);
    // The same plan goes to patch_file and to classify. Flags and value are derived from the plan,
    // so a different one for classify would describe a run that did not happen.
    patch_plan p = patch_plan_for(c.kind, c.mode, c.value);
    p.quiet = true;
    const patch_result result = patch_file(file, p);
    close_game_file(file);
    // The findings are left empty, so packers, archives and blocked backups play no part, and the
    // kinds expected below come from the engine's result and the plan alone.
    return classify(p, result, check_findings{});
}

TEST(Outcome, TellsWhatTheEngineFound) {
    // Size alone separates some rows: the pair at 80 and 100 would be patched in 8192 bytes, but
    // in 1600 bytes it is outcome_near_end at 100, with the vendor's place reported and no value.
    // That holds for a run as well as a check.
    const file_case cases[] = {
        {"would patch", long_file, pair, patch_run, dry_run, replacement, outcome_writes, check, 80,
         replacement},
        {"patched", long_file, pair, patch_run, write_run, 0x2100, outcome_writes, 0, 80, 0x2100},
        {"would undo",
         long_file,
         {{80, replacement}, {100, vendor}},
         undo_run,
         dry_run,
         replacement,
         outcome_writes,
         undo | check,
         80,
         device},
        {"another vendor after the write",
         long_file,
         {{80, device}, {100, vendor}, {6000, vendor}},
         patch_run,
         dry_run,
         replacement,
         outcome_writes,
         check | outcome_then_vendor,
         80,
         replacement},
        {"patched already",
         long_file,
         {{80, replacement}, {100, vendor}},
         patch_run,
         dry_run,
         replacement,
         outcome_looks_done,
         check,
         80,
         replacement},
        {"nothing to undo", long_file, pair, undo_run, dry_run, replacement, outcome_looks_done,
         undo | check, 80, device},
        {"the value found is the one written", long_file, pair, patch_run, dry_run, device,
         outcome_unchanged, check, 80, device},
        {"too near the end", 1600, pair, patch_run, dry_run, replacement, outcome_near_end, check,
         100, 0},
        {"too near the end, in a run", 1600, pair, patch_run, write_run, replacement,
         outcome_near_end, 0, 100, 0},
        {"too near the start",
         long_file,
         {{10, vendor}},
         patch_run,
         dry_run,
         replacement,
         outcome_near_start,
         check,
         10,
         0},
        {"a vendor alone",
         long_file,
         {{100, vendor}},
         patch_run,
         dry_run,
         replacement,
         outcome_no_pair,
         check,
         100,
         0},
        {"no identifier at all",
         long_file,
         {},
         patch_run,
         write_run,
         replacement,
         outcome_no_pair,
         0,
         -1,
         0},
    };
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.what);
        const run_outcome got = outcome_on(c);
        EXPECT_EQ(got.kind, c.expected);
        EXPECT_EQ(got.flags, c.flags);
        EXPECT_EQ(got.position, c.position);
        // Compared with found_value and not with the row's value, since kinds that write or find
        // nothing must report 0 whatever replacement was asked for.
        EXPECT_EQ(got.value, c.found_value);
    }
}

// What a survey does with a file, by the outcomes: a check with the
// default replacement, the packer asked where no vendor shows, and an
// undo's check where the job looks done.
survey_verdict survey_verdict_of(const std::string& path) {
    // One read-only handle serves the patch's check, the packer search and the undo's check. As
    // neither pass writes, the second sees the same bytes as the first.
    game_file* file = open_fixture(path, dry_run);
    patch_plan p = patch_plan_for(patch_run, dry_run, replacement);
    p.quiet = true;
    const patch_result checked = patch_file(file, p);
    check_findings found;
    // The packer is looked for only when the result leaves room for a hidden vendor. It has to
    // happen before classify, which learns of a packer only through the findings.
    if (hides_vendor(checked)) {
        found.packer = find_packer(file);
    }
    const run_outcome check = classify(p, checked, found);
    // Stays at its defaults unless the first check looks done. verdict_of is given it either way,
    // as in the rows above that pass an empty undo.
    run_outcome undone;
    if (needs_undo_check(check)) {
        patch_plan u = patch_plan_for(undo_run, dry_run, replacement);
        u.quiet = true;
        // The undo needs a plan of its own, used both for the engine and for classify, so that its
        // outcome is judged as an undo. The file must still be open here, so it is closed only
        // after this block.
        undone = classify(u, patch_file(file, u), check_findings{});
    }
    close_game_file(file);
    return verdict_of(check, undone);
}

TEST(Outcome, JudgesFilesAsASurveyDoes) {
    // These rows go through the engine, where the verdict table above used crafted outcomes. A
    // replacement at 80 with a vendor at 100 gives verdict_patched at 80 in 8192 bytes. In 1600
    // bytes the undo's check cannot write, and the verdict moves to the vendor at 100.
    const struct {
        const char* what;
        std::int64_t size;
        std::vector<placed> values;
        file_verdict verdict;
        file_pos at;
    } cases[] = {
        {"a pair", long_file, pair, verdict_patchable, 80},
        {"a pair, then a vendor",
         long_file,
         {{80, device}, {100, vendor}, {6000, vendor}},
         verdict_ambiguous,
         80},
        {"patched", long_file, {{80, replacement}, {100, vendor}}, verdict_patched, 80},
        // The undo would find the replacement, then the file ends.
        {"patched, too near the end for an undo",
         1600,
         {{80, replacement}, {100, vendor}},
         verdict_no_device,
         100},
        {"a pair too near the end", 1600, pair, verdict_near_end, 100},
        {"a vendor alone", long_file, {{100, vendor}}, verdict_no_device, 100},
        {"nothing", long_file, {}, verdict_no_vendor, -1},
        {"a vendor in the first 30 bytes", long_file, {{10, vendor}}, verdict_error, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const survey_verdict got = survey_verdict_of(make_game_file("GAME.EXE", c.size, c.values));
        EXPECT_EQ(got.verdict, c.verdict);
        EXPECT_EQ(got.at, c.at);
    }
}

} // namespace
