// The survey inside ZIP archives, end to end: members of every verdict,
// the ways an archive is stored, and the ways it can be damaged; and a
// check of an archive.
#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/zip_writer.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace text;
using fixture::long_file;
using fixture::pair;
namespace fs = std::filesystem;

bytes game(const std::vector<placed>& values, std::int64_t size = long_file) {
    return expected_bytes(size, values);
}

bytes as_bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// Whether the program under test unpacks archives (the MS-DOS one and the
// page only know them).
bool unpacks() {
    return std::getenv("KALSTERN_DOS_EXE") == nullptr;
}

// A name as the program prints it: Windows prints in the console's code
// page, CP437 here.
std::string on_console(const std::string& utf8, const std::string& cp437) {
    return std::getenv("KALSTERN_WINDOWS") != nullptr ? cp437 : utf8;
}

TEST(ZipArchive, EachMemberIsSurveyedAsAFileIs) {
    const std::string folder = scratch_directory();
    const std::string zip = folder + "/GAMES.ZIP";
    zip_entry utf8{"\xCE\xA9\xCE\xBC.EXE", game(pair)};
    utf8.flags = 0x800;
    zip_entry described{"DESCR.EXE", game(pair)};
    described.flags = 8;
    zip_entry wide{"WIDE.EXE", game(fixture::patched)};
    wide.zip64 = true;
    zip_entry stored{"STORED.EXE", game(pair)};
    stored.method = 0;
    write_file(zip, make_zip({
                        {"DOOM/", {}},
                        {"DOOM/DOOM.EXE", game(pair)},
                        stored,
                        {"AMBIG.EXE", game(fixture::second_vendor)},
                        {"NEAREND.EXE", game(pair, 1000)},
                        {"LONELY.EXE", game({{100, vendor}})},
                        {"README.TXT", as_bytes("nothing to see")},
                        {"EMPTY.EXE", {}},
                        {"\x8E"
                         "RGER.EXE",
                         game(pair)},
                        utf8,
                        described,
                        wide,
                        {"INNER.ZIP", make_zip({{"IN.EXE", game(pair)}})},
                    }));
    const run_result r = run_kalstern({"--survey", zip});
    if (!unpacks()) {
        GTEST_SKIP();
    }
    const std::string in = zip + "!/";
    EXPECT_EQ(r.out,
              native(banner + "\npatchable +80 " + in + "DOOM/DOOM.EXE" + "\npatchable +80 " + in +
                     "STORED.EXE" + "\nambiguous +80 " + in + "AMBIG.EXE" + "\nnear-end +100 " +
                     in + "NEAREND.EXE" + "\nno-device +100 " + in + "LONELY.EXE" +
                     "\npatchable +80 " + in + on_console("\xC3\x84RGER.EXE", "\x8ERGER.EXE") +
                     "\npatchable +80 " + in + on_console("\xCE\xA9\xCE\xBC.EXE", "\xEA\xE6.EXE") +
                     "\npatchable +80 " + in + "DESCR.EXE" + "\npatched +80 " + in + "WIDE.EXE" +
                     "\nSurveyed 10 files in 0 folders (66550 bytes): 5 patchable, 1 "
                     "ambiguous,\n1 patched, 1 near-end, 1 no-device, 0 packed, 0 "
                     "unreadable, 0 archived-unread,\n2 skipped."));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(ZipArchive, AMemberThatCannotBeReadIsNamedAndCounted) {
    struct damage {
        const char* name;
        zip_entry entry;
        const char* why;
    };
    zip_entry crc{"CRC.EXE", game(pair)};
    crc.crc_xor = 1;
    zip_entry locked{"LOCKED.EXE", game(pair)};
    locked.flags = 1;
    zip_entry imploded{"IMPLODE.EXE", game(pair)};
    imploded.method = 6;
    zip_entry longer{"LONGER.EXE", game(pair)};
    longer.declared = 1000; // inflates to more than it says
    zip_entry shorter{"SHORTER.EXE", game(pair)};
    shorter.declared = long_file + 1;
    const std::vector<damage> damages = {
        {"crc", crc, ": its CRC-32 is wrong, not read!"},
        {"encrypted", locked, ": encrypted, not read!"},
        {"method", imploded, ": packed by a method not read here!"},
        {"longer", longer, ": unpacks past its size, not read!"},
        {"shorter", shorter, ": unpacks short of its size, not read!"},
    };
    for (const damage& d : damages) {
        SCOPED_TRACE(d.name);
        const std::string zip = scratch_directory() + "/BAD.ZIP";
        write_file(zip, make_zip({d.entry, {"GOOD.EXE", game(pair)}}));
        const run_result r = run_kalstern({"--survey", zip});
        if (!unpacks()) {
            GTEST_SKIP();
        }
        EXPECT_EQ(r.err, native("\nFATAL ERROR!  " + zip + "!/" + d.entry.name + d.why));
        EXPECT_NE(r.out.find(native("\npatchable +80 " + zip + "!/GOOD.EXE\n")), std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find(d.entry.name), std::string::npos) << r.out;
        EXPECT_NE(counts_on_one_line(r.out).find(" 0 unreadable, 1 archived-unread, 0 skipped."),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.status, 1);
    }
}

TEST(ZipArchive, AFailingReadOfAMemberIsNamedAndCounted) {
    // The disk fails inside a member: it is not read, never judged.
    const std::string strace = on_path("strace");
    if (strace.empty() || std::getenv("KALSTERN_RUNNER") != nullptr || !unpacks()) {
        GTEST_SKIP() << "needs strace, and the program run directly";
    }
    for (const unsigned method : {0u, 8u}) {
        SCOPED_TRACE(method);
        const std::string folder = scratch_directory();
        const std::string zip = folder + "/GAMES.ZIP";
        zip_entry member{"GAME.EXE", game(pair, 1000000)};
        member.method = method;
        // Bytes that do not pack, so that the member's packed bytes take
        // several reads too.
        std::uint32_t seed = 1;
        for (std::size_t i = 200; i < member.data.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            member.data[i] = static_cast<unsigned char>(seed >> 24 == 0x63 ? 0 : seed >> 24);
        }
        const bytes archive = make_zip({member});
        write_file(zip, archive);
        // Every read from the middle of the member's packed bytes on: the C
        // library may try a failed read again.
        const std::vector<std::string> arguments = {"--jobs", "1", "--survey", zip};
        const run_options failing =
            failing_read_of(strace, arguments, "/GAMES.ZIP",
                            static_cast<long long>(archive.size() / 2), folder + "/reads", true);
        ASSERT_FALSE(failing.wrapper.empty());
        const run_result r = run_kalstern(arguments, failing);
        EXPECT_EQ(r.err, native("\nFATAL ERROR!  " + zip + "!/GAME.EXE: could not be read!"));
        EXPECT_EQ(r.out.find("\npatchable"), std::string::npos) << r.out;
        EXPECT_NE(counts_on_one_line(r.out).find("1 archived-unread,"), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 1);
    }
}

TEST(ZipArchive, ADamagedArchiveIsNamedAndCounted) {
    const bytes whole = make_zip({{"A.EXE", game(pair)}, {"B.EXE", game(pair)}});
    // Cut short: no end record; and an end record that points past the
    // central directory's headers.
    const bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
    bytes lying = whole;
    lying[lying.size() - 22 + 10] = 3; // three entries, where two are
    lying[lying.size() - 22 + 8] = 3;
    struct damaged {
        const bytes& archive;
        const char* counted; // the members read before the damage
    };
    for (const damaged& d : {damaged{cut, " 0 patchable,"}, damaged{lying, " 2 patchable,"}}) {
        const std::string zip = scratch_directory() + "/CUT.ZIP";
        write_file(zip, d.archive);
        const run_result r = run_kalstern({"--survey", zip});
        if (!unpacks()) {
            GTEST_SKIP();
        }
        EXPECT_EQ(r.err, native("\nFATAL ERROR!  " + zip +
                                ": a damaged ZIP archive, not read to its end!"));
        const std::string line = counts_on_one_line(r.out);
        EXPECT_NE(line.find(" 1 archived-unread,"), std::string::npos) << r.out;
        EXPECT_NE(line.find(d.counted), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 1);
    }
}

TEST(ZipArchive, ArchivesAreKnownByTheirContent) {
    // A self-extracting program: an archive after an EXE, whose offsets
    // count from the archive's start; an archive with ZIP64's end record;
    // and one that is not called .ZIP.
    const std::string folder = scratch_directory();
    bytes stub = game({}, 5000);
    stub[0] = 'M';
    stub[1] = 'Z';
    write_file(folder + "/A.EXE", make_zip({{"GAME.EXE", game(pair)}}, stub));
    write_file(folder + "/B.ZIP", make_zip({{"GAME.EXE", game(pair)}}, {}, true));
    write_file(folder + "/C.DAT", make_zip({{"GAME.EXE", game(pair)}}));
    const run_result r = run_kalstern({"--survey", folder});
    if (!unpacks()) {
        GTEST_SKIP();
    }
    EXPECT_EQ(r.out, native(banner + "\npatchable +80 " + folder + "/A.EXE!/GAME.EXE" +
                            "\npatchable +80 " + folder + "/B.ZIP!/GAME.EXE" + "\npatchable +80 " +
                            folder + "/C.DAT!/GAME.EXE" +
                            "\nSurveyed 3 files in 1 folders (24576 bytes): 3 patchable, 0 "
                            "ambiguous,\n0 patched, 0 near-end, 0 no-device, 0 packed, 0 "
                            "unreadable, 0 archived-unread,\n0 skipped."));
    EXPECT_EQ(r.status, 0);
}

TEST(ZipArchive, ACheckOfAnArchiveSaysAPatchWouldBreakIt) {
    // Stored, the member's pair is there to be seen; a patch would spoil
    // its CRC-32.
    zip_entry stored{"GAME.EXE", game(pair)};
    stored.method = 0;
    const std::string zip = scratch_directory() + "/GAME.ZIP";
    write_file(zip, make_zip({stored}));
    const bytes before = file_bytes(zip);
    const run_result r = run_kalstern({"--check", zip});
    const std::string ending = "\nCheck only: a ZIP archive, which a patch would break:"
                               "\nunpack it, then check and patch the EXE inside.";
    ASSERT_GE(r.out.size(), native(ending).size());
    EXPECT_EQ(r.out.substr(r.out.size() - native(ending).size()), native(ending)) << r.out;
    EXPECT_NE(r.out.find("Check only: a patch would write"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(file_bytes(zip), before);
}

} // namespace
