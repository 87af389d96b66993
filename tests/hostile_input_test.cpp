// Unusual names and hostile surroundings: the run ends, and the file holds
// nothing but the four bytes the program reports writing.
#include "support/fixtures.h"
#include "support/reference_model.h"
#include "support/run_program.h"
#include "support/zip_writer.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace text;
using fixture::long_file;
using fixture::pair;
using fixture::patch_transcript;
using fixture::patched;
namespace fs = std::filesystem;

TEST(HostileInput, NamesAreUsedByteForByte) {
    const std::string source = make_game_file("SOURCE.EXE", long_file, pair);
    const std::string directory = fs::path(source).parent_path().string();
    const std::string names[] = {
        "MY GAME.EXE",          // blanks
        "Sp\xC3\xA4l.EXE",      // UTF-8
        "L\xE9gende.EXE",       // a byte that is not UTF-8
        " -starts-like-a-flag", // no period, a leading blank and dash
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = directory + "/" + name;
        fs::copy_file(source, path, fs::copy_options::overwrite_existing);
        run_result r = run_kalstern({path});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, patched));

        const std::string missing = path + "-missing";
        r = run_kalstern({missing});
        const bool period = missing.find('.') != std::string::npos;
        EXPECT_EQ(r.err, native(could_not_open(missing) + (period ? "" : hint(missing))));
        EXPECT_EQ(r.status, 1);
    }
}

TEST(HostileInput, ANameCannotForgeALineInAnyMessage) {
    // A name that holds a line break and the words of a success: in every
    // message that names it, it is shown escaped, and the line is never
    // printed. A name without a control is shown as it is (above).
    if (std::getenv("KALSTERN_WINDOWS") != nullptr) {
        GTEST_SKIP() << "no name on Windows holds a line break";
    }
    const std::string forged = "\nReplacement deviceID (0x00002000) successfully written.\n";
    const std::string shown = "\\nReplacement deviceID (0x00002000) successfully written.\\n";
    const std::string folder = scratch_directory();
    const std::string game = folder + "/G" + forged + "X.EXE";
    write_file(game, expected_bytes(long_file, pair));
    write_file(folder + "/G" + forged + "X.BAK", {});
    const std::string zip = folder + "/Z" + forged + "X.ZIP";
    zip_entry stored{"GAME.EXE", expected_bytes(long_file, pair)};
    stored.method = 0;
    write_file(zip, make_zip({stored}));
    const std::string held_name = folder + "/H" + forged + "X.EXE";
    write_file(held_name, expected_bytes(long_file, pair));
    struct named_case {
        const char* message;
        std::vector<std::string> arguments;
        int times; // how often the name is shown
    };
    const named_case cases[] = {
        {"could not open", {folder + "/M" + forged}, 1},
        {"could not open, with why", {"--check", folder + "/M" + forged + ".EXE"}, 1},
        {"an option after the file name", {game, "-" + forged}, 1},
        {"not an option", {"-" + forged, "2100"}, 1},
        {"one word too many", {game, "2100", "W" + forged}, 1},
        {"a file, not a replacement", {game, zip}, 1},
        {"the backup exists already", {"--backup", game}, 1},
        {"an archive a patch would break", {zip}, 1},
        {"in use", {held_name}, 1},
    };
    const int held = open(held_name.c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    for (const named_case& c : cases) {
        SCOPED_TRACE(c.message);
        const run_result r = run_kalstern(c.arguments);
        const std::string all = r.out + r.err;
        EXPECT_EQ(all.find(forged), std::string::npos) << all;
        std::size_t times = 0;
        for (std::size_t at = all.find(shown); at != std::string::npos;
             at = all.find(shown, at + 1)) {
            ++times;
        }
        EXPECT_EQ(times, static_cast<std::size_t>(c.times)) << all;
        EXPECT_EQ(r.status, 1);
    }
    close(held);
    // The hint after a name without a period shows it escaped too.
    const run_result hinted = run_kalstern({folder + "/M\nPatch failed"});
    EXPECT_EQ(hinted.err, native(could_not_open(folder + "/M\\nPatch failed") +
                                 hint(folder + "/M\\nPatch failed")));
    // The shell sends standard output into the file: that is said on
    // standard error, and the file is left alone.
    run_options into_file;
    into_file.redirects.push_back({1, game, O_WRONLY | O_APPEND});
    const run_result r = run_kalstern({game}, into_file);
    EXPECT_EQ(r.err.find(forged), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(shown), std::string::npos) << r.err;
    EXPECT_TRUE(file_bytes(game) == expected_bytes(long_file, pair));
}

TEST(HostileInput, ClosedStandardStreamsNeverReachTheFile) {
    // Each standard stream closed in turn, and all three: the file must
    // take none of their places.
    std::vector<unsigned char> many_vendors(65536, 0);
    for (std::int64_t at = 0; at + 4 <= 65536; at += 16) {
        store_identifier(many_vendors, at + 8, vendor);
    }
    struct file_case {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    const file_case files[] = {
        {"the fatal read error", expected_bytes(long_file, {{10, vendor}})},
        {"many vendor identifiers", many_vendors},
        {"a plain patch", expected_bytes(long_file, pair)},
    };
    for (const std::vector<int>& closed : {std::vector<int>{0}, {1}, {2}, {0, 1, 2}}) {
        for (const file_case& f : files) {
            SCOPED_TRACE(std::string(f.what) + ", closed: " + std::to_string(closed.front()) +
                         (closed.size() > 1 ? " to " + std::to_string(closed.back()) : ""));
            const model_result expected = reference_run(f.bytes, replacement);
            const std::string path = scratch_directory() + "/GAME.EXE";
            write_file(path, f.bytes);
            run_options options;
            options.closed = closed;
            const run_result r = run_kalstern({path}, options);
            const bool out_closed = std::find(closed.begin(), closed.end(), 1) != closed.end();
            const bool err_closed = std::find(closed.begin(), closed.end(), 2) != closed.end();
            EXPECT_EQ(r.out, out_closed ? "" : native(banner + expected.out));
            EXPECT_EQ(r.err, err_closed ? "" : native(expected.err));
            EXPECT_EQ(r.status, expected.status);
            EXPECT_TRUE(file_bytes(path) == expected.bytes) << "file bytes differ";
        }
    }
}

TEST(HostileInput, StandardStreamsIntoTheFileAreRefused) {
    // The shell sends standard output or standard error into the file the
    // program is given: nothing is written to that stream or to the file,
    // and the other stream, where it goes elsewhere, says why.
    struct job {
        const char* what;
        std::vector<std::string> options;
        std::vector<placed> values;
    };
    const job jobs[] = {
        {"a patch", {}, pair},
        {"a check", {"--check"}, pair},
        {"an undo", {"--undo"}, patched},
        {"a fatal read", {}, {{20, vendor}}},
    };
    struct stream_case {
        const char* what;
        std::vector<int> descriptors;
        int flags;
        bool hard_link; // the stream goes to another name of the file
    };
    const stream_case streams[] = {
        {"1>>", {1}, O_WRONLY | O_APPEND, false}, {"1<>", {1}, O_RDWR, false},
        {"2>>", {2}, O_WRONLY | O_APPEND, false}, {"2<>", {2}, O_RDWR, false},
        {"1<> 2<>", {1, 2}, O_RDWR, false},       {"1>> another name", {1}, O_WRONLY, true},
    };
    for (const job& j : jobs) {
        for (const stream_case& c : streams) {
            SCOPED_TRACE(std::string(j.what) + ", " + c.what);
            const std::string path = make_game_file("GAME.EXE", long_file, j.values);
            std::string target = path;
            if (c.hard_link) {
                target = fs::path(path).parent_path() / "LINK.EXE";
                fs::create_hard_link(path, target);
            }
            run_options options;
            for (const int descriptor : c.descriptors) {
                options.redirects.push_back({descriptor, target, c.flags});
            }
            std::vector<std::string> arguments = j.options;
            arguments.push_back(path);
            const run_result r = run_kalstern(arguments, options);
            const bool output = c.descriptors.front() == 1;
            const bool error = c.descriptors.back() == 2;
            EXPECT_EQ(r.out, output ? "" : native(banner + error_is(path)));
            EXPECT_EQ(r.err, !output || error ? "" : native(output_is(path)));
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, j.values))
                << "file bytes differ";
        }
    }
}

TEST(HostileInput, AFileTheShellEmptiedForTheOutputSaysSo) {
    // `KALSTERN GAME.EXE > GAME.EXE`: the shell empties the file before the
    // program starts; the user must learn that it needs the backup.
    const std::string path = make_game_file("GAME.EXE", 0, {});
    run_options options;
    options.redirects.push_back({1, path, O_WRONLY | O_TRUNC});
    const run_result r = run_kalstern({path}, options);
    EXPECT_EQ(r.err, native(output_is(path) + "\nThe shell emptied it before KALSTERN started (>):"
                                              "\nrestore it from your backup."));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(file_bytes(path).size(), 0u);
}

TEST(HostileInput, AFileLockedByAnotherIsInUse) {
    // Another program holds a lock on the file: a patch or an undo needs
    // it alone, and a check may share it with others that only read.
    if (std::getenv("KALSTERN_WINDOWS") != nullptr) {
        GTEST_SKIP() << "Windows shares files by the mode they are opened in";
    }
    struct lock_case {
        short type;
        std::vector<std::string> options;
        bool refused;
        bool by_flock = false; // a flock() lock, which a record lock does not see
    };
    const lock_case cases[] = {
        {F_RDLCK, {}, true},
        {F_RDLCK, {"--undo"}, true},
        {F_RDLCK, {"--check"}, false},
        {F_WRLCK, {"--check"}, true},
        {F_WRLCK, {}, true},
        {F_RDLCK, {}, true, true},
        {F_RDLCK, {"--check"}, false, true},
        {F_WRLCK, {"--check"}, true, true},
    };
    for (const lock_case& c : cases) {
        SCOPED_TRACE(std::string(c.type == F_RDLCK ? "shared" : "exclusive") +
                     (c.by_flock ? " flock, " : " lock, ") +
                     (c.options.empty() ? "a patch" : c.options[0]));
        const std::string path = make_game_file("GAME.EXE", long_file, pair);
        const int held = open(path.c_str(), c.type == F_RDLCK ? O_RDONLY : O_RDWR);
        struct flock whole {};
        whole.l_type = c.type;
        whole.l_whence = SEEK_SET;
        if (c.by_flock) {
            ASSERT_EQ(flock(held, c.type == F_RDLCK ? LOCK_SH : LOCK_EX), 0);
        } else {
            ASSERT_EQ(fcntl(held, F_OFD_SETLK, &whole), 0);
        }
        std::vector<std::string> arguments = c.options;
        arguments.push_back(path);
        const run_result r = run_kalstern(arguments);
        close(held);
        if (c.refused) {
            EXPECT_EQ(r.out, native(banner));
            EXPECT_EQ(r.err, native(in_use(path)));
            EXPECT_EQ(r.status, 1);
        } else {
            EXPECT_EQ(r.out, native(banner + as_check(patch_transcript(), "00002000")));
            EXPECT_EQ(r.status, 0);
        }
        EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, pair));
    }
}

TEST(HostileInput, TwoRunsAtOnceNeverBothWrite) {
    // The first run is held at its write; meanwhile every other run on the
    // file is refused, and once it ends the next finds its work done.
    if (std::getenv("KALSTERN_EXE") != nullptr) {
        GTEST_SKIP() << "holds the program built here at its write";
    }
    const std::string path = make_game_file("GAME.EXE", long_file, pair);
    const std::string gate = fs::path(path).parent_path() / "HOLD";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    run_options held;
    held.environment = {std::string("LD_PRELOAD=") + KALSTERN_HOLD_WRITE_PATH,
                        "KALSTERN_HOLD=" + gate, "ASAN_OPTIONS=verify_asan_link_order=0"};
    const started_run first = start_kalstern({path}, held);
    // Opens once the first run waits at its write, holding the file.
    const int open_gate = open(gate.c_str(), O_WRONLY);
    ASSERT_GE(open_gate, 0);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{path, "2100"}, {"--undo", path}, {"--check", path}}) {
        SCOPED_TRACE(arguments[0]);
        const run_result r = run_kalstern(arguments);
        EXPECT_EQ(r.out, native(banner));
        EXPECT_EQ(r.err, native(in_use(path)));
        EXPECT_EQ(r.status, 1);
    }
    close(open_gate);
    const run_result r = finish_kalstern(first);
    EXPECT_EQ(r.out, native(banner + patch_transcript()));
    EXPECT_EQ(r.status, 0);
    const run_result after = run_kalstern({path, "2100"});
    EXPECT_EQ(after.out,
              native(banner + vendor_at(100) + false_alarm + end_at(long_file) + seek_failure));
    EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, patched));
}

TEST(HostileInput, ABackupCutShortNeverTakesTheBackupsName) {
    // The run ends in the middle of the backup's copy: the copy is never
    // left under the backup's name, and a later --backup makes it whole.
    // Where the system cannot make a file without a name, the copy has a
    // name of its own, which the signals that can be caught remove.
    if (std::getenv("KALSTERN_EXE") != nullptr) {
        GTEST_SKIP() << "holds the program built here in its copy";
    }
    constexpr std::int64_t size = 1 << 20;
    struct cut_case {
        int signal_number;
        bool unnamed; // the copy is made without a name
    };
    const cut_case cases[] = {
        {SIGKILL, true}, {SIGINT, true}, {SIGTERM, false}, {SIGINT, false}, {SIGKILL, false},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal_number)) + (c.unnamed ? " unnamed" : ""));
        const std::string path = make_game_file("GAME.EXE", size, pair);
        const fs::path folder = fs::path(path).parent_path();
        const std::string gate = folder / "HOLD";
        ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
        run_options held;
        held.environment = {std::string("LD_PRELOAD=") + KALSTERN_HOLD_WRITE_PATH,
                            "KALSTERN_HOLD_COPY=" + gate, "ASAN_OPTIONS=verify_asan_link_order=0"};
        if (!c.unnamed) {
            held.environment.push_back("KALSTERN_NO_UNNAMED=1");
        }
        const started_run run = start_kalstern({"--backup", path}, held);
        // Opens once the run waits in its copy.
        const int open_gate = open(gate.c_str(), O_WRONLY);
        ASSERT_GE(open_gate, 0);
        kill(run.pid, c.signal_number);
        const run_result r = finish_kalstern(run);
        close(open_gate);
        EXPECT_EQ(r.signal, c.signal_number);
        std::vector<std::string> left;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            left.push_back(entry.path().filename().string());
        }
        std::sort(left.begin(), left.end());
        if (c.signal_number == SIGKILL && !c.unnamed) {
            // Nothing can remove it: a copy under a name of its own.
            ASSERT_EQ(left.size(), 3u);
            EXPECT_EQ(left[0].rfind("GAME.BAK.", 0), 0u) << left[0];
            fs::remove(folder / left[0]);
        } else {
            EXPECT_EQ(left, (std::vector<std::string>{"GAME.EXE", "HOLD"}));
        }
        EXPECT_TRUE(file_bytes(path) == expected_bytes(size, pair));
        const run_result again = run_kalstern({"--backup", path});
        EXPECT_EQ(again.status, 0);
        EXPECT_TRUE(file_bytes((folder / "GAME.BAK").string()) == expected_bytes(size, pair));
        EXPECT_TRUE(file_bytes(path) == expected_bytes(size, patched));
    }
}

// The calls the program makes on the watched file, in order, as the
// change_under library logs them.
std::vector<std::string> calls_logged(const std::string& log) {
    std::vector<std::string> calls;
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        calls.push_back(line);
    }
    return calls;
}

TEST(HostileInput, ASignalAsTheBackupsCopyIsMadeLeavesNothing) {
    // Ctrl-C, SIGTERM or SIGHUP right as the copy under a name of its own
    // is made, before the program has gone on from it: the copy is
    // removed all the same, and the file is as it was.
    if (std::getenv("KALSTERN_EXE") != nullptr) {
        GTEST_SKIP() << "holds the program built here as it makes its copy";
    }
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        const std::string path = make_game_file("GAME.EXE", long_file, pair);
        const fs::path folder = fs::path(path).parent_path();
        const std::string gate = folder / "HOLD";
        ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
        run_options held;
        held.environment = {std::string("LD_PRELOAD=") + KALSTERN_HOLD_WRITE_PATH,
                            "KALSTERN_HOLD_CREATE=" + gate, "KALSTERN_NO_UNNAMED=1",
                            "ASAN_OPTIONS=verify_asan_link_order=0"};
        const started_run run = start_kalstern({"--backup", path}, held);
        const int open_gate = open(gate.c_str(), O_WRONLY);
        ASSERT_GE(open_gate, 0);
        kill(run.pid, signal_number);
        close(open_gate);
        const run_result r = finish_kalstern(run);
        EXPECT_EQ(r.signal, signal_number);
        std::vector<std::string> left;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            left.push_back(entry.path().filename().string());
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"GAME.EXE", "HOLD"}));
        EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, pair));
    }
}

TEST(HostileInput, AFileChangedAtAnyCallBeforeTheWriteIsNeverWritten) {
    // Another program cuts the file short, or changes the four bytes,
    // right before any one of the program's reads and seeks of it between
    // the open and the write (the scan, the archive test, the backup, the
    // bytes read again): nothing is written, a file cut short is never
    // grown back, and no run says it succeeded. Cut right before the
    // write itself, the file grows by it: that is said, never a success.
    if (std::getenv("KALSTERN_EXE") != nullptr) {
        GTEST_SKIP() << "preloads a library into the program built here";
    }
    constexpr std::int64_t size = 300000;
    constexpr std::int64_t cut_to = 3000;
    const std::vector<placed> unpatched{{5000, device}, {5020, vendor}};
    const std::vector<placed> patched_far{{5000, replacement}, {5020, vendor}};
    struct mode_case {
        std::vector<std::string> options;
        const std::vector<placed>* before;
    };
    const mode_case modes[] = {
        {{}, &unpatched}, {{"--backup"}, &unpatched}, {{"--undo"}, &patched_far}};
    for (const mode_case& mode : modes) {
        SCOPED_TRACE(mode.options.empty() ? "a plain run" : mode.options[0]);
        const auto run_with = [&](const std::vector<std::string>& change, std::string* path) {
            *path = make_game_file("GAME.EXE", size, *mode.before);
            run_options options;
            options.environment = {std::string("LD_PRELOAD=") + KALSTERN_CHANGE_UNDER_PATH,
                                   "KALSTERN_CHANGE_FILE=" + *path,
                                   "ASAN_OPTIONS=verify_asan_link_order=0"};
            options.environment.insert(options.environment.end(), change.begin(), change.end());
            std::vector<std::string> words = mode.options;
            words.push_back(*path);
            return run_kalstern(words, options);
        };
        std::string path;
        const std::string log = scratch_directory() + "/calls";
        const run_result counted = run_with({"KALSTERN_CHANGE_LOG=" + log}, &path);
        ASSERT_EQ(counted.status, 0) << counted.err;
        const std::vector<std::string> calls = calls_logged(log);
        const auto write = std::find(calls.begin(), calls.end(), "write");
        ASSERT_NE(write, calls.end()) << "the write was not seen";
        const long write_call = static_cast<long>(write - calls.begin()) + 1;
        ASSERT_GT(write_call, 3) << "reads and seeks come before the write";
        for (long n = 1; n <= write_call; ++n) {
            SCOPED_TRACE("changed before call " + std::to_string(n) + " of " +
                         std::to_string(write_call));
            const std::string at = "KALSTERN_CHANGE_AT=" + std::to_string(n);
            run_result r = run_with({at, "KALSTERN_CUT_TO=" + std::to_string(cut_to)}, &path);
            EXPECT_EQ(r.out.find("successfully"), std::string::npos) << r.out;
            if (n < write_call) {
                std::vector<unsigned char> expected = expected_bytes(size, *mode.before);
                expected.resize(static_cast<std::size_t>(cut_to));
                EXPECT_TRUE(file_bytes(path) == expected) << "the file cut short was changed";
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_NE(r.err.find("cut short while it was written"), std::string::npos) << r.err;
            }
            if (n == write_call) {
                continue; // the four bytes read again are past any change
            }
            r = run_with({at, "KALSTERN_POKE_AT=5000"}, &path);
            EXPECT_EQ(r.out.find("successfully"), std::string::npos) << r.out;
            std::vector<placed> poked = *mode.before;
            poked[0].value = 0xFFFFFFFF;
            EXPECT_TRUE(file_bytes(path) == expected_bytes(size, poked))
                << "the bytes changed were written over";
        }
    }
}

TEST(HostileInput, AFileThatGrowsDuringTheScan) {
    // Another program appends to the file after the write, while the
    // re-scan reads: the re-scan reads on to the new end, and the bytes
    // that were there keep only the four the program wrote.
    if (std::getenv("KALSTERN_EXE") != nullptr) {
        GTEST_SKIP() << "uses the fault-injection build made here";
    }
    constexpr std::int64_t size = 300000;
    constexpr std::int64_t grown = 65536;
    const std::string path = make_game_file("GAME.EXE", size, pair);
    run_options options;
    options.program = KALSTERN_FAULTY_PATH;
    options.environment = {"KALSTERN_GROW=3:" + std::to_string(grown)};
    const run_result r = run_kalstern({path}, options);
    EXPECT_EQ(r.out, native(banner + patch_transcript("00002000", 80, 100, size + grown)));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(file_bytes(path) == expected_bytes(size + grown, patched));
}

TEST(HostileInput, OutputToAPipeNobodyReads) {
    const std::string path = make_game_file("GAME.EXE", long_file, pair);
    run_options options;
    options.output_unread = true;
    const run_result r = run_kalstern({path}, options);
    // It may end early, on SIGPIPE, but never part way through the write.
    EXPECT_TRUE(r.signal == SIGPIPE || r.status == 0) << r.status << " " << r.signal;
    const std::vector<unsigned char> now = file_bytes(path);
    EXPECT_TRUE(now == expected_bytes(long_file, pair) ||
                now == expected_bytes(long_file, patched));
}

} // namespace
