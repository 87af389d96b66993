// A large file read and scanned ahead on several threads: every run says
// and writes exactly what it says and writes on one thread, wherever the
// identifiers fall against the blocks the threads read.
#include "support/fixtures.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

namespace {

using namespace text;

constexpr std::int64_t mib = 1 << 20;

struct ahead_case {
    const char* name;
    std::int64_t size;
    std::vector<placed> values;
    std::vector<std::string> words; // before the file's name; a replacement after it
    const char* replacement = nullptr;
};

TEST(ScanAhead, EveryRunIsTheSameOnOneThreadAndOnMany) {
    const std::int64_t at = 6 * mib;
    const std::vector<ahead_case> cases = {
        {"a pair past the first blocks", 9 * mib, {{at + 100, device}, {at + 120, vendor}}, {}},
        {"a vendor across two blocks", 9 * mib, {{at - 22, device}, {at - 2, vendor}}, {}},
        {"a vendor at a block's last byte but 3",
         9 * mib,
         {{at - 24, device}, {at - 4, vendor}},
         {}},
        {"a second vendor far after",
         12 * mib,
         {{at, device}, {at + 20, vendor}, {10 * mib - 1, vendor}},
         {}},
        {"a false alarm, then the pair",
         12 * mib,
         {{5 * mib, vendor}, {at, device}, {at + 20, vendor}},
         {}},
        {"a pair at the very end",
         8 * mib + 3,
         {{8 * mib - 21, device}, {8 * mib - 1, vendor}},
         {}},
        {"the end on a block's end", 8 * mib, {{8 * mib - 24, device}, {8 * mib - 4, vendor}}, {}},
        {"nothing at all", 10 * mib + 1000, {}, {}},
        {"a check",
         9 * mib,
         {{at, device}, {at + 20, vendor}, {at + 2 * mib, vendor}},
         {"--check"}},
        {"an undo", 9 * mib, {{at, replacement}, {at + 20, vendor}}, {"--undo"}},
        {"a check of an undo",
         9 * mib,
         {{at, replacement}, {at + 20, vendor}},
         {"--check", "--undo"}},
        // The value written is the vendor identifier itself: the re-scan
        // must see what was written, which no thread read.
        {"a write that makes a vendor", 9 * mib, {{at, device}, {at + 20, vendor}}, {}, "1163"},
    };
    for (const ahead_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<run_result> runs;
        std::vector<std::vector<unsigned char>> after;
        for (const char* jobs : {"1", "2", "5", ""}) {
            const std::string game = make_game_file("GAME.EXE", c.size, c.values);
            std::vector<std::string> arguments;
            if (*jobs != '\0') {
                arguments = {"--jobs", jobs};
            }
            arguments.insert(arguments.end(), c.words.begin(), c.words.end());
            arguments.push_back(game);
            if (c.replacement != nullptr) {
                arguments.push_back(c.replacement);
            }
            runs.push_back(run_kalstern(arguments));
            after.push_back(file_bytes(game));
        }
        for (std::size_t i = 1; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].out, runs[0].out) << i;
            EXPECT_EQ(runs[i].err, runs[0].err) << i;
            EXPECT_EQ(runs[i].status, runs[0].status) << i;
            EXPECT_TRUE(after[i] == after[0]) << i;
        }
        EXPECT_NE(runs[0].out.find(end_at(c.size)), std::string::npos) << runs[0].out;
    }
}

} // namespace
