// The options, end to end: which words are options, and what a check and
// an undo do to the same files a patch run is given.
#include "support/fixtures.h"
#include "support/run_program.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace text;
using namespace fixture;
namespace fs = std::filesystem;

TEST(Options, OnlyExactWordsBeforeTheFileNameAreOptions) {
    // Run in the fixture's folder, so that names are given as typed.
    struct word_case {
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
        int status;
        bool patches; // GAME.EXE is patched with the default
    };
    const std::string help = banner + usage + options;
    const word_case cases[] = {
        {{"--version"}, version, "", 0, false},
        {{"--help"}, help, "", 0, false},
        {{"-h"}, help, "", 0, false},
        {{"/?"}, help, "", 0, false},
        {{"--help", "GAME.EXE"}, help, "", 0, false},
        {{"--check", "--version", "GAME.EXE"}, version, "", 0, false},
        {{"--check"}, help, "", 1, false},
        {{"--undo"}, help, "", 1, false},
        {{"--"}, help, "", 1, false},
        {{"--frob"}, banner, could_not_open("--frob") + hint("--frob"), 1, false},
        {{"-check"}, banner, could_not_open("-check") + hint("-check"), 1, false},
        {{"GAME.EXE", "--check"}, banner, option_after_name("--check"), 1, false},
        {{"--", "GAME.EXE"}, banner + patch_transcript(), "", 0, true},
        {{"--", "--check"}, banner + patch_transcript(), "", 0, false},
    };
    for (const word_case& c : cases) {
        std::string trace;
        for (const std::string& a : c.arguments) {
            trace += a + " ";
        }
        SCOPED_TRACE(trace);
        const std::string path = make_game_file("GAME.EXE", long_file, pair);
        const std::string directory = fs::path(path).parent_path().string();
        // A file named like an option, where the words do not hold one
        // after the file name (it would be refused as a second name).
        const bool dash_file = c.arguments.back() == "--check" && c.arguments[0] != "GAME.EXE";
        if (dash_file) {
            write_file(directory + "/--check", expected_bytes(long_file, pair));
        }
        run_options options;
        options.directory = directory;
        const run_result r = run_kalstern(c.arguments, options);
        // Where the text ends its last line already, no line break is
        // added, and the one it has is taken off as the added one is.
        std::string out = c.out;
        if (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        EXPECT_EQ(r.out, native(out));
        EXPECT_EQ(r.err, native(c.err));
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, c.patches ? patched : pair));
        if (dash_file) {
            EXPECT_TRUE(file_bytes(directory + "/--check") ==
                        expected_bytes(long_file, c.arguments[0] == "--" ? patched : pair));
        }
    }
}

TEST(Options, AWordAfterTheFileNameIsANumberOrRefused) {
    // A word there that looks like an option, and is not wholly a number
    // as the replacement is read, is refused before anything is opened.
    struct after_case {
        std::vector<std::string> words; // after GAME.EXE
        const char* hex;                // what is written; nullptr: refused
    };
    const after_case cases[] = {
        {{"--check"}, nullptr},   {{"-check"}, nullptr}, {{"--undo"}, nullptr},
        {{"--help"}, nullptr},    {{"-h"}, nullptr},     {{"/?"}, nullptr},
        {{"--version"}, nullptr}, {{"--frob"}, nullptr}, {{"--"}, nullptr},
        {{"-"}, nullptr},         {{"/2100"}, nullptr},  {{"-1x"}, nullptr},
        {{"-1"}, "0000FFFF"},     {{"-c"}, "0000FFF4"},  {{"-0x10"}, "0000FFF0"},
        {{"-1 "}, "0000FFFF"},
    };
    for (const after_case& c : cases) {
        SCOPED_TRACE(c.words[0]);
        const std::string path = make_game_file("GAME.EXE", long_file, pair);
        std::vector<std::string> arguments{path};
        arguments.insert(arguments.end(), c.words.begin(), c.words.end());
        const run_result r = run_kalstern(arguments);
        if (c.hex == nullptr) {
            EXPECT_EQ(r.out, native(banner));
            EXPECT_EQ(r.err, native(option_after_name(c.words[0])));
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, pair));
        } else {
            EXPECT_EQ(r.out, native(banner + patch_transcript(c.hex)));
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
        }
    }
}

TEST(Options, AWordAfterTheReplacementIsRefusedAndNothingOpened) {
    // An option typed last, or a second file, would otherwise be ignored:
    // the file patched where a check or an undo was asked for.
    const std::vector<std::string> cases[] = {
        {"2100", "--check"},
        {"2100", "--undo"},
        {"2000", "OTHER.EXE"},
        {"2100", "3000", "whatever"},
    };
    for (const std::vector<std::string>& words : cases) {
        SCOPED_TRACE(words[1]);
        const std::string path = make_game_file("GAME.EXE", long_file, pair);
        std::vector<std::string> arguments{path};
        arguments.insert(arguments.end(), words.begin(), words.end());
        const run_result r = run_kalstern(arguments);
        EXPECT_EQ(r.out, native(banner));
        EXPECT_EQ(r.err, native(one_word_too_many(words[1])));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, pair));
    }
}

TEST(Options, AnswersThatTellWhatToDo) {
    // A check of a pair too near the end, and of a replacement equal to the
    // value it would overwrite; a survey without a path; a mistyped option.
    const std::string game = make_game_file("GAME.EXE", long_file, pair);
    const std::string near_end = game.substr(0, game.rfind('/')) + "/NEAR.EXE";
    write_file(near_end, expected_bytes(1600, pair));
    struct answer_case {
        std::vector<std::string> arguments;
        std::string out; // after the banner
        std::string err;
        int status;
    };
    const answer_case cases[] = {
        {{"--check", near_end},
         vendor_at(100) + "\n\tFound deviceID at offset +80." + end_at(1600) + not_written +
             "\nCheck only: too near the end; a patch needs 2052 bytes from +100 on.",
         "",
         2},
        {{"--check", game, "1"},
         vendor_at(100) + device_at(80) + "  Would go to location +80" + end_at(long_file) +
             "\nCheck only: 0x00000001 stands at +80 already: a patch changes nothing.",
         "",
         2},
        {{"--survey"},
         "",
         "\nFATAL ERROR!  --survey needs a path: a file or a folder to survey!",
         1},
        {{"--bogus", game}, "", "\nFATAL ERROR!  --bogus is not an option: --help lists them!", 1},
        {{"--jobs", "0", "--survey", game},
         "",
         "\nFATAL ERROR!  --jobs needs a number of threads, 1 or more!",
         1},
        {{"--jobs", "two", "--survey", game},
         "",
         "\nFATAL ERROR!  --jobs needs a number of threads, 1 or more!",
         1},
        {{"--jobs"}, "", "\nFATAL ERROR!  --jobs needs a number of threads, 1 or more!", 1},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const run_result r = run_kalstern(c.arguments);
        EXPECT_EQ(r.out, native(banner + c.out));
        EXPECT_EQ(r.err, native(c.err));
        EXPECT_EQ(r.status, c.status);
    }
    EXPECT_TRUE(file_bytes(game) == expected_bytes(long_file, pair));
}

TEST(Options, ABackupIsMadeRightBeforeTheWriteAndNeverReplaced) {
    struct backup_case {
        const char* name;
        const char* backup;
        std::vector<std::string> options;
        std::vector<placed> before;
        std::vector<placed> after;
        bool backed_up; // a backup is made: there is something to write
    };
    const backup_case cases[] = {
        {"GAME.EXE", "GAME.BAK", {"--backup"}, pair, patched, true},
        {"GAME", "GAME.BAK", {"--backup"}, pair, patched, true},
        {"GAME.V2.EXE", "GAME.V2.BAK", {"--backup"}, pair, patched, true},
        {"GAME.EXE", "GAME.BAK", {"--backup", "--undo"}, patched, pair, true},
        {"GAME.EXE", "GAME.BAK", {"--backup"}, {{100, vendor}}, {{100, vendor}}, false},
        {"GAME.EXE", "GAME.BAK", {"--backup", "--check"}, pair, pair, false},
    };
    for (const backup_case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.options.back());
        const std::string path = make_game_file(c.name, long_file, c.before);
        const std::string backup = path.substr(0, path.rfind('/') + 1) + c.backup;
        std::vector<std::string> arguments = c.options;
        arguments.push_back(path);
        const run_result r = run_kalstern(arguments);
        EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, c.after));
        EXPECT_EQ(fs::exists(backup), c.backed_up);
        if (c.backed_up) {
            EXPECT_TRUE(file_bytes(backup) == expected_bytes(long_file, c.before));
        }
        // The same run without --backup prints the same, and names the
        // backup made.
        std::vector<std::string> plain(c.options.begin() + 1, c.options.end());
        plain.push_back(make_game_file(c.name, long_file, c.before));
        const run_result without = run_kalstern(plain);
        EXPECT_EQ(r.out, without.out + (c.backed_up ? native(backup_made(backup)) : ""));
        EXPECT_EQ(r.status, without.status);
    }
    // A backup of that name already: refused, and nothing written or replaced.
    const std::string path = make_game_file("GAME.EXE", long_file, pair);
    const std::string backup = path.substr(0, path.rfind('.')) + ".BAK";
    write_file(backup, {'o', 'l', 'd'});
    const run_result r = run_kalstern({"--backup", path});
    EXPECT_EQ(r.err, native("\nFATAL ERROR!  The backup " + backup +
                            " exists already: nothing was written!"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, pair));
    EXPECT_TRUE(file_bytes(backup) == std::vector<unsigned char>({'o', 'l', 'd'}));
    // A check with --backup answers for the backup: the patch would fail.
    const run_result check = run_kalstern({"--check", "--backup", path});
    EXPECT_EQ(check.out, native(banner + as_check(patch_transcript(), "00002000") +
                                "\nCheck only: but the backup " + backup + " exists already."));
    EXPECT_EQ(check.status, 2);
    fs::remove(backup);
    EXPECT_EQ(run_kalstern({"--check", "--backup", path}).status, 0);
}

// Files on which a patch run ends each way it can.
struct game_case {
    const char* what;
    std::int64_t size;
    std::vector<placed> before;
    const char* replacement;
    const char* hex;
};

const std::vector<game_case>& games() {
    static const std::vector<game_case> all = {
        {"a pair", long_file, pair, "2000", "00002000"},
        {"a pair, another value", long_file, pair, "2100", "00002100"},
        {"a false alarm, then a pair", long_file, false_alarm_file, "2000", "00002000"},
        {"another vendor after the pair", long_file, second_vendor, "2000", "00002000"},
        {"the replacement completes a vendor", long_file, pair, "1163", "00001163"},
        {"a vendor without a device", long_file, {{100, vendor}}, "2000", "00002000"},
        {"no vendor", long_file, {}, "2000", "00002000"},
        {"a vendor in the first 30 bytes", long_file, {{10, vendor}}, "2000", "00002000"},
        {"an empty file", 0, {}, "2000", "00002000"},
        {"a pair near the end", 2052, pair, "2000", "00002000"},
    };
    return all;
}

TEST(Options, ACheckSaysWhatAPatchWouldDoAndChangesNothing) {
    for (const game_case& c : games()) {
        SCOPED_TRACE(c.what);
        const std::string patch = make_game_file("PATCH.EXE", c.size, c.before);
        const std::string check = fs::path(patch).parent_path() / "CHECK.EXE";
        write_file(check, expected_bytes(c.size, c.before));
        const run_result patched_run = run_kalstern({patch, c.replacement});
        const run_result checked = run_kalstern({"--check", check, c.replacement});
        EXPECT_EQ(checked.out, native(as_check(uncrlf(patched_run.out), c.hex)));
        EXPECT_EQ(checked.err, patched_run.err);
        const bool would_patch = patched_run.status == 0 &&
                                 patched_run.out.find("successfully written") != std::string::npos;
        EXPECT_EQ(checked.status, patched_run.status == 1 ? 1 : (would_patch ? 0 : 2));
        EXPECT_TRUE(file_bytes(check) == expected_bytes(c.size, c.before)) << "a check wrote";
    }
}

TEST(Options, AnUndoPutsBackWhatAPatchWrote) {
    for (const game_case& c : games()) {
        SCOPED_TRACE(c.what);
        const std::string path = make_game_file("GAME.EXE", c.size, c.before);
        const run_result patched_run = run_kalstern({path, c.replacement});
        const std::vector<unsigned char> after_patch = file_bytes(path);
        const run_result checked = run_kalstern({"--check", "--undo", path, c.replacement});
        EXPECT_TRUE(file_bytes(path) == after_patch) << "a check of an undo wrote";
        const run_result undone = run_kalstern({"--undo", path, c.replacement});
        EXPECT_EQ(undone.status, patched_run.status);
        // A value that completes a vendor moves the undo's first vendor:
        // the round trip holds for values that do not.
        const bool wrote = patched_run.out.find("successfully written") != std::string::npos;
        if (wrote && std::string(c.replacement) != "1163") {
            EXPECT_TRUE(file_bytes(path) == expected_bytes(c.size, c.before));
            EXPECT_NE(undone.out.find(restored), std::string::npos) << undone.out;
            EXPECT_NE(checked.out.find("\nCheck only: an undo would restore 0x00000001 at +"),
                      std::string::npos)
                << checked.out;
        }
    }
}

TEST(Options, AnUndoReportsWhatItFoundAndRestored) {
    const std::string path = make_game_file("GAME.EXE", long_file, patched);
    run_result r = run_kalstern({"--check", "--undo", path});
    EXPECT_EQ(r.out, native(banner + vendor_at(100) + restored_device_at("00002000", 80) +
                            "  Would go to location +80" + end_at(long_file) +
                            "\nCheck only: an undo would restore 0x00000001 at +80."));
    EXPECT_EQ(r.status, 0);
    r = run_kalstern({"--undo", path});
    EXPECT_EQ(r.out, native(banner + vendor_at(100) + restored_device_at("00002000", 80) +
                            going_to(80) + end_at(long_file) + restored));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, pair));
    // Nothing left to undo: the file is as a patch found it.
    const std::string nothing_to_undo = vendor_at(100) + "  false alarm (no replacement found)" +
                                        end_at(long_file) +
                                        "\nUndo failed..algorithm ended in vendor-seek state";
    r = run_kalstern({"--undo", path});
    EXPECT_EQ(r.out, native(banner + nothing_to_undo));
    EXPECT_EQ(r.status, 0);
    r = run_kalstern({"--check", "--undo", path});
    EXPECT_EQ(r.out, native(banner + nothing_to_undo + looks_unpatched(80)));
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, pair));
}

TEST(Options, ACheckTellsAFilePatchedAlready) {
    // A vendor identifier with no device identifier in front of it, but
    // the replacement: given, or else the default one.
    struct patched_case {
        const char* what;
        std::vector<placed> values;
        std::vector<std::string> words; // after the file name
        std::string last;               // "": no line of its own
    };
    const std::string seek_end = vendor_at(100) + false_alarm + end_at(long_file) + seek_failure;
    const patched_case cases[] = {
        {"the default", {{80, replacement}, {100, vendor}}, {}, looks_patched("00002000", 80)},
        {"the given one", {{80, 0x2100}, {100, vendor}}, {"2100"}, looks_patched("00002100", 80)},
        {"the default, though another was given",
         {{80, replacement}, {100, vendor}},
         {"2100"},
         looks_patched("00002000", 80)},
        {"the nearest of two",
         {{72, replacement}, {88, replacement}, {100, vendor}},
         {},
         looks_patched("00002000", 88)},
        {"too far in front", {{69, replacement}, {100, vendor}}, {}, ""},
        {"another value", {{80, 0x2100}, {100, vendor}}, {}, ""},
    };
    for (const patched_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = make_game_file("GAME.EXE", long_file, c.values);
        std::vector<std::string> arguments{"--check", path};
        arguments.insert(arguments.end(), c.words.begin(), c.words.end());
        const run_result r = run_kalstern(arguments);
        EXPECT_EQ(r.out, native(banner + seek_end + c.last));
        EXPECT_EQ(r.status, 2);
        // A patch says what it always said.
        const run_result patch_run = run_kalstern({path});
        EXPECT_EQ(patch_run.out, native(banner + seek_end));
        EXPECT_EQ(patch_run.status, 0);
        EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, c.values));
    }
    // A pair further on is still what the check reports.
    const std::string path = make_game_file(
        "GAME.EXE", long_file, {{80, replacement}, {100, vendor}, {3000, device}, {3020, vendor}});
    const run_result r = run_kalstern({"--check", path});
    EXPECT_EQ(r.out, native(banner + vendor_at(100) + false_alarm + vendor_at(3020) +
                            device_at(3000) + "  Would go to location +3000" + end_at(long_file) +
                            "\nCheck only: a patch would write 0x00002000 at +3000."));
    EXPECT_EQ(r.status, 0);
}

} // namespace
