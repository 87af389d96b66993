// On a terminal, standard output and standard error appear in the order in
// which the program issues its messages.
#include "patch/identifier.h"
#include "support/game_file.h"
#include "support/messages.h"
#include "support/run_program.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace text;

// Runs the program with both streams on one pseudo-terminal, or with only
// standard error there and standard output into `*output` where that is
// given; returns what the terminal received, with its line breaks as
// written (no CR added).
std::string run_on_terminal(const std::vector<std::string>& arguments, int* status,
                            std::string* output = nullptr) {
    std::vector<std::string> command = program_command();
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    termios mode{};
    cfmakeraw(&mode);
    int output_pipe[2] = {-1, -1};
    if (output != nullptr && pipe(output_pipe) != 0) {
        return "pipe failed";
    }
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, &mode, nullptr);
    if (child == 0) {
        if (output != nullptr) {
            dup2(output_pipe[1], STDOUT_FILENO);
            close(output_pipe[0]);
            close(output_pipe[1]);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (output != nullptr) {
        close(output_pipe[1]);
    }
    std::string seen;
    read_to_end(master, &seen, output_pipe[0], output);
    int raw = 0;
    waitpid(child, &raw, 0);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return seen;
}

TEST(Terminal, StreamsInterleaveInIssueOrder) {
    const std::string path = make_game_file("GAME.EXE", 8192, {{10, vendor}});
    int status = 0;
    const std::string seen = run_on_terminal({path}, &status);
    EXPECT_EQ(seen, native(banner + vendor_at(10) + read_failed));
    EXPECT_EQ(status, 1);

    const std::string missing = scratch_directory() + "/GAME";
    EXPECT_EQ(run_on_terminal({missing}, &status),
              native(banner + could_not_open(missing) + hint(missing)));
    EXPECT_EQ(status, 1);
}

TEST(Terminal, ASurveyIntoAFileShowsHowFarItHasCome) {
    // Standard output into a file, standard error on the terminal: the
    // terminal shows the files met so far, each count over the last, and
    // nothing of it is left at the end; a fatal line takes its place when
    // one comes. What goes into the file is what it always was.
    const std::string folder = scratch_directory() + "/MANY";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 130; ++i) {
        write_file(folder + "/F" + std::to_string(1000 + i) + ".EXE", expected_bytes(100, {}));
    }
    write_file(folder + "/F1100.ZIP", {'P', 'K', 3, 4, 0, 0});
    int status = 0;
    std::string output;
    const std::string seen = run_on_terminal({"--survey", folder}, &status, &output);
    const std::string damaged =
        "\nFATAL ERROR!  " + folder + "/F1100.ZIP: a damaged ZIP archive, not read to its end!";
    const std::string first = "\rSurveying: 64 files so far...";
    const std::string second = "\rSurveying: 128 files so far...";
    const std::string blank = "\r" + std::string(second.size() - 1, ' ') + "\r";
    EXPECT_EQ(seen, first + "\r" + std::string(first.size() - 1, ' ') + "\r" + damaged + "\n" +
                        second + blank);
    EXPECT_EQ(status, 1);
    const run_result plain = run_kalstern({"--survey", folder});
    EXPECT_EQ(output, plain.out + "\n");
    EXPECT_EQ(plain.status, 1);
}

TEST(Terminal, ARunWithOutputIntoAFileEndsItsLastLineOnTheTerminal) {
    // Standard output goes elsewhere, standard error to the terminal: after
    // a run with an option, the terminal's last line is ended, so that the
    // prompt starts a line of its own; a plain run prints what it always
    // has.
    const std::string scratch = scratch_directory();
    const std::string folder = scratch + "/FEW";
    std::filesystem::create_directories(folder);
    write_file(folder + "/A.EXE", expected_bytes(100, {}));
    write_file(folder + "/B.ZIP", {'P', 'K', 3, 4, 0, 0});
    const std::string missing = scratch + "/NONE.EXE";
    struct terminal_case {
        std::vector<std::string> arguments;
        std::string seen;
    };
    const terminal_case cases[] = {
        {{"--survey", folder},
         "\nFATAL ERROR!  " + folder + "/B.ZIP: a damaged ZIP archive, not read to its end!\n"},
        {{"--check", missing}, could_not_open(missing) + "\nNo such file.\n"},
        {{missing}, could_not_open(missing)},
    };
    for (const terminal_case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        int status = 0;
        std::string output;
        EXPECT_EQ(run_on_terminal(c.arguments, &status, &output), c.seen);
        EXPECT_EQ(status, 1);
    }
}

} // namespace
