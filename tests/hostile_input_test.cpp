// Unusual names and hostile surroundings: the run ends, and the file holds
// nothing but the four bytes the program reports writing.
#include "support/fixtures.h"
#include "support/reference_model.h"
#include "support/run_program.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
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
