// A run's answer as data: the engine run on fixture files, and the answer
// read from its result, for each kind of file a check or a run can meet.
#include "answer.h"
#include "support/game_file.h"

#include <gtest/gtest.h>

namespace {

// Runs the engine on small made files and checks the answer drawn from its result. The first test
// walks a table: answer_on makes the row's file, opens it, builds a plan, runs it and turns the
// result into an answer, whose kind, flags, position and value are held against the row. The
// second test keeps one scan result and varies the findings handed in beside it, which shows what
// a check adds after the scan.
constexpr std::int64_t long_file = 8192;
// The ordinary file: a device at 80 and a vendor 20 bytes after it. Rows that can use the pair
// answer with the device's position, 80; in a file too short they answer with the vendor's, 100.
const std::vector<placed> pair{{80, device}, {100, vendor}};

struct answer_case {
    const char* what;
    std::int64_t size;
    std::vector<placed> values;
    run_kind kind;
    run_mode mode;
    identifier value;
    answer_kind expected;
    unsigned flags;
    // -1 where the file holds no identifier; a vendor without its device still gives its own
    // position.
    file_pos position;
    // 0 in the rows that end near an edge or without a pair. An undo answers with the value it
    // puts back, so device and not the replacement held in value.
    identifier answered_value;
};

// The engine on the file, quiet, as a check or a run; the answer of its
// result.
run_answer answer_on(const answer_case& c, bool writable = true) {
    const std::string path = make_game_file("GAME.EXE", c.size, c.values);
    open_failure why = open_failed;
    game_file* file =
        open_game_file(path.c_str(), c.mode == dry_run ? read_only : read_write, &why);
    EXPECT_NE(file, nullptr);
    patch_plan plan = patch_plan_for(c.kind, c.mode, c.value);
    plan.quiet = true;
    // The table's rows leave this true, so none of them expects answer_unwritable.
    plan.writable = writable;
    const patch_result result = patch_file(file, plan);
    close_game_file(file);
    // A fatal outcome has its own function. Other outcomes get empty findings, so the answer rests
    // on the plan and the result alone.
    return result.outcome == failed_fatally ? answer_for_failure(plan, result)
                                            : answer_for_run(plan, result, check_findings{});
}

TEST(Answer, TellsWhatTheEngineFound) {
    // A second vendor at 6000 leaves kind, position and value as in the first row and adds
    // answer_then_vendor. The same pair in 1600 bytes instead of 8192 turns answer_writes into
    // answer_near_end.
    const answer_case cases[] = {
        {"would patch", long_file, pair, patch_run, dry_run, replacement, answer_writes,
         answer_check, 80, replacement},
        {"patched", long_file, pair, patch_run, write_run, 0x2100, answer_writes, 0, 80, 0x2100},
        {"would undo",
         long_file,
         {{80, replacement}, {100, vendor}},
         undo_run,
         dry_run,
         replacement,
         answer_writes,
         answer_undo | answer_check,
         80,
         device},
        {"another vendor after the write",
         long_file,
         {{80, device}, {100, vendor}, {6000, vendor}},
         patch_run,
         dry_run,
         replacement,
         answer_writes,
         answer_check | answer_then_vendor,
         80,
         replacement},
        {"patched already",
         long_file,
         {{80, replacement}, {100, vendor}},
         patch_run,
         dry_run,
         replacement,
         answer_looks_done,
         answer_check,
         80,
         replacement},
        {"nothing to undo", long_file, pair, undo_run, dry_run, replacement, answer_looks_done,
         answer_undo | answer_check, 80, device},
        {"the value found is the one written", long_file, pair, patch_run, dry_run, device,
         answer_unchanged, answer_check, 80, device},
        {"too near the end", 1600, pair, patch_run, dry_run, replacement, answer_near_end,
         answer_check, 100, 0},
        {"too near the end, in a run", 1600, pair, patch_run, write_run, replacement,
         answer_near_end, 0, 100, 0},
        {"too near the start",
         long_file,
         {{10, vendor}},
         patch_run,
         dry_run,
         replacement,
         answer_near_start,
         answer_check,
         10,
         0},
        {"a vendor alone",
         long_file,
         {{100, vendor}},
         patch_run,
         dry_run,
         replacement,
         answer_no_pair,
         answer_check,
         100,
         0},
        {"no identifier at all",
         long_file,
         {},
         patch_run,
         write_run,
         replacement,
         answer_no_pair,
         0,
         -1,
         0},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.what);
        const run_answer got = answer_on(c);
        EXPECT_EQ(got.kind, c.expected);
        // Compared whole, so a flag too many fails as surely as one missing. The write runs expect
        // 0, since answer_check belongs to dry runs.
        EXPECT_EQ(got.flags, c.flags);
        EXPECT_EQ(got.position, c.position);
        EXPECT_EQ(got.value, c.answered_value);
    }
}

TEST(Answer, TellsWhatACheckLearnsAfterTheScan) {
    const std::string path = make_game_file("GAME.EXE", long_file, pair);
    open_failure why = open_failed;
    game_file* file = open_game_file(path.c_str(), read_only, &why);
    ASSERT_NE(file, nullptr);
    patch_plan plan = patch_plan_for(patch_run, dry_run, replacement);
    plan.quiet = true;
    plan.writable = false;
    // This one result serves the answers below up to the archive; they need the plan and the
    // result but not the file, which can be closed first.
    const patch_result result = patch_file(file, plan);
    close_game_file(file);

    const run_answer unwritable = answer_for_run(plan, result, check_findings{});
    // A file that can't be written keeps its kind and gains a flag.
    EXPECT_EQ(unwritable.kind, answer_writes);
    EXPECT_EQ(unwritable.flags, answer_check | answer_unwritable);

    check_findings blocked;
    blocked.backup_blocked = true;
    EXPECT_EQ(answer_for_run(plan, result, blocked).flags,
              answer_check | answer_unwritable | answer_backup_blocked);

    // An archive is said last, over what the scan found.
    check_findings archive;
    archive.in_archive = true;
    const run_answer in_member = answer_for_run(plan, result, archive);
    // The kind gives way to the archive, but the position the scan found stays.
    EXPECT_EQ(in_member.kind, answer_in_member);
    EXPECT_EQ(in_member.position, 80);

    // A packer is named where no vendor identifier shows.
    patch_result none;
    check_findings packed;
    packed.packer = {"PKLITE", 512};
    const run_answer answer = answer_for_run(plan, none, packed);
    EXPECT_EQ(answer.kind, answer_packed);
    // STREQ compares the text, where EQ would compare pointers.
    EXPECT_STREQ(answer.name, "PKLITE");
    EXPECT_EQ(answer.position, 512);
}

} // namespace
