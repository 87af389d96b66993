// Disk images walked as containers, end to end: a partitioned disk raw and
// in VHDs lists the same files with the same bytes; a patch written at
// the places a file's bytes lie reaches the file as mtools reads it, in a
// raw image and in a dynamic VHD, and leaves the volume sound as
// fsck.fat and qemu-img check see it; names as the survey prints them.
#include "support/game_file.h"
#include "support/image_tools.h"

#include <gtest/gtest.h>
#include <memory>
#include <sstream>

namespace {

std::string in_folder(const std::string& folder, const std::string& command) {
    return run_tool("cd '" + folder + "' && LC_ALL=C.UTF-8 " + command);
}

const std::vector<std::string> tools = {"sfdisk", "mkfs.fat", "mcopy",   "mtype",
                                        "mdel",   "qemu-img", "fsck.fat"};

// A disk of 24 MiB with a FAT16 primary partition (1) and a FAT12 logical
// one (5), and a fragmented GAME.EXE in partition 1 (its clusters of 2 KiB
// between those of files since deleted).
std::string make_disk(const std::string& folder) {
    // Sectors are of 512 bytes: partition 1 starts at 2048, which is 1 MiB, and the logical one at
    // 36864, which is 18 MiB. These are the @@1M and @@18M that mtools is given below. mkfs.fat
    // counts its size in KiB, so the 30720 sectors of partition 1 become 15360.
    in_folder(folder, "truncate -s 24M DISK && printf 'label: dos\\nstart=2048, size=30720, "
                      "type=6\\nstart=34816, type=5\\nstart=36864, type=1\\n' | sfdisk -q DISK");
    in_folder(folder, "mkfs.fat -F 16 -s 4 --offset 2048 DISK 15360 >/dev/null 2>&1");
    in_folder(folder, "mkfs.fat -F 12 --offset 36864 DISK 4096 >/dev/null 2>&1");
    write_pattern(folder + "/small", 2048, 41);
    const std::string one = "-i DISK@@1M ";
    // Each small file fills exactly one cluster of 2 KiB, so deleting F0, F2 and on to F10 leaves
    // six separate holes of one cluster. GAME.EXE needs 20 clusters (40000 / 2048, rounded up), so
    // once it starts in a hole it cannot lie in one piece.
    for (int i = 0; i < 12; ++i) {
        in_folder(folder, "mcopy " + one + "small ::/F" + std::to_string(i) + ".DAT");
    }
    for (int i = 0; i < 12; i += 2) {
        in_folder(folder, "mdel " + one + "::/F" + std::to_string(i) + ".DAT");
    }
    write_pattern(folder + "/game", 40000, 42);
    in_folder(folder, "mcopy " + one + "game ::/GAME.EXE");
    write_pattern(folder + "/other", 3000, 43);
    in_folder(folder, "mmd -i DISK@@18M ::/SUB && mcopy -i DISK@@18M other ::/SUB/OTHER.EXE");
    return folder + "/DISK";
}

// Puts the entry's size beside the number of bytes held for it, so a file read short shows as two
// different numbers, and a failed read is marked as well.
std::vector<std::string> described(const std::vector<walked_entry>& entries) {
    std::vector<std::string> lines;
    for (const walked_entry& e : entries) {
        lines.push_back(e.name + " " + std::to_string(e.size) + " " +
                        std::to_string(e.bytes.size()) + (e.read_failed ? " failed" : ""));
    }
    return lines;
}

TEST(ImageWalk, ADiskListsAlikeRawAndInVhds) {
    if (!have_tools(tools)) {
        GTEST_SKIP() << "no fdisk, mtools, dosfstools or qemu-img";
    }
    const std::string folder = scratch_directory();
    make_disk(folder);
    in_folder(folder, "qemu-img convert -f raw -O vpc DISK DYNAMIC.VHD && qemu-img convert -f "
                      "raw -O vpc -o subformat=fixed DISK FIXED.VHD");
    std::vector<walked_entry> raw;
    ASSERT_TRUE(walk_image(folder + "/DISK", &raw));
    // GAME.EXE takes the entry of the first file deleted before it.
    std::vector<std::string> expected = {"IMG!1/GAME.EXE 40000 40000"};
    // Only the odd-numbered files outlive the deletions in make_disk.
    for (int i = 1; i < 12; i += 2) {
        expected.push_back("IMG!1/F" + std::to_string(i) + ".DAT 2048 2048");
    }
    expected.push_back("IMG!5/SUB 0 0");
    expected.push_back("IMG!5/SUB/OTHER.EXE 3000 3000");
    EXPECT_EQ(described(raw), expected);
    for (const char* vhd : {"/DYNAMIC.VHD", "/FIXED.VHD"}) {
        std::vector<walked_entry> in_vhd;
        ASSERT_TRUE(walk_image(folder + vhd, &in_vhd));
        EXPECT_EQ(described(in_vhd), expected) << vhd;
        // Both lengths bound the loop because the comparison of the lists above does not end the
        // test when it fails.
        for (size_t i = 0; i < raw.size() && i < in_vhd.size(); ++i) {
            EXPECT_TRUE(in_vhd[i].bytes == raw[i].bytes) << vhd << " " << raw[i].name;
        }
    }
    // raw[0] is GAME.EXE by the expected order. Comparing it with what mtype reads brings in an
    // independent reader: a mistake made alike in the raw image and in the VHDs would pass the
    // loop above.
    ASSERT_FALSE(raw.empty());
    EXPECT_TRUE(
        same_bytes(as_text(raw[0].bytes), in_folder(folder, "mtype -i DISK@@1M ::/GAME.EXE")));
}

// Writes `bytes` at the places the file's range from `from` lies at in
// the image; how many places there were.
int patch_at_places(const std::string& image, const std::string& path, file_pos from,
                    const std::vector<unsigned char>& bytes, image_reason* why) {
    file_source file{};
    open_file_source(&file, image);
    auto walk = std::make_unique<image_walk>();
    EXPECT_TRUE(start_image_walk(walk.get(), &file.source, file.size));
    image_entry entry{};
    int found = 0;
    *why = damaged_read_failed;
    // When no entry has this path, the reason stays damaged_read_failed and the count 0, so a
    // missing file cannot pass for a patched one.
    while (next_image_entry(walk.get(), &entry)) {
        if (entry.kind != image_entry_file || entry.path != path) {
            continue;
        }
        auto view = std::make_unique<image_file>();
        open_image_file(walk.get(), entry, view.get());
        auto scratch = std::make_unique<fat_walk>();
        *why = check_image_file(view.get(), scratch.get());
        if (*why != reason_none) {
            break;
        }
        // Four places are enough for the four-byte patches used here, even if each byte lay apart
        // from the others.
        image_place places[4];
        *why =
            image_file_places(view.get(), from, static_cast<long>(bytes.size()), places, 4, &found);
        if (*why != reason_none) {
            break;
        }
        long done = 0;
        // Places come in the order of the file's bytes, and `done` counts those already written.
        // For 63 11 00 00 split in the middle, the first place takes 63 11 and the second 00 00.
        // Offsets count from the start of the image file itself, so the same loop serves raw
        // images and VHDs.
        for (int i = 0; i < found; ++i) {
            patch_file(image, places[i].offset,
                       std::vector<unsigned char>(bytes.begin() + done,
                                                  bytes.begin() + done + places[i].count));
            done += places[i].count;
        }
        EXPECT_EQ(done, static_cast<long>(bytes.size()));
        break;
    }
    close_file_source(&file);
    return found;
}

// The first offset of GAME.EXE where a cluster ends and the next does not
// follow it on the disk (mtools' bytes do not tell; the walk's places do).
file_pos straddling_offset(const std::string& image) {
    file_source file{};
    open_file_source(&file, image);
    auto walk = std::make_unique<image_walk>();
    EXPECT_TRUE(start_image_walk(walk.get(), &file.source, file.size));
    image_entry entry{};
    // Stays -1 when every boundary joins neighbouring clusters; the caller must check for that
    // before using it as an offset.
    file_pos straddle = -1;
    while (next_image_entry(walk.get(), &entry)) {
        if (entry.kind == image_entry_file && entry.path == std::string("/GAME.EXE")) {
            auto view = std::make_unique<image_file>();
            open_image_file(walk.get(), entry, view.get());
            // Asks at each cluster boundary for the two bytes before it and the two after: for
            // 2048, the bytes 2046 to 2049. Two places mean that the next cluster lies elsewhere
            // on the disk. The step must equal the cluster size make_disk gives to mkfs.fat.
            for (file_pos at = 2048; at < entry.size && straddle < 0; at += 2048) {
                image_place places[2];
                int found = 0;
                if (image_file_places(view.get(), at - 2, 4, places, 2, &found) == reason_none &&
                    found == 2) {
                    straddle = at - 2;
                }
            }
        }
    }
    close_file_source(&file);
    return straddle;
}

TEST(ImageWalk, APatchAtTheFilesPlacesReachesTheFileAcrossClusters) {
    if (!have_tools(tools)) {
        GTEST_SKIP() << "no fdisk, mtools, dosfstools or qemu-img";
    }
    const std::string folder = scratch_directory();
    const std::string disk = make_disk(folder);
    const file_pos at = straddling_offset(disk);
    ASSERT_GT(at, 0);
    // The VHD has to be made before the raw disk is patched. Converted later, it would already
    // hold the patch, and the second half of the test would prove nothing.
    in_folder(folder, "qemu-img convert -f raw -O vpc DISK DYNAMIC.VHD");
    const std::vector<unsigned char> patch = {0x63, 0x11, 0x00, 0x00};
    std::vector<unsigned char> expected = file_bytes(folder + "/game");
    std::copy(patch.begin(), patch.end(), expected.begin() + at);
    image_reason why = reason_none;
    EXPECT_EQ(patch_at_places(disk, "/GAME.EXE", at, patch, &why), 2);
    EXPECT_EQ(why, reason_none);
    EXPECT_TRUE(same_bytes(in_folder(folder, "mtype -i DISK@@1M ::/GAME.EXE"), as_text(expected)));
    // Copies partition 1 out by the start and length given to sfdisk, as fsck.fat is to see a
    // volume that begins at byte 0; -n keeps it from changing anything.
    in_folder(folder, "dd if=DISK of=PART bs=512 skip=2048 count=30720 2>/dev/null && "
                      "fsck.fat -n PART >/dev/null");
    // The same inside the dynamic VHD, read back as qemu-img gives it.
    EXPECT_EQ(patch_at_places(folder + "/DYNAMIC.VHD", "/GAME.EXE", at, patch, &why), 2);
    EXPECT_EQ(why, reason_none);
    in_folder(folder, "qemu-img convert -f vpc -O raw DYNAMIC.VHD BACK");
    EXPECT_TRUE(same_bytes(in_folder(folder, "mtype -i BACK@@1M ::/GAME.EXE"), as_text(expected)));
}

TEST(ImageWalk, ABlockNotInTheVhdHasNoPlace) {
    if (!have_tools(tools)) {
        GTEST_SKIP() << "no fdisk, mtools, dosfstools or qemu-img";
    }
    // A file of 3 MiB across the VHD's blocks of 2 MiB; its second block
    // taken out of the file.
    const std::string folder = scratch_directory();
    in_folder(folder, "mkfs.fat -F 16 -C RAW 20000 >/dev/null");
    write_pattern(folder + "/g", 3 * 1024 * 1024, 44);
    in_folder(folder, "mcopy -i RAW g ::/GAME.EXE && qemu-img convert -f raw -O vpc RAW D.VHD");
    const std::string vhd = folder + "/D.VHD";
    const std::vector<unsigned char> b = file_bytes(vhd);
    // The dynamic header follows the 512-byte copy of the footer. Its field at 16 is the block
    // table's offset, eight bytes with the most significant first; the low four are enough for a
    // file this small.
    const long table = b[512 + 20] << 24 | b[512 + 21] << 16 | b[512 + 22] << 8 | b[512 + 23];
    ASSERT_EQ(b[512 + 33], 0x20); // blocks of 2 MiB
    // Table entries are four bytes each, so this is entry 1, for the disk's bytes from 2 MiB to 4
    // MiB. All ones mark a block as not allocated; its data stays in the VHD but nothing refers to
    // it any more.
    patch_file(vhd, table + 4, {0xFF, 0xFF, 0xFF, 0xFF});
    int with = 0;
    int without = 0;
    // Makes 48 probes, 64 KiB apart. Each starts on a sector boundary, so its four bytes never
    // cross into another sector, and one place is expected wherever the block is present. The
    // writes touch only the file's contents, not the volume's structures.
    for (file_pos at = 0; at < 3 * 1024 * 1024; at += 65536) {
        image_reason why = reason_none;
        const int found = patch_at_places(vhd, "/GAME.EXE", at, {1, 2, 3, 4}, &why);
        if (why == skipped_not_in_file) {
            EXPECT_EQ(found, 0);
            ++without;
        } else {
            EXPECT_EQ(why, reason_none);
            EXPECT_EQ(found, 1);
            ++with;
        }
    }
    // Both outcomes must have occurred, or one of the branches above was never tried.
    EXPECT_GT(with, 0);
    EXPECT_GT(without, 0);
}

TEST(ImageWalk, APatchAcrossTwoOfTheVhdsBlocksLandsInBoth) {
    if (!have_tools(tools)) {
        GTEST_SKIP() << "no fdisk, mtools, dosfstools or qemu-img";
    }
    const std::string folder = scratch_directory();
    in_folder(folder, "mkfs.fat -F 16 -C RAW 20000 >/dev/null");
    write_pattern(folder + "/g", 3 * 1024 * 1024, 45);
    in_folder(folder, "mcopy -i RAW g ::/GAME.EXE && qemu-img convert -f raw -O vpc RAW D.VHD");
    // The file's offset of the disk's byte 2 MiB - 2, from its one place
    // in the raw image (the file lies in one piece on a fresh volume).
    image_reason why = reason_none;
    file_source raw{};
    open_file_source(&raw, folder + "/RAW");
    auto walk = std::make_unique<image_walk>();
    ASSERT_TRUE(start_image_walk(walk.get(), &raw.source, raw.size));
    image_entry entry{};
    // GAME.EXE is the only file put on the new volume, so the first entry is taken without
    // comparing its path.
    ASSERT_TRUE(next_image_entry(walk.get(), &entry));
    auto view = std::make_unique<image_file>();
    open_image_file(walk.get(), entry, view.get());
    image_place start[1];
    int found = 0;
    ASSERT_EQ(image_file_places(view.get(), 0, 1, start, 1, &found), reason_none);
    close_file_source(&raw);
    // With the file in one piece, its offset x lies at start + x on the disk. If it started at
    // 65536, `at` would be 2097150 - 65536 = 2031614, and the patch would put two bytes on each
    // side of the 2 MiB boundary.
    const file_pos at = 2 * 1024 * 1024 - 2 - start[0].offset;
    const std::vector<unsigned char> patch = {0x63, 0x11, 0x00, 0x00};
    // Neighbouring bytes of the disk still give two places here, because each block in a dynamic
    // VHD has a sector bitmap before its data, which keeps the data of two blocks apart.
    EXPECT_EQ(patch_at_places(folder + "/D.VHD", "/GAME.EXE", at, patch, &why), 2);
    EXPECT_EQ(why, reason_none);
    std::vector<unsigned char> expected = file_bytes(folder + "/g");
    std::copy(patch.begin(), patch.end(), expected.begin() + at);
    in_folder(folder, "qemu-img convert -f vpc -O raw D.VHD BACK");
    EXPECT_TRUE(same_bytes(in_folder(folder, "mtype -i BACK ::/GAME.EXE"), as_text(expected)));
}

TEST(ImageWalk, NamesAreTheImagesWithThePathInside) {
    image_entry entry{};
    entry.path = "/GAMES/DOOM.EXE";
    char name[64];
    ASSERT_TRUE(image_entry_name(entry, "C.IMG", name, sizeof name));
    EXPECT_STREQ(name, "C.IMG!/GAMES/DOOM.EXE");
    // A volume number alone does not change the name of a file; it appears only once `numbered` is
    // set.
    entry.volume = 12;
    ASSERT_TRUE(image_entry_name(entry, "C.IMG", name, sizeof name));
    EXPECT_STREQ(name, "C.IMG!/GAMES/DOOM.EXE");
    entry.numbered = true;
    ASSERT_TRUE(image_entry_name(entry, "C.IMG", name, sizeof name));
    EXPECT_STREQ(name, "C.IMG!12/GAMES/DOOM.EXE");
    // With no path the name stands for the volume itself, so its number is given even though
    // `numbered` is off. Volume 0 then leaves just the image's name.
    entry.path = "";
    entry.numbered = false;
    ASSERT_TRUE(image_entry_name(entry, "C.IMG", name, sizeof name));
    EXPECT_STREQ(name, "C.IMG!12");
    entry.volume = 0;
    ASSERT_TRUE(image_entry_name(entry, "C.IMG", name, sizeof name));
    EXPECT_STREQ(name, "C.IMG");
    entry.path = "/GAMES/DOOM.EXE";
    // The name has 21 characters: 5 for C.IMG, 1 for the ! and 15 for the path. With the
    // terminating zero it needs 22, so a buffer of 21 must be refused.
    EXPECT_FALSE(image_entry_name(entry, "C.IMG", name, 21));
    EXPECT_TRUE(image_entry_name(entry, "C.IMG", name, 22));
}

TEST(ImageWalk, EveryReasonHasWordsThatFitALine) {
    // Relies on the reasons having consecutive values from reason_none to damaged_iso_record. One
    // added after the last is not covered until this bound moves.
    for (int r = reason_none; r <= damaged_iso_record; ++r) {
        const std::string words = image_reason_words(static_cast<image_reason>(r));
        EXPECT_LE(words.size(), 40U) << r;
        EXPECT_NE(words, "damaged") << r;
    }
}

TEST(ImageWalk, AVhdOfAnEmptyDiskIsAnImageWithNothingInIt) {
    if (!have_tools({"qemu-img"})) {
        GTEST_SKIP() << "no qemu-img";
    }
    const std::string folder = scratch_directory();
    in_folder(folder, "qemu-img create -f vpc EMPTY.VHD 10M >/dev/null");
    std::vector<walked_entry> entries;
    // True with an empty list differs from false: the VHD is recognised as an image that holds
    // nothing, whereas the raw bytes below, of the same disk size, are not taken for an image at
    // all.
    EXPECT_TRUE(walk_image(folder + "/EMPTY.VHD", &entries));
    EXPECT_TRUE(entries.empty());
    write_pattern(folder + "/EMPTY.IMG", 10 * 1024 * 1024, 0);
    EXPECT_FALSE(walk_image(folder + "/EMPTY.IMG", &entries));
}

} // namespace
