// The engine's lines are held and written in large pieces: a reader still
// has every line said before anything that may block, and standard output
// and standard error sent to one file interleave as they did line by line.
// The files hold false alarms enough to fill half of the room.
#include "support/fixtures.h"
#include "support/game_file.h"
#include "support/messages.h"
#include "support/run_program.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace text;

// A false alarm every 2 KiB from `from` to before `to`: some 74 bytes of
// lines each; and what a run says of them.
std::vector<placed> false_alarms(std::int64_t from, std::int64_t to) {
    std::vector<placed> values;
    for (std::int64_t at = from; at < to; at += 2048) {
        values.push_back({at, vendor});
    }
    return values;
}

std::string said_of(const std::vector<placed>& alarms) {
    std::string said;
    for (const placed& p : alarms) {
        said += vendor_at(p.at) + false_alarm;
    }
    return said;
}

// The bytes of a file as text.
std::string text_of(const std::string& path) {
    const std::vector<unsigned char> bytes = file_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// What a started run has written to `descriptor` so far, without waiting.
std::string written_so_far(int descriptor) {
    const int flags = fcntl(descriptor, F_GETFL);
    fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
    std::string text;
    char piece[4096];
    for (;;) {
        const ssize_t got = read(descriptor, piece, sizeof piece);
        if (got > 0) {
            text.append(piece, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    fcntl(descriptor, F_SETFL, flags);
    return text;
}

// Starts `command` with `environment` added, its standard streams on one
// pseudo-terminal, whose side to read goes to `*terminal`; its process.
pid_t start_on_terminal(std::vector<std::string> command, std::vector<std::string> environment,
                        int* terminal) {
    std::vector<char*> argv;
    for (std::string& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    termios mode{};
    cfmakeraw(&mode);
    const pid_t child = forkpty(terminal, nullptr, &mode, nullptr);
    if (child == 0) {
        for (std::string& setting : environment) {
            putenv(setting.data());
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

TEST(HeldText, BothStreamsInOneFileInterleaveAsLineByLine) {
    // As `> log 2>&1` sends them: what standard output was told comes
    // before a fatal line on standard error, wherever the engine was.
    struct order_case {
        const char* name;
        std::int64_t size;
        std::vector<placed> values;
        std::vector<std::string> fault_and_options;
        std::string expected; // after the banner
    };
    const std::vector<placed> alarms = false_alarms(1000, 200000);
    std::vector<placed> with_pair = alarms;
    with_pair.push_back({250000, device});
    with_pair.push_back({250020, vendor});
    const std::string directory = scratch_directory();
    const std::string game = directory + "/GAME.EXE";
    const order_case cases[] = {
        // The backup fails inside the engine's step to the write.
        {"a backup that fails",
         300000,
         with_pair,
         {"KALSTERN_FAIL_COPY=1", "--backup"},
         said_of(alarms) + vendor_at(250020) + device_at(250000) + going_to(250000) +
             "\nFATAL ERROR!  The backup " + directory +
             "/GAME.BAK could not be made: nothing was written!\n"},
        // A read fails in the second block: the front says so after the run.
        {"a read that fails",
         600000,
         alarms,
         {"KALSTERN_FAIL_FROM=300000"},
         said_of(alarms) + read_failed},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(game, expected_bytes(c.size, c.values));
        const std::string log = directory + "/LOG";
        write_file(log, {});
        run_options options;
        options.program = KALSTERN_FAULTY_PATH;
        options.environment = {c.fault_and_options[0]};
        options.redirects = {{1, log, O_WRONLY | O_APPEND}, {2, log, O_WRONLY | O_APPEND}};
        std::vector<std::string> words(c.fault_and_options.begin() + 1, c.fault_and_options.end());
        words.push_back(game);
        options.raw = true;
        EXPECT_EQ(run_kalstern(words, options).status, 1);
        EXPECT_EQ(text_of(log), native(banner + c.expected));
    }
}

// A file with some 9 KB of lines before a pair, all in the first block the
// program reads: more than half the room, and more than the C library
// holds for a pipe; half a room after it; and the gate at which the
// program built here is held at its write.
struct held_file {
    std::int64_t size = 400000;
    std::vector<placed> before = false_alarms(1000, 250000);
    std::vector<placed> values;
    std::vector<placed> patched_values;
    std::string path;
    std::string gate;
    std::string told_before_write; // after the banner
};

held_file make_held_file() {
    held_file f;
    f.values = f.before;
    f.values.push_back({252000, device});
    f.values.push_back({252020, vendor});
    const std::vector<placed> after = false_alarms(270000, 390000);
    f.values.insert(f.values.end(), after.begin(), after.end());
    f.patched_values = f.values;
    for (placed& p : f.patched_values) {
        if (p.at == 252000) {
            p.value = replacement;
        }
    }
    f.path = make_game_file("GAME.EXE", f.size, f.values);
    f.gate = fs::path(f.path).parent_path() / "HOLD";
    mkfifo(f.gate.c_str(), 0600);
    f.told_before_write =
        said_of(f.before) + vendor_at(252020) + device_at(252000) + going_to(252000);
    return f;
}

std::vector<std::string> held_environment(const held_file& f) {
    return {std::string("LD_PRELOAD=") + KALSTERN_HOLD_WRITE_PATH, "KALSTERN_HOLD=" + f.gate,
            "ASAN_OPTIONS=verify_asan_link_order=0"};
}

TEST(HeldText, ATerminalShowsEveryLineBeforeTheWrite) {
    // Held at its write, with half a room of lines told: a terminal shows
    // every line by then, the last one too, as it did with each line
    // written at once.
    if (std::getenv("KALSTERN_EXE") != nullptr) {
        GTEST_SKIP() << "holds the program built here at its write";
    }
    const held_file f = make_held_file();
    std::vector<std::string> command = program_command();
    command.push_back(f.path);
    int terminal = -1;
    const pid_t child = start_on_terminal(command, held_environment(f), &terminal);
    ASSERT_GT(child, 0);
    // Opens once the run waits at its write.
    const int open_gate = open(f.gate.c_str(), O_WRONLY);
    ASSERT_GE(open_gate, 0);
    const std::string told = banner + f.told_before_write;
    EXPECT_EQ(written_so_far(terminal), told);
    close(open_gate);
    std::string rest;
    read_to_end(terminal, &rest, -1, nullptr);
    int raw = 0;
    waitpid(child, &raw, 0);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    EXPECT_TRUE(file_bytes(f.path) == expected_bytes(f.size, f.patched_values));
}

TEST(HeldText, APipeNobodyReadsEndsTheRunOnSigpipeWithTheWriteWhole) {
    // Nobody reads the pipe, and the room is more than half full at the
    // write: the lines go to the C library's buffer for standard output,
    // which writes them out after the write, as it did line by line; the
    // run ends there on SIGPIPE, the write whole, nothing on standard
    // error.
    const held_file f = make_held_file();
    run_options options;
    options.output_unread = true;
    const run_result r = run_kalstern({f.path}, options);
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(file_bytes(f.path) == expected_bytes(f.size, f.patched_values));
}

TEST(HeldText, ATerminalIsWrittenEachLineAsItComes) {
    // On a terminal nothing is held: each line is a write of its own, as
    // it always was, so that a run ended there by Ctrl-C, wherever it is,
    // has shown every line it told.
    if (std::getenv("KALSTERN_EXE") != nullptr) {
        GTEST_SKIP() << "traces the program built here";
    }
    const std::string strace = on_path("strace");
    if (strace.empty()) {
        GTEST_SKIP() << "needs strace";
    }
    const held_file f = make_held_file();
    const std::string trace = f.path + ".trace";
    std::vector<std::string> command = {strace, "-qq", "-e", "trace=write", "-o", trace};
    const std::vector<std::string> program = program_command();
    command.insert(command.end(), program.begin(), program.end());
    command.push_back(f.path);
    int terminal = -1;
    const pid_t child = start_on_terminal(command, {"ASAN_OPTIONS=detect_leaks=0"}, &terminal);
    ASSERT_GT(child, 0);
    std::string seen;
    read_to_end(terminal, &seen, -1, nullptr);
    int raw = 0;
    waitpid(child, &raw, 0);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    EXPECT_NE(seen.find(said_of(f.before)), std::string::npos);
    // Each false alarm's line is written by itself: a write that starts
    // with it, one for each.
    std::ifstream lines(trace);
    std::string line;
    std::size_t writes = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("write(1, \"\\nFound vendorID", 0) == 0) {
            ++writes;
        }
    }
    EXPECT_GE(writes, f.before.size());
}

} // namespace
