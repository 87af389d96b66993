// The survey inside ZIP archives, end to end: members of every verdict,
// the ways an archive is stored, and the ways it can be damaged; and a
// check of an archive.
#include "support/archive_fixtures.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/zip_writer.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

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
    write_file(zip, archive_of_every_kind());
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
                     "\npatchable +80 " + in + "INNER.ZIP!/IN.EXE" +
                     "\nSurveyed 11 files in 0 folders (74742 bytes): 6 patchable, 1 "
                     "ambiguous,\n1 patched, 1 near-end, 1 no-device, 0 packed, 0 "
                     "unreadable, 0 archived-unread,\n1 skipped." +
                     members_closing));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(ZipArchive, LargeMembersAreReadWhole) {
    // Members past the bytes the reader keeps: where the scan finds no
    // vendor identifier, the packer test reads the start again, which
    // unpacks the member anew; its end was checked the first time.
    const std::string zip = scratch_directory() + "/BIG.ZIP";
    write_file(zip, archive_of_large_members());
    const run_result r = run_kalstern({"--survey", zip});
    if (!unpacks()) {
        GTEST_SKIP();
    }
    EXPECT_EQ(counts_on_one_line(r.out),
              native(banner + "\npatchable +80 " + zip + "!/PAIR.EXE" + "\nno-device +299000 " +
                     zip + "!/LATE.EXE" +
                     "\nSurveyed 5 files in 0 folders (1165536 bytes): 1 patchable, 0 ambiguous, "
                     "0 patched, 0 near-end, 1 no-device, 0 packed, 0 unreadable, "
                     "0 archived-unread, 0 skipped." +
                     members_closing));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(ZipArchive, AMemberThatCannotBeReadIsNamedAndCounted) {
    for (const bad_member& d : bad_members()) {
        SCOPED_TRACE(d.name);
        const std::string zip = scratch_directory() + "/BAD.ZIP";
        write_file(zip, archive_with_bad_member(d.entry));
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

// Bytes that do not pack, none a vendor identifier's first, with `values`.
bytes noise(std::int64_t size, const std::vector<placed>& values) {
    bytes b(static_cast<std::size_t>(size));
    std::uint32_t seed = static_cast<std::uint32_t>(size);
    for (unsigned char& byte : b) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(seed >> 24 == 0x63 ? 0 : seed >> 24);
    }
    for (const placed& p : values) {
        store_identifier(b, p.at, p.value);
    }
    return b;
}

TEST(ZipArchive, ASurveyPrintsWhatZlibsReaderOfMembersPrints) {
    // The program built here reads small members whole with libdeflate:
    // on archives of every kind, members around the bound of 1 MiB that
    // it unpacks whole, sound and spoilt, and an archive of them inside
    // another, its lines, its counts and its status are those of the
    // build whose members zlib alone reads, for every number of threads
    // and as JSON Lines.
    const std::string zlib_program = KALSTERN_ZLIB_MEMBERS_PATH;
    const char* exe = std::getenv("KALSTERN_EXE");
    if (zlib_program.empty() || (exe != nullptr && *exe != '\0')) {
        GTEST_SKIP() << "the program built here reads members with zlib alone";
    }
    const std::int64_t bound = 1048576;
    const std::string folder = scratch_directory();
    write_file(folder + "/EVERY.ZIP", archive_of_every_kind());
    write_file(folder + "/LARGE.ZIP", archive_of_large_members());
    for (const bad_member& d : bad_members()) {
        write_file(folder + "/BAD-" + d.name + ".ZIP", archive_with_bad_member(d.entry));
    }
    std::vector<zip_entry> near;
    for (const std::int64_t size : {bound - 1, bound, bound + 1}) {
        const std::string at = std::to_string(size);
        near.push_back({"NOISE" + at + ".EXE", noise(size, pair)});
        near.push_back(
            {"LATE" + at + ".EXE", game({{size - 3000, device}, {size - 2980, vendor}}, size)});
        zip_entry crc{"CRC" + at + ".EXE", noise(size, pair)};
        crc.crc_xor = 0x100;
        near.push_back(crc);
        zip_entry longer{"LONGER" + at + ".EXE", noise(size, pair)};
        longer.declared = size - 1;
        near.push_back(longer);
        zip_entry shorter{"SHORTER" + at + ".EXE", noise(size, pair)};
        shorter.declared = size + 1;
        near.push_back(shorter);
        zip_entry cut{"CUT" + at + ".EXE", noise(size, pair)};
        cut.zip64 = true;
        cut.declared_packed = static_cast<std::int64_t>(make_zip({cut}).size()) / 2;
        near.push_back(cut);
    }
    const bytes bounded = make_zip(near);
    write_file(folder + "/BOUND.ZIP", bounded);
    zip_entry inner{"BOUND.ZIP", bounded};
    write_file(folder + "/OUTER.ZIP", make_zip({inner, {"GAME.EXE", game(pair)}}));
    const std::vector<std::vector<std::string>> runs = {
        {"--jobs", "1", "--survey", folder},           {"--jobs", "2", "--survey", folder},
        {"--jobs", "4", "--survey", folder},           {"--survey", folder},
        {"--jobs", "1", "--survey", "--json", folder}, {"--survey", "--json", folder}};
    for (const std::vector<std::string>& words : runs) {
        SCOPED_TRACE(words[words.size() - 2] + (words.size() > 3 ? " " + words[1] : ""));
        const run_result r = run_kalstern(words);
        run_options zlib_reader;
        zlib_reader.program = zlib_program;
        const run_result expected = run_kalstern(words, zlib_reader);
        EXPECT_EQ(r.out, expected.out);
        EXPECT_EQ(r.err, expected.err);
        EXPECT_EQ(r.status, expected.status);
    }
    const run_result r = run_kalstern({"--jobs", "1", "--survey", folder});
    for (const std::int64_t size : {bound - 1, bound, bound + 1}) {
        const std::string at = std::to_string(size);
        for (const std::string& line :
             {"\npatchable +80 " + folder + "/BOUND.ZIP!/NOISE" + at + ".EXE\n",
              "\npatchable +" + std::to_string(size - 3000) + " " + folder + "/OUTER.ZIP!/" +
                  "BOUND.ZIP!/LATE" + at + ".EXE\n"}) {
            EXPECT_NE(r.out.find(line), std::string::npos) << line;
        }
        for (const std::string& line :
             {"/BOUND.ZIP!/CRC" + at + ".EXE: its CRC-32 is wrong, not read!",
              "/BOUND.ZIP!/LONGER" + at + ".EXE: unpacks past its size, not read!",
              "/BOUND.ZIP!/SHORTER" + at + ".EXE: unpacks short of its size, not read!",
              "/BOUND.ZIP!/CUT" + at + ".EXE: damaged, not read!"}) {
            EXPECT_NE(r.err.find(folder + line), std::string::npos) << line << r.err;
        }
    }
}

TEST(ZipArchive, ADamagedArchiveIsNamedAndCounted) {
    // Cut short: no end record; and an end record that points past the
    // central directory's headers.
    for (const damaged_archive& d : damaged_archives()) {
        SCOPED_TRACE(d.name);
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
    // and one that is not called .ZIP. The program is surveyed as the
    // program it is, and as the archive it carries: its own pair has its
    // line, before its members'.
    const std::string folder = scratch_directory();
    bytes stub = game({}, 5000);
    stub[0] = 'M';
    stub[1] = 'Z';
    bytes program = game(pair, 5000);
    program[0] = 'M';
    program[1] = 'Z';
    write_file(folder + "/A.EXE", make_zip({{"GAME.EXE", game(pair)}}, stub));
    write_file(folder + "/B.ZIP", make_zip({{"GAME.EXE", game(pair)}}, {}, true));
    write_file(folder + "/C.DAT", make_zip({{"GAME.EXE", game(pair)}}));
    const bytes sfx = make_zip({{"GAME.EXE", game(pair)}}, program);
    write_file(folder + "/D.EXE", sfx);
    const run_result r = run_kalstern({"--survey", folder});
    if (!unpacks()) {
        GTEST_SKIP();
    }
    const std::int64_t a_size = static_cast<std::int64_t>(file_bytes(folder + "/A.EXE").size());
    const std::int64_t bytes_read = 4 * long_file + a_size + static_cast<std::int64_t>(sfx.size());
    EXPECT_EQ(r.out, native(banner + "\npatchable +80 " + folder + "/A.EXE!/GAME.EXE" +
                            "\npatchable +80 " + folder + "/B.ZIP!/GAME.EXE" + "\npatchable +80 " +
                            folder + "/C.DAT!/GAME.EXE" + "\npatchable +80 " + folder + "/D.EXE" +
                            "\npatchable +80 " + folder + "/D.EXE!/GAME.EXE" +
                            "\nSurveyed 6 files in 1 folder (" + std::to_string(bytes_read) +
                            " bytes): 5 patchable, 0 ambiguous,\n0 patched, 0 near-end, 0 "
                            "no-device, 0 packed, 0 unreadable, 0 archived-unread,\n0 skipped." +
                            members_closing));
    EXPECT_EQ(r.status, 0);
    // The check agrees: the program's own pair would be patched.
    const run_result check = run_kalstern({"--check", folder + "/D.EXE"});
    EXPECT_EQ(check.status, 0) << check.out;
}

// The names in a folder.
std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

// A self-extracting program's stub: an EXE with nothing to patch.
bytes stub() {
    bytes program = game({}, 5000);
    program[0] = 'M';
    program[1] = 'Z';
    return program;
}

TEST(ZipArchive, NoRunWritesIntoAMembersData) {
    // The pair lies in a stored member's data: a write would spoil its
    // CRC-32. Nothing is written, no backup made, and the member named.
    zip_entry fresh{"GAMES/GAME.EXE", game(pair)};
    fresh.method = 0;
    zip_entry done{"GAMES/GAME.EXE", game(fixture::patched)};
    done.method = 0;
    const bytes unpatched = make_zip({{"README.TXT", as_bytes("read me")}, fresh});
    const bytes patched = make_zip({{"README.TXT", as_bytes("read me")}, done});
    struct run {
        std::vector<std::string> before; // the options
        const char* after;               // the replacement
        const bytes& archive;
        const char* would;
    };
    const run runs[] = {
        {{}, nullptr, unpatched, "a patch"},
        {{"--backup"}, nullptr, unpatched, "a patch"},
        {{}, "1234", unpatched, "a patch"},
        {{"--undo"}, nullptr, patched, "an undo"},
        {{"--undo", "--backup"}, nullptr, patched, "an undo"},
    };
    for (const run& c : runs) {
        const std::string folder = scratch_directory();
        const std::string zip = folder + "/GAME.ZIP";
        write_file(zip, c.archive);
        std::vector<std::string> words = c.before;
        words.push_back(zip);
        if (c.after != nullptr) {
            words.push_back(c.after);
        }
        const run_result r = run_kalstern(words);
        SCOPED_TRACE(r.out);
        EXPECT_EQ(r.err, native("\nFATAL ERROR!  " + zip + "!/GAMES/GAME.EXE: " + c.would +
                                " would break the ZIP archive!" +
                                "\nUnpack it, then patch the EXE inside: nothing was written."));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.find("successfully"), std::string::npos);
        EXPECT_TRUE(file_bytes(zip) == c.archive);
        EXPECT_EQ(names_in(folder), std::set<std::string>{"GAME.ZIP"});
    }
}

TEST(ZipArchive, AProgramWithAnArchiveAfterItIsPatchedInItsOwnPart) {
    // The pair in the program, before the archive it carries: a patch
    // breaks no member, and goes ahead as for any file.
    bytes program = game(pair, 5000);
    program[0] = 'M';
    program[1] = 'Z';
    zip_entry stored{"DATA.EXE", game({})};
    stored.method = 0;
    const bytes whole = make_zip({stored}, program);
    const std::string folder = scratch_directory();
    const std::string exe = folder + "/SFX.EXE";
    write_file(exe, whole);
    const run_result check = run_kalstern({"--check", exe});
    EXPECT_EQ(check.out.find("ZIP archive"), std::string::npos) << check.out;
    EXPECT_EQ(check.status, 0) << check.out;
    const run_result r = run_kalstern({exe});
    EXPECT_EQ(r.out,
              native(banner + fixture::patch_transcript("00002000", 80, 100,
                                                        static_cast<std::int64_t>(whole.size()))));
    EXPECT_EQ(r.status, 0);
    bytes expected = whole;
    const bytes written = game(fixture::patched, 5000);
    std::copy(written.begin() + 80, written.begin() + 84, expected.begin() + 80);
    EXPECT_TRUE(file_bytes(exe) == expected);
}

TEST(ZipArchive, ASelfExtractorIsKnownWhateverItsComment) {
    // The end record may lie up to 64 KiB before the end, after the
    // archive's comment.
    zip_entry stored{"GAME.EXE", game(pair)};
    stored.method = 0;
    for (const std::size_t length : {4075, 8192, 65535}) {
        SCOPED_TRACE(length);
        zip_end end;
        end.comment.assign(length, 'c');
        const std::string folder = scratch_directory();
        const std::string exe = folder + "/SFX.EXE";
        const bytes whole = make_zip({stored}, stub(), end);
        write_file(exe, whole);
        const run_result survey = run_kalstern({"--survey", exe});
        if (unpacks()) {
            EXPECT_NE(survey.out.find(native("\npatchable +80 " + exe + "!/GAME.EXE")),
                      std::string::npos)
                << survey.out;
        }
        const run_result patch = run_kalstern({exe});
        EXPECT_EQ(patch.status, 1) << patch.out;
        EXPECT_TRUE(file_bytes(exe) == whole);
    }
}

TEST(ZipArchive, HostileArchivesEndPromptlyWithHonestCounts) {
    // Members that share one member's data, or that declare more than the
    // archive holds, are damaged and not read: the time a survey takes is
    // bounded by the file's size. The bytes counted are those read.
    zip_entry huge{"HUGE.EXE", game(pair)};
    huge.zip64 = true;
    huge.declared_packed = std::int64_t{1} << 62;
    huge.declared = std::int64_t{1} << 62;
    zip_entry tall{"TALL.EXE", game(pair)};
    tall.zip64 = true;
    tall.declared = (std::int64_t{1} << 62) - 1;
    std::vector<zip_entry> entries = {{"ONE.EXE", game(pair)}, huge, tall};
    for (const char* name : {"TWO.EXE", "THREE.EXE"}) {
        zip_entry shared{name, {}};
        shared.shares_data_of = 0;
        entries.push_back(shared);
    }
    const std::string zip = scratch_directory() + "/HOSTILE.ZIP";
    write_file(zip, make_zip(entries));
    const run_result r = run_kalstern({"--survey", zip});
    if (!unpacks()) {
        GTEST_SKIP();
    }
    const std::string in = zip + "!/";
    EXPECT_EQ(r.err,
              native("\nFATAL ERROR!  " + in + "HUGE.EXE: lies outside the archive, not read!" +
                     "\nFATAL ERROR!  " + in + "TALL.EXE: unpacks short of its size, not read!" +
                     "\nFATAL ERROR!  " + in + "TWO.EXE: overlaps another member, not read!" +
                     "\nFATAL ERROR!  " + in + "THREE.EXE: overlaps another member, not read!"));
    EXPECT_EQ(counts_on_one_line(r.out),
              native(banner + "\npatchable +80 " + in + "ONE.EXE" +
                     "\nSurveyed 5 files in 0 folders (16384 bytes): 1 patchable, 0 ambiguous, 0 "
                     "patched, 0 near-end, 0 no-device, 0 packed, 0 unreadable, 4 "
                     "archived-unread, 0 skipped." +
                     members_closing));
    EXPECT_EQ(r.status, 1);
}

TEST(ZipArchive, EveryMemberIsNamedWhateverItsName) {
    // A name that ends as a folder's but has data, one that starts with a
    // 0, and none at all: each is read as any member, and named. A folder
    // of no data is passed by, as ever.
    const std::string zip = scratch_directory() + "/ODD.ZIP";
    write_file(zip, make_zip({{"DIR/", {}},
                              {"GAME.EXE/", game(pair)},
                              {std::string("\0ABC.EXE", 8), game(pair)},
                              {"", game({{100, vendor}})}}));
    const run_result r = run_kalstern({"--survey", zip});
    if (!unpacks()) {
        GTEST_SKIP();
    }
    const std::string in = zip + "!/";
    EXPECT_EQ(counts_on_one_line(r.out),
              native(banner + "\npatchable +80 " + in + "GAME.EXE/" + "\npatchable +80 " + in +
                     "\\x00ABC.EXE" + "\nno-device +100 " + in +
                     "\nSurveyed 3 files in 0 folders (24576 bytes): 2 patchable, 0 ambiguous, 0 "
                     "patched, 0 near-end, 1 no-device, 0 packed, 0 unreadable, 0 "
                     "archived-unread, 0 skipped." +
                     members_closing));
    EXPECT_EQ(r.status, 0);
}

TEST(ZipArchive, NamesAndEndsAreReadAsTheFormatAllows) {
    // ZIP64's end record with extensible data after its fields; a Unicode
    // Path field that matches the stored name gives the name shown, and one
    // made for another name is passed by.
    zip_end extensible;
    extensible.zip64 = true;
    extensible.zip64_extensible = bytes(40, 0xEE);
    zip_entry unicode{"\x8E"
                      "RGER.EXE",
                      game(pair)};
    unicode.extra = unicode_path_field(unicode.name, "\xC3\x84rger.exe");
    zip_entry stale{"STALE.EXE", game(pair)};
    stale.extra = unicode_path_field("OTHER.EXE", "renamed.exe");
    const std::string folder = scratch_directory();
    write_file(folder + "/A.ZIP", make_zip({{"GAME.EXE", game(pair)}}, {}, extensible));
    write_file(folder + "/B.ZIP", make_zip({unicode, stale}));
    const run_result r = run_kalstern({"--survey", folder});
    if (!unpacks()) {
        GTEST_SKIP();
    }
    EXPECT_EQ(counts_on_one_line(r.out),
              native(banner + "\npatchable +80 " + folder + "/A.ZIP!/GAME.EXE" +
                     "\npatchable +80 " + folder + "/B.ZIP!/" +
                     on_console("\xC3\x84rger.exe", "\x8Erger.exe") + "\npatchable +80 " + folder +
                     "/B.ZIP!/STALE.EXE" +
                     "\nSurveyed 3 files in 1 folder (24576 bytes): 3 patchable, 0 ambiguous, 0 "
                     "patched, 0 near-end, 0 no-device, 0 packed, 0 unreadable, 0 "
                     "archived-unread, 0 skipped." +
                     members_closing));
    EXPECT_EQ(r.status, 0);
}

TEST(ZipArchive, CraftedDirectoriesAreReadOrRefusedWhole) {
    // Byte strings made by hand for the reader of the directory: each
    // archive is read whole, or named and counted, never taken for
    // something else.
    const auto central_at = [](const bytes& zip) {
        for (std::size_t i = zip.size() - 22; i-- > 0;) {
            if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 1 && zip[i + 3] == 2) {
                return i;
            }
        }
        return std::size_t{0};
    };
    const std::string folder = scratch_directory();
    zip_entry stored{"GAME.EXE", game(pair)};
    stored.method = 0;
    // An extra field cut short: ZIP64's, which says 16 bytes follow, and
    // none do.
    zip_entry cut = stored;
    cut.extra = {0x01, 0x00, 0x10, 0x00};
    write_file(folder + "/CUT.ZIP", make_zip({cut}));
    // A name that runs past the directory's end.
    bytes long_name = make_zip({stored});
    const std::size_t central = central_at(long_name);
    long_name[central + 28] = 0xFF;
    long_name[central + 29] = 0x7F;
    write_file(folder + "/NAME.ZIP", long_name);
    // Sizes held at their largest, with no ZIP64 field to give them.
    bytes no_zip64 = make_zip({stored});
    for (std::size_t i = 20; i < 28; ++i) {
        no_zip64[central_at(no_zip64) + i] = 0xFF;
    }
    write_file(folder + "/NOSIZE.ZIP", no_zip64);
    // The longest comment there is, and one that holds an end record of
    // its own that does not end the file.
    zip_end longest;
    longest.comment = bytes(65535, 'c');
    write_file(folder + "/LONG.ZIP", make_zip({stored}, {}, longest));
    zip_end false_end;
    false_end.comment = bytes(300, 'c');
    const bytes fake = {'P', 'K', 5, 6, 0, 0, 0, 0, 9, 0, 9, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    std::copy(fake.begin(), fake.end(), false_end.comment.begin() + 100);
    write_file(folder + "/FALSE.ZIP", make_zip({stored}, {}, false_end));
    // An end record alone, for a directory of one entry that is lost.
    write_file(folder + "/LOST.ZIP",
               {'P', 'K', 5, 6, 0, 0, 0, 0, 1, 0, 1, 0, 46, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const run_result r = run_kalstern({"--survey", folder});
    if (!unpacks()) {
        GTEST_SKIP();
    }
    EXPECT_EQ(counts_on_one_line(r.out),
              native(banner + "\npatchable +80 " + folder + "/FALSE.ZIP!/GAME.EXE" +
                     "\npatchable +80 " + folder + "/LONG.ZIP!/GAME.EXE" +
                     "\nSurveyed 2 files in 1 folder (16384 bytes): 2 patchable, 0 ambiguous, 0 "
                     "patched, 0 near-end, 0 no-device, 0 packed, 0 unreadable, 4 "
                     "archived-unread, 0 skipped." +
                     members_closing));
    std::string damaged;
    for (const char* name : {"CUT", "LOST", "NAME", "NOSIZE"}) {
        damaged += "\nFATAL ERROR!  " + folder + "/" + name +
                   ".ZIP: a damaged ZIP archive, not read to its end!";
    }
    EXPECT_EQ(r.err, native(damaged));
    EXPECT_EQ(r.status, 1);
}

TEST(ZipArchive, ACheckOfAnArchiveSaysAPatchWouldBreakIt) {
    // Stored, the member's pair is there to be seen; a patch would spoil
    // its CRC-32. The check gives that one verdict, not a write as well.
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
    EXPECT_EQ(r.out.find("Check only: a patch would write"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(file_bytes(zip), before);
}

// What Python's zipfile makes of an archive: 0 where it opens it and finds
// every member sound, 1 where it does not; -1 where there is no Python.
int python_judges(const std::string& path) {
    const std::string python = on_path("python3");
    if (python.empty()) {
        return -1;
    }
    const std::string command = python +
                                " -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1])"
                                ".testzip() is not None)' '" +
                                path + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? 0 : 1;
}

// The four bytes of an identifier, least significant first.
bytes bytes_of(std::uint32_t value) {
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

void put_at(bytes& into, std::size_t at, const bytes& part) {
    std::copy(part.begin(), part.end(), into.begin() + static_cast<std::ptrdiff_t>(at));
}

// Where the end record starts: 22 bytes and the comment from the end.
std::size_t end_record_of(const bytes& zip, std::size_t comment) {
    return zip.size() - 22 - comment;
}

TEST(ZipArchive, NoWriteLandsInAnyPartOfAnArchive) {
    // Archives crafted so that the pair lies in each part of one: a
    // member's data with bytes after the end record, the local and
    // central headers' fields, a name, an extra field, the comment; and
    // archives that do not add up. Every run that would write is refused,
    // writes nothing and makes no backup; a check gives the one verdict.
    // A file that Python's zipfile opens is an archive, trailing bytes
    // and all. A stray end-record signature in a game is none. Each pair
    // has the two windows after it that a patch reads before it writes.
    enum refusal { in_member, in_archive, damaged, patches };
    struct crafted {
        const char* what;
        refusal refused;
        int python; // what Python's zipfile makes of it: 0 sound, 1 not
        // The archive, with `held` where a patch looks for the device
        // identifier and an undo for the replacement.
        bytes (*make)(std::uint32_t held);
    };
    static const auto stored_game = [](std::uint32_t held) {
        zip_entry e{"GAME.EXE", game({{80, held}, {100, vendor}})};
        e.method = 0;
        return e;
    };
    static const auto plain_member = [](const std::string& name) {
        zip_entry e{name, game({})};
        e.method = 0;
        return e;
    };
    static const auto trailing = [](std::uint32_t held, const bytes& after) {
        bytes zip = make_zip({plain_member("README.TXT"), stored_game(held)});
        zip.insert(zip.end(), after.begin(), after.end());
        return zip;
    };
    static const auto name_with = [](const bytes& inside) {
        std::string name = "A";
        name.append(inside.begin(), inside.end());
        return name + ".EXE";
    };
    const crafted cases[] = {
        {"a line break after the end", in_member, 0,
         [](std::uint32_t held) { return trailing(held, {'\n'}); }},
        {"100 NUL bytes after the end", in_member, 0,
         [](std::uint32_t held) { return trailing(held, bytes(100, 0)); }},
        {"text after the end", in_member, 0,
         [](std::uint32_t held) { return trailing(held, as_bytes("sent by modem\r\n")); }},
        {"0x1A padding after the end", in_member, 0,
         [](std::uint32_t held) { return trailing(held, bytes(128, 0x1A)); }},
        {"the pair in a local header's time and date", in_archive, 0,
         [](std::uint32_t held) {
             bytes zip = make_zip({plain_member(std::string("\x63\x11\x00\x00", 4) + ".EXE")});
             put_at(zip, 10, bytes_of(held));
             return zip;
         }},
        {"the pair in a local header's CRC-32", in_archive, 0,
         [](std::uint32_t held) {
             zip_entry e{std::string("\x63\x11\x00\x00", 4) + ".EXE", with_crc(game({}), held)};
             e.method = 0;
             return make_zip({e});
         }},
        {"the pair in a member's name", in_archive, 0,
         [](std::uint32_t held) {
             bytes inside = bytes_of(held);
             inside.resize(14, 'B');
             const bytes vendor_bytes = bytes_of(vendor);
             inside.insert(inside.end(), vendor_bytes.begin(), vendor_bytes.end());
             return make_zip({plain_member(name_with(inside))});
         }},
        {"the pair in an extra field of the directory", in_archive, 0,
         [](std::uint32_t held) {
             zip_entry e = plain_member("GAME.EXE");
             e.extra = {0x5A, 0x5A, 20, 0};
             const bytes held_bytes = bytes_of(held);
             e.extra.insert(e.extra.end(), held_bytes.begin(), held_bytes.end());
             e.extra.resize(4 + 16, 0);
             const bytes vendor_bytes = bytes_of(vendor);
             e.extra.insert(e.extra.end(), vendor_bytes.begin(), vendor_bytes.end());
             // The comment after it, for the windows a patch reads past it.
             zip_end end;
             end.comment.assign(3000, ' ');
             return make_zip({e}, {}, end);
         }},
        {"the pair in the archive's comment", in_archive, 0,
         [](std::uint32_t held) {
             zip_end end;
             end.comment = bytes_of(held);
             end.comment.resize(20, ' ');
             const bytes vendor_bytes = bytes_of(vendor);
             end.comment.insert(end.comment.end(), vendor_bytes.begin(), vendor_bytes.end());
             end.comment.resize(3000, ' ');
             return make_zip({plain_member("GAME.EXE")}, {}, end);
         }},
        {"a directory one byte larger than recorded", damaged, 1,
         [](std::uint32_t held) {
             bytes zip = make_zip({plain_member("README.TXT"), stored_game(held)});
             zip[end_record_of(zip, 0) + 12] += 1;
             return zip;
         }},
        {"one entry recorded, two in the directory", damaged, 0,
         [](std::uint32_t held) {
             bytes zip = make_zip({plain_member("README.TXT"), stored_game(held)});
             zip[end_record_of(zip, 0) + 8] = 1;
             zip[end_record_of(zip, 0) + 10] = 1;
             return zip;
         }},
        {"no entry recorded, two in the directory", damaged, 0,
         [](std::uint32_t held) {
             bytes zip = make_zip({plain_member("README.TXT"), stored_game(held)});
             zip[end_record_of(zip, 0) + 8] = 0;
             zip[end_record_of(zip, 0) + 10] = 0;
             return zip;
         }},
        {"ZIP64's count and the end record's disagree", damaged, 0,
         [](std::uint32_t held) {
             bytes zip = make_zip({plain_member("README.TXT"), stored_game(held)}, {}, true);
             zip[end_record_of(zip, 0) + 8] = 5;
             zip[end_record_of(zip, 0) + 10] = 5;
             zip[end_record_of(zip, 0) + 9] = 0;
             zip[end_record_of(zip, 0) + 11] = 0;
             return zip;
         }},
        {"a game with a stray end-record signature", patches, 1,
         [](std::uint32_t held) {
             bytes exe = game({{80, held}, {100, vendor}});
             put_at(exe, 7000, {'P', 'K', 5, 6});
             std::fill(exe.begin() + 7004, exe.begin() + 7022, 0x41);
             return exe;
         }},
    };
    const std::string zip_name = "GAME.ZIP";
    for (const crafted& c : cases) {
        SCOPED_TRACE(c.what);
        struct mode {
            std::vector<std::string> options;
            std::uint32_t held;
            const char* would;
        };
        const mode modes[] = {{{}, device, "a patch"},
                              {{"--backup"}, device, "a patch"},
                              {{"--undo"}, replacement, "an undo"},
                              {{"--check"}, device, "a patch"}};
        for (const mode& m : modes) {
            SCOPED_TRACE(m.options.empty() ? "a plain run" : m.options[0]);
            const std::string folder = scratch_directory();
            const std::string zip = folder + "/" + zip_name;
            const bytes before = c.make(m.held);
            write_file(zip, before);
            const int judged = python_judges(zip);
            if (judged >= 0) {
                EXPECT_EQ(judged, c.python) << "Python's zipfile";
            }
            std::vector<std::string> words = m.options;
            words.push_back(zip);
            const run_result r = run_kalstern(words);
            const bool check = !m.options.empty() && m.options[0] == "--check";
            if (c.refused == patches) {
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                EXPECT_EQ(r.err, "");
                if (!check) {
                    EXPECT_NE(r.out.find("successfully"), std::string::npos) << r.out;
                }
                continue;
            }
            EXPECT_EQ(r.out.find("successfully"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("a patch would write"), std::string::npos) << r.out;
            EXPECT_TRUE(file_bytes(zip) == before) << "the archive was changed";
            EXPECT_EQ(names_in(folder), std::set<std::string>{zip_name});
            if (check) {
                EXPECT_EQ(r.status, 2) << r.out;
                EXPECT_NE(r.out.find(c.refused == damaged
                                         ? "Check only: a damaged ZIP archive"
                                         : "Check only: a ZIP archive, which a patch would break"),
                          std::string::npos)
                    << r.out;
                continue;
            }
            EXPECT_EQ(r.status, 1);
            const std::string would = m.would;
            std::string refused = "\nFATAL ERROR!  " + zip;
            if (c.refused == damaged) {
                refused += ": a damaged ZIP archive, which " + would +
                           " would break:\nnothing was written.";
            } else {
                refused += std::string(c.refused == in_member ? "!/GAME.EXE" : "") + ": " + would +
                           " would break the ZIP archive!" +
                           "\nUnpack it, then patch the EXE inside: nothing was written.";
            }
            EXPECT_EQ(r.err, native(refused));
        }
    }
}

} // namespace
