// On a terminal, standard output and standard error appear in the order in
// which the program issues its messages.
#include "patch/identifier.h"
#include "support/game_file.h"
#include "support/messages.h"
#include "support/run_program.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace text;

// Runs the program with both streams on one pseudo-terminal; returns what
// the terminal received, with its line breaks as written (no CR added).
std::string run_on_terminal(const std::vector<std::string>& arguments, int* status) {
    std::vector<std::string> command = program_command();
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    termios mode{};
    cfmakeraw(&mode);
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, &mode, nullptr);
    if (child == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    std::string seen;
    for (;;) {
        char chunk[4096];
        const ssize_t n = read(master, chunk, sizeof chunk);
        if (n > 0) {
            seen.append(chunk, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break; // EIO once the program has ended
        }
    }
    close(master);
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

} // namespace
