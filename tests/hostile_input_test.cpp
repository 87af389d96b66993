// Unusual names and hostile surroundings: the run ends, and the file holds
// nothing but the four bytes the program reports writing.
#include "patch/identifier.h"
#include "support/game_file.h"
#include "support/messages.h"
#include "support/run_program.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace text;
namespace fs = std::filesystem;

constexpr std::int64_t long_file = 8192;
const std::vector<placed> pair{{80, device}, {100, vendor}};
const std::vector<placed> patched{{80, replacement}, {100, vendor}};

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

TEST(HostileInput, AFileThatGrowsDuringTheScan) {
    constexpr std::int64_t size = std::int64_t{16} << 20;
    const std::string path = make_game_file("GAME.EXE", size, pair);
    const pid_t appender = fork();
    if (appender == 0) {
        const int descriptor = open(path.c_str(), O_WRONLY | O_APPEND);
        static const char chunk[64 * 1024] = {};
        for (int i = 0; i < 64 && descriptor >= 0; ++i) {
            if (write(descriptor, chunk, sizeof chunk) < 0) {
                break;
            }
        }
        _exit(0);
    }
    const run_result r = run_kalstern({path});
    waitpid(appender, nullptr, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(going_to(80)), std::string::npos);
    std::vector<unsigned char> now = file_bytes(path);
    ASSERT_GE(now.size(), static_cast<std::size_t>(size));
    now.resize(static_cast<std::size_t>(size));
    EXPECT_TRUE(now == expected_bytes(size, patched)) << "the original bytes changed";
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
