// The command line, end to end: usage, arguments, opening the file, status.
#include "patch/identifier.h"
#include "support/game_file.h"
#include "support/messages.h"
#include "support/run_program.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace text;
namespace fs = std::filesystem;

constexpr std::int64_t long_file = 8192;
const std::vector<placed> pair{{80, device}, {100, vendor}};

std::string patched_output(const char* hex) {
    return banner + vendor_at(100) + device_at(80) + going_to(80) + end_at(long_file) +
           written(hex);
}

TEST(CommandLine, WithoutArgumentsPrintsTheUsage) {
    const run_result r = run_kalstern({});
    EXPECT_EQ(r.out, native(banner + usage));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(CommandLine, AMissingFileIsFatal) {
    const std::string directory = scratch_directory();
    const std::string game = directory + "/GAME";
    const std::string game_exe = directory + "/GAME.EXE";

    run_result r = run_kalstern({game});
    EXPECT_EQ(r.out, native(banner));
    EXPECT_EQ(r.err, native(could_not_open(game) + hint(game)));
    EXPECT_EQ(r.status, 1);

    r = run_kalstern({game_exe});
    EXPECT_EQ(r.out, native(banner));
    EXPECT_EQ(r.err, native(could_not_open(game_exe)));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(game_exe)) << "the open must not create the file";
}

TEST(CommandLine, ANameWithoutAnExtensionIsPatchedLikeAnyOther) {
    const std::string path = make_game_file("GAME", long_file, pair);
    const run_result r = run_kalstern({path});
    EXPECT_EQ(r.out, native(patched_output("00002000")));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(CommandLine, AReadOnlyFileCannotBeOpened) {
    const std::string path = make_game_file("GAME.EXE", long_file, pair);
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    run_options options;
    options.unprivileged = true;
    const run_result r = run_kalstern({path}, options);
    EXPECT_EQ(r.err, native(could_not_open(path)));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, pair));
}

TEST(CommandLine, TheReplacementIsTheLower16BitsOfTheSecondArgument) {
    struct argument_case {
        std::vector<std::string> arguments;
        const char* hex;
        std::uint32_t bytes;
    };
    const argument_case cases[] = {
        {{"2100"}, "00002100", 0x2100},       {{"0x2100"}, "00002100", 0x2100},
        {{"12345"}, "00002345", 0x2345},      {{"-1"}, "0000FFFF", 0xFFFF},
        {{"0"}, "00000000", 0x0000},          {{"123456789"}, "0000FFFF", 0xFFFF},
        {{"-123456789"}, "00000000", 0x0000}, {{"zz"}, "00002000", 0x2000},
        {{""}, "00002000", 0x2000},           {{"2100", "3000", "whatever"}, "00002100", 0x2100},
    };
    for (const argument_case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const std::string path = make_game_file("GAME.EXE", long_file, pair);
        std::vector<std::string> arguments{path};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const run_result r = run_kalstern(arguments);
        EXPECT_EQ(r.out, native(patched_output(c.hex)));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, {{80, c.bytes}, {100, vendor}}));
    }
}

TEST(CommandLine, LongNamesAreUsedWhole) {
    // Far past any fixed-size name buffer, through nested directories.
    const std::string source = make_game_file("SOURCE.EXE", long_file, pair);
    std::string directory = fs::path(source).parent_path().string();
    for (int i = 0; i < 8; ++i) {
        directory += "/" + std::string(60, static_cast<char>('a' + i));
    }
    fs::create_directories(directory);
    const std::string path = directory + "/GAME.EXE";
    fs::copy_file(source, path);

    run_result r = run_kalstern({path, "2100"});
    EXPECT_EQ(r.out, native(patched_output("00002100")));
    EXPECT_EQ(r.status, 0);

    // A missing one is reported in full. Its period lies past the first
    // 1000 characters, which is as far as the hint's check looks.
    std::string missing = directory;
    while (missing.size() < 1000) {
        missing += "/" + std::string(100, 'x');
    }
    missing += "/GAME.EXE";
    r = run_kalstern({missing});
    EXPECT_EQ(r.err, native(could_not_open(missing) + hint(missing)));
    EXPECT_EQ(r.status, 1);
}

TEST(CommandLine, OnlyRegularFilesArePatched) {
    const std::string directory = scratch_directory();
    const std::string folder = directory + "/GAMES";
    const std::string folder_with_period = directory + "/GAMES.DIR";
    const std::string fifo = directory + "/PIPE.EXE";
    const std::string socket_path = directory + "/SOCK.EXE";
    fs::create_directory(folder);
    fs::create_directory(folder_with_period);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // Names with a period get the message alone; those without, the hint too.
    for (const std::string& name : {folder_with_period, fifo, socket_path}) {
        SCOPED_TRACE(name);
        const run_result r = run_kalstern({name});
        EXPECT_EQ(r.out, native(banner));
        EXPECT_EQ(r.err, native(could_not_open(name)));
        EXPECT_EQ(r.status, 1);
    }
    for (const std::string& name : {folder, std::string("/dev/zero"), std::string("/dev/null")}) {
        SCOPED_TRACE(name);
        const run_result r = run_kalstern({name});
        EXPECT_EQ(r.out, native(banner));
        EXPECT_EQ(r.err, native(could_not_open(name) + hint(name)));
        EXPECT_EQ(r.status, 1);
    }
    close(s);
}

TEST(CommandLine, SymbolicLinksToRegularFilesAreFollowed) {
    const std::string path = make_game_file("GAME.EXE", long_file, pair);
    const std::string link = fs::path(path).parent_path() / "LINK.EXE";
    fs::create_symlink(path, link);
    const run_result r = run_kalstern({link});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, {{80, replacement}, {100, vendor}}));
}

} // namespace
