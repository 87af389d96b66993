// The MS-DOS build in DOSBox: all cases run from one batch file in a single
// DOSBox start; each case's standard output goes to a file and its
// errorlevel to another, and the fixtures' bytes are checked afterwards.
// DOS cannot redirect standard error, so fatal cases are checked by their
// status and standard output. Needs KALSTERN_DOS_EXE and KALSTERN_DOSBOX.
#include "patch/identifier.h"
#include "support/game_file.h"
#include "support/messages.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace text;
namespace fs = std::filesystem;

constexpr std::int64_t long_file = 8192;
const std::vector<placed> pair{{80, device}, {100, vendor}};

struct dos_case {
    const char* name;      // 8.3-safe; names the output files too
    const char* arguments; // after KALSTERN.EXE
    std::int64_t size;     // of the fixture NAME.EXE; -1 for none
    std::vector<placed> before;
    std::vector<placed> after;
    std::string out;
    int status;
};

const std::string success = vendor_at(100) + device_at(80) + going_to(80) + end_at(long_file);

const std::vector<dos_case>& cases() {
    static const std::vector<dos_case> all = {
        {"USAGE", "", -1, {}, {}, usage, 0},
        {"NOEXT", "GAME", -1, {}, {}, "", 1},
        {"MISSING", "GAME.EXE", -1, {}, {}, "", 1},
        {"PAIR",
         "PAIR.EXE",
         long_file,
         pair,
         {{80, replacement}, {100, vendor}},
         success + written("00002000"),
         0},
        {"ARG",
         "ARG.EXE 2100",
         long_file,
         pair,
         {{80, 0x2100}, {100, vendor}},
         success + written("00002100"),
         0},
        {"ARGNEG",
         "ARGNEG.EXE -1 ignored",
         long_file,
         pair,
         {{80, 0xFFFF}, {100, vendor}},
         success + written("0000FFFF"),
         0},
        {"QUOTED",
         "\"QUOTED.EXE\"\t\" 2100\"",
         long_file,
         pair,
         {{80, 0x2100}, {100, vendor}},
         success + written("00002100"),
         0},
        {"ARGZZ",
         "ARGZZ.EXE zz",
         long_file,
         pair,
         {{80, replacement}, {100, vendor}},
         success + written("00002000"),
         0},
        {"SHORT",
         "SHORT.EXE",
         2052,
         pair,
         {{80, replacement}, {100, vendor}},
         vendor_at(100) + device_at(80) + error_at(2048) + going_to(80) + end_at(84) +
             written("00002000"),
         0},
        {"EMPTY", "EMPTY.EXE", 0, {}, {}, error_at(0) + end_at(4) + seek_failure, 0},
        {"FALSE",
         "FALSE.EXE",
         long_file,
         {{100, vendor}, {1100, device}, {1120, vendor}},
         {{100, vendor}, {1100, device}, {1120, vendor}},
         vendor_at(100) + false_alarm + end_at(long_file) + seek_failure,
         0},
        {"SECOND",
         "SECOND.EXE",
         long_file,
         {{80, device}, {100, vendor}, {6000, vendor}},
         {{80, replacement}, {100, vendor}, {6000, vendor}},
         success.substr(0, success.size() - end_at(long_file).size()) + another_at(6000) +
             probably_failed + end_at(long_file) + unknown,
         0},
        {"READERR", "READERR.EXE", long_file, {{10, vendor}}, {{10, vendor}}, vendor_at(10), 1},
        {"DEVICE", "NUL", -1, {}, {}, "", 1},
    };
    return all;
}

class Dos : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        const char* exe = std::getenv("KALSTERN_DOS_EXE");
        const char* dosbox = std::getenv("KALSTERN_DOSBOX");
        if (exe == nullptr || dosbox == nullptr) {
            return;
        }
        folder = (fs::path(testing::TempDir()) / "kalstern-dos").string();
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::copy_file(exe, folder + "/KALSTERN.EXE");

        std::ostringstream batch;
        int label = 0;
        for (const dos_case& c : cases()) {
            if (c.size >= 0) {
                const std::vector<unsigned char> bytes = expected_bytes(c.size, c.before);
                std::ofstream(folder + "/" + c.name + ".EXE", std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<std::streamsize>(bytes.size()));
            }
            // An `if errorlevel` line with a redirect would write its file
            // even when false, so each status jumps to its own echo.
            const std::string l = "L" + std::to_string(++label);
            batch << "KALSTERN.EXE " << c.arguments << " > " << c.name << ".OUT\r\n"
                  << "if errorlevel 255 goto " << l << "c\r\n"
                  << "if errorlevel 1 goto " << l << "b\r\n"
                  << "echo 0 > " << c.name << ".ST\r\n"
                  << "goto " << l << "d\r\n"
                  << ":" << l << "b\r\n"
                  << "echo 1 > " << c.name << ".ST\r\n"
                  << "goto " << l << "d\r\n"
                  << ":" << l << "c\r\n"
                  << "echo 255 > " << c.name << ".ST\r\n"
                  << ":" << l << "d\r\n";
        }
        std::ofstream(folder + "/RUN.BAT", std::ios::binary) << batch.str();
        std::ofstream(folder + "/dosbox.conf")
            << "[sdl]\noutput=surface\n[cpu]\ncore=normal\ncputype=386\ncycles=max\n"
               "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
               "[autoexec]\nmount c \""
            << folder << "\"\nc:\ncall RUN.BAT\nexit\n";
        const std::string command = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 300 '" +
                                    std::string(dosbox) + "' -conf '" + folder +
                                    "/dosbox.conf' > '" + folder + "/dosbox.log' 2>&1";
        ran = std::system(command.c_str()) == 0;
    }

    void SetUp() override {
        if (folder.empty()) {
            GTEST_SKIP() << "set KALSTERN_DOS_EXE and KALSTERN_DOSBOX";
        }
        ASSERT_TRUE(ran) << "DOSBox failed; see " << folder << "/dosbox.log";
    }

    static std::string read(const std::string& name) {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static std::string folder;
    static bool ran;
};

std::string Dos::folder;
bool Dos::ran = false;

TEST_F(Dos, EveryCaseGivesTheSameResultsAsOnLinux) {
    for (const dos_case& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(std::string(c.name) + ".OUT"), crlf(banner + c.out));
        const std::string status = read(std::string(c.name) + ".ST");
        EXPECT_EQ(std::atoi(status.c_str()), c.status) << '"' << status << '"';
        if (c.size >= 0) {
            EXPECT_TRUE(file_bytes(folder + "/" + c.name + ".EXE") ==
                        expected_bytes(c.size, c.after))
                << "file bytes differ";
        }
    }
}

} // namespace
