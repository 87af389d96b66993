// The MS-DOS build in DOSBox: all cases run from one batch file in a single
// DOSBox start; each case's standard output goes to a file and its
// errorlevel to another, and the fixtures' bytes are checked afterwards.
// DOS cannot redirect standard error, so fatal cases are checked by their
// status and standard output. Needs KALSTERN_DOS_EXE and KALSTERN_DOSBOX.
#include "support/fixtures.h"
#include "support/zip_writer.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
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
         "\nSurveyed 2 files in 1 folders (16384 bytes): 2 patchable, 0 ambiguous, 0 patched, 0 "
         "near-end, 0 no-device, 0 packed, 0 unreadable, 0 archived-unread, 0 skipped.",
         0},
    };
    return all;
}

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

        std::ostringstream batch;
        int label = 0;
        for (const dos_case& c : cases()) {
            for (const auto& [name, size] : c.files) {
                write_file(folder + "/" + name, expected_bytes(size, c.before));
            }
            // An `if errorlevel` line with a redirect would write its file
            // even when false, so each status jumps to its own echo.
            const std::string l = "L" + std::to_string(++label);
            if (c.in_folder != nullptr) {
                batch << "cd " << c.in_folder << "\r\n";
            }
            batch << "\\KALSTERN.EXE " << c.arguments
                  << (c.into != nullptr ? std::string(" >> ") + c.into
                                        : std::string(" > \\") + c.name + ".OUT")
                  << "\r\n";
            batch << "if errorlevel 255 goto " << l << "c\r\n"
                  << "if errorlevel 2 goto " << l << "e\r\n"
                  << "if errorlevel 1 goto " << l << "b\r\n"
                  << "echo 0 > \\" << c.name << ".ST\r\n"
                  << "goto " << l << "d\r\n"
                  << ":" << l << "b\r\n"
                  << "echo 1 > \\" << c.name << ".ST\r\n"
                  << "goto " << l << "d\r\n"
                  << ":" << l << "e\r\n"
                  << "echo 2 > \\" << c.name << ".ST\r\n"
                  << "goto " << l << "d\r\n"
                  << ":" << l << "c\r\n"
                  << "echo 255 > \\" << c.name << ".ST\r\n"
                  << ":" << l << "d\r\n"
                  << "cd \\\r\n";
        }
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
