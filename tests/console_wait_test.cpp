// When the Windows build waits for a key before its console closes.
#include "platform/windows/console_wait.h"

#include <gtest/gtest.h>

namespace {

// Checks the rule for waiting on a key: one process on the console and output shown there. Both
// facts are passed in, so no real console has to be arranged.
TEST(ConsoleWait, OnlyAConsoleOfItsOwnThatShowsTheOutputWaits) {
    struct wait_case {
        const char* how;
        unsigned long console_processes;
        bool output_is_console;
        bool waits;
    };
    // A command prompt counts as a process too, so a program started from one sees at least 2.
    const wait_case cases[] = {
        {"dropped on the icon, or started from a file manager", 1, true, true},
        {"the same, output redirected to a file", 1, false, false},
        {"from a command prompt", 2, true, false},
        {"from a batch file in a command prompt", 3, true, false},
        {"from a command prompt, output redirected", 2, false, false},
        {"without a console at all", 0, false, false},
    };
    for (const wait_case& c : cases) {
        EXPECT_EQ(waits_for_key(c.console_processes, c.output_is_console), c.waits) << c.how;
    }
}

} // namespace
