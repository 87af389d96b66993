// What only the Windows build does: device names refused, names outside the
// ANSI code page opened, names printed back in the console's code page.
// Runs when the program under test is the Windows build (KALSTERN_WINDOWS
// set), under an emulator whose console code page is 437.
#include "patch/identifier.h"
#include "support/fixtures.h"
#include "support/game_file.h"
#include "support/messages.h"
#include "support/run_program.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace text;
using namespace fixture;
namespace fs = std::filesystem;

class Windows : public testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("KALSTERN_WINDOWS") == nullptr) {
            GTEST_SKIP() << "for the Windows build";
        }
    }
};

TEST_F(Windows, DevicesAndDirectoriesAreRefused) {
    const std::string folder = scratch_directory() + "/GAMES";
    fs::create_directory(folder);
    for (const std::string name : {"NUL", "CON", "nul", "COM1", "CONIN$", folder.c_str()}) {
        SCOPED_TRACE(name);
        const run_result r = run_kalstern({name});
        EXPECT_EQ(r.out, native(banner));
        EXPECT_EQ(r.err, native(could_not_open(name) + hint(name) +
                                (name == folder ? survey_hint(name) : std::string())));
        EXPECT_EQ(r.status, 1);
    }
    const run_result r = run_kalstern({"NUL.EXE"});
    EXPECT_EQ(r.err, native(could_not_open("NUL.EXE")));
    EXPECT_EQ(r.status, 1);
}

TEST_F(Windows, VolumesAndDisksAreRefusedByName) {
    // Raw volumes and disks open as files do, so they are refused by name.
    for (const std::string name : {"\\\\.\\C:", "\\\\.\\PhysicalDrive0", "//./C:", "\\\\?\\C:",
                                   "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1", "\\\\.\\Z:"}) {
        SCOPED_TRACE(name);
        const run_result r = run_kalstern({name});
        EXPECT_EQ(r.out, native(banner));
        const bool period = name.find('.') != std::string::npos;
        EXPECT_EQ(r.err, native(could_not_open(name) + (period ? "" : hint(name))));
        EXPECT_EQ(r.status, 1);
    }
}

TEST_F(Windows, NamesOutsideTheAnsiCodePageAreOpened) {
    const std::string source = make_game_file("SOURCE.EXE", long_file, pair);
    // Greek and Chinese: in no single-byte code page together.
    const std::string path =
        fs::path(source).parent_path().string() + "/\xCE\xA9\xCE\xBC\xE6\xB8\xB8\xE6\x88\x8F.EXE";
    fs::copy_file(source, path);
    const run_result r = run_kalstern({path, "2100"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, {{80, 0x2100}, {100, vendor}}));
}

TEST_F(Windows, NamesArePrintedInTheConsoleCodePage) {
    // U+00C4 is 0x8E in code page 437; U+6E38 has no place there.
    const std::string directory = scratch_directory();
    const run_result r = run_kalstern({directory + "/\xC3\x84\xE6\xB8\xB8.EXE"});
    EXPECT_EQ(r.err, native(could_not_open(directory + "/\x8E?.EXE")));
    EXPECT_EQ(r.status, 1);
}

TEST_F(Windows, TheProgramIsStrippedAndDescribesItself) {
    const std::vector<unsigned char> exe = file_bytes(std::getenv("KALSTERN_EXE"));
    ASSERT_GT(exe.size(), 0x40u);
    // The COFF header follows "PE\0\0"; a stripped program has no symbol
    // table (PointerToSymbolTable and NumberOfSymbols are 0).
    const std::size_t pe = exe[0x3C] | exe[0x3D] << 8;
    ASSERT_LT(pe + 24, exe.size());
    for (std::size_t i = pe + 12; i < pe + 20; ++i) {
        EXPECT_EQ(exe[i], 0) << "symbols at header byte " << i - pe;
    }
    // The version resource's strings are UTF-16; the manifest is text.
    auto holds = [&exe](const std::string& bytes) {
        return std::search(exe.begin(), exe.end(), bytes.begin(), bytes.end()) != exe.end();
    };
    auto utf16 = [](const std::string& text) {
        std::string wide;
        for (char c : text) {
            wide += c;
            wide += '\0';
        }
        return wide;
    };
    for (const char* value : {"ProductName", "KALSTERN", "FileVersion", "1.0",
                              "KALSTERN patcher for MS-DOS game executables", "LegalCopyright",
                              "Copyright (c) 2026 The KALSTERN developers. MIT License."}) {
        EXPECT_TRUE(holds(utf16(value))) << value;
    }
    EXPECT_TRUE(holds("<longPathAware"));
    EXPECT_TRUE(holds("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"));
}

// The names of the DLLs a PE program imports, read from its import
// directory; empty where the file is no PE program.
std::vector<std::string> imported_dlls(const std::vector<unsigned char>& exe) {
    auto at16 = [&exe](std::size_t i) -> std::size_t {
        return i + 2 <= exe.size() ? exe[i] | exe[i + 1] << 8 : 0;
    };
    auto at32 = [&at16](std::size_t i) -> std::size_t { return at16(i) | at16(i + 2) << 16; };
    std::vector<std::string> names;
    const std::size_t pe = at32(0x3C);
    const std::size_t optional = pe + 24;
    const bool wide = at16(optional) == 0x20B; // PE32+
    const std::size_t directories = optional + (wide ? 112 : 96);
    const std::size_t imports = at32(directories + 8);
    const std::size_t sections = optional + at16(pe + 20);
    // An address in the loaded image, as a place in the file.
    auto in_file = [&](std::size_t address) -> std::size_t {
        for (std::size_t i = 0; i < at16(pe + 6); ++i) {
            const std::size_t section = sections + 40 * i;
            const std::size_t start = at32(section + 12);
            if (address >= start && address < start + at32(section + 16)) {
                return address - start + at32(section + 20);
            }
        }
        return 0;
    };
    for (std::size_t entry = in_file(imports); entry != 0 && at32(entry + 12) != 0; entry += 20) {
        std::size_t name = in_file(at32(entry + 12));
        std::string dll;
        while (name != 0 && name < exe.size() && exe[name] != 0) {
            dll += static_cast<char>(exe[name++]);
        }
        names.push_back(dll);
        if (names.size() > 100) {
            break;
        }
    }
    return names;
}

TEST_F(Windows, ImportsNoDllThatWindowsLacks) {
    // Wine brings DLLs that Windows has not (a zlib1.dll of its own, which
    // its user32 needs): the program must start without them.
    const std::vector<std::string> dlls = imported_dlls(file_bytes(std::getenv("KALSTERN_EXE")));
    EXPECT_FALSE(dlls.empty());
    for (const std::string& dll : dlls) {
        std::string upper = dll;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        const bool windows_own = upper == "KERNEL32.DLL" || upper == "MSVCRT.DLL" ||
                                 upper == "SHELL32.DLL" || upper == "ADVAPI32.DLL" ||
                                 upper == "USER32.DLL";
        EXPECT_TRUE(windows_own) << dll;
    }
}

TEST_F(Windows, ACheckOfAReadOnlyFileSaysAPatchCouldNotWrite) {
    // The read-only attribute stops every user, administrators too.
    const std::string path = make_game_file("GAME.EXE", long_file, pair);
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string check = as_check(patch_transcript(), "00002000");
    const run_result r = run_kalstern({"--check", path});
    EXPECT_EQ(r.out, native(banner + check.substr(0, check.size() - 1) + cannot_be_written));
    EXPECT_EQ(r.status, 2);
}

TEST_F(Windows, ASurveyExpandsWildcardsAndTakesUnicodeNames) {
    // U+03A9 U+03BC are 0xEA 0xE6 in code page 437, in which names are
    // printed; in UTF-8 they sort after the other names.
    const std::string folder = scratch_directory() + "/GAMES";
    fs::create_directories(folder + "/SUB");
    write_file(folder + "/\xCE\xA9\xCE\xBC.EXE", expected_bytes(long_file, pair));
    write_file(folder + "/SETUP.EXE", expected_bytes(long_file, {}));
    write_file(folder + "/README.TXT", expected_bytes(long_file, pair));
    write_file(folder + "/SUB/LONELY.EXE", expected_bytes(long_file, {{100, vendor}}));
    run_result r = run_kalstern({"--survey", folder + "/*.EXE"});
    EXPECT_EQ(counts_on_one_line(r.out),
              native(banner + "\npatchable +80 " + folder + "/\xEA\xE6.EXE" +
                     "\nSurveyed 2 files in 0 folders (16384 bytes): 1 patchable, 0 "
                     "ambiguous, 0 patched, 0 near-end, 0 no-device, 0 packed, 0 unreadable, 0 "
                     "archived-unread, 0 "
                     "skipped."));
    EXPECT_EQ(r.status, 0);
    r = run_kalstern({"--survey", folder});
    EXPECT_EQ(counts_on_one_line(r.out),
              native(banner + "\npatchable +80 " + folder + "/README.TXT" + "\nno-device +100 " +
                     folder + "/SUB/LONELY.EXE" + "\npatchable +80 " + folder + "/\xEA\xE6.EXE" +
                     "\nSurveyed 4 files in 2 folders (32768 bytes): 2 patchable, 0 "
                     "ambiguous, 0 patched, 0 near-end, 1 no-device, 0 packed, 0 unreadable, 0 "
                     "archived-unread, 0 "
                     "skipped."));
    r = run_kalstern({"--survey", folder + "/NONE*.EXE"});
    EXPECT_EQ(r.err, native(could_not_open(folder + "/NONE*.EXE")));
    EXPECT_EQ(r.status, 1);
}

TEST_F(Windows, ARunWithItsOutputRedirectedNeverWaitsForAKey) {
    // Every run here has its output on a pipe and no input: were it to
    // wait for a key, it would never end, or print the prompt.
    const run_result r = run_kalstern({make_game_file("GAME.EXE", long_file, pair)});
    EXPECT_EQ(r.out, native(banner + patch_transcript()));
    EXPECT_EQ(r.status, 0);
}

} // namespace
