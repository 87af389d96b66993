// A large file read and scanned ahead on several threads: every run says
// and writes exactly what it says and writes on one thread, and a patch
// what the window-by-window model does, wherever the identifiers fall
// against the blocks the threads read; and the threads did read. The runs
// are of a build that reads ahead in 16 KiB blocks from 64 KiB on, so that
// small files have many blocks.
#include "support/fixtures.h"
#include "support/reference_model.h"
#include "support/run_program.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace text;

constexpr std::int64_t block = 16384;

struct ahead_case {
    const char* name;
    std::int64_t size;
    std::vector<placed> values;
    std::vector<std::string> words; // before the file's name; a replacement after it
    const char* replacement = nullptr;
};

// The reads at positions (pread) that threads other than the first made,
// in a trace of strace -f.
int reads_on_other_threads(const std::string& trace_path) {
    std::ifstream trace(trace_path);
    std::string line;
    std::string first;
    int reads = 0;
    while (std::getline(trace, line)) {
        const std::string pid = line.substr(0, line.find(' '));
        if (first.empty()) {
            first = pid;
        }
        if (pid != first && line.find("pread64(") != std::string::npos) {
            ++reads;
        }
    }
    return reads;
}

// Vendor identifiers every `step` bytes from `from` to before `to`, none
// with a device identifier in front, and then `tail`.
std::vector<placed> false_alarms(std::int64_t from, std::int64_t to, std::int64_t step,
                                 std::vector<placed> tail = {}) {
    std::vector<placed> values;
    for (std::int64_t at = from; at < to; at += step) {
        values.push_back({at, vendor});
    }
    values.insert(values.end(), tail.begin(), tail.end());
    return values;
}

TEST(ScanAhead, EveryRunIsTheSameOnOneThreadAndOnMany) {
    const std::int64_t at = 6 * block;
    const std::vector<ahead_case> cases = {
        {"a pair past the first blocks", 9 * block, {{at + 100, device}, {at + 120, vendor}}, {}},
        {"a vendor across two blocks", 9 * block, {{at - 22, device}, {at - 2, vendor}}, {}},
        {"a vendor at a block's last byte but 3",
         9 * block,
         {{at - 24, device}, {at - 4, vendor}},
         {}},
        {"a second vendor far after",
         12 * block,
         {{at, device}, {at + 20, vendor}, {10 * block - 1, vendor}},
         {}},
        {"a false alarm, then the pair",
         12 * block,
         {{5 * block, vendor}, {at, device}, {at + 20, vendor}},
         {}},
        // The bytes in front of a vendor at a block's start, or a few
        // past it, lie in the block before: the thread that read the
        // vendor's block hands them over, read with it.
        {"a device in the block before its vendor",
         9 * block,
         {{at - 12, device}, {at + 8, vendor}},
         {}},
        {"a vendor at a block's first byte, the device 30 before",
         9 * block,
         {{at - 30, device}, {at, vendor}},
         {}},
        // A false alarm every 2 KiB from the first block read ahead on,
        // as the file full of them in bench/ has: many blocks, on several
        // threads, each with several vendors, all visited in order.
        {"false alarms in every block, then the pair",
         24 * block,
         false_alarms(4 * block + 3, 22 * block, 2048,
                      {{22 * block + 900, device}, {22 * block + 920, vendor}}),
         {}},
        // More vendors in a block than the threads keep (one every 512
        // bytes): the scan reads on past the last kept itself.
        {"more vendors in a block than are kept",
         12 * block,
         false_alarms(5 * block, 8 * block, 200, {{10 * block, device}, {10 * block + 20, vendor}}),
         {}},
        {"false alarms, checked",
         16 * block,
         false_alarms(4 * block + 1, 14 * block, 1500,
                      {{15 * block, device}, {15 * block + 30, vendor}}),
         {"--check"}},
        {"a pair at the very end",
         8 * block + 3,
         {{8 * block - 21, device}, {8 * block - 1, vendor}},
         {}},
        {"the end on a block's end",
         8 * block,
         {{8 * block - 24, device}, {8 * block - 4, vendor}},
         {}},
        {"nothing at all", 10 * block + 1000, {}, {}},
        {"a check",
         9 * block,
         {{at, device}, {at + 20, vendor}, {at + 2 * block, vendor}},
         {"--check"}},
        {"an undo", 9 * block, {{at, replacement}, {at + 20, vendor}}, {"--undo"}},
        {"a check of an undo",
         9 * block,
         {{at, replacement}, {at + 20, vendor}},
         {"--check", "--undo"}},
        // The value written is the vendor identifier itself: the re-scan
        // must see what was written, which no thread read.
        {"a write that makes a vendor", 9 * block, {{at, device}, {at + 20, vendor}}, {}, "1163"},
    };
    if (std::getenv("KALSTERN_EXE") != nullptr) {
        GTEST_SKIP() << "runs the build made here that reads ahead in small blocks";
    }
    const std::string strace = on_path("strace");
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
            run_options options;
            options.program = KALSTERN_BLOCK_2500_PATH;
            const std::string trace = game + ".trace";
            const bool traced = std::string(jobs) == "5" && !strace.empty();
            if (traced) {
                options.wrapper = {strace, "-f", "-qq", "-e", "trace=pread64", "-o", trace};
                // LeakSanitizer cannot work under strace.
                options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
            }
            runs.push_back(run_kalstern(arguments, options));
            after.push_back(file_bytes(game));
            if (traced) {
                EXPECT_GT(reads_on_other_threads(trace), 0) << "no thread read ahead";
            }
        }
        for (std::size_t i = 1; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].out, runs[0].out) << i;
            EXPECT_EQ(runs[i].err, runs[0].err) << i;
            EXPECT_EQ(runs[i].status, runs[0].status) << i;
            EXPECT_TRUE(after[i] == after[0]) << i;
        }
        EXPECT_NE(runs[0].out.find(end_at(c.size)), std::string::npos) << runs[0].out;
        if (c.words.empty()) {
            // A patch: what the model of the scan says and writes.
            const std::uint32_t value =
                c.replacement != nullptr ? std::stoul(c.replacement, nullptr, 16) : 0x2000;
            const model_result model = reference_run(expected_bytes(c.size, c.values), value);
            EXPECT_EQ(runs.back().out, native(banner + model.out));
            EXPECT_EQ(runs.back().status, model.status);
            EXPECT_TRUE(after.back() == model.bytes);
        }
    }
}

} // namespace
