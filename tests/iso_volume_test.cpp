// ISO 9660 images made with xorriso, with Rock Ridge and Joliet names,
// with Joliet names only, with neither: every file's name and bytes as
// xorriso extracts them (and as they were); a raw image of 2352-byte
// sectors made from one; and images damaged by patching bytes, each
// refused promptly with its reason.
#include "support/game_file.h"
#include "support/image_tools.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace {

namespace fs = std::filesystem;

// The command runs only if the cd succeeds. LC_ALL is set for the one tool that follows it, so
// that names outside ASCII, such as the tree's "Ärger über.txt", are read as UTF-8 whatever locale
// the tests run in. The folder stands in single quotes, so its path must hold none.
std::string in_folder(const std::string& folder, const std::string& command) {
    return run_tool("cd '" + folder + "' && LC_ALL=C.UTF-8 " + command);
}

// The tree the images are made of: long names, names in lower case and
// outside ASCII, a file of many sectors, folders; for Rock Ridge, a name
// too long for its record, which goes on in a continuation area.
void make_tree(const std::string& folder, bool very_long_name = false) {
    if (very_long_name) {
        std::string name;
        // The piece has 17 characters, so 14 of them are joined: 238, or 242 with ".txt". That
        // still fits the 255 bytes a file system commonly allows, but not a directory record,
        // whose one-byte length has to cover 33 fixed bytes as well.
        while (name.size() < 230) {
            name += "A very long name ";
        }
        fs::create_directories(folder + "/tree");
        write_pattern(folder + "/tree/" + name + ".txt", 700, 36);
    }
    fs::create_directories(folder + "/tree/Games/Deep/Deeper");
    // 300000 bytes are 146 whole sectors and 992 bytes of another. Tests below find this file by
    // its size and split it by that number, so a change here must be made there too.
    write_pattern(folder + "/tree/Games/The Game.exe", 300000, 31);
    write_pattern(folder + "/tree/Games/Deep/\xC3\x84rger \xC3\xBC"
                           "ber.txt",
                  1000, 32);
    write_pattern(folder + "/tree/Games/Deep/Deeper/GAME.EXE", 5000, 33);
    write_pattern(folder + "/tree/README.TXT", 10, 34);
    // A file of no bytes must still be listed, though it has no data to read.
    write_pattern(folder + "/tree/empty", 0, 35);
}

std::string make_iso(const std::string& folder, const std::string& options) {
    // The tool's output is thrown away and its status is not looked at: a failed run shows when
    // the image is walked. Mapping tree to / puts its contents, not the folder itself, at the
    // image's root.
    in_folder(folder, "xorriso -outdev IMG.ISO " + options + " -map tree / >/dev/null 2>&1");
    return folder + "/IMG.ISO";
}

// The files of a folder, by path from it, with their bytes.
std::set<std::pair<std::string, std::string>> files_in(const std::string& root) {
    // Folders are iterated in no fixed order, so a set is used: two listings compare equal
    // whatever order they were gathered in. Only regular files go in, so an empty folder makes no
    // difference.
    std::set<std::pair<std::string, std::string>> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) {
            // The leading "/" makes these paths look like those the walk reports, such as
            // "/Games/The Game.exe".
            files.insert({"/" + fs::relative(e.path(), root).string(),
                          as_text(file_bytes(e.path().string()))});
        }
    }
    return files;
}

std::set<std::pair<std::string, std::string>> walked_files(const std::string& image) {
    std::vector<walked_entry> entries;
    // EXPECT and not ASSERT: gtest's fatal assertions return without a value, which a function
    // with a result cannot do.
    EXPECT_TRUE(walk_image(image, &entries));
    std::set<std::pair<std::string, std::string>> files;
    for (const walked_entry& e : entries) {
        // An entry of another kind, a damaged one for instance, fails the calling test and prints
        // its reason instead of merely going missing from the set.
        EXPECT_TRUE(e.kind == image_entry_file || e.kind == image_entry_folder)
            << e.name << ": " << image_reason_words(e.reason);
        if (e.kind == image_entry_file) {
            EXPECT_FALSE(e.read_failed) << e.path;
            // The name is the image's own without its extension, then "!" and the path. IMG.ISO
            // and IMG.BIN therefore give the same names, and one check serves both.
            EXPECT_EQ(e.name, "IMG!" + e.path);
            files.insert({e.path, as_text(e.bytes)});
        }
    }
    return files;
}

TEST(IsoVolume, RockRidgeNamesAndBytesAreAsXorrisoExtractsThem) {
    if (!have_tools({"xorriso"})) {
        GTEST_SKIP() << "no xorriso";
    }
    const std::string folder = scratch_directory();
    make_tree(folder, true);
    const std::string image = make_iso(folder, "");
    // With -osirrox on, xorriso may copy out of an image to the disk; it has to come before
    // -extract, as the commands are carried out in order.
    in_folder(folder, "xorriso -osirrox on -indev IMG.ISO -extract / out >/dev/null 2>&1");
    const auto theirs = files_in(folder + "/out");
    // xorriso's extraction is held against the tree first, so that a difference in the next check
    // can be laid to the walk.
    EXPECT_EQ(theirs, files_in(folder + "/tree"));
    EXPECT_EQ(walked_files(image), theirs);
}

TEST(IsoVolume, JolietNamesWithoutRockRidge) {
    if (!have_tools({"xorriso"})) {
        GTEST_SKIP() << "no xorriso";
    }
    const std::string folder = scratch_directory();
    make_tree(folder);
    // Joliet keeps lower case and letters outside ASCII, so the tree itself can be the expected
    // result. The very long name is left out of this tree because Joliet cuts names of that
    // length.
    const std::string image = make_iso(folder, "-rockridge off -joliet on");
    EXPECT_EQ(walked_files(image), files_in(folder + "/tree"));
}

TEST(IsoVolume, TheVolumesOwnNamesWithoutTheirVersions) {
    if (!have_tools({"xorriso"})) {
        GTEST_SKIP() << "no xorriso";
    }
    const std::string folder = scratch_directory();
    make_tree(folder);
    const std::string image = make_iso(folder, "-rockridge off");
    std::vector<walked_entry> entries;
    ASSERT_TRUE(walk_image(image, &entries));
    // A vector and not a set: the order is checked too, each folder coming before what it holds.
    // In "_RGER__BER.TXT" the Ä, the space and the ü have each become one "_", though both letters
    // take two bytes in UTF-8.
    std::vector<std::string> names;
    for (const walked_entry& e : entries) {
        names.push_back(e.name);
    }
    // xorriso's own names: upper case, "_" for what they may not hold;
    // "EMPTY." loses its dot, every file its ";1".
    EXPECT_EQ(names, (std::vector<std::string>{
                         "IMG!/EMPTY", "IMG!/GAMES", "IMG!/GAMES/DEEP", "IMG!/GAMES/DEEP/DEEPER",
                         "IMG!/GAMES/DEEP/DEEPER/GAME.EXE", "IMG!/GAMES/DEEP/_RGER__BER.TXT",
                         "IMG!/GAMES/THE_GAME.EXE", "IMG!/README.TXT"}));
}

// Writes the image as raw sectors of 2352 bytes: a sync pattern, a header
// of mode 1 (or 2, with a subheader), the 2048 bytes, room for the codes.
void write_raw(const std::string& iso, const std::string& raw, int mode) {
    const std::vector<unsigned char> bytes = file_bytes(iso);
    std::vector<unsigned char> out;
    // The image must be a whole number of 2048-byte sectors; the copy below would otherwise read
    // past the end of bytes.
    for (size_t at = 0; at < bytes.size(); at += 2048) {
        std::vector<unsigned char> sector(2352, 0);
        // Only bytes 1 to 10 are set: the sync pattern begins and ends with a zero, at 0 and 11.
        for (int i = 1; i < 11; ++i) {
            sector[static_cast<size_t>(i)] = 0xFF;
        }
        sector[15] = static_cast<unsigned char>(mode);
        // The data follows 12 bytes of sync and 4 of header, hence 16; the subheader of mode 2
        // adds 8. What is left behind the data, 288 or 280 bytes, stays zero, so the image is
        // readable only to a reader that does not insist on the codes.
        const size_t data = mode == 1 ? 16 : 24;
        std::copy(bytes.begin() + static_cast<long>(at),
                  bytes.begin() + static_cast<long>(at) + 2048,
                  sector.begin() + static_cast<long>(data));
        out.insert(out.end(), sector.begin(), sector.end());
    }
    write_file(raw, out);
}

TEST(IsoVolume, RawSectorsOfModeOneAndTwoAreRead) {
    if (!have_tools({"xorriso"})) {
        GTEST_SKIP() << "no xorriso";
    }
    const std::string folder = scratch_directory();
    make_tree(folder);
    const std::string image = make_iso(folder, "-joliet on");
    for (int mode = 1; mode <= 2; ++mode) {
        write_raw(image, folder + "/IMG.BIN", mode);
        EXPECT_EQ(walked_files(folder + "/IMG.BIN"), files_in(folder + "/tree")) << mode;
    }
}

// Where the root's records lie, and a record by its name's first bytes.
long root_extent(const std::vector<unsigned char>& b) {
    // The primary descriptor is in sector 16, the root's record at byte 156 of it, and the extent
    // at byte 2 of a record: 32768 + 156 + 2 = 32926. The number is stored in both byte orders,
    // and the little-endian half comes first.
    const long at = 16 * 2048 + 156 + 2;
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24;
}

// Steps from record to record by the length in each one's first byte, and stops at a zero length,
// which marks the unused rest of a sector. Only the folder's first sector is searched, so test
// folders must stay small. The result is a byte offset into the image, or -1 where no name fits.
long record_of(const std::vector<unsigned char>& b, long extent, const std::string& name) {
    for (long at = extent * 2048; at < extent * 2048 + 2048 && b[at] != 0; at += b[at]) {
        // Only the beginning is compared, so "README.TXT" finds "README.TXT;1". "D1" would fit
        // "D10" as well; the right one is found because records are sorted by name and the shorter
        // comes first.
        if (b[at + 32] >= name.size() &&
            std::equal(name.begin(), name.end(), b.begin() + at + 33)) {
            return at;
        }
    }
    return -1;
}

// The result is a sector number, not a byte offset: it has to be multiplied by 2048 to index b.
long extent_of(const std::vector<unsigned char>& b, long record) {
    return b[record + 2] | b[record + 3] << 8 | b[record + 4] << 16 | b[record + 5] << 24;
}

// Sets a record's extent, both ways round.
void set_extent(const std::string& image, long record, std::uint32_t sector) {
    // Little-endian at 2, big-endian at 6: with both halves changed alike, the record stays
    // consistent and only its target is wrong.
    patch_file(image, record + 2, le32(sector));
    patch_file(image, record + 6,
               {static_cast<unsigned char>(sector >> 24), static_cast<unsigned char>(sector >> 16),
                static_cast<unsigned char>(sector >> 8), static_cast<unsigned char>(sector)});
}

struct iso_damage {
    const char* name;
    // Patches the file at image, while b holds its bytes from before the damage, for finding
    // records. A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*damage)(const std::string& image, const std::vector<unsigned char>& b);
    image_reason reason;
    bool walked_on; // files of the image are still listed
};

const iso_damage iso_damages[] = {
    {"no_primary_descriptor",
     [](const std::string& image, const std::vector<unsigned char>&) {
         // The first byte of a descriptor is its type, and 1 means primary. With that gone there
         // is no root to start from, so no file can be listed.
         patch_file(image, 16 * 2048, {3});
     },
     damaged_iso_descriptor, false},
    {"root_past_the_end",
     [](const std::string& image, const std::vector<unsigned char>&) {
         // Sector 0x00FFFFFF would lie almost 32 GiB into the image. Only the little-endian half
         // is changed, so the reason expected here has to come from that half.
         patch_file(image, 16 * 2048 + 156 + 2, le32(0x00FFFFFF));
     },
     damaged_iso_extent_outside, false},
    {"file_past_the_end",
     [](const std::string& image, const std::vector<unsigned char>& b) {
         set_extent(image, record_of(b, root_extent(b), "README.TXT"), 0x00FFFFFF);
     },
     damaged_iso_extent_outside, true},
    {"file_size_past_the_end",
     [](const std::string& image, const std::vector<unsigned char>& b) {
         // Byte 10 begins the data length. The extent still starts inside the image, but 2 GiB
         // less one byte from there runs past its end.
         patch_file(image, record_of(b, root_extent(b), "README.TXT") + 10, le32(0x7FFFFFFF));
     },
     damaged_iso_extent_outside, true},
    {"folder_holds_the_root",
     [](const std::string& image, const std::vector<unsigned char>& b) {
         // GAMES now leads back to the folder it is in, so following it would list the root inside
         // itself without end.
         set_extent(image, record_of(b, root_extent(b), "GAMES"),
                    static_cast<std::uint32_t>(root_extent(b)));
     },
     damaged_folder_loop, true},
    {"folder_holds_itself",
     [](const std::string& image, const std::vector<unsigned char>& b) {
         const long games = extent_of(b, record_of(b, root_extent(b), "GAMES"));
         const long deep = record_of(b, games, "DEEP");
         set_extent(image, deep, static_cast<std::uint32_t>(games));
     },
     damaged_folder_loop, true},
    {"name_longer_than_its_record",
     [](const std::string& image, const std::vector<unsigned char>& b) {
         const long games = extent_of(b, record_of(b, root_extent(b), "GAMES"));
         // Byte 32 is the name's length. 33 + 250 = 283 is more than a record's one-byte length
         // can express, so the name cannot fit whatever that length is.
         patch_file(image, record_of(b, games, "DEEP") + 32, {250});
     },
     damaged_iso_record, true},
    {"record_too_short",
     [](const std::string& image, const std::vector<unsigned char>& b) {
         // 20 is less than the 33 bytes that come before a name. README.TXT is the root's last
         // record, so the files in front of it can still be listed.
         patch_file(image, record_of(b, root_extent(b), "README.TXT"), {20});
     },
     damaged_iso_record, true},
};

class DamagedIso : public testing::TestWithParam<iso_damage> {};

TEST_P(DamagedIso, EndsPromptlyWithItsReason) {
    if (!have_tools({"xorriso"})) {
        GTEST_SKIP() << "no xorriso";
    }
    const std::string folder = scratch_directory();
    make_tree(folder);
    // Without Rock Ridge and Joliet, so that the names patched are the
    // tree's.
    const std::string image = make_iso(folder, "-rockridge off");
    // The bytes are read before the damage function is entered, so it looks records up in the
    // undamaged image.
    GetParam().damage(image, file_bytes(image));
    std::vector<walked_entry> entries;
    ASSERT_TRUE(walk_image(image, &entries, true, 1000));
    int damaged = 0;
    int files = 0;
    for (const walked_entry& e : entries) {
        if (e.kind == image_entry_damaged) {
            ++damaged;
            EXPECT_EQ(e.reason, GetParam().reason) << image_reason_words(e.reason);
        }
        files += e.kind == image_entry_file ? 1 : 0;
    }
    // One patch has to give exactly one damaged entry: damage passed over in silence or reported
    // twice fails here.
    EXPECT_EQ(damaged, 1);
    EXPECT_EQ(files > 0, GetParam().walked_on);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedIso, testing::ValuesIn(iso_damages),
                         [](const testing::TestParamInfo<iso_damage>& info) {
                             // The name becomes part of the test's name, where gtest allows
                             // letters, digits and underscores; two cases must not share one.
                             return std::string(info.param.name);
                         });

TEST(IsoVolume, AFileInSeveralExtentsReadsWhole) {
    if (!have_tools({"xorriso"})) {
        GTEST_SKIP() << "no xorriso";
    }
    // THE_GAME.EXE's record made two: its first 10 sectors flagged as
    // followed by more, then the rest (as a file past 4 GiB is recorded).
    const std::string folder = scratch_directory();
    make_tree(folder);
    const std::string image = make_iso(folder, "-rockridge off");
    std::vector<unsigned char> b = file_bytes(image);
    const long games = extent_of(b, record_of(b, root_extent(b), "GAMES"));
    const long record = record_of(b, games, "THE_GAME.EXE");
    const long length = b[record];
    // The whole record is copied, name and version included, since parts of one file are
    // recognised as consecutive records of the same name.
    std::vector<unsigned char> first(b.begin() + record, b.begin() + record + length);
    std::vector<unsigned char> second = first;
    // Byte 25 holds the flags, and 0x80 says that another extent of the file follows. The second
    // record must not have it, being the last.
    first[25] |= 0x80;
    const auto put_both = [](std::vector<unsigned char>& r, long at, std::uint32_t value) {
        const std::vector<unsigned char> le = le32(value);
        std::copy(le.begin(), le.end(), r.begin() + at);
        std::reverse_copy(le.begin(), le.end(), r.begin() + at + 4);
    };
    // The first part has to fill whole sectors, 10 * 2048 = 20480 bytes, for the second to begin
    // on a sector: 10 further on, with the remaining 279520 bytes.
    put_both(first, 10, 10 * 2048);
    put_both(second, 2, static_cast<std::uint32_t>(extent_of(b, record) + 10));
    put_both(second, 10, 300000 - 10 * 2048);
    const long sector_end = games * 2048 + 2048;
    // The added record pushes the folder's last bytes out of its sector, so they must be unused,
    // or a record would be lost.
    ASSERT_TRUE(std::all_of(b.begin() + sector_end - length, b.begin() + sector_end,
                            [](unsigned char c) { return c == 0; }));
    b.insert(b.begin() + record + length, second.begin(), second.end());
    std::copy(first.begin(), first.end(), b.begin() + record);
    // The insertion moved everything behind it by length, and the zeros checked above now begin at
    // sector_end. Taking them out puts every later sector back in its place, so the extents in
    // other records still hold.
    b.erase(b.begin() + sector_end, b.begin() + sector_end + length);
    write_file(image, b);
    std::vector<walked_entry> entries;
    ASSERT_TRUE(walk_image(image, &entries));
    const auto game = std::find_if(entries.begin(), entries.end(), [](const walked_entry& e) {
        return e.path == "/GAMES/THE_GAME.EXE";
    });
    ASSERT_NE(game, entries.end());
    EXPECT_EQ(game->size, 300000);
    EXPECT_TRUE(same_bytes(game->bytes, file_bytes(folder + "/tree/Games/The Game.exe")));
    // Five is the number of files in the tree: the second record must not appear as a file of its
    // own.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const walked_entry& e) { return e.kind == image_entry_file; }),
              5);
}

TEST(IsoVolume, FoldersThatShareTheirExtentsEndTheWalk) {
    if (!have_tools({"xorriso"})) {
        GTEST_SKIP() << "no xorriso";
    }
    // Folders D0 to D19, each with two sub-folders A and B made to be the
    // next D: 2 to the 20th folders, were each walked.
    const std::string folder = scratch_directory();
    constexpr int levels = 20;
    for (int i = 0; i < levels; ++i) {
        fs::create_directories(folder + "/tree/D" + std::to_string(i) + "/A");
        fs::create_directories(folder + "/tree/D" + std::to_string(i) + "/B");
    }
    const std::string image = make_iso(folder, "-rockridge off");
    const std::vector<unsigned char> b = file_bytes(image);
    const long root = root_extent(b);
    // b is not read again after a patch, so each lookup sees the original layout. The last folder,
    // D19, keeps its own empty A and B, which lets the chain end.
    for (int i = 0; i + 1 < levels; ++i) {
        const long d = extent_of(b, record_of(b, root, "D" + std::to_string(i)));
        const auto next = static_cast<std::uint32_t>(
            extent_of(b, record_of(b, root, "D" + std::to_string(i + 1))));
        set_extent(image, record_of(b, d, "A"), next);
        set_extent(image, record_of(b, d, "B"), next);
    }
    std::vector<walked_entry> entries;
    ASSERT_TRUE(walk_image(image, &entries, false, 100000));
    ASSERT_FALSE(entries.empty());
    // The walk must give up at this entry. No folder here lies within itself, so the reason is the
    // one for shared folders and not the one for a loop. The entry itself accounts for the 1 added
    // to the bound below.
    EXPECT_EQ(entries.back().kind, image_entry_damaged);
    EXPECT_EQ(entries.back().reason, damaged_folders_shared);
    // No more folders than the image has room for.
    EXPECT_LE(entries.size(), b.size() / 2048 + 1);
}

TEST(IsoVolume, AFailedReadIsAFailedRead) {
    if (!have_tools({"xorriso"})) {
        GTEST_SKIP() << "no xorriso";
    }
    const std::string folder = scratch_directory();
    make_tree(folder);
    const std::string image = make_iso(folder, "-joliet on");
    file_source file{};
    open_file_source(&file, image);
    auto walk = std::make_unique<image_walk>();
    ASSERT_TRUE(start_image_walk(walk.get(), &file.source, file.size));
    image_entry entry{};
    // Stops at the first entry of 300000 bytes or more, which is The Game.exe. Should the walk end
    // without it, the check of the size after the loop fails.
    while (next_image_entry(walk.get(), &entry) && entry.size < 300000) {
    }
    ASSERT_EQ(entry.size, 300000);
    auto view = std::make_unique<image_file>();
    byte_source* bytes = open_image_file(walk.get(), entry, view.get());
    unsigned char some[4096];
    // The same read succeeds first and is then repeated, so the failure below can only come from
    // the source having been made to fail. It must come back as -1, with the reason kept in the
    // view.
    ASSERT_EQ(bytes->read(bytes, 0, some, 4096), 4096);
    file.fail_from = 0;
    EXPECT_EQ(bytes->read(bytes, 0, some, 4096), -1);
    EXPECT_EQ(image_file_reason(view.get()), damaged_read_failed);
    image_place places[2];
    int found = 0;
    EXPECT_EQ(image_file_places(view.get(), 0, 4, places, 2, &found), skipped_read_only);
    close_file_source(&file);
}

} // namespace
