// The survey, end to end: a tree of one file of each verdict, and the
// things a tree holds besides (folders, links, a FIFO, an unreadable
// file), surveyed whole and file by file against what checks say.
#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/verdict.h"
#include "support/zip_writer.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace text;
using fixture::long_file;
using fixture::pair;
namespace fs = std::filesystem;

struct tree_file {
    const char* path; // under the tree
    std::int64_t size;
    std::vector<placed> values;
    const char* verdict; // its line, or "" for none
};

const std::vector<tree_file>& tree_files() {
    static const std::vector<tree_file> all = {
        {"EMPTY.EXE", 0, {}, ""},
        {"GAME ONE/GAME.EXE", long_file, pair, "patchable +80"},
        {"GAME ONE/SETUP.EXE", long_file, {}, ""},
        {"GAMES/AMBIG.EXE", long_file, fixture::second_vendor, "ambiguous +80"},
        {"GAMES/DEEP/NEAREND.EXE", 1000, pair, "near-end +100"},
        {"GAMES/DEEP/PATCHED.EXE", long_file, fixture::patched, "patched +80"},
        {"GAMES/ERROR.EXE", long_file, {{10, vendor}}, "error +10"},
        {"GAMES/LONELY.EXE", long_file, {{100, vendor}}, "no-device +100"},
    };
    return all;
}

// The tree, in `root`: the files above, and a link to one of them, a link
// to a folder, a link to itself, a FIFO and a file nobody may read.
void make_tree(const std::string& root) {
    for (const tree_file& f : tree_files()) {
        const std::string path = root + "/" + f.path;
        fs::create_directories(fs::path(path).parent_path());
        write_file(path, expected_bytes(f.size, f.values));
    }
    fs::create_symlink("AMBIG.EXE", root + "/GAMES/LINK.EXE");
    fs::create_symlink("..", root + "/GAMES/UP");
    fs::create_symlink("LOOP", root + "/GAMES/LOOP");
    ASSERT_EQ(mkfifo((root + "/GAMES/PIPE").c_str(), 0644), 0);
    write_file(root + "/GAMES/LOCKED.EXE", expected_bytes(long_file, pair));
    fs::permissions(root + "/GAMES/LOCKED.EXE", fs::perms::none);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_symlink() && entry.is_directory()) {
            fs::permissions(entry.path(), fs::perms::owner_all | fs::perms::group_read |
                                              fs::perms::group_exec | fs::perms::others_read |
                                              fs::perms::others_exec);
        }
    }
}

TEST(Survey, TellsWhatEachFileOfATreeWouldDo) {
    // Surveyed by an ordinary user, who may not read LOCKED.EXE.
    const std::string shared = folder_for_an_ordinary_user();
    const std::string folder = shared.empty() ? scratch_directory() : shared;
    const std::string tree = folder + "/TREE";
    make_tree(tree);
    run_options options;
    options.unprivileged = true;
    if (!shared.empty()) {
        options.program = program_for_an_ordinary_user(shared);
    }
    const run_result r = run_kalstern({"--survey", tree}, options);
    const std::string expected =
        banner + "\npatchable +80 " + tree + "/GAME ONE/GAME.EXE" + "\nambiguous +80 " + tree +
        "/GAMES/AMBIG.EXE" + "\nnear-end +100 " + tree + "/GAMES/DEEP/NEAREND.EXE" +
        "\npatched +80 " + tree + "/GAMES/DEEP/PATCHED.EXE" + "\nerror +10 " + tree +
        "/GAMES/ERROR.EXE" + "\nambiguous +80 " + tree + "/GAMES/LINK.EXE" + "\nno-device +100 " +
        tree + "/GAMES/LONELY.EXE" +
        "\nSurveyed 9 files in 4 folders (58344 bytes): 1 patchable, 2 ambiguous, 1 patched, 1 "
        "near-end, 1 no-device, 0 packed, 2 unreadable, 0 archived-unread, 4 skipped.";
    EXPECT_EQ(counts_on_one_line(r.out), native(expected));
    // The Windows program cannot tell why a file that is there was not
    // opened.
    const bool windows = std::getenv("KALSTERN_CRLF") != nullptr;
    EXPECT_EQ(r.err, native("\nFATAL ERROR!  " + tree + "/GAMES/ERROR.EXE: could not be read!" +
                            "\nFATAL ERROR!  Could not open " + tree + "/GAMES/LOCKED.EXE!" +
                            (windows ? "" : "\nPermission denied: this user may not read it.")));
    EXPECT_EQ(r.status, 1);
    // Nothing was written.
    for (const tree_file& f : tree_files()) {
        EXPECT_TRUE(file_bytes(tree + "/" + f.path) == expected_bytes(f.size, f.values)) << f.path;
    }
    if (!shared.empty()) {
        fs::remove_all(shared);
    }
}

// The bytes of a name as the JSON records give them where it is no UTF-8.
std::string hex_of(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

TEST(Survey, JsonLinesForPrograms) {
    // One object a line, nothing else on standard output, each with its
    // type: each verdict, a member with its archive and member (and, read
    // whole, where its packed bytes lie, how many and how packed), what
    // could not be read (its reason as a code and in words), a path that
    // names nothing, then the counts with the version. Names are UTF-8
    // JSON strings as they are; one that is not UTF-8 is written as the
    // text lines show it, with its bytes beside it.
    const std::string folder = scratch_directory() + "/J";
    fs::create_directories(folder);
    const bool windows = std::getenv("KALSTERN_CRLF") != nullptr;
    write_file(folder + "/A \"Q\".EXE", expected_bytes(long_file, pair));
    write_file(folder + "/B\xC2\x85X.EXE", expected_bytes(long_file, {{100, vendor}}));
    if (!windows) {
        write_file(folder + "/C\xE9.EXE", expected_bytes(long_file, fixture::patched));
    }
    zip_entry bad{"BAD.EXE", expected_bytes(long_file, pair)};
    bad.crc_xor = 1;
    // Stored, so that where its bytes lie is known here.
    zip_entry game{"IN/G.EXE", expected_bytes(long_file, pair)};
    game.method = 0;
    write_file(folder + "/D.ZIP", make_zip({game, bad}));
    const std::string missing = folder + "/NONE";
    const run_result r = run_kalstern({"--survey", "--json", folder, missing});
    const bool unpacks = r.out.find("D.ZIP!/IN/G.EXE") != std::string::npos;
    if (!unpacks) {
        GTEST_SKIP() << "the program does not unpack archives";
    }
    const std::string in = folder + "/D.ZIP";
    const std::string expected =
        "{\"type\":\"verdict\",\"verdict\":\"patchable\",\"position\":80,\"path\":\"" + folder +
        "/A \\\"Q\\\".EXE\",\"container\":\"none\"}\n"
        "{\"type\":\"verdict\",\"verdict\":\"no-device\",\"position\":100,\"path\":\"" +
        folder + "/B\\u0085X.EXE\",\"container\":\"none\"}\n" +
        (windows ? ""
                 : "{\"type\":\"verdict\",\"verdict\":\"patched\",\"position\":80,\"path\":\"" +
                       folder + "/C\\\\xe9.EXE\",\"path_hex\":\"" + hex_of(folder + "/C\xE9.EXE") +
                       "\",\"container\":\"none\"}\n") +
        "{\"type\":\"verdict\",\"verdict\":\"patchable\",\"position\":80,\"path\":\"" + in +
        "!/IN/G.EXE\",\"container\":\"zip\",\"archive\":\"" + in +
        "\",\"member\":\"IN/G.EXE\",\"data_offset\":38,\"packed_size\":8192,\"method\":0,"
        "\"unpacked_size\":8192}\n" +
        "{\"type\":\"unreadable\",\"verdict\":\"archived-unread\",\"path\":\"" + in +
        "!/BAD.EXE\",\"container\":\"zip\",\"archive\":\"" + in +
        "\",\"member\":\"BAD.EXE\",\"reason\":\"bad-crc\",\"why\":\"its CRC-32 is wrong\"}\n" +
        "{\"type\":\"missing\",\"verdict\":\"missing\",\"path\":\"" + missing +
        "\",\"container\":\"none\",\"reason\":\"no-such-path\",\"why\":\"no such file or "
        "folder\"}\n" +
        "{\"type\":\"counts\",\"version\":1,\"files\":" + (windows ? "4" : "5") +
        ",\"folders\":1,\"bytes\":" + std::to_string((windows ? 4 : 5) * long_file) +
        ",\"verdicts\":{\"patchable\":2,\"ambiguous\":0,\"patched\":" + (windows ? "0" : "1") +
        ",\"near-end\":0,\"no-device\":1,\"packed\":0,\"no-vendor\":0,\"unreadable\":0,"
        "\"archived-unread\":1,\"skipped\":0}}";
    EXPECT_EQ(r.out, native(expected));
    EXPECT_EQ(r.status, 1);
    // A text survey's status, and its fatal lines on standard error.
    EXPECT_NE(r.err.find("FATAL ERROR!  " + in + "!/BAD.EXE"), std::string::npos) << r.err;
    // Only with --survey, and --all only with --json.
    const run_result alone = run_kalstern({"--json", folder});
    EXPECT_EQ(alone.err, native("\nFATAL ERROR!  --json lists a survey: give it with --survey!"));
    EXPECT_EQ(alone.status, 1);
    const run_result all = run_kalstern({"--survey", "--all", folder});
    EXPECT_EQ(all.err, native("\nFATAL ERROR!  --all lists every file, in JSON: give it with "
                              "--survey --json!"));
    EXPECT_EQ(all.status, 1);
}

TEST(Survey, AllGivesARecordOfEveryFileAndEveryEntrySkipped) {
    // With --all, a file or member with no vendor identifier, an empty
    // file, an empty member and what is no regular file each get a record
    // with its reason; the counts are the same as without it.
    const std::string folder = scratch_directory() + "/E";
    fs::create_directories(folder);
    write_file(folder + "/G.EXE", expected_bytes(long_file, pair));
    write_file(folder + "/PLAIN.TXT", {'h', 'i'});
    write_file(folder + "/EMPTY.EXE", {});
    zip_entry empty{"E.EXE", {}};
    empty.method = 0;
    zip_entry plain{"N.TXT", {'a', 'b', 'c'}};
    plain.method = 0;
    write_file(folder + "/A.ZIP", make_zip({empty, plain}));
    const bool windows = std::getenv("KALSTERN_CRLF") != nullptr;
    if (!windows) {
        ASSERT_EQ(mkfifo((folder + "/FIFO").c_str(), 0644), 0);
    }
    const run_result all = run_kalstern({"--survey", "--json", "--all", folder});
    if (all.out.find("A.ZIP!/N.TXT") == std::string::npos) {
        GTEST_SKIP() << "the program does not unpack archives";
    }
    const std::string in = folder + "/A.ZIP";
    const std::string member = "\",\"container\":\"zip\",\"archive\":\"" + in + "\",\"member\":\"";
    const std::string records =
        "{\"type\":\"skipped\",\"verdict\":\"skipped\",\"path\":\"" + in + "!/E.EXE" + member +
        "E.EXE\",\"reason\":\"empty\",\"why\":\"an empty file\"}\n" +
        "{\"type\":\"verdict\",\"verdict\":\"no-vendor\",\"path\":\"" + in + "!/N.TXT" + member +
        "N.TXT\",\"data_offset\":" + std::to_string(30 + 5 + 30 + 5) +
        ",\"packed_size\":3,\"method\":0,\"unpacked_size\":3}\n" +
        "{\"type\":\"skipped\",\"verdict\":\"skipped\",\"path\":\"" + folder +
        "/EMPTY.EXE\",\"container\":\"none\",\"reason\":\"empty\",\"why\":\"an empty file\"}\n" +
        (windows ? ""
                 : "{\"type\":\"skipped\",\"verdict\":\"skipped\",\"path\":\"" + folder +
                       "/FIFO\",\"container\":\"none\",\"reason\":\"not-a-file\",\"why\":\"not a "
                       "regular file\"}\n") +
        "{\"type\":\"verdict\",\"verdict\":\"patchable\",\"position\":80,\"path\":\"" + folder +
        "/G.EXE\",\"container\":\"none\"}\n" +
        "{\"type\":\"verdict\",\"verdict\":\"no-vendor\",\"path\":\"" + folder +
        "/PLAIN.TXT\",\"container\":\"none\"}\n";
    const run_result json = run_kalstern({"--survey", "--json", folder});
    const std::size_t counts = json.out.find("{\"type\":\"counts\"");
    ASSERT_NE(counts, std::string::npos) << json.out;
    EXPECT_EQ(all.out, native(records) + json.out.substr(counts));
    EXPECT_EQ(json.out.find("\"skipped\",\"path\""), std::string::npos) << "only with --all";
    EXPECT_EQ(all.status, json.status);
}

TEST(Survey, EveryNumberOfThreadsPrintsTheSame) {
    // The fixture tree, archives among its files, and a generated tree of
    // many small folders whose files take very different times to read,
    // so that jobs end out of order.
    const std::string folder = scratch_directory();
    make_tree(folder + "/TREE");
    fs::permissions(folder + "/TREE/GAMES/LOCKED.EXE", fs::perms::owner_read);
    zip_entry stored{"IN/GAME.EXE", expected_bytes(long_file, pair)};
    stored.method = 0;
    zip_entry bad{"BAD.EXE", expected_bytes(long_file, pair)};
    bad.crc_xor = 1;
    write_file(
        folder + "/TREE/GAMES/GAMES.ZIP",
        make_zip({stored, bad, {"AMBIG.EXE", expected_bytes(long_file, fixture::second_vendor)}}));
    std::uint32_t seed = 12345;
    for (int i = 0; i < 300; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::string name =
            folder + "/MANY/D" + std::to_string(i % 17) + "/F" + std::to_string(i);
        fs::create_directories(fs::path(name).parent_path());
        const std::int64_t size = (seed >> 8) % 3 == 0 ? 600000 : 100 + (seed >> 12) % 5000;
        std::vector<placed> values;
        if ((seed >> 4) % 4 != 0 && size > 200) {
            values = {{size / 2, device}, {size / 2 + 20, vendor}};
        }
        if (i % 50 == 7) {
            write_file(name + ".ZIP", make_zip({{"G.EXE", expected_bytes(size, values)}}));
        } else {
            write_file(name + ".EXE", expected_bytes(size, values));
        }
    }
    // Folders, a file and a path that names nothing, one after another.
    const std::vector<std::string> paths = {folder + "/TREE", folder + "/TREE/GAMES/GAMES.ZIP",
                                            folder + "/NONE", folder + "/MANY",
                                            folder + "/MANY/D3/F3.EXE"};
    auto survey = [&](const std::vector<std::string>& jobs) {
        std::vector<std::string> arguments = jobs;
        arguments.push_back("--survey");
        arguments.insert(arguments.end(), paths.begin(), paths.end());
        return run_kalstern(arguments);
    };
    const run_result one = survey({"--jobs", "1"});
    EXPECT_NE(one.out.find("GAMES.ZIP!/IN/GAME.EXE"), std::string::npos) << one.out;
    EXPECT_NE(one.err.find("Could not open " + folder + "/NONE!"), std::string::npos) << one.err;
    if (std::getenv("KALSTERN_EXE") == nullptr) {
        // Where no thread starts, the files gathered for the threads are
        // read on the walk's own.
        run_options no_threads;
        no_threads.environment = {std::string("LD_PRELOAD=") + KALSTERN_FAIL_THREADS_PATH,
                                  "ASAN_OPTIONS=verify_asan_link_order=0"};
        std::vector<std::string> arguments = {"--jobs", "4", "--survey"};
        arguments.insert(arguments.end(), paths.begin(), paths.end());
        const run_result r = run_kalstern(arguments, no_threads);
        EXPECT_EQ(r.out, one.out);
        EXPECT_EQ(r.err, one.err);
        EXPECT_EQ(r.status, one.status);
    }
    for (const std::vector<std::string>& jobs :
         std::vector<std::vector<std::string>>{{"--jobs", "2"}, {"--jobs", "7"}, {}}) {
        for (int again = 0; again < 3; ++again) {
            const run_result r = survey(jobs);
            ASSERT_EQ(r.out, one.out) << (jobs.empty() ? "default" : jobs[1]);
            ASSERT_EQ(r.err, one.err);
            ASSERT_EQ(r.status, one.status);
        }
    }
    if (std::getenv("KALSTERN_EXE") != nullptr) {
        return;
    }
    // Few descriptors to spare: some folders, then none, are kept open for
    // the threads, and the rest go by their paths; then hardly any more
    // than one thread needs, so that the threads wait for one another's.
    // And a build that holds its threads back after a few pieces of
    // output.
    struct limited {
        long long open_files;
        const char* program;
    };
    for (const limited& l :
         {limited{400, KALSTERN_PATH}, limited{300, KALSTERN_PATH}, limited{16, KALSTERN_PATH},
          limited{12, KALSTERN_PATH}, limited{-1, KALSTERN_BLOCK_1028_PATH}}) {
        std::vector<std::string> arguments = {"--jobs", "7", "--survey"};
        arguments.insert(arguments.end(), paths.begin(), paths.end());
        run_options options;
        options.open_files_limit = l.open_files;
        options.program = l.program;
        for (int again = 0; again < (l.open_files < 0 ? 5 : 1); ++again) {
            const run_result r = run_kalstern(arguments, options);
            ASSERT_EQ(r.out, one.out) << l.open_files << " " << l.program;
            ASSERT_EQ(r.err, one.err);
            ASSERT_EQ(r.status, one.status);
        }
    }
}

TEST(Survey, SaysOfEachFileWhatItsChecksSay) {
    const std::string tree = scratch_directory() + "/TREE";
    for (const tree_file& f : tree_files()) {
        SCOPED_TRACE(f.path);
        const std::string path = tree + "/" + f.path;
        fs::create_directories(fs::path(path).parent_path());
        write_file(path, expected_bytes(f.size, f.values));
        const std::string verdict = verdict_from_checks(path);
        EXPECT_EQ(verdict, f.verdict);
        const run_result r = run_kalstern({"--survey", path});
        const std::string line = verdict.empty() ? "" : "\n" + verdict + " " + path;
        EXPECT_EQ(text::uncrlf(r.out).substr(0, banner.size() + line.size()), banner + line);
    }
}

TEST(Survey, StatusAndCounts) {
    const std::string folder = scratch_directory();
    const std::string none = folder + "/NONE.EXE";
    const std::string one = folder + "/ONE.EXE";
    write_file(none, expected_bytes(long_file, {{100, vendor}}));
    write_file(one, expected_bytes(long_file, pair));
    struct status_case {
        std::vector<std::string> paths;
        std::string out; // after the banner
        std::string err;
        int status;
    };
    const status_case cases[] = {
        {{one},
         "\npatchable +80 " + one +
             "\nSurveyed 1 file in 0 folders (8192 bytes): 1 patchable, 0 ambiguous, 0 patched, 0 "
             "near-end, 0 no-device, 0 packed, 0 unreadable, 0 archived-unread, 0 skipped.",
         "",
         0},
        {{none},
         "\nno-device +100 " + none +
             "\nSurveyed 1 file in 0 folders (8192 bytes): 0 patchable, 0 ambiguous, 0 patched, 0 "
             "near-end, 1 no-device, 0 packed, 0 unreadable, 0 archived-unread, 0 skipped.",
         "",
         2},
        {{folder + "/MISSING", one},
         "\npatchable +80 " + one +
             "\nSurveyed 1 file in 0 folders (8192 bytes): 1 patchable, 0 ambiguous, 0 patched, 0 "
             "near-end, 0 no-device, 0 packed, 0 unreadable, 0 archived-unread, 0 skipped.",
         could_not_open(folder + "/MISSING") + "\nNo such file.",
         1},
        {{"--", one, one},
         "\npatchable +80 " + one + "\npatchable +80 " + one +
             "\nSurveyed 2 files in 0 folders (16384 bytes): 2 patchable, 0 ambiguous, 0 patched, "
             "0 near-end, 0 no-device, 0 packed, 0 unreadable, 0 archived-unread, 0 skipped.",
         "",
         0},
    };
    for (const status_case& c : cases) {
        SCOPED_TRACE(c.paths[0]);
        std::vector<std::string> arguments{"--survey"};
        arguments.insert(arguments.end(), c.paths.begin(), c.paths.end());
        const run_result r = run_kalstern(arguments);
        EXPECT_EQ(counts_on_one_line(r.out), native(banner + c.out));
        EXPECT_EQ(r.err, native(c.err));
        EXPECT_EQ(r.status, c.status);
    }
    // Without a path, or with an option after the paths (as after a
    // patch's file name) or one mistyped before them: one line, status 1,
    // and nothing surveyed; after `--` every word is a path.
    struct refused_case {
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
    };
    const std::string no_path =
        "\nFATAL ERROR!  --survey needs a path: a file or a folder to survey!";
    const auto after = [](const std::string& word) {
        return "\nFATAL ERROR!  " + word + " after the paths: options come before them!";
    };
    const refused_case refused[] = {
        {{"--survey"}, banner, no_path},
        {{"--survey", "--json"}, banner, no_path},
        {{"--survey", one, "--json"}, banner, after("--json")},
        {{"--survey", one, none, "-x"}, banner, after("-x")},
        {{"--survey", one, "/?"}, banner, after("/?")},
        {{"--survey", "--json", one, "--all"}, "", after("--all")},
        {{"--survey", "--bogus", one},
         banner,
         "\nFATAL ERROR!  --bogus is not an option: --help lists them!"},
        {{"--survey", "--", one, "-x"},
         banner + "\npatchable +80 " + one +
             "\nSurveyed 1 file in 0 folders (8192 bytes): 1 patchable, 0 ambiguous, 0 patched, 0 "
             "near-end, 0 no-device, 0 packed, 0 unreadable, 0 archived-unread, 0 skipped.",
         could_not_open("-x") + "\nNo such file."},
    };
    for (const refused_case& c : refused) {
        SCOPED_TRACE(c.arguments.back());
        const run_result r = run_kalstern(c.arguments);
        EXPECT_EQ(counts_on_one_line(r.out), native(c.out));
        EXPECT_EQ(r.err, native(c.err));
        EXPECT_EQ(r.status, 1);
    }
}

TEST(Survey, WalksDeepTreesAndReportsPathsTooLong) {
    // Folders of 200-letter names, as deep as a path the system takes
    // reaches with a file in the deepest, and one more, made from inside so
    // that the system never sees its whole path: what lies within reach is
    // surveyed, and the folder beyond is reported, whole.
    const std::string name(200, 'd');
    const std::string beyond(255, 'e'); // as long as a name may be
    const std::string root = scratch_directory();
    std::string reachable = root;
    while (reachable.size() + 1 + name.size() + std::string("/GAME.EXE").size() < 4096) {
        reachable += "/" + name;
    }
    fs::create_directories(reachable);
    const std::string game = reachable + "/GAME.EXE";
    write_file(game, expected_bytes(long_file, pair));
    ASSERT_EQ(file_bytes(game).size(), static_cast<std::size_t>(long_file));
    const fs::path here = fs::current_path();
    fs::current_path(reachable);
    fs::create_directory(beyond);
    fs::current_path(here);
    const run_result r = run_kalstern({"--survey", root});
    EXPECT_NE(r.out.find("\npatchable +80 " + game), std::string::npos) << r.out;
    EXPECT_EQ(r.err,
              native("\nFATAL ERROR!  " + reachable + "/" + beyond + ": the path is too long!"));
    EXPECT_EQ(r.status, 1);
    fs::current_path(reachable);
    fs::remove(beyond);
    fs::current_path(here);
}

TEST(Survey, PrintsNamesSoThatNoneCanForgeALine) {
    // A name with a line break and a verdict after it, one with a terminal
    // escape, one that is no UTF-8, one with a backslash, and ones with the
    // controls and turns of Unicode (a C1 CSI, NEL, the line separator, a
    // right-to-left override, an isolate): each is printed escaped, on its
    // own verdict's line; other UTF-8 passes as it is.
    const std::string tree = scratch_directory() + "/S";
    const std::string names[] = {"\x1b[2Jy",
                                 "b\\n",
                                 "x\npatchable +5000 S",
                                 "z\xff\xfe",
                                 "\xc2\x85n",
                                 "\xc2\x9b"
                                 "2K\xc2\x9b"
                                 "1Gpatchable +5000 S",
                                 "\xc3\xa9.EXE",
                                 "\xe2\x80\xa8l",
                                 "\xe2\x80\xae"
                                 "EXE.txt",
                                 "\xe2\x81\xa6i"};
    const std::string shown[] = {"\\x1b[2Jy",    "b\\\\n",   "x\\npatchable +5000 S",
                                 "z\\xff\\xfe",  "\\u0085n", "\\u009b2K\\u009b1Gpatchable +5000 S",
                                 "\xc3\xa9.EXE", "\\u2028l", "\\u202eEXE.txt",
                                 "\\u2066i"};
    for (const std::string& name : names) {
        fs::create_directories(tree + "/" + name);
        write_file(tree + "/" + name + "/G.EXE", expected_bytes(long_file, {{100, vendor}}));
    }
    const run_result r = run_kalstern({"--survey", tree});
    // The names above are in byte order, the walk's.
    std::string expected = banner;
    for (const std::string& name : shown) {
        expected += "\nno-device +100 " + tree + "/" + name + "/G.EXE";
    }
    expected +=
        "\nSurveyed 10 files in 11 folders (81920 bytes): 0 patchable, 0 ambiguous, 0 patched, 0 "
        "near-end, 10 no-device, 0 packed, 0 unreadable, 0 archived-unread, 0 skipped.";
    EXPECT_EQ(counts_on_one_line(r.out), expected);
    EXPECT_EQ(r.status, 2);
}

TEST(Survey, SkipsEmptyFilesAndPseudoFileSystemsUnread) {
    // /proc's files are regular files of size 0 that take hours to read or
    // take what others wait for: named, they are skipped unread; walked
    // into from a folder above, /proc is not entered.
    if (!fs::exists("/proc/self/status")) {
        GTEST_SKIP() << "no /proc here";
    }
    const run_result r = run_kalstern({"--survey", "/proc/self/pagemap", "/proc/kmsg"});
    EXPECT_NE(r.out.find("\nSurveyed 0 files in 0 folders (0 bytes):"), std::string::npos) << r.out;
    const std::string tree = scratch_directory() + "/P";
    fs::create_directories(tree);
    fs::create_directory_symlink("/proc", tree + "/link");
    const run_result walked = run_kalstern({"--survey", tree});
    EXPECT_NE(counts_on_one_line(walked.out).find(" 1 skipped."), std::string::npos) << walked.out;
}

TEST(Survey, AFailingReadIsAnErrorNeverAnEnd) {
    // The disk fails part way through a file, whose rest holds a second
    // vendor identifier: the file is unreadable, never patchable.
    const std::string strace = on_path("strace");
    if (strace.empty() || std::getenv("KALSTERN_RUNNER") != nullptr) {
        GTEST_SKIP() << "needs strace, and the program run directly";
    }
    const std::string folder = scratch_directory();
    const std::string game = folder + "/GAME.EXE";
    write_file(game, expected_bytes(1000000, {{5000, device}, {5020, vendor}, {600020, vendor}}));
    // One thread, whose reads strace counts: the read of the bytes between
    // the pair and the second vendor identifier fails.
    const std::vector<std::string> arguments = {"--jobs", "1", "--survey", game};
    const run_options failing =
        failing_read_of(strace, arguments, "/GAME.EXE", 300000, folder + "/reads");
    ASSERT_FALSE(failing.wrapper.empty());
    const run_result r = run_kalstern(arguments, failing);
    EXPECT_NE(r.out.find("\nerror +"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("patchable +"), std::string::npos) << r.out;
    EXPECT_NE(counts_on_one_line(r.out).find(" 1 unreadable,"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
}

TEST(Survey, AFileReachedAgainThroughALinkIsNotReadAgain) {
    // A large game and three links to it, in the folder and in another:
    // each has the game's line, where the link stands, and the game's
    // bytes are read once, on one thread and on several.
    const std::string strace = on_path("strace");
    if (strace.empty() || std::getenv("KALSTERN_RUNNER") != nullptr) {
        GTEST_SKIP() << "needs strace, and the program run directly";
    }
    const std::string folder = scratch_directory() + "/L";
    fs::create_directories(folder + "/A");
    fs::create_directories(folder + "/B");
    constexpr std::int64_t size = 3 << 20;
    write_file(folder + "/A/GAME.EXE", expected_bytes(size, {{5000, device}, {5020, vendor}}));
    fs::create_symlink("GAME.EXE", folder + "/A/AGAIN.EXE");
    fs::create_symlink("../A/GAME.EXE", folder + "/B/LINK.EXE");
    fs::create_hard_link(folder + "/A/GAME.EXE", folder + "/B/HARD.EXE");
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const std::string log = folder + "/../reads." + jobs;
        run_options traced;
        traced.wrapper = {strace, "-f", "-e", "trace=read,pread64", "-e", "signal=none", "-o", log};
        // The leak checker cannot work under strace.
        traced.environment = {"ASAN_OPTIONS=detect_leaks=0"};
        const run_result r = run_kalstern({"--jobs", jobs, "--survey", folder}, traced);
        EXPECT_EQ(counts_on_one_line(r.out),
                  native(banner + "\npatchable +5000 " + folder + "/A/AGAIN.EXE" +
                         "\npatchable +5000 " + folder + "/A/GAME.EXE" + "\npatchable +5000 " +
                         folder + "/B/HARD.EXE" + "\npatchable +5000 " + folder + "/B/LINK.EXE" +
                         "\nSurveyed 4 files in 3 folders (" + std::to_string(4 * size) +
                         " bytes): 4 patchable, 0 ambiguous, 0 patched, 0 near-end, 0 no-device, "
                         "0 packed, 0 unreadable, 0 archived-unread, 0 skipped."));
        // What the reads returned, in all.
        std::ifstream in(log);
        std::int64_t read = 0;
        for (std::string line; std::getline(in, line);) {
            const std::size_t equals = line.rfind(" = ");
            if (equals != std::string::npos && line.find("read") != std::string::npos) {
                read += std::max<std::int64_t>(0, std::atoll(line.c_str() + equals + 3));
            }
        }
        EXPECT_GE(read, size);
        EXPECT_LT(read, 2 * size) << "the game's bytes are read once";
    }
}

TEST(Survey, APathGivenAsALinkIsSurveyedAsWhatItNames) {
    // A link given as the path is followed, as `--check LINK` follows it
    // and as links met inside a folder are: to a file, and to a folder.
    const std::string folder = scratch_directory() + "/P";
    fs::create_directories(folder + "/GAMES");
    write_file(folder + "/GAMES/GAME.EXE", expected_bytes(long_file, pair));
    fs::create_symlink("GAMES/GAME.EXE", folder + "/LINK.EXE");
    fs::create_symlink("GAMES", folder + "/LINKED");
    const std::string counts =
        " (" + std::to_string(long_file) +
        " bytes): 1 patchable, 0 ambiguous, 0 patched, 0 near-end, 0 no-device, 0 packed, "
        "0 unreadable, 0 archived-unread, 0 skipped.";
    const run_result file = run_kalstern({"--survey", folder + "/LINK.EXE"});
    EXPECT_EQ(counts_on_one_line(file.out),
              native(banner + "\npatchable +80 " + folder + "/LINK.EXE" +
                     "\nSurveyed 1 file in 0 folders" + counts));
    EXPECT_EQ(file.status, 0) << file.err;
    const run_result tree = run_kalstern({"--survey", folder + "/LINKED"});
    EXPECT_EQ(counts_on_one_line(tree.out),
              native(banner + "\npatchable +80 " + folder + "/LINKED/GAME.EXE" +
                     "\nSurveyed 1 file in 1 folder" + counts));
    EXPECT_EQ(tree.status, 0) << tree.err;
}

TEST(Survey, AFileAnotherRunHoldsIsInUseWhereAPatchWouldServeIt) {
    // Files are opened without a lock; those a patch or an undo would
    // write into, and archives, are then asked for the shared lock a check
    // takes: held by another run, they are in use, on one thread and on
    // several, small or large, whichever kind of lock it holds. A file no
    // patch would serve is judged as any other.
    if (std::getenv("KALSTERN_WINDOWS") != nullptr) {
        GTEST_SKIP() << "Windows shares files by the mode they are opened in";
    }
    const std::string folder = scratch_directory() + "/H";
    fs::create_directories(folder);
    write_file(folder + "/SMALL.EXE", expected_bytes(long_file, pair));
    write_file(folder + "/LARGE.EXE", expected_bytes(300000, pair));
    write_file(folder + "/UNDONE.EXE", expected_bytes(long_file, fixture::patched));
    write_file(folder + "/NODEV.EXE", expected_bytes(long_file, {{300, vendor}}));
    write_file(folder + "/G.ZIP", make_zip({{"IN.EXE", expected_bytes(long_file, pair)}}));
    std::vector<int> held;
    for (const char* name : {"SMALL.EXE", "LARGE.EXE", "UNDONE.EXE", "NODEV.EXE", "G.ZIP"}) {
        const int descriptor = open((folder + "/" + name).c_str(), O_RDWR);
        ASSERT_GE(descriptor, 0);
        if (std::string(name) == "LARGE.EXE") {
            struct flock whole {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            ASSERT_EQ(fcntl(descriptor, F_OFD_SETLK, &whole), 0);
        } else {
            ASSERT_EQ(flock(descriptor, LOCK_EX), 0);
        }
        held.push_back(descriptor);
    }
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const run_result r = run_kalstern({"--jobs", jobs, "--survey", folder});
        EXPECT_EQ(counts_on_one_line(r.out),
                  native(banner + "\nno-device +300 " + folder + "/NODEV.EXE" +
                         "\nSurveyed 5 files in 1 folder (" + std::to_string(long_file) +
                         " bytes): 0 patchable, 0 ambiguous, 0 patched, 0 near-end, 1 no-device, "
                         "0 packed, 4 unreadable, 0 archived-unread, 0 skipped."));
        std::string in_use;
        for (const char* name : {"G.ZIP", "LARGE.EXE", "SMALL.EXE", "UNDONE.EXE"}) {
            in_use += "\nFATAL ERROR!  " + folder + "/" + name + " is in use by another program!";
        }
        EXPECT_EQ(r.err, native(in_use));
        EXPECT_EQ(r.status, 1);
    }
    for (const int descriptor : held) {
        close(descriptor);
    }
    // Once let go, each is read.
    const run_result freed = run_kalstern({"--survey", folder});
    EXPECT_NE(counts_on_one_line(freed.out).find("3 patchable, 0 ambiguous, 1 patched"),
              std::string::npos)
        << freed.out;
}

TEST(Survey, NeverWritesIntoWhatItSurveys) {
    const std::string tree = scratch_directory() + "/T";
    fs::create_directories(tree);
    const std::string game = tree + "/G.EXE";
    write_file(game, expected_bytes(long_file, pair));
    // `--survey G.EXE >> G.EXE`: refused, and nothing written.
    run_options into_game;
    into_game.redirects.push_back({1, game, O_WRONLY | O_APPEND});
    const run_result refused = run_kalstern({"--survey", game}, into_game);
    EXPECT_EQ(refused.err,
              native("\nFATAL ERROR!  Standard output goes to " + game + ": send it elsewhere!"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(file_bytes(game) == expected_bytes(long_file, pair));
    // `--survey T > T/OUT.TXT`: its own output file is skipped unread.
    const std::string out = tree + "/OUT.TXT";
    write_file(out, expected_bytes(long_file, pair));
    run_options into_tree;
    into_tree.redirects.push_back({1, out, O_WRONLY | O_APPEND});
    const run_result walked = run_kalstern({"--survey", tree}, into_tree);
    EXPECT_EQ(walked.status, 0);
    const std::vector<unsigned char> written = file_bytes(out);
    std::string lines(written.begin() + long_file, written.end());
    ASSERT_EQ(lines.back(), '\n') << "the last line is ended";
    while (!lines.empty() && (lines.back() == '\n' || lines.back() == '\r')) {
        lines.pop_back();
    }
    EXPECT_EQ(
        counts_on_one_line(lines),
        native(banner + "\npatchable +80 " + game +
               "\nSurveyed 1 file in 1 folder (8192 bytes): 1 patchable, 0 ambiguous, 0 "
               "patched, 0 near-end, 0 no-device, 0 packed, 0 unreadable, 0 archived-unread, 1 "
               "skipped."));
}

TEST(Survey, AnEntrySwappedForALinkMidWalkIsSkippedNeverFollowed) {
    // Between the folder's read and the entry's open, another program puts
    // a link in the entry's place: to a device, or to a folder outside the
    // tree. Neither is opened: the entry is skipped.
    if (std::getenv("KALSTERN_EXE") != nullptr) {
        GTEST_SKIP() << "preloads into the program built here";
    }
    const std::string top = scratch_directory();
    const std::string outside = top + "/OUTSIDE";
    fs::create_directories(outside);
    write_file(outside + "/SECRET.EXE", expected_bytes(long_file, pair));
    struct swap_case {
        const char* swapped;
        std::string target;
    };
    const swap_case cases[] = {{"b.exe", "/dev/null"}, {"zsub", outside}};
    for (const swap_case& c : cases) {
        SCOPED_TRACE(c.swapped);
        const std::string tree = top + "/race-" + c.swapped;
        fs::create_directories(tree + "/zsub");
        write_file(tree + "/a.exe", expected_bytes(long_file, pair));
        write_file(tree + "/b.exe", expected_bytes(long_file, pair));
        write_file(tree + "/zsub/c.exe", expected_bytes(long_file, {}));
        run_options racing;
        racing.environment = {std::string("LD_PRELOAD=") + KALSTERN_SWAP_ENTRY_PATH,
                              std::string("KALSTERN_SWAP=") + c.swapped + "=" + c.target,
                              "ASAN_OPTIONS=verify_asan_link_order=0"};
        const run_result r = run_kalstern({"--survey", tree}, racing);
        EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\npatchable +80 " + tree + "/a.exe"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(tree + "/" + c.swapped), std::string::npos) << r.out;
        EXPECT_NE(counts_on_one_line(r.out).find(" 1 skipped."), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(fs::is_symlink(tree + "/" + c.swapped)) << "the swap happened";
    }
}

TEST(Survey, AFolderSwappedForALinkAboveAPathWalkedByIsNeverFollowed) {
    // Where the walk goes by paths (too few descriptors to keep folders
    // open, or deeper than it keeps them), another program moves a folder
    // on the way aside and puts a link to a tree outside in its place,
    // right before the walk opens what lies in it: nothing outside is
    // listed or read.
    if (std::getenv("KALSTERN_EXE") != nullptr) {
        GTEST_SKIP() << "preloads into the program built here";
    }
    struct race_case {
        const char* what;
        int depth; // folders above the one swapped
        std::vector<std::string> options;
        long long open_files;
    };
    const race_case cases[] = {
        {"no folder kept open", 2, {}, 300},
        {"no folder kept open, one thread", 2, {"--jobs", "1"}, 12},
        {"deeper than folders are kept", 260, {"--jobs", "1"}, -1},
    };
    for (const race_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string top = scratch_directory();
        const std::string outside = top + "/OUTSIDE";
        fs::create_directories(outside + "/deep");
        write_file(outside + "/deep/SECRET.EXE", expected_bytes(long_file, pair));
        std::string folder = top + "/tree";
        for (int i = 0; i < c.depth; ++i) {
            folder += "/d";
        }
        fs::create_directories(folder + "/sub/deep");
        write_file(folder + "/sub/deep/GAME.EXE", expected_bytes(long_file, pair));
        run_options racing;
        racing.open_files_limit = c.open_files;
        racing.environment = {std::string("LD_PRELOAD=") + KALSTERN_SWAP_ENTRY_PATH,
                              "KALSTERN_SWAP=deep=" + outside, "KALSTERN_SWAP_PARENT=1",
                              "ASAN_OPTIONS=verify_asan_link_order=0"};
        std::vector<std::string> words = {"--survey"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.push_back(top + "/tree");
        const run_result r = run_kalstern(words, racing);
        EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_symlink(folder + "/sub")) << "the swap happened";
    }
}

TEST(Survey, AFileTheSystemCannotTellOfIsUnreadable) {
    // The file opens, but the system cannot say what it is (its status
    // fails): a read error, named, counted and given its JSON record,
    // never a file passed by.
    if (std::getenv("KALSTERN_EXE") != nullptr) {
        GTEST_SKIP() << "preloads into the program built here";
    }
    const std::string folder = scratch_directory();
    write_file(folder + "/A.EXE", expected_bytes(long_file, pair));
    write_file(folder + "/B.EXE", expected_bytes(long_file, pair));
    run_options failing;
    failing.environment = {std::string("LD_PRELOAD=") + KALSTERN_CHANGE_UNDER_PATH,
                           "KALSTERN_CHANGE_FILE=" + folder + "/B.EXE", "KALSTERN_FSTAT_FAILS=1",
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        const run_result r = run_kalstern({"--jobs", jobs, "--survey", folder}, failing);
        EXPECT_EQ(r.err, native("\nFATAL ERROR!  " + folder + "/B.EXE: could not be read!"));
        EXPECT_NE(counts_on_one_line(r.out).find(" 1 unreadable,"), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 1);
        const run_result json =
            run_kalstern({"--jobs", jobs, "--survey", "--json", folder}, failing);
        EXPECT_NE(json.out.find(
                      "{\"type\":\"unreadable\",\"verdict\":\"unreadable\",\"path\":\"" + folder +
                      "/B.EXE\",\"container\":\"none\",\"reason\":\"read-failed\",\"why\":"
                      "\"could not be read\"}"),
                  std::string::npos)
            << json.out;
    }
}

TEST(Survey, TheCountsFitAnEightyColumnScreen) {
    // Wrapped between counts, never inside one, to at most 79 columns.
    const std::string folder = scratch_directory();
    for (int i = 0; i < 12; ++i) {
        write_file(folder + "/G" + std::to_string(i) + ".EXE", expected_bytes(long_file, pair));
    }
    const run_result r = run_kalstern({"--survey", folder});
    const std::string out = text::uncrlf(r.out);
    const std::string counts = out.substr(out.rfind("\nSurveyed ") + 1);
    EXPECT_EQ(counts, "Surveyed 12 files in 1 folder (98304 bytes): 12 patchable, 0 ambiguous,\n"
                      "0 patched, 0 near-end, 0 no-device, 0 packed, 0 unreadable, 0 "
                      "archived-unread,\n0 skipped.");
    for (std::size_t at = 0, end = 0; at < counts.size(); at = end + 1) {
        end = std::min(counts.find('\n', at), counts.size());
        EXPECT_LE(end - at, 79u) << counts.substr(at, end - at);
    }
}

} // namespace
