// The MS-DOS build in DOSBox: all cases run from one batch file in a single
// DOSBox start; each case's standard output goes to a file and its
// errorlevel to another, and the fixtures' bytes are checked afterwards.
// DOS cannot redirect standard error, so fatal cases are checked by their
// status and standard output (a survey's fatal lines go there). Surveys of
// the archive fixtures are compared with what the program built here
// prints. The test build, KTEST.EXE beside the program, tells how deep
// the stacks went and presses Ctrl-C during a backup. Needs
// KALSTERN_DOS_EXE and KALSTERN_DOSBOX.
#include "support/archive_fixtures.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/zip_writer.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace text;
namespace fs = std::filesystem;

using fixture::long_file;
using fixture::pair;
using fixture::patch_transcript;
using fixture::patched;

struct dos_case {
    const char* name;      // 8.3-safe; names the output files
    const char* arguments; // after KALSTERN.EXE
    // The fixtures it needs, 8.3 names and sizes, each holding `before`.
    std::vector<std::pair<std::string, std::int64_t>> files;
    std::vector<placed> before;
    std::vector<placed> after;
    std::string out;
    int status;
    bool banner = true; // out follows the banner
    // Where standard output is appended instead of NAME.OUT (`>> into`).
    const char* into = nullptr;
    // The folder it runs in, if not the root.
    const char* in_folder = nullptr;
};

// A small tree of games, for the survey: DOS names, two folders deep.
const std::vector<std::pair<std::string, std::vector<placed>>>& game_tree() {
    static const std::vector<std::pair<std::string, std::vector<placed>>> all = {
        {"GAMES/DOOM/DOOM.EXE", pair},
        {"GAMES/DOOM/SETUP.EXE", {}},
        {"GAMES/KEEN/KEEN.EXE", patched},
        {"GAMES/KEEN/KEEN2.EXE", {{100, vendor}}},
    };
    return all;
}

const std::vector<dos_case>& cases() {
    static const std::vector<dos_case> all = {
        {"USAGE", "", {}, {}, {}, usage, 0},
        {"NOEXT", "GAME", {}, {}, {}, "", 1},
        {"MISSING", "GAME.EXE", {}, {}, {}, "", 1},
        {"PAIR", "PAIR.EXE", {{"PAIR.EXE", long_file}}, pair, patched, patch_transcript(), 0},
        {"ARG",
         "ARG.EXE 2100",
         {{"ARG.EXE", long_file}},
         pair,
         {{80, 0x2100}, {100, vendor}},
         patch_transcript("00002100"),
         0},
        {"ARGNEG",
         "ARGNEG.EXE -1",
         {{"ARGNEG.EXE", long_file}},
         pair,
         {{80, 0xFFFF}, {100, vendor}},
         patch_transcript("0000FFFF"),
         0},
        // A backup, BKUP.BAK, made before the patch (looked at below).
        {"BKUP",
         "--backup BKUP.EXE",
         {{"BKUP.EXE", long_file}},
         pair,
         patched,
         patch_transcript() + backup_made("BKUP.BAK"),
         0},
        // A check with --backup answers for the backup: its name is taken.
        {"BKTAKEN",
         "--check --backup TAKEN.EXE",
         {{"TAKEN.EXE", long_file}, {"TAKEN.BAK", long_file}},
         pair,
         pair,
         as_check(patch_transcript(), "00002000") +
             "\nCheck only: but the backup TAKEN.BAK exists already.",
         2},
        // "MZ", and LZEXE's mark at 28: packed, and the check says so.
        {"PACKED",
         "--check PACKED.EXE",
         {{"PACKED.EXE", long_file}},
         {{0, 0x5A4D}, {28, 0x31395A4C}},
         {{0, 0x5A4D}, {28, 0x31395A4C}},
         end_at(long_file) + seek_failure +
             "\nCheck only: packed with LZEXE (+28); unpack it, then check it.",
         2},
        // A word after the replacement is refused, and nothing is opened.
        {"EXTRA", "EXTRA.EXE 2100 --CHECK", {{"EXTRA.EXE", long_file}}, pair, pair, "", 1},
        {"QUOTED",
         "\"QUOTED.EXE\"\t\" 2100\"",
         {{"QUOTED.EXE", long_file}},
         pair,
         {{80, 0x2100}, {100, vendor}},
         patch_transcript("00002100"),
         0},
        {"ARGZZ", "ARGZZ.EXE zz", {{"ARGZZ.EXE", long_file}}, pair, patched, patch_transcript(), 0},
        {"TWONAMES",
         "ALPHA.EXE BETA.EXE",
         {{"ALPHA.EXE", long_file}, {"BETA.EXE", long_file}},
         pair,
         pair,
         "",
         1},
        {"SHORT",
         "SHORT.EXE",
         {{"SHORT.EXE", 2052}},
         pair,
         patched,
         vendor_at(100) + device_at(80) + error_at(2048) + going_to(80) + end_at(84) +
             written("00002000"),
         0},
        {"EMPTY",
         "EMPTY.EXE",
         {{"EMPTY.EXE", 0}},
         {},
         {},
         error_at(0) + end_at(4) + seek_failure,
         0},
        {"FALSE",
         "FALSE.EXE",
         {{"FALSE.EXE", long_file}},
         fixture::false_alarm_file,
         fixture::false_alarm_file,
         vendor_at(100) + false_alarm + end_at(long_file) + seek_failure,
         0},
        {"SECOND",
         "SECOND.EXE",
         {{"SECOND.EXE", long_file}},
         fixture::second_vendor,
         {{80, replacement}, {100, vendor}, {6000, vendor}},
         vendor_at(100) + device_at(80) + going_to(80) + another_at(6000) + probably_failed +
             end_at(long_file) + unknown,
         0},
        {"READERR",
         "READERR.EXE",
         {{"READERR.EXE", long_file}},
         {{10, vendor}},
         {{10, vendor}},
         vendor_at(10),
         1},
        {"DEVICE", "NUL", {}, {}, {}, "", 1},
        // 24 lines, so that the banner stays on a 25-line screen.
        {"HELP", "/?", {}, {}, {}, usage + short_options, 0},
        {"VERSION", "--version", {}, {}, {}, version, 0, false},
        {"CHECK",
         "--check CHECK.EXE",
         {{"CHECK.EXE", long_file}},
         pair,
         pair,
         as_check(patch_transcript(), "00002000"),
         0},
        {"CHECKNO",
         "--check CHECKNO.EXE",
         {{"CHECKNO.EXE", long_file}},
         patched,
         patched,
         vendor_at(100) + false_alarm + end_at(long_file) + seek_failure +
             looks_patched("00002000", 80),
         2},
        {"AFTER", "AFTER.EXE --check", {{"AFTER.EXE", long_file}}, pair, pair, "", 1},
        {"AFTERNUM",
         "AFTERNUM.EXE -1",
         {{"AFTERNUM.EXE", long_file}},
         pair,
         {{80, 0xFFFF}, {100, vendor}},
         patch_transcript("0000FFFF"),
         0},
        // Standard output appended to the file itself: refused, nothing
        // written, not even the banner.
        {"INTO", "INTO.EXE", {{"INTO.EXE", long_file}}, pair, pair, "", 1, true, "INTO.EXE"},
        {"INTOCHK",
         "--check INTOCHK.EXE",
         {{"INTOCHK.EXE", long_file}},
         pair,
         pair,
         "",
         1,
         true,
         "INTOCHK.EXE"},
        {"INTOUNDO",
         "--undo INTOUNDO.EXE",
         {{"INTOUNDO.EXE", long_file}},
         patched,
         patched,
         "",
         1,
         true,
         "INTOUNDO.EXE"},
        {"UNDO",
         "--undo UNDO.EXE",
         {{"UNDO.EXE", long_file}},
         patched,
         pair,
         vendor_at(100) + restored_device_at("00002000", 80) + going_to(80) + end_at(long_file) +
             restored,
         0},
        {"DASHES", "-- --check", {}, {}, {}, "", 1},
        {"SURVEY",
         "--survey C:\\GAMES",
         {},
         {},
         {},
         "\npatchable +80 C:\\GAMES\\DOOM\\DOOM.EXE\npatched +80 C:\\GAMES\\KEEN\\KEEN.EXE"
         "\nno-device +100 C:\\GAMES\\KEEN\\KEEN2.EXE\nSurveyed 4 files in 3 folders (32768 "
         "bytes): 1 patchable, 0 ambiguous, 1 patched, 0 near-end, 1 no-device, 0 packed, 0 "
         "unreadable, 0 archived-unread, 0 "
         "skipped.",
         0},
        {"SURVWILD",
         "--survey *.EXE",
         {},
         {},
         {},
         "\npatchable +80 DOOM.EXE\nSurveyed 2 files in 0 folders (16384 bytes): 1 patchable, 0 "
         "ambiguous, 0 patched, 0 near-end, 0 no-device, 0 packed, 0 unreadable, 0 "
         "archived-unread, 0 skipped.",
         0,
         true,
         nullptr,
         "GAMES\\DOOM"},
        // More names in one folder than the walk reads in one batch, and a
        // folder among them: each name once, in order.
        {"SURVBIG",
         "--survey C:\\BIG",
         {},
         {},
         {},
         "\npatchable +80 C:\\BIG\\M\\G.EXE\npatchable +80 C:\\BIG\\Z.EXE\nSurveyed 602 files in 2 "
         "folders (21184 bytes): 2 patchable, 0 ambiguous, 0 patched, 0 near-end, 0 no-device, 0 "
         "packed, 0 unreadable, 0 archived-unread, 0 skipped.",
         0},
        // The lines that name what could not be read go to standard
        // output, which COMMAND.COM can redirect.
        {"SURVNONE",
         "--survey C:\\GAMES\\NONE*.EXE",
         {},
         {},
         {},
         "\nFATAL ERROR!  Could not open C:\\GAMES\\NONE*.EXE!\nNo such file.\nSurveyed 0 files in "
         "0 folders (0 bytes): 0 patchable, 0 ambiguous, 0 patched, 0 "
         "near-end, 0 no-device, 0 packed, 0 unreadable, 0 archived-unread, 0 skipped.",
         1},
        // An archive's members are read.
        {"SURVZIP",
         "--survey C:\\ZIPS",
         {},
         {},
         {},
         "\npatchable +80 C:\\ZIPS\\GAME.ZIP!/GAME.EXE\npatchable +80 C:\\ZIPS\\LOOSE.EXE"
         "\nSurveyed 2 files in 1 folder (16384 bytes): 2 patchable, 0 ambiguous, 0 patched, 0 "
         "near-end, 0 no-device, 0 packed, 0 unreadable, 0 archived-unread, 0 skipped." +
             members_closing,
         0},
    };
    return all;
}

// One run of the batch: the program, its arguments, where its standard
// output goes (NAME.OUT, or appended to `into`), its errorlevel (NAME.ST),
// and the batch's lines before and after it.
struct batch_run {
    std::string name;
    std::string program;
    std::string arguments;
    const char* into = nullptr;
    const char* in_folder = nullptr;
    std::string before;
    std::string after;
};

void add_to_batch(std::ostream& batch, const batch_run& run, int label) {
    // An `if errorlevel` line with a redirect would write its file even
    // when false, so each status jumps to its own echo.
    const std::string l = "L" + std::to_string(label);
    const std::string& name = run.name;
    batch << run.before;
    if (run.in_folder != nullptr) {
        batch << "cd " << run.in_folder << "\r\n";
    }
    batch << "\\" << run.program << " " << run.arguments
          << (run.into != nullptr ? std::string(" >> ") + run.into
                                  : std::string(" > \\") + name + ".OUT")
          << "\r\n";
    batch << "if errorlevel 255 goto " << l << "c\r\n"
          << "if errorlevel 2 goto " << l << "e\r\n"
          << "if errorlevel 1 goto " << l << "b\r\n"
          << "echo 0 > \\" << name << ".ST\r\n"
          << "goto " << l << "d\r\n"
          << ":" << l << "b\r\n"
          << "echo 1 > \\" << name << ".ST\r\n"
          << "goto " << l << "d\r\n"
          << ":" << l << "e\r\n"
          << "echo 2 > \\" << name << ".ST\r\n"
          << "goto " << l << "d\r\n"
          << ":" << l << "c\r\n"
          << "echo 255 > \\" << name << ".ST\r\n"
          << ":" << l << "d\r\n"
          << "cd \\\r\n"
          << run.after;
}

// The archive fixtures, in a tree under ARCH: each kind of member, large
// members, members that cannot be read, damaged archives, a member whose
// name is longer than the room for it here, and an archive four folders
// down.
const std::string long_name = "LONG/" + std::string(300, 'N') + ".EXE";
// The long name as this program keeps it: cut with "...", where its room
// of 260 bytes ends.
const std::string long_name_cut = long_name.substr(0, 256) + "...";

std::vector<std::pair<std::string, bytes>> archive_tree() {
    std::vector<std::pair<std::string, bytes>> tree = {
        // Without the archive in it: MS-DOS reads no archive in an
        // archive (its memory holds one reader of members), and counts
        // it skipped.
        {"ARCH/KINDS.ZIP", archive_of_every_kind(false)},
        {"ARCH/LARGE.ZIP", archive_of_large_members()},
        {"ARCH/LONG.ZIP", make_zip({{long_name, expected_bytes(long_file, pair)}})},
        {"ARCH/DEEP/ER/AND/DEEPER/NEST.ZIP",
         make_zip({{"A/B/C/GAME.EXE", expected_bytes(long_file, pair)}})},
        {"ARCH/DEEP/ER/AND/DEEPER/LOOSE.EXE", expected_bytes(long_file, pair)},
    };
    for (const bad_member& bad : bad_members()) {
        std::string name = std::string(bad.name).substr(0, 8);
        for (char& c : name) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        tree.emplace_back("ARCH/BAD/" + name + ".ZIP", archive_with_bad_member(bad.entry));
    }
    tree.emplace_back("ARCH/DAMAGED/CUT.ZIP", damaged_archives().at(0).archive);
    tree.emplace_back("ARCH/DAMAGED/LYING.ZIP", damaged_archives().at(1).archive);
    return tree;
}

// Surveys of the archive fixtures, which must print what the program built
// here prints for the same arguments, run in the same folder.
struct archive_survey {
    const char* name;
    std::vector<std::string> arguments;
    bool long_member; // it meets the member with the long name
};

const std::vector<archive_survey>& archive_surveys() {
    static const std::vector<archive_survey> all = {
        {"ARCHIVES", {"--survey", "ARCH"}, true},
        {"ARCHJSON", {"--survey", "--json", "ARCH"}, true},
        {"ARCHONE", {"--survey", "ARCH/KINDS.ZIP"}, false},
    };
    return all;
}

// The deepest runs, by the test build: a patch and an undo with --backup,
// surveys of nested folders and archives. Each must leave 8 KiB of stack
// that it never reached, and the inflater half its stack's room.
struct deep_run {
    const char* name;
    const char* arguments;
};

const std::vector<deep_run>& deep_runs() {
    static const std::vector<deep_run> all = {
        {"STBACKUP", "--backup STACK.EXE"},
        {"STUNDO", "--undo --backup STACKU.EXE"},
        {"STCHECK", "--check --backup STACK2.EXE"},
        {"STSURVEY", "--survey C:\\ARCH C:\\GAMES C:\\BIG"},
        {"STJSON", "--survey --json C:\\ARCH"},
    };
    return all;
}
constexpr long least_stack_margin = 8192;
constexpr long least_inflater_margin = 1024;

// The memory LOADFIX takes, in KB, of the 632 KB DOSBox has free: from
// leaving plenty for the program and the inflater to too little for the
// program alone (it needs 125 KB, and the inflater 52 KB more).
constexpr int loadfix_least = 392;
constexpr int loadfix_most = 560;
constexpr int loadfix_step = 8;

// A survey of C:\ZIPS where the inflater has its memory, and where it has
// not.
const std::string zips_read =
    "\npatchable +80 C:\\ZIPS\\GAME.ZIP!/GAME.EXE\npatchable +80 C:\\ZIPS\\LOOSE.EXE"
    "\nSurveyed 2 files in 1 folder (16384 bytes): 2 patchable, 0 ambiguous, 0 patched, 0 "
    "near-end, 0 no-device, 0 packed, 0 unreadable, 0 archived-unread, 0 skipped." +
    members_closing;
const std::string zips_unread =
    "\nFATAL ERROR!  C:\\ZIPS\\GAME.ZIP: a ZIP archive, not opened: too little memory!"
    "\npatchable +80 C:\\ZIPS\\LOOSE.EXE"
    "\nSurveyed 1 file in 1 folder (8192 bytes): 1 patchable, 0 ambiguous, 0 patched, 0 "
    "near-end, 0 no-device, 0 packed, 0 unreadable, 1 archived-unread, 0 skipped.";

// Where the test build presses Ctrl-C: once a backup's copy holds 16 KiB.
constexpr std::int64_t interrupted_file = 40000;

// Runs DOSBox in `folder` on its dosbox.conf, output to dosbox.log, for at
// most `seconds`; true when it ended by itself with status 0.
bool run_dosbox(const std::string& dosbox, const std::string& folder, int seconds) {
    const pid_t child = fork();
    if (child == 0) {
        const int log = open((folder + "/dosbox.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int nothing = open("/dev/null", O_RDONLY);
        if (log < 0 || nothing < 0 || chdir(folder.c_str()) != 0) {
            _exit(127);
        }
        dup2(nothing, STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl(dosbox.c_str(), dosbox.c_str(), "-conf", "dosbox.conf", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    for (int waited = 0; waited < seconds * 10; ++waited) {
        if (waitpid(child, &status, WNOHANG) == child) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        usleep(100000);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return false;
}

class Dos : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        const char* exe = std::getenv("KALSTERN_DOS_EXE");
        const char* dosbox = std::getenv("KALSTERN_DOSBOX");
        if (exe == nullptr || dosbox == nullptr) {
            return;
        }
        folder = suite_directory("dos");
        fs::copy_file(exe, folder + "/KALSTERN.EXE");
        // The test build lies beside the program.
        const fs::path test_build = fs::path(exe).parent_path() / "KTEST.EXE";
        if (fs::exists(test_build)) {
            fs::copy_file(test_build, folder + "/KTEST.EXE");
        }
        for (const auto& [name, values] : game_tree()) {
            fs::create_directories(fs::path(folder + "/" + name).parent_path());
            write_file(folder + "/" + name, expected_bytes(long_file, values));
        }
        fs::create_directories(folder + "/ZIPS");
        write_file(folder + "/ZIPS/GAME.ZIP",
                   make_zip({{"GAME.EXE", expected_bytes(long_file, pair)}}));
        write_file(folder + "/ZIPS/LOOSE.EXE", expected_bytes(long_file, pair));
        fs::create_directories(folder + "/BIG/M");
        for (int i = 0; i < 600; ++i) {
            const std::string number = std::to_string(1000 + i).substr(1);
            write_file(folder + "/BIG/A" + number + ".EXE", expected_bytes(8, {}));
        }
        write_file(folder + "/BIG/M/G.EXE", expected_bytes(long_file, pair));
        write_file(folder + "/BIG/Z.EXE", expected_bytes(long_file, pair));
        for (const auto& [name, archive] : archive_tree()) {
            fs::create_directories(fs::path(folder + "/" + name).parent_path());
            write_file(folder + "/" + name, archive);
        }
        write_file(folder + "/STACK.EXE", expected_bytes(long_file, pair));
        write_file(folder + "/STACK2.EXE", expected_bytes(long_file, pair));
        write_file(folder + "/STACKU.EXE", expected_bytes(long_file, patched));
        write_file(folder + "/BREAK.EXE", expected_bytes(interrupted_file, pair));

        std::ostringstream batch;
        int label = 0;
        for (const dos_case& c : cases()) {
            for (const auto& [name, size] : c.files) {
                write_file(folder + "/" + name, expected_bytes(size, c.before));
            }
            add_to_batch(batch, {c.name, "KALSTERN.EXE", c.arguments, c.into, c.in_folder, "", ""},
                         ++label);
        }
        for (const archive_survey& s : archive_surveys()) {
            std::string arguments;
            for (const std::string& argument : s.arguments) {
                arguments += " " + argument;
            }
            add_to_batch(batch, {s.name, "KALSTERN.EXE", arguments, nullptr, nullptr, "", ""},
                         ++label);
        }
        for (const deep_run& run : deep_runs()) {
            add_to_batch(batch, {run.name, "KTEST.EXE", run.arguments, nullptr, nullptr, "", ""},
                         ++label);
        }
        // DOSBox's LOADFIX without a program keeps the memory it takes
        // until LOADFIX -F.
        for (int kb = loadfix_least; kb <= loadfix_most; kb += loadfix_step) {
            add_to_batch(batch,
                         {"TIGHT" + std::to_string(kb), "KALSTERN.EXE", "--survey C:\\ZIPS",
                          nullptr, nullptr, "LOADFIX -" + std::to_string(kb) + "\r\n",
                          "LOADFIX -F\r\n"},
                         ++label);
        }
        add_to_batch(batch, {"CTRLC", "KTEST.EXE", "--backup BREAK.EXE", nullptr, nullptr, "", ""},
                     ++label);
        std::ofstream(folder + "/RUN.BAT", std::ios::binary) << batch.str();
        // The folder is mounted by a name relative to where DOSBox starts,
        // so that no character of the full path can upset it.
        std::ofstream(folder + "/dosbox.conf")
            << "[sdl]\noutput=surface\n[cpu]\ncore=normal\ncputype=386\ncycles=max\n"
               "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
               "[autoexec]\nmount c .\nc:\ncall RUN.BAT\nexit\n";
        ran = run_dosbox(dosbox, folder, 300);
    }

    void SetUp() override {
        if (folder.empty()) {
            GTEST_SKIP() << "set KALSTERN_DOS_EXE and KALSTERN_DOSBOX";
        }
        ASSERT_TRUE(ran) << "DOSBox failed; see " << folder << "/dosbox.log";
    }

    // The file's content, or nothing when it is missing.
    static std::optional<std::string> read(const std::string& name) {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        if (!in) {
            return std::nullopt;
        }
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static std::string folder;
    static bool ran;
};

std::string Dos::folder;
bool Dos::ran = false;

TEST_F(Dos, EveryCaseGivesTheSameResultsAsOnLinux) {
    // The runs with an option whose last line is on standard output: they
    // end it there (the others end theirs on standard error, or are plain).
    const std::set<std::string> ended = {"BKUP",    "BKTAKEN",  "PACKED", "CHECK",
                                         "CHECKNO", "UNDO",     "SURVEY", "SURVWILD",
                                         "SURVBIG", "SURVNONE", "SURVZIP"};
    for (const dos_case& c : cases()) {
        SCOPED_TRACE(c.name);
        if (c.into == nullptr) {
            const std::optional<std::string> out = read(std::string(c.name) + ".OUT");
            ASSERT_TRUE(out.has_value()) << "no output";
            const std::string line_break = ended.count(c.name) != 0 ? "\n" : "";
            EXPECT_EQ(counts_on_one_line(*out),
                      counts_on_one_line(crlf((c.banner ? banner : "") + c.out + line_break)));
        }
        const std::optional<std::string> status = read(std::string(c.name) + ".ST");
        ASSERT_TRUE(status.has_value()) << "the case did not run";
        EXPECT_EQ(std::atoi(status->c_str()), c.status) << '"' << *status << '"';
        for (const auto& [name, size] : c.files) {
            EXPECT_TRUE(file_bytes(folder + "/" + name) == expected_bytes(size, c.after))
                << name << ": file bytes differ";
        }
    }
    EXPECT_TRUE(file_bytes(folder + "/BKUP.BAK") == expected_bytes(long_file, pair))
        << "the backup is the file as it was";
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// What the program built here prints for `arguments` in `folder`: for
// text, both streams in one log, in the order they came; for JSON,
// standard output (standard error stays on the screen in DOS).
std::pair<std::string, int> linux_run(const std::string& folder,
                                      const std::vector<std::string>& arguments) {
    const bool json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
    const std::string log = folder + "/linux.log";
    std::ofstream(log).close();
    run_options options;
    options.directory = folder;
    options.raw = true;
    options.redirects.push_back({1, log, O_WRONLY | O_APPEND});
    if (!json) {
        options.redirects.push_back({2, log, O_WRONLY | O_APPEND});
    }
    const run_result run = run_kalstern(arguments, options);
    std::ifstream in(log, std::ios::binary);
    std::string printed(std::istreambuf_iterator<char>(in), {});
    if (json) {
        keep_json_lines(printed);
    }
    return {printed, run.status};
}

TEST_F(Dos, SurveysOfArchivesPrintWhatLinuxPrints) {
    // The same zlib inflate, member reader and CRC check: the same lines,
    // and a survey's fatal lines in its list. Only a name longer than the
    // room for it is cut.
    for (const archive_survey& s : archive_surveys()) {
        SCOPED_TRACE(s.name);
        const std::optional<std::string> out = read(std::string(s.name) + ".OUT");
        ASSERT_TRUE(out.has_value()) << "no output";
        if (asks_for_json_survey(s.arguments)) {
            keep_json_lines(*out); // as MS-DOS wrote it, CR LF and all
        }
        // Paths as Linux writes them; JSON writes a backslash as two.
        std::string dos = uncrlf(*out);
        replace_all(dos, "\\\\", "/");
        replace_all(dos, "\\", "/");
        auto [linux, linux_status] = linux_run(folder, s.arguments);
        EXPECT_EQ(linux.find(long_name) != std::string::npos, s.long_member);
        replace_all(linux, long_name, long_name_cut);
        EXPECT_EQ(dos, linux);
        const std::optional<std::string> status = read(std::string(s.name) + ".ST");
        ASSERT_TRUE(status.has_value()) << "the case did not run";
        EXPECT_EQ(std::atoi(status->c_str()), linux_status);
    }
}

// The numbers in the test build's last line: how many bytes of the stack's
// room, and of the inflater's (-1 where it did not run), were never used.
std::pair<long, long> stack_margins(const std::string& out) {
    const std::string stack = "Stack: ";
    const std::string inflater = "Inflater's stack: ";
    const std::size_t at = out.rfind(stack);
    if (at == std::string::npos) {
        return {-1, -1};
    }
    const std::size_t inflater_at = out.find(inflater, at);
    return {std::atol(out.c_str() + at + stack.size()),
            inflater_at == std::string::npos
                ? -1
                : std::atol(out.c_str() + inflater_at + inflater.size())};
}

TEST_F(Dos, TheDeepestRunsLeaveEightKiBOfStack) {
    ASSERT_TRUE(fs::exists(folder + "/KTEST.EXE")) << "no test build KTEST.EXE beside the program";
    for (const deep_run& run : deep_runs()) {
        SCOPED_TRACE(run.name);
        const std::optional<std::string> out = read(std::string(run.name) + ".OUT");
        ASSERT_TRUE(out.has_value()) << "no output";
        const auto [never_used, inflater_never_used] = stack_margins(*out);
        std::cout << run.name << " (" << run.arguments << "): " << never_used
                  << " bytes of stack never used, " << inflater_never_used
                  << " of the inflater's\n";
        EXPECT_GE(never_used, least_stack_margin) << *out;
        if (std::string(run.arguments).find("--survey") != std::string::npos) {
            EXPECT_GE(inflater_never_used, least_inflater_margin) << *out;
        }
        const std::optional<std::string> status = read(std::string(run.name) + ".ST");
        ASSERT_TRUE(status.has_value()) << "the case did not run";
        EXPECT_NE(std::atoi(status->c_str()), 255) << "the stack ran into the data";
    }
}

TEST_F(Dos, TooLittleMemoryLeavesArchivesUnreadAndSaysWhy) {
    // From much memory to little: the archive is read, then counted
    // archived-unread with the reason, never a fatal "out of memory"; then
    // DOS cannot start the program at all.
    const std::string read_it = counts_on_one_line(crlf(banner + zips_read + "\n"));
    const std::string unread = counts_on_one_line(crlf(banner + zips_unread + "\n"));
    int read_runs = 0;
    int unread_runs = 0;
    int not_started = 0;
    for (int kb = loadfix_least; kb <= loadfix_most; kb += loadfix_step) {
        const std::string name = "TIGHT" + std::to_string(kb);
        SCOPED_TRACE(name);
        const std::optional<std::string> out = read(name + ".OUT");
        const std::optional<std::string> status = read(name + ".ST");
        ASSERT_TRUE(out.has_value() && status.has_value()) << "the case did not run";
        if (out->empty()) {
            ++not_started;
            continue;
        }
        EXPECT_EQ(not_started, 0) << "more memory, and the program did not start";
        if (counts_on_one_line(*out) == read_it) {
            EXPECT_EQ(unread_runs, 0) << "less memory, and the archive was read";
            EXPECT_EQ(std::atoi(status->c_str()), 0);
            ++read_runs;
        } else {
            EXPECT_EQ(counts_on_one_line(*out), unread);
            EXPECT_EQ(std::atoi(status->c_str()), 1);
            ++unread_runs;
        }
    }
    EXPECT_GT(read_runs, 0);
    EXPECT_GT(unread_runs, 0);
}

TEST_F(Dos, CtrlCDuringABackupRemovesTheUnfinishedCopy) {
    ASSERT_TRUE(fs::exists(folder + "/KTEST.EXE")) << "no test build KTEST.EXE beside the program";
    // INT 23h in the middle of the copy: the handler deletes the copy and
    // ends the program, as DOS would have (errorlevel 0), before the write.
    const std::optional<std::string> out = read("CTRLC.OUT");
    const std::optional<std::string> status = read("CTRLC.ST");
    ASSERT_TRUE(out.has_value() && status.has_value()) << "the case did not run";
    EXPECT_EQ(out->find("written"), std::string::npos) << *out;
    EXPECT_EQ(std::atoi(status->c_str()), 0);
    EXPECT_FALSE(fs::exists(folder + "/BREAK.$$$")) << "the unfinished copy is left";
    EXPECT_FALSE(fs::exists(folder + "/BREAK.BAK")) << "a backup was made";
    EXPECT_TRUE(file_bytes(folder + "/BREAK.EXE") == expected_bytes(interrupted_file, pair))
        << "the file was changed";
}

TEST_F(Dos, TheHelpFitsATwentyFiveLineScreen) {
    // 24 line breaks at most, after the command's line, so that the banner
    // and the usage stay on the screen; no line past 80 columns.
    const std::optional<std::string> help = read("HELP.OUT");
    ASSERT_TRUE(help.has_value());
    int breaks = 0;
    int column = 0;
    int widest = 0;
    for (const char c : *help) {
        if (c == '\n') {
            ++breaks;
            column = 0;
        } else if (c == '\t') {
            column = (column / 8 + 1) * 8;
        } else if (c != '\r') {
            ++column;
        }
        widest = column > widest ? column : widest;
    }
    EXPECT_LE(breaks, 24);
    EXPECT_LE(widest, 80);
}

} // namespace
