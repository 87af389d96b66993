// VHDs made with qemu-img from raw images: the virtual disk read through
// the reader holds the raw image's bytes (zeros after them), its offsets
// map to the places in the file that hold them, blocks not in the file
// have none; a differencing VHD is named; and VHDs damaged by patching
// bytes are refused with their reasons.
#include "support/game_file.h"
#include "support/image_tools.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// Builds a FAT image with command-line tools, converts it to a fixed or dynamic VHD, and opens the
// result through a file source with a disk image on top. The undamaged VHD is compared with the
// raw image byte by byte and place by place. Damaged ones are made by patching fields of a good
// VHD and mending its sums, so that the intended check refuses them and not the sum. The tests
// that need the tools skip themselves when one is missing, and the raw image must exist before a
// VHD is made from it.
std::string in_folder(const std::string& folder, const std::string& command) {
    return run_tool("cd '" + folder + "' && " + command);
}

// Asks for the FAT tools as well, because make_raw runs before a conversion and needs them.
bool have_qemu() {
    return have_tools({"qemu-img", "mkfs.fat", "mcopy"});
}

// A FAT16 superfloppy of 20000 KiB with a file of 3 MiB, so that the
// dynamic VHD has blocks in the file and blocks not.
std::string make_raw(const std::string& folder) {
    // mkfs.fat counts in KiB, so RAW becomes 20000 * 1024 = 20480000 bytes.
    in_folder(folder, "mkfs.fat -F 16 -C RAW 20000 >/dev/null");
    write_pattern(folder + "/g", 3 * 1024 * 1024, 21);
    // mcopy writes into the image file directly, with no mount and so no special rights; "::" is
    // the image's root.
    in_folder(folder, "mcopy -i RAW g ::/GAME.EXE");
    return folder + "/RAW";
}

// qemu-img calls the VHD format vpc and makes it dynamic by default, so just the fixed kind needs
// an option. Reads RAW from the same folder.
std::string make_vhd(const std::string& folder, bool fixed) {
    const std::string vhd = fixed ? "FIXED.VHD" : "DYNAMIC.VHD";
    in_folder(folder, std::string("qemu-img convert -f raw -O vpc ") +
                          (fixed ? "-o subformat=fixed " : "") + "RAW " + vhd);
    return folder + "/" + vhd;
}

std::uint32_t big32_of(const std::vector<unsigned char>& b, size_t at) {
    // VHD fields are big-endian. The first byte is widened before its shift, since 0x80 or more
    // moved up 24 bits would not fit an int; the other shifts fit.
    return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// The inverse of big32_of: be32(4) gives 0, 0, 0, 4.
std::vector<unsigned char> be32(std::uint32_t v) {
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

// Sets the sum a VHD footer (512 bytes, field at 64) or dynamic header
// (1024 bytes, field at 36) at `at` keeps of itself.
void fix_sum(const std::string& path, long at, long length, long field) {
    std::vector<unsigned char> bytes = file_bytes(path);
    std::uint32_t sum = 0;
    for (long i = 0; i < length; ++i) {
        // The sum leaves out its own four bytes, or storing it would change what it sums.
        if (i < field || i >= field + 4) {
            sum += bytes[static_cast<size_t>(at + i)];
        }
    }
    // The field holds the complement: bytes adding up to 0x1000 are stored as 0xFFFFEFFF.
    patch_file(path, at + field, be32(~sum));
}

// Turns every bit of the byte at `at`: a change whatever the byte held,
// where a field (the footer's unique id) differs from one VHD to the next.
void flip_byte(const std::string& path, long at) {
    const auto was = file_bytes(path)[static_cast<size_t>(at)];
    patch_file(path, at, {static_cast<unsigned char>(~was)});
}

// The footer is the file's last 512 bytes. Call this after the footer's fields are patched, or the
// sum is stale again.
void fix_footer(const std::string& path) {
    fix_sum(path, static_cast<long>(file_bytes(path).size()) - 512, 512, 64);
}

// The disk reads through the file beside it: a failure set in file shows in reads of disk. So the
// two stay together, and the file is closed after the last read.
struct opened_disk {
    file_source file{};
    disk_image disk{};
    disk_kind kind = disk_raw;
};

// Fills the caller's struct in place, because the disk is opened on the address of its file
// source.
void open_disk(opened_disk* o, const std::string& path) {
    open_file_source(&o->file, path);
    o->kind = open_disk_image(&o->disk, &o->file.source, o->file.size);
}

// The parameter is true for a fixed VHD and false for a dynamic one.
class Vhd : public testing::TestWithParam<bool> {};

TEST_P(Vhd, HoldsTheRawImagesBytesWhereItSays) {
    if (!have_qemu()) {
        GTEST_SKIP() << "no qemu-img, mtools or dosfstools";
    }
    const bool fixed = GetParam();
    const std::string folder = scratch_directory();
    const std::vector<unsigned char> raw = file_bytes(make_raw(folder));
    const std::string vhd = make_vhd(folder, fixed);
    opened_disk o;
    open_disk(&o, vhd);
    ASSERT_EQ(o.kind, fixed ? disk_vhd_fixed : disk_vhd_dynamic);
    // The disk may be larger than the raw image, as the VHD's size is rounded to a disk geometry;
    // the rest must read as zeros.
    ASSERT_GE(o.disk.size, static_cast<file_pos>(raw.size()));
    bool failed = false;
    std::vector<unsigned char> disk =
        read_source(disk_source(&o.disk), o.disk.size, 65536, &failed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(static_cast<file_pos>(disk.size()), o.disk.size);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), disk.begin()));
    EXPECT_TRUE(std::all_of(disk.begin() + static_cast<long>(raw.size()), disk.end(),
                            [](unsigned char b) { return b == 0; }));
    // Every 64 KiB of the disk: its place in the file holds its bytes, or
    // it has none and reads as zeros.
    const std::vector<unsigned char> file = file_bytes(vhd);
    int unallocated = 0;
    // The extra 17 bytes shift each probe against the sectors: 0, then 65553, then 131106, which
    // lies 34 bytes into its sector. A mapping right just at aligned offsets would fail.
    for (file_pos at = 0; at < o.disk.size; at += 65536 + 17) {
        file_pos place = 0;
        file_pos run = 0;
        const disk_place where = disk_image_offset(&o.disk, at, &place, &run);
        if (where == place_unallocated) {
            ++unallocated;
            // A fixed VHD stores the whole disk, so a gap in it is an error.
            EXPECT_FALSE(fixed);
            EXPECT_EQ(disk[static_cast<size_t>(at)], 0);
            continue;
        }
        ASSERT_EQ(where, place_in_image) << at;
        ASSERT_GT(run, 0);
        // Bytes are known to lie together in the file just for the length of run, so the
        // comparison stops there, or at 64.
        const long n = static_cast<long>(std::min<file_pos>(run, 64));
        EXPECT_TRUE(std::equal(disk.begin() + at, disk.begin() + at + n, file.begin() + place))
            << at;
    }
    // Guards the loop itself: the 3 MiB file leaves much of the disk empty, so a dynamic VHD
    // without a gap would mean that branch went untested.
    EXPECT_EQ(unallocated > 0, !fixed);
    file_pos place = 0;
    file_pos run = 0;
    // The size is the first offset past the disk; its last byte is at size - 1.
    EXPECT_EQ(disk_image_offset(&o.disk, o.disk.size, &place, &run), place_outside);
    close_file_source(&o.file);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Vhd, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             // Names the tests by kind in place of the index gtest would use.
                             return std::string(info.param ? "fixed" : "dynamic");
                         });

// Needs no tools: a patterned file without a VHD footer is taken as raw, with the file's own size
// and bytes.
TEST(DiskImage, ARawImageIsItsOwnDisk) {
    const std::string folder = scratch_directory();
    write_pattern(folder + "/RAW", 10000, 4);
    opened_disk o;
    open_disk(&o, folder + "/RAW");
    EXPECT_EQ(o.kind, disk_raw);
    EXPECT_EQ(o.disk.size, 10000);
    bool failed = false;
    EXPECT_EQ(read_source(disk_source(&o.disk), o.disk.size, 999, &failed),
              file_bytes(folder + "/RAW"));
    close_file_source(&o.file);
}

TEST(DiskImage, ADifferencingVhdIsNamedNotRead) {
    if (!have_qemu()) {
        GTEST_SKIP() << "no qemu-img";
    }
    const std::string folder = scratch_directory();
    make_raw(folder);
    const std::string vhd = make_vhd(folder, false);
    const auto size = static_cast<long>(file_bytes(vhd).size());
    // The disk type is 60 bytes into the footer, and 4 marks a differencing disk.
    patch_file(vhd, size - 512 + 60, be32(4));
    // Without the mended sum the footer would be refused as damaged before its type counted.
    fix_footer(vhd);
    opened_disk o;
    open_disk(&o, vhd);
    EXPECT_EQ(o.kind, disk_vhd_differencing);
    std::vector<walked_entry> entries;
    ASSERT_TRUE(walk_image(vhd, &entries));
    // The walk gives one entry for the image as a whole, carrying the reason, and lists no files
    // from it.
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].kind, image_entry_skipped);
    EXPECT_EQ(entries[0].reason, skipped_differencing_vhd);
    close_file_source(&o.file);
}

// One way to break a good VHD. Each row sets one of the two reasons and leaves the other
// reason_none, which tells the test whether opening or reading should fail. The name becomes part
// of a test name, so it keeps to letters, digits and underscores.
struct vhd_damage {
    const char* name;
    bool fixed;
    // Gets the size before the damage, from which the footer is found at size - 512.
    void (*damage)(const std::string& vhd, long size);
    image_reason open; // from open_disk_image
    image_reason read; // reading the whole disk, where it opens
};

// A dynamic VHD starts with a copy of its footer, so its 1024-byte header is at 512, with the
// table's offset at 16, its entry count at 28 and the block size at 32. Rows about a summed field
// mend the sum afterwards; the two rows about wrong sums leave it stale on purpose.
const vhd_damage vhd_damages[] = {
    {"footer_sum_wrong", false, [](const std::string& v, long s) { flip_byte(v, s - 512 + 70); },
     damaged_vhd_footer, reason_none},
    {"unknown_disk_type", false,
     [](const std::string& v, long s) {
         patch_file(v, s - 512 + 60, be32(7));
         fix_footer(v);
     },
     damaged_vhd_footer, reason_none},
    {"header_missing", false, [](const std::string& v, long) { patch_file(v, 512, {'X'}); },
     damaged_vhd_header, reason_none},
    {"header_sum_wrong", false, [](const std::string& v, long) { flip_byte(v, 512 + 100); },
     damaged_vhd_header, reason_none},
    {"header_past_the_end", false,
     [](const std::string& v, long s) {
         // An eight-byte offset, big-endian, so 0x7F in front puts the header far beyond any real
         // file.
         patch_file(v, s - 512 + 16, {0x7F, 0, 0, 0, 0, 0, 0, 0});
         fix_footer(v);
     },
     damaged_vhd_header, reason_none},
    {"block_size_not_a_power_of_two", false,
     [](const std::string& v, long) {
         // 3000000 lies between 2097152 and 4194304, two neighbouring powers of two.
         patch_file(v, 512 + 32, be32(3000000));
         fix_sum(v, 512, 1024, 36);
     },
     damaged_vhd_block_size, reason_none},
    {"table_outside_the_file", false,
     [](const std::string& v, long) {
         // The fourth of eight bytes is 1, which makes the offset 4 GiB.
         patch_file(v, 512 + 16, {0, 0, 0, 1, 0, 0, 0, 0});
         fix_sum(v, 512, 1024, 36);
     },
     damaged_vhd_table_outside, reason_none},
    {"table_running_past_the_end", false,
     [](const std::string& v, long s) {
         // The table starts inside the file but has room for two four-byte entries, so its end and
         // not its start is what fails.
         const auto at = static_cast<std::uint32_t>(s - 8);
         patch_file(v, 512 + 16, {0, 0, 0, 0});
         patch_file(v, 512 + 20, be32(at));
         fix_sum(v, 512, 1024, 36);
     },
     damaged_vhd_table_outside, reason_none},
    {"table_too_short_for_the_disk", false,
     [](const std::string& v, long) {
         // Two entries would have to cover 20000 KiB, far more than two blocks hold.
         patch_file(v, 512 + 28, be32(2));
         fix_sum(v, 512, 1024, 36);
     },
     damaged_vhd_size, reason_none},
    {"block_outside_the_file", false,
     [](const std::string& v, long) {
         // The table's first entry points far past the file's end.
         const std::vector<unsigned char> b = file_bytes(v);
         const std::uint32_t table = big32_of(b, 512 + 20);
         // Entries count 512-byte sectors, so this one points almost 1 TiB in. The table has no
         // sum to mend, and the VHD still opens, because the entry matters first when its block is
         // read.
         patch_file(v, table, be32(0x7FFFFFF0));
     },
     reason_none, damaged_vhd_block_outside},
    {"fixed_disk_larger_than_its_data", true,
     [](const std::string& v, long s) {
         // The footer now claims a disk of 4 GiB, more than the file holds.
         patch_file(v, s - 512 + 48, {0, 0, 0, 1, 0, 0, 0, 0});
         fix_footer(v);
     },
     damaged_vhd_size, reason_none},
};

class DamagedVhd : public testing::TestWithParam<vhd_damage> {};

TEST_P(DamagedVhd, IsRefusedWithItsReason) {
    if (!have_qemu()) {
        GTEST_SKIP() << "no qemu-img";
    }
    const std::string folder = scratch_directory();
    make_raw(folder);
    const std::string vhd = make_vhd(folder, GetParam().fixed);
    GetParam().damage(vhd, static_cast<long>(file_bytes(vhd).size()));
    opened_disk o;
    open_disk(&o, vhd);
    // Damage found at opening must also reach the walk as a single damaged entry with the same
    // reason.
    if (GetParam().open != reason_none) {
        EXPECT_EQ(o.kind, disk_damaged);
        EXPECT_EQ(o.disk.reason, GetParam().open) << image_reason_words(o.disk.reason);
        std::vector<walked_entry> entries;
        ASSERT_TRUE(walk_image(vhd, &entries));
        ASSERT_EQ(entries.size(), 1U);
        EXPECT_EQ(entries[0].kind, image_entry_damaged);
        EXPECT_EQ(entries[0].reason, GetParam().open);
    } else {
        ASSERT_EQ(o.kind, disk_vhd_dynamic);
        unsigned char bytes[512];
        EXPECT_EQ(disk_source(&o.disk)->read(disk_source(&o.disk), 0, bytes, 512), -1);
        // The reason is set by the failed read above, so it is checked after it.
        EXPECT_EQ(o.disk.reason, GetParam().read);
        file_pos place = 0;
        file_pos run = 0;
        // Offset 100 is in the first block, whose entry is the damaged one; the lookup fails
        // instead of calling the block unallocated.
        EXPECT_EQ(disk_image_offset(&o.disk, 100, &place, &run), place_failed);
    }
    close_file_source(&o.file);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedVhd, testing::ValuesIn(vhd_damages),
                         [](const testing::TestParamInfo<vhd_damage>& info) {
                             return std::string(info.param.name);
                         });

TEST(DiskImage, AFailedReadOfTheTableIsAFailedRead) {
    if (!have_qemu()) {
        GTEST_SKIP() << "no qemu-img";
    }
    const std::string folder = scratch_directory();
    make_raw(folder);
    const std::string vhd = make_vhd(folder, false);
    opened_disk o;
    open_disk(&o, vhd);
    ASSERT_EQ(o.kind, disk_vhd_dynamic);
    // Reads of the block table's first entry fail; the blocks would read.
    o.file.fail_from = o.disk.table;
    // Four bytes, one table entry, so that the lookup fails and not the data.
    o.file.fail_to = o.disk.table + 4;
    unsigned char bytes[512];
    EXPECT_EQ(disk_source(&o.disk)->read(disk_source(&o.disk), 0, bytes, 512), -1);
    // A read error is kept apart from a bad entry, which would give damaged_vhd_block_outside.
    EXPECT_EQ(o.disk.reason, damaged_read_failed);
    file_pos place = 0;
    file_pos run = 0;
    EXPECT_EQ(disk_image_offset(&o.disk, 0, &place, &run), place_failed);
    // Turns the failures off. The same read then succeeds, so an earlier failure must not be
    // remembered as the entry's value.
    o.file.fail_from = -1;
    EXPECT_EQ(disk_source(&o.disk)->read(disk_source(&o.disk), 0, bytes, 512), 512);
    close_file_source(&o.file);
}

} // namespace
