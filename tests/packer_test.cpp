// Packed executables: an EXE compressed by a known packer shows no vendor
// identifier, and a check or a survey says which packer to undo first.
// Each fixture is a bare EXE header with the packer's mark where its
// format puts it.
#include "support/fixtures.h"
#include "support/game_file.h"
#include "support/messages.h"
#include "support/run_program.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace text;
using fixture::long_file;

struct mark {
    long at;
    std::string bytes;
};

// An EXE of `long_file` bytes: an MZ header of two paragraphs, starting
// execution at CS:IP, with the marks laid in.
std::vector<unsigned char> exe(const std::vector<mark>& marks, unsigned cs = 0, unsigned ip = 0,
                               const char* magic = "MZ") {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(long_file));
    std::memcpy(bytes.data(), magic, 2);
    bytes[8] = 2; // header paragraphs
    bytes[20] = static_cast<unsigned char>(ip);
    bytes[21] = static_cast<unsigned char>(ip >> 8);
    bytes[22] = static_cast<unsigned char>(cs);
    bytes[23] = static_cast<unsigned char>(cs >> 8);
    for (const mark& m : marks) {
        std::memcpy(bytes.data() + m.at, m.bytes.data(), m.bytes.size());
    }
    return bytes;
}

struct packer_case {
    const char* what;
    std::vector<unsigned char> bytes;
    const char* packer; // nullptr: not packed
    long at;
};

const std::vector<packer_case>& cases() {
    static const std::vector<packer_case> all = {
        {"LZEXE 0.90", exe({{28, "LZ09"}}), "LZEXE", 28},
        {"LZEXE 0.91", exe({{28, "LZ91"}}), "LZEXE", 28},
        {"PKLITE", exe({{30, "PKLITE Copr. 1990-92 PKWARE Inc."}}), "PKLITE", 30},
        {"PKLITE, other case", exe({{30, "PKlite Copr."}}), "PKLITE", 30},
        {"DIET 1.44", exe({{18, "\x9d\x89"}, {28, "diet"}, {107, "dlz"}}), "DIET", 28},
        {"DIET 1.20", exe({{18, "\x9d\x89"}, {87, "dlz"}}), "DIET", 87},
        // Execution starts at 32 + 16 * 16 + 18 = 306, right after "RB".
        {"EXEPACK", exe({{304, "RB"}, {520, "Packed file is corrupt"}}, 16, 18), "EXEPACK", 304},
        {"UPX", exe({{600, "UPX!"}}), "UPX", 600},
        {"WWPACK", exe({{28, "WWP 3.05"}}), "WWPACK", 28},
        // The protected-mode header at 0x400, which 0x3C points to.
        {"PMWLITE", exe({{0x3C, std::string("\x00\x04\x00\x00", 4)}, {0x400, "PMW1"}}), "PMWLITE",
         0x400},
        {"an uncompressed LE", exe({{0x3C, std::string("\x00\x04\x00\x00", 4)}, {0x400, "LE"}}),
         nullptr, 0},
        {"ZM header", exe({{28, "LZ91"}}, 0, 0, "ZM"), "LZEXE", 28},
        // Marks where no packer puts them, or in no EXE.
        {"a plain EXE", exe({}), nullptr, 0},
        {"dlz without DIET's checksum", exe({{87, "dlz"}}), nullptr, 0},
        {"RB away from the start", exe({{200, "RB"}}, 16, 18), nullptr, 0},
        {"no EXE", exe({{28, "LZ91"}}, 0, 0, "XX"), nullptr, 0},
    };
    return all;
}

TEST(Packer, ACheckNamesThePackerToUndoFirst) {
    for (const packer_case& c : cases()) {
        SCOPED_TRACE(c.what);
        const std::string path = make_game_file("GAME.EXE", 0, {});
        write_file(path, c.bytes);
        const run_result r = run_kalstern({"--check", path});
        std::string expected = banner + end_at(long_file) + seek_failure;
        if (c.packer != nullptr) {
            expected += std::string("\nCheck only: packed with ") + c.packer + " (+" +
                        std::to_string(c.at) + "); unpack it, then check it.";
        }
        EXPECT_EQ(r.out, native(expected));
        EXPECT_EQ(r.status, 2);
        // A plain run prints what it always has.
        const run_result plain = run_kalstern({path});
        EXPECT_EQ(plain.out, native(banner + end_at(long_file) + seek_failure));
        EXPECT_TRUE(file_bytes(path) == c.bytes);
    }
}

TEST(Packer, ASurveyListsPackedFilesWithTheirMark) {
    const std::string folder = scratch_directory() + "/PACKED";
    std::string lines;
    int count = 0;
    for (std::size_t i = 0; i < cases().size(); ++i) {
        const packer_case& c = cases()[i];
        const std::string name = folder + "/G" + std::to_string(10 + i) + ".EXE";
        std::filesystem::create_directories(folder);
        write_file(name, c.bytes);
        if (c.packer != nullptr) {
            lines += "\npacked +" + std::to_string(c.at) + " " + name;
            ++count;
        }
    }
    const run_result r = run_kalstern({"--survey", folder});
    EXPECT_EQ(counts_on_one_line(r.out),
              native(banner + lines + "\nSurveyed " + std::to_string(cases().size()) +
                     " files in 1 folder (" + std::to_string(cases().size() * long_file) +
                     " bytes): 0 patchable, 0 ambiguous, 0 patched, 0 near-end, 0 "
                     "no-device, " +
                     std::to_string(count) +
                     " packed, 0 unreadable, 0 archived-unread, 0 skipped."));
    EXPECT_EQ(r.status, 2);
}

} // namespace
