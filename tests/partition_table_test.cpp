// Partitioned disks made with sfdisk and mkfs.fat: the partitions found,
// numbered as sfdisk numbers them, with their starts, sizes and types;
// each FAT volume's files read as mtools reads them; a GUID partition
// table named; and tables damaged by patching bytes, each refused
// promptly with its reason.
#include "support/game_file.h"
#include "support/image_tools.h"

#include <gtest/gtest.h>
#include <memory>
#include <sstream>

namespace {

// The tests that build a disk are skipped unless have_tools accepts the whole list, so the GUID
// case is skipped too where only sfdisk is present. mtype is listed because the expected file
// contents come from it.
const std::vector<std::string> disk_tools = {"sfdisk", "mkfs.fat", "mcopy", "mmd", "mtype"};

// The command runs inside the folder, so disks and files go by bare names, and a folder that
// cannot be entered stops the command from starting. The path stands in single quotes: blanks in
// it do no harm, but a quote mark would end it early.
std::string in_folder(const std::string& folder, const std::string& command) {
    return run_tool("cd '" + folder + "' && LC_ALL=C.UTF-8 " + command);
}

// sfdisk and the --offset of mkfs.fat count in sectors, while next_partition and the @@ offsets of
// mtools count in bytes; this converts between them.
constexpr long sector = 512;

// A disk of 90 MiB: a FAT32 primary partition (1), an extended one (2)
// with a FAT16 logical partition (5) and a Linux one (6), and a FAT16
// primary partition of type 0E (3); a file in each FAT volume.
std::string make_disk(const std::string& folder) {
    // The primaries leave no gap: 1 covers sectors 2048 to 83967, the extended one 83968 to
    // 145407, and 3 runs from 145408 to 176127 of 184320. Within the extended one, 5 ends at
    // 118783 and 6 starts at 120832, which leaves room for 6's link. The damage cases below depend
    // on these numbers, so change both together. The doubled backslash leaves a \n for the shell's
    // printf to turn into a line end.
    in_folder(folder, "truncate -s 90M DISK && printf 'label: dos\\nstart=2048, size=81920, "
                      "type=c\\nstart=83968, size=61440, type=5\\nstart=145408, size=30720, "
                      "type=e\\nstart=86016, size=32768, type=6\\nstart=120832, size=20480, "
                      "type=83\\n' | sfdisk -q DISK");
    // The last number counts blocks of 1024 bytes, half the sector count given to sfdisk: 40960
    // for 81920. One sector per cluster keeps the cluster count above the 65525 that FAT32 needs,
    // even on so small a volume.
    in_folder(folder, "mkfs.fat -F 32 -s 1 --offset 2048 DISK 40960 >/dev/null 2>&1");
    in_folder(folder, "mkfs.fat -F 16 --offset 86016 DISK 16384 >/dev/null 2>&1");
    in_folder(folder, "mkfs.fat -F 16 --offset 145408 DISK 15360 >/dev/null 2>&1");
    // The order decides which file goes where: f0 into partition 1, f1 into 5 and f2 into 3.
    const long starts[] = {2048, 86016, 145408};
    for (int i = 0; i < 3; ++i) {
        const std::string name = "f" + std::to_string(i);
        write_pattern(folder + "/" + name, 3000 + 1000 * i, static_cast<unsigned>(10 + i));
        // mtools wants the offset in bytes: for partition 5, 86016 * 512 = 44040192.
        const std::string image = "DISK@@" + std::to_string(starts[i] * sector);
        in_folder(folder, "mmd -i " + image + " ::/GAMES && mcopy -i " + image + " " + name +
                              " ::/GAMES/GAME.EXE 2>/dev/null");
    }
    return folder + "/DISK";
}

// The common form in which sfdisk's dump and the results of next_partition are compared, with
// start and size in sectors.
struct sfdisk_partition {
    int number;
    long start;
    long size;
    unsigned type;
};

// Only the dump's partition lines hold " : start=", so its header lines drop out. A line such as
// "DISK5 : start= 86016, size= 32768, type=6" gives {5, 86016, 32768, 6}.
std::vector<sfdisk_partition> sfdisk_partitions(const std::string& disk) {
    std::istringstream lines(run_tool("sfdisk -d '" + disk + "'"));
    std::vector<sfdisk_partition> found;
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(" : start=");
        if (colon == std::string::npos) {
            continue;
        }
        sfdisk_partition p{};
        size_t digits = colon;
        // Walks back from the blank before the colon to the first character that is no digit, so
        // digits further up in the path do not count. At least one digit must stand there, or stoi
        // throws.
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1])) != 0) {
            --digits;
        }
        p.number = std::stoi(line.substr(digits, colon - digits));
        // stol skips the blanks sfdisk pads with and stops at the comma, so the number need not be
        // cut out first.
        p.start = std::stol(line.substr(line.find("start=") + 6));
        p.size = std::stol(line.substr(line.find("size=") + 5));
        // The dump writes types in hexadecimal without a prefix: "type=83" is 0x83.
        p.type =
            static_cast<unsigned>(std::stoul(line.substr(line.find("type=") + 5), nullptr, 16));
        found.push_back(p);
    }
    return found;
}

TEST(PartitionTable, FindsThePartitionsSfdiskMadeNumberedAsItNumbersThem) {
    if (!have_tools(disk_tools)) {
        GTEST_SKIP() << "no fdisk, mtools or dosfstools";
    }
    const std::string folder = scratch_directory();
    const std::string disk = make_disk(folder);
    file_source file{};
    open_file_source(&file, disk);
    partition_table table{};
    ASSERT_EQ(open_partition_table(&table, &file.source, file.size), scheme_mbr);
    std::vector<sfdisk_partition> ours;
    partition found{};
    image_reason why = reason_none;
    // Any answer but partition_next ends the loop, so a refused table would look like a short
    // list; the check of the reason afterwards tells the two apart.
    while (next_partition(&table, &found, &why) == partition_next) {
        ours.push_back({found.number, static_cast<long>(found.start / sector),
                        static_cast<long>(found.size / sector), found.type});
    }
    EXPECT_EQ(why, reason_none);
    std::vector<sfdisk_partition> theirs;
    for (const sfdisk_partition& p : sfdisk_partitions(disk)) {
        if (p.type != 0x05) {
            theirs.push_back(p); // the extended one is followed, not listed
        }
    }
    // This must be fatal, because the loop below indexes both lists with the same i. It compares
    // position by position, so the order has to agree too: 1, 3, 5, 6.
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].number, theirs[i].number);
        EXPECT_EQ(ours[i].start, theirs[i].start) << ours[i].number;
        EXPECT_EQ(ours[i].size, theirs[i].size) << ours[i].number;
        EXPECT_EQ(ours[i].type, theirs[i].type) << ours[i].number;
    }
    close_file_source(&file);
}

TEST(PartitionTable, EachFatVolumeIsNamedByItsNumber) {
    if (!have_tools(disk_tools)) {
        GTEST_SKIP() << "no fdisk, mtools or dosfstools";
    }
    const std::string folder = scratch_directory();
    const std::string disk = make_disk(folder);
    std::vector<walked_entry> entries;
    ASSERT_TRUE(walk_image(disk, &entries));
    std::vector<std::string> names;
    for (const walked_entry& e : entries) {
        names.push_back(e.name + (e.kind == image_entry_skipped
                                      ? std::string(" skipped ") + image_reason_words(e.reason)
                                      : ""));
    }
    // Primary partitions come before logical ones, so 3 precedes 5 although it lies behind it on
    // the disk. The Linux partition yields a single skipped entry in place of files.
    EXPECT_EQ(names, (std::vector<std::string>{"IMG!1/GAMES", "IMG!1/GAMES/GAME.EXE", "IMG!3/GAMES",
                                               "IMG!3/GAMES/GAME.EXE", "IMG!5/GAMES",
                                               "IMG!5/GAMES/GAME.EXE",
                                               "IMG!6 skipped a partition of another type"}));
    // Byte offsets of partitions 1, 3 and 5 (sectors 2048, 145408 and 86016), in the order of the
    // walk and not of the disk, since the loop takes the next one for each file it meets.
    const char* starts[] = {"1048576", "74448896", "44040192"};
    int volume = 0;
    for (const walked_entry& e : entries) {
        if (e.kind == image_entry_file) {
            EXPECT_TRUE(same_bytes(as_text(e.bytes),
                                   in_folder(folder, std::string("mtype -i DISK@@") +
                                                         starts[volume] + " ::/GAMES/GAME.EXE")));
            ++volume;
        }
    }
    EXPECT_EQ(volume, 3);
    EXPECT_EQ(entries.back().type, 0x83U);
}

TEST(PartitionTable, ADiskWithOneFatVolumeNamesItsFilesWithoutANumber) {
    if (!have_tools(disk_tools)) {
        GTEST_SKIP() << "no fdisk, mtools or dosfstools";
    }
    const std::string folder = scratch_directory();
    // Without a size the partition takes the rest of the disk. It starts at 2048 * 512 bytes,
    // which is the 1M in the mtools offsets below.
    in_folder(folder, "truncate -s 20M DISK && printf 'label: dos\\nstart=2048, type=6\\n' | "
                      "sfdisk -q DISK && mkfs.fat -F 16 --offset 2048 DISK >/dev/null 2>&1");
    write_pattern(folder + "/g", 12345, 3);
    in_folder(folder, "mcopy -i DISK@@1M g ::/GAME.EXE");
    std::vector<walked_entry> entries;
    ASSERT_TRUE(walk_image(folder + "/DISK", &entries));
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].name, "IMG!/GAME.EXE");
    // The volume's number is still kept in the entry, even though the name leaves it out.
    EXPECT_EQ(entries[0].volume, 1);
    EXPECT_TRUE(
        same_bytes(as_text(entries[0].bytes), in_folder(folder, "mtype -i DISK@@1M ::/GAME.EXE")));
}

TEST(PartitionTable, AGuidPartitionTableIsNamedNotRead) {
    if (!have_tools(disk_tools)) {
        GTEST_SKIP() << "no fdisk";
    }
    const std::string folder = scratch_directory();
    in_folder(folder, "truncate -s 20M DISK && printf 'label: gpt\\nstart=2048, type=EBD0A0A2-"
                      "B9E5-4433-87C0-68B6B72699C7\\n' | sfdisk -q DISK");
    std::vector<walked_entry> entries;
    ASSERT_TRUE(walk_image(folder + "/DISK", &entries));
    // One entry stands for the whole disk, without a partition number, although the table does
    // hold a partition.
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].kind, image_entry_skipped);
    EXPECT_EQ(entries[0].reason, skipped_gpt);
    EXPECT_EQ(entries[0].name, "IMG");
}

TEST(PartitionTable, AFileThatIsNoDiskIsNoImage) {
    const std::string folder = scratch_directory();
    // A program, and a file that ends as a boot sector does, with an
    // entry past its end.
    std::vector<unsigned char> program(4096, 0);
    // The other bytes stay zero, so the 55 AA that ends a boot sector is absent at 510.
    program[0] = 'M';
    program[1] = 'Z';
    write_file(folder + "/GAME.EXE", program);
    std::vector<unsigned char> sector_end(512, 0);
    // In an entry the type is at +4, the start at +8 and the size at +12, low byte first.
    sector_end[446 + 4] = 0x06;
    sector_end[446 + 8] = 0x00;
    sector_end[446 + 9] = 0x10; // starts at sector 4096, past the end
    sector_end[446 + 12] = 1;
    sector_end[510] = 0x55;
    sector_end[511] = 0xAA;
    write_file(folder + "/BOOT.BIN", sector_end);
    std::vector<walked_entry> entries;
    EXPECT_FALSE(walk_image(folder + "/GAME.EXE", &entries));
    // With no good partition beside the bad one, the file counts as no image at all; the same
    // fault in a table with good partitions gives a damaged entry, as in partition_past_the_end.
    EXPECT_FALSE(walk_image(folder + "/BOOT.BIN", &entries));
}

// An MBR entry's place in the disk, and an EBR's.
constexpr long entry = 446;
// Byte offset of a 16-byte entry in the table at the given sector: entry_at(0, 2), partition 3's,
// is 446 + 32 = 478. In an extended partition's link sectors, entry 0 describes the logical
// partition and entry 1 the next link.
long entry_at(long table_sector, int index) {
    return table_sector * sector + entry + 16 * index;
}
constexpr long first_link = 83968;   // the extended partition's first sector
// The sector right after partition 5: 86016 + 32768 = 118784.
constexpr long second_link = 118784; // where sfdisk put partition 6's link

struct table_damage {
    const char* name;
    void (*damage)(const std::string& disk);
    image_reason reason;
    // Counts walked entries, not partitions: a FAT volume gives two (the folder and its file),
    // partition 6 one. So 2 means partition 1 was read, 4 adds 3, 6 adds 5 and 7 adds 6.
    int good_entries; // entries before the damaged one
};

// The expected counts also fix when a fault is noticed. A bad link in the first link sector stops
// the walk at 4, before the good partition 5 described beside it is listed. Partition 5 made 34826
// sectors long ends ten sectors inside partition 6, yet its own files are still listed, and the
// overlap is reported after them.
const table_damage table_damages[] = {
    {"partition_past_the_end",
     [](const std::string& disk) { patch_file(disk, entry_at(0, 2) + 12, le32(0x7FFFFFFF)); },
     damaged_partition_outside, 2},
    {"primary_partitions_overlap",
     [](const std::string& disk) { patch_file(disk, entry_at(0, 2) + 8, le32(4096)); },
     damaged_partitions_overlap, 2},
    {"extended_overlaps_a_primary",
     [](const std::string& disk) { patch_file(disk, entry_at(0, 1) + 8, le32(80000)); },
     damaged_partitions_overlap, 2},
    {"chain_links_back_to_its_start",
     [](const std::string& disk) {
         // The start field is left at 0. Links count from the extended partition's first sector,
         // so this one leads back to 83968, the first link.
         patch_file(disk, entry_at(second_link, 1) + 4, {0x05});
         patch_file(disk, entry_at(second_link, 1) + 12, le32(1));
     },
     damaged_extended_loop, 7},
    {"chain_links_to_itself",
     [](const std::string& disk) {
         patch_file(disk, entry_at(second_link, 1) + 4, {0x05});
         // 118784 - 83968 = 34816, the link's own place.
         patch_file(disk, entry_at(second_link, 1) + 8, le32(second_link - first_link));
         patch_file(disk, entry_at(second_link, 1) + 12, le32(1));
     },
     damaged_extended_loop, 7},
    {"logical_outside_the_extended",
     [](const std::string& disk) { patch_file(disk, entry_at(first_link, 0) + 12, le32(900000)); },
     damaged_logical_outside, 4},
    {"link_outside_the_extended",
     [](const std::string& disk) { patch_file(disk, entry_at(first_link, 1) + 8, le32(900000)); },
     damaged_logical_outside, 4},
    {"logical_partitions_overlap",
     [](const std::string& disk) {
         // Partition 5 made to reach over partition 6's link.
         patch_file(disk, entry_at(first_link, 0) + 12, le32(32768 + 2048 + 10));
     },
     damaged_partitions_overlap, 6},
    {"chain_too_long",
     [](const std::string& disk) {
         // Partition 6's link leads on to a chain of empty links, one a
         // sector after partition 6, past the partitions kept.
         constexpr long after = 141312;
         patch_file(disk, entry_at(second_link, 1) + 4, {0x05});
         patch_file(disk, entry_at(second_link, 1) + 8, le32(after - first_link));
         patch_file(disk, entry_at(second_link, 1) + 12, le32(1));
         // Forty links in sectors 141312 to 141351, each leading to the next and all inside the
         // extended partition, which ends at 145407. Their entry 0 stays zero, so they add no
         // partition. The limit has to stop the walk before the last link, which leads to a sector
         // without a signature.
         for (long link = after; link < after + 40; ++link) {
             patch_file(disk, link * sector + 510, {0x55, 0xAA});
             patch_file(disk, entry_at(link, 1) + 4, {0x05});
             patch_file(disk, entry_at(link, 1) + 8, le32(link - first_link + 1));
             patch_file(disk, entry_at(link, 1) + 12, le32(1));
         }
     },
     damaged_too_many_partitions, 7},
};

class DamagedTable : public testing::TestWithParam<table_damage> {};

TEST_P(DamagedTable, EndsPromptlyWithItsReason) {
    if (!have_tools(disk_tools)) {
        GTEST_SKIP() << "no fdisk, mtools or dosfstools";
    }
    const std::string folder = scratch_directory();
    const std::string disk = make_disk(folder);
    GetParam().damage(disk);
    std::vector<walked_entry> entries;
    // A damaged table is still an image: the walk succeeds and reports the damage as its last
    // entry.
    ASSERT_TRUE(walk_image(disk, &entries, false, 1000));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().kind, image_entry_damaged);
    EXPECT_EQ(entries.back().reason, GetParam().reason)
        << image_reason_words(entries.back().reason);
    EXPECT_EQ(entries.back().name, "IMG");
    EXPECT_EQ(static_cast<int>(entries.size()) - 1, GetParam().good_entries);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedTable, testing::ValuesIn(table_damages),
                         [](const testing::TestParamInfo<table_damage>& info) {
                             // GoogleTest takes only letters, digits and underscores here, and the
                             // names must differ, so a new case needs a name of that form.
                             return std::string(info.param.name);
                         });

TEST(PartitionTable, AFatPartitionWithoutAVolumeIsDamaged) {
    if (!have_tools(disk_tools)) {
        GTEST_SKIP() << "no fdisk";
    }
    const std::string folder = scratch_directory();
    // mkfs.fat is left out, so the partition's first sector is all zeros where a FAT boot sector
    // should be.
    in_folder(folder, "truncate -s 20M DISK && printf 'label: dos\\nstart=2048, type=6\\n' | "
                      "sfdisk -q DISK");
    std::vector<walked_entry> entries;
    ASSERT_TRUE(walk_image(folder + "/DISK", &entries));
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].kind, image_entry_damaged);
    EXPECT_EQ(entries[0].reason, damaged_fat_boot_sector);
    // The report carries the partition's number, unlike the files of a disk with a single FAT
    // volume.
    EXPECT_EQ(entries[0].name, "IMG!1");
}

} // namespace
