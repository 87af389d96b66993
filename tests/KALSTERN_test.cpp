// The command line, end to end: usage, arguments, opening the file, status.
#include "support/fixtures.h"
#include "support/run_program.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace text;
using fixture::long_file;
using fixture::pair;
using fixture::patch_transcript;
using fixture::patched;
namespace fs = std::filesystem;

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

    // A check says why, and names the file whose name differs only in
    // case where names are exact; a plain run keeps to its lines.
    write_file(directory + "/TYRIAN.EXE", expected_bytes(long_file, pair));
    const std::string lower = directory + "/tyrian.exe";
    const bool exact = std::getenv("KALSTERN_CRLF") == nullptr; // not MS-DOS or Windows
    if (exact) {
        r = run_kalstern({lower});
        EXPECT_EQ(r.err, native(could_not_open(lower)));
        r = run_kalstern({"--check", lower});
        EXPECT_EQ(r.err, native(could_not_open(lower) + "\nNo such file." +
                                "\nTYRIAN.EXE is there: names are exact here."));
        EXPECT_EQ(r.status, 1);
    }
    r = run_kalstern({"--check", game_exe});
    EXPECT_EQ(r.err, native(could_not_open(game_exe) + "\nNo such file."));
    EXPECT_EQ(r.status, 1);
}

TEST(CommandLine, BothStreamsInOneLogReadInTheirOrder) {
    // As `> log 2>&1` sends them: standard output's text comes before the
    // fatal line that follows it, in a run and in a survey.
    const std::string directory = scratch_directory();
    const std::string log = directory + "/LOG";
    run_options into_log;
    into_log.redirects = {{1, log, O_WRONLY | O_CREAT | O_APPEND}, {2, log, O_WRONLY | O_APPEND}};
    write_file(log, {});
    const std::string missing = directory + "/NOPE.EXE";
    EXPECT_EQ(run_kalstern({missing}, into_log).status, 1);
    const std::vector<unsigned char> first = file_bytes(log);
    EXPECT_EQ(std::string(first.begin(), first.end()), native(banner + could_not_open(missing)));

    fs::remove(log);
    write_file(log, {});
    const std::string tree = directory + "/T";
    fs::create_directory(tree);
    write_file(tree + "/A.EXE", expected_bytes(long_file, pair));
    write_file(tree + "/B.ZIP", {'P', 'K', 3, 4, 0, 0});
    EXPECT_EQ(run_kalstern({"--survey", tree}, into_log).status, 1);
    const std::vector<unsigned char> bytes = file_bytes(log);
    const std::string both(bytes.begin(), bytes.end());
    const std::size_t line = both.find("patchable +80 ");
    const std::size_t fatal = both.find("FATAL ERROR!  " + tree + "/B.ZIP");
    const std::size_t counts = both.find("Surveyed ");
    EXPECT_LT(both.find("KALSTERN.EXE msdos"), line) << both;
    EXPECT_LT(line, fatal) << both;
    EXPECT_LT(fatal, counts) << both;
    EXPECT_NE(counts, std::string::npos) << both;
}

TEST(CommandLine, ANameWithoutAnExtensionIsPatchedLikeAnyOther) {
    const std::string path = make_game_file("GAME", long_file, pair);
    const run_result r = run_kalstern({path});
    EXPECT_EQ(r.out, native(banner + patch_transcript()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(CommandLine, AReadOnlyFileCannotBeOpened) {
    // Root may write any file, so the run is made as an ordinary user with
    // a copy of the program; a writable copy of the fixture, which that
    // user patches, shows that the refusal is the read-only file's.
    const std::string shared = folder_for_an_ordinary_user();
    const std::string directory = shared.empty() ? scratch_directory() : shared;
    run_options options;
    options.unprivileged = true;
    if (!shared.empty()) {
        options.program = program_for_an_ordinary_user(shared);
    }
    const std::string read_only = directory + "/GAME.EXE";
    const std::string writable = directory + "/OTHER.EXE";
    write_file(read_only, expected_bytes(long_file, pair));
    write_file(writable, expected_bytes(long_file, pair));
    fs::permissions(read_only,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(writable, fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                  ~fs::perms::others_exec);

    run_result r = run_kalstern({writable}, options);
    EXPECT_EQ(r.out, native(banner + patch_transcript()));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(file_bytes(writable) == expected_bytes(long_file, patched));

    r = run_kalstern({read_only}, options);
    EXPECT_EQ(r.out, native(banner));
    EXPECT_EQ(r.err, native(could_not_open(read_only)));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(file_bytes(read_only) == expected_bytes(long_file, pair));
    // An undo, which is no plain run, says why.
    r = run_kalstern({"--undo", read_only}, options);
    EXPECT_EQ(r.err, native(could_not_open(read_only) +
                            "\nPermission denied: this user may not write it."));

    // A check only reads, so the same user may check the file; it says
    // that a patch could not write it.
    const std::string check = as_check(patch_transcript(), "00002000");
    r = run_kalstern({"--check", read_only}, options);
    EXPECT_EQ(r.out, native(banner + check.substr(0, check.size() - 1) + cannot_be_written));
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(file_bytes(read_only) == expected_bytes(long_file, pair));
    r = run_kalstern({"--check", writable}, options);
    EXPECT_EQ(r.status, 2) << "patched already";

    // A file the user may write in a folder the user may not: no backup can
    // be made there, which a check with --backup says, and a patch with
    // --backup leaves the file as it is.
    const std::string locked = directory + "/LOCKED";
    fs::create_directory(locked);
    const std::string in_locked = locked + "/GAME.EXE";
    write_file(in_locked, expected_bytes(long_file, pair));
    fs::permissions(in_locked, fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::group_write |
                                   fs::perms::others_read | fs::perms::others_write);
    fs::permissions(locked, fs::perms::all & ~fs::perms::owner_write & ~fs::perms::group_write &
                                ~fs::perms::others_write);
    const std::string backup = locked + "/GAME.BAK";
    r = run_kalstern({"--check", "--backup", in_locked}, options);
    EXPECT_EQ(r.out, native(banner + check + "\nCheck only: but the backup " + backup +
                            " could not be made there."));
    EXPECT_EQ(r.status, 2);
    r = run_kalstern({"--backup", in_locked}, options);
    EXPECT_EQ(r.err, native("\nFATAL ERROR!  The backup " + backup +
                            " could not be made: nothing was written!"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(file_bytes(in_locked) == expected_bytes(long_file, pair));
    EXPECT_FALSE(fs::exists(backup));
    fs::permissions(locked, fs::perms::owner_all);
    if (!shared.empty()) {
        fs::remove_all(shared);
    }
}

TEST(CommandLine, ACheckOnAReadOnlyMountSaysAPatchCouldNotWrite) {
    // Where the tests may mount a file system: even root cannot write there.
    const std::string directory = scratch_directory() + "/ro";
    fs::create_directory(directory);
    if (mount("tmpfs", directory.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount a file system here";
    }
    const std::string path = directory + "/GAME.EXE";
    write_file(path, expected_bytes(long_file, pair));
    ASSERT_EQ(mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    const std::string check = as_check(patch_transcript(), "00002000");
    run_result r = run_kalstern({"--check", path});
    EXPECT_EQ(r.out, native(banner + check.substr(0, check.size() - 1) + cannot_be_written));
    EXPECT_EQ(r.status, 2);
    r = run_kalstern({path});
    EXPECT_EQ(r.err, native(could_not_open(path)));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, pair));
    umount2(directory.c_str(), MNT_DETACH);
}

TEST(CommandLine, TheReplacementIsTheLower16BitsOfTheSecondArgument) {
    struct argument_case {
        std::vector<std::string> arguments;
        const char* hex;
        std::uint32_t bytes;
    };
    const argument_case cases[] = {
        {{"2100"}, "00002100", 0x2100},      {{"0x2100"}, "00002100", 0x2100},
        {{"12345"}, "00002345", 0x2345},     {{"-1"}, "0000FFFF", 0xFFFF},
        {{"0"}, "00000000", 0x0000},         {{"123456789"}, "0000FFFF", 0xFFFF},
        {{"100000000"}, "0000FFFF", 0xFFFF}, {{"-123456789"}, "00000000", 0x0000},
        {{"zz"}, "00002000", 0x2000},        {{""}, "00002000", 0x2000},
        {{"1g"}, "00000001", 0x0001},
    };
    for (const argument_case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const std::string path = make_game_file("GAME.EXE", long_file, pair);
        std::vector<std::string> arguments{path};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const run_result r = run_kalstern(arguments);
        EXPECT_EQ(r.out, native(banner + patch_transcript(c.hex)));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, {{80, c.bytes}, {100, vendor}}));
    }
}

TEST(CommandLine, ASecondNameIsRefusedNotReadAsANumber) {
    // Each second argument names a file (or a folder) in the folder the
    // program starts in, as a shell's GAME*.EXE would.
    struct name_case {
        const char* second;
        bool folder;
        const char* hex; // nullptr: refused
    };
    const name_case cases[] = {
        {"BETA.EXE", false, nullptr}, {"zz", false, nullptr},      {"1g", false, nullptr},
        {"GAMES", true, nullptr},     {"2100", false, "00002100"}, {"0x2100", false, "00002100"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.second);
        const std::string path = make_game_file("ALPHA.EXE", long_file, pair);
        const std::string directory = fs::path(path).parent_path().string();
        const std::string second = directory + "/" + c.second;
        if (c.folder) {
            fs::create_directory(second);
        } else {
            write_file(second, expected_bytes(long_file, pair));
        }
        run_options options;
        options.directory = directory;
        const run_result r = run_kalstern({path, c.second}, options);
        if (c.hex == nullptr) {
            EXPECT_EQ(r.out, native(banner));
            EXPECT_EQ(r.err, native(second_name(c.second)));
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, pair));
        } else {
            EXPECT_EQ(r.out, native(banner + patch_transcript(c.hex)));
            EXPECT_EQ(r.status, 0);
        }
        if (!c.folder) {
            EXPECT_TRUE(file_bytes(second) == expected_bytes(long_file, pair))
                << "the second file is never touched";
        }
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
    EXPECT_EQ(r.out, native(banner + patch_transcript("00002100")));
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

// Watches `paths` for being opened, by anyone, for any purpose.
class open_watch {
  public:
    explicit open_watch(const std::vector<std::string>& paths)
        : descriptor_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const std::string& path : paths) {
            EXPECT_GE(inotify_add_watch(descriptor_, path.c_str(), IN_OPEN), 0) << path;
        }
    }
    ~open_watch() { close(descriptor_); }
    open_watch(const open_watch&) = delete;
    open_watch& operator=(const open_watch&) = delete;

    // How many opens were seen since the watch began.
    int opens() const {
        int seen = 0;
        alignas(inotify_event) char events[4096];
        for (ssize_t n = read(descriptor_, events, sizeof events); n > 0;
             n = read(descriptor_, events, sizeof events)) {
            for (char* at = events; at < events + n;) {
                const auto* event = reinterpret_cast<inotify_event*>(at);
                seen += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return seen;
    }

  private:
    int descriptor_;
};

TEST(CommandLine, OnlyRegularFilesArePatched) {
    const std::string directory = scratch_directory();
    const std::string folder = directory + "/GAMES";
    const std::string folder_with_period = directory + "/GAMES.DIR";
    const std::string fifo = directory + "/PIPE.EXE";
    const std::string socket_path = directory + "/SOCK.EXE";
    fs::create_directory(folder);
    fs::create_directory(folder_with_period);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Bound by a name relative to its folder, which may lie deeper than a
    // socket's address can reach.
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string("SOCK.EXE").copy(address.sun_path, 8);
    const fs::path here = fs::current_path();
    fs::current_path(directory);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::current_path(here);
    // A device of the program's own, where the tests may make one: a zero
    // device like /dev/zero, which only this test opens.
    std::string zero = "/dev/zero";
    if (geteuid() == 0 &&
        mknod((directory + "/ZERO").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0) {
        zero = directory + "/ZERO";
    }

    // Windows can tell what a name is only by opening it, which Wine does
    // on the host; everywhere else nothing but a regular file is opened.
    const bool looks_before_opening = std::getenv("KALSTERN_WINDOWS") == nullptr;
    // Names with a period get the message alone; those without, the hint
    // too; a folder, a line pointing to the survey.
    for (const std::string& name : {folder_with_period, fifo, socket_path}) {
        SCOPED_TRACE(name);
        const open_watch watch({name});
        const run_result r = run_kalstern({name});
        EXPECT_EQ(r.out, native(banner));
        EXPECT_EQ(r.err, native(could_not_open(name) +
                                (name == folder_with_period ? survey_hint(name) : std::string())));
        EXPECT_EQ(r.status, 1);
        if (looks_before_opening && name != socket_path) {
            EXPECT_EQ(watch.opens(), 0) << "refused, but opened first";
        }
    }
    for (const std::string& name : {folder, zero, std::string("/dev/null")}) {
        SCOPED_TRACE(name);
        const open_watch watch({name});
        const run_result r = run_kalstern({name});
        EXPECT_EQ(r.out, native(banner));
        EXPECT_EQ(r.err, native(could_not_open(name) + hint(name) +
                                (name == folder ? survey_hint(name) : std::string())));
        EXPECT_EQ(r.status, 1);
        if (looks_before_opening && name != "/dev/null" && name != "/dev/zero") {
            EXPECT_EQ(watch.opens(), 0) << "refused, but opened first";
        }
    }
    close(s);
}

TEST(CommandLine, SymbolicLinksToRegularFilesAreFollowed) {
    const std::string path = make_game_file("GAME.EXE", long_file, pair);
    const std::string link = fs::path(path).parent_path() / "LINK.EXE";
    fs::create_symlink(path, link);
    const run_result r = run_kalstern({link});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, patched));
}

} // namespace
