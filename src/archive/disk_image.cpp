/*
 * Opens a file as a virtual disk and translates disk offsets into image offsets. Opening looks for
 * a VHD footer in the last 512 bytes, picks the kind and installs the matching read function in
 * the disk's source, so a disk must be opened before it is read. Dynamic disks go through
 * disk_image_offset for each piece, which looks blocks up in a table kept 64 entries at a time.
 * That cache and the failure reason live in the struct, so reading changes it.
 */
#include "archive/disk_image.h"

#include "archive/byte_order.h"

#include <cstring>

namespace {

constexpr long footer_size = 512;
constexpr long header_size = 1024;
constexpr long sector_size = 512;
constexpr int sector_shift = 9;
constexpr unsigned char footer_cookie[8] = {'c', 'o', 'n', 'e', 'c', 't', 'i', 'x'};
constexpr unsigned char header_cookie[8] = {'c', 'x', 's', 'p', 'a', 'r', 's', 'e'};

// Where the footer and the dynamic header keep what is read here.
constexpr long footer_data_offset = 16;
constexpr long footer_current_size = 48;
constexpr long footer_disk_type = 60;
constexpr long footer_checksum = 64;
constexpr long header_table_offset = 16;
constexpr long header_entries = 28;
constexpr long header_block_size = 32;
constexpr long header_checksum = 36;

constexpr std::uint32_t type_fixed = 2;
constexpr std::uint32_t type_dynamic = 3;
constexpr std::uint32_t type_differencing = 4;
// A block table entry for a block that is not in the file.
constexpr std::uint32_t not_in_file = 0xFFFFFFFF;
// Blocks from a sector to 256 MiB (the usual size is 2 MiB).
constexpr int smallest_block_shift = 9;
constexpr int largest_block_shift = 28;

// Valid only for a source that is the first member of a disk_image, because the cast relies on
// both having the same address.
disk_image* disk_of(byte_source* source) {
    return reinterpret_cast<disk_image*>(source);
}

// Reads exactly `count` bytes of the image; false where they did not all
// arrive (`*failed` where the read failed).
bool read_exactly(disk_image* d, file_pos at, unsigned char* into, long count, bool* failed) {
    // A short read returns false with `*failed` unset, which lets callers tell a file that ends
    // early from a read error.
    const long got = d->image->read(d->image, at, into, count);
    *failed = got < 0;
    return got == count;
}

// The sum a footer or header keeps of its bytes, the field itself left out.
bool sum_right(const unsigned char* bytes, long count, long field) {
    // The field holds the complement of the byte sum: if the other bytes add up to 0x1000, it must
    // be 0xFFFFEFFF.
    std::uint32_t sum = 0;
    for (long i = 0; i < count; ++i) {
        if (i < field || i >= field + 4) {
            sum += bytes[i];
        }
    }
    return ~sum == big32(bytes + field);
}

// Serves fixed VHDs as well as raw images. For those, `size` ends before the footer, so the footer
// is not read as disk data.
long read_raw(byte_source* source, file_pos position, unsigned char* into, long count) {
    disk_image* d = disk_of(source);
    if (position >= d->size) {
        return 0;
    }
    // The comparison is made in file_pos, and the value is narrowed to long only when it is below
    // `count`.
    const file_pos left = d->size - position;
    const long wanted = left < count ? static_cast<long>(left) : count;
    // The image holds every byte of the disk: fewer is a failed read.
    const long got = d->image->read(d->image, position, into, wanted);
    if (got != wanted) {
        d->reason = damaged_read_failed;
        return -1;
    }
    return got;
}

// The block table's entry `index`, through the cache; false where the
// read of the table fails.
bool table_entry(disk_image* d, std::uint32_t index, std::uint32_t* entry) {
    // Entries are cached in aligned groups of 64: index 130 loads entries 128 to 191 and is found
    // at cache[2]. The caller must keep `index` below `entries`.
    const std::int64_t from = index & ~static_cast<std::uint32_t>(disk_table_cache_entries - 1);
    if (d->cache_from != from) {
        // The last group can be short: with 100 entries, the group from 64 holds 36.
        const std::int64_t left = static_cast<std::int64_t>(d->entries) - from;
        const long count =
            left < disk_table_cache_entries ? static_cast<long>(left) : disk_table_cache_entries;
        unsigned char bytes[4 * disk_table_cache_entries];
        bool failed = false;
        if (!read_exactly(d, d->table + 4 * from, bytes, 4 * count, &failed)) {
            // -1 matches no group, so the next lookup reads the table again.
            d->cache_from = -1;
            d->reason = damaged_read_failed;
            return false;
        }
        for (long i = 0; i < count; ++i) {
            d->cache[i] = big32(bytes + 4 * i);
        }
        d->cache_from = from;
    }
    *entry = d->cache[index - from];
    return true;
}

// Fills the request in pieces that end at block boundaries, as neighbouring blocks of the disk may
// lie anywhere in the image. One failed piece fails the whole read, even if earlier ones have
// reached the buffer.
long read_dynamic(byte_source* source, file_pos position, unsigned char* into, long count) {
    disk_image* d = disk_of(source);
    if (position >= d->size) {
        return 0;
    }
    const file_pos left = d->size - position;
    const long wanted = left < count ? static_cast<long>(left) : count;
    long done = 0;
    while (done < wanted) {
        file_pos at = 0;
        file_pos run = 0;
        const disk_place place = disk_image_offset(d, position + done, &at, &run);
        const long piece = run < wanted - done ? static_cast<long>(run) : wanted - done;
        if (place == place_unallocated) {
            std::memset(into + done, 0, static_cast<std::size_t>(piece));
        } else if (place != place_in_image) {
            // For a failed place, disk_image_offset has already set the reason.
            return -1;
        } else {
            bool failed = false;
            if (!read_exactly(d, at, into + done, piece, &failed)) {
                d->reason = damaged_read_failed;
                return -1;
            }
        }
        done += piece;
    }
    return wanted;
}

long read_nothing(byte_source* /*source*/, file_pos /*position*/, unsigned char* /*into*/,
                  long /*count*/) {
    return 0;
}

// Swaps the reader too, so that reads of a damaged disk yield no bytes, and returns the kind for
// callers to pass straight on.
disk_kind damaged(disk_image* d, image_reason reason) {
    d->kind = disk_damaged;
    d->reason = reason;
    d->source.read = read_nothing;
    return disk_damaged;
}

// The exponent of a power of two, or 32 for any other value, zero included: 2 MiB gives 21, 3
// gives 32. The test against 32 comes first because a shift by the full width is undefined.
int shift_of(std::uint32_t value) {
    int shift = 0;
    while (shift < 32 && (std::uint32_t{1} << shift) != value) {
        ++shift;
    }
    return shift;
}

disk_kind open_dynamic(disk_image* d, const unsigned char* footer) {
    const std::uint64_t header_at = big64(footer + footer_data_offset);
    // Negative for an image under 1536 bytes, so the sign is tested before the unsigned
    // comparison. That comparison also refuses offsets too large for the later cast.
    const file_pos last_header = d->image_size - footer_size - header_size;
    if (last_header < 0 || header_at > static_cast<std::uint64_t>(last_header)) {
        return damaged(d, damaged_vhd_header);
    }
    unsigned char header[header_size];
    bool failed = false;
    if (!read_exactly(d, static_cast<file_pos>(header_at), header, header_size, &failed)) {
        return damaged(d, failed ? damaged_read_failed : damaged_vhd_header);
    }
    if (std::memcmp(header, header_cookie, sizeof header_cookie) != 0 ||
        !sum_right(header, header_size, header_checksum)) {
        return damaged(d, damaged_vhd_header);
    }
    const std::uint32_t block = big32(header + header_block_size);
    const int shift = shift_of(block);
    if (shift < smallest_block_shift || shift > largest_block_shift) {
        return damaged(d, damaged_vhd_block_size);
    }
    const std::uint64_t table = big64(header + header_table_offset);
    d->entries = big32(header + header_entries);
    // A huge table offset could make this sum wrap, so the start is compared with the image size
    // as well as the end.
    const auto table_end = table + 4 * static_cast<std::uint64_t>(d->entries);
    if (table > static_cast<std::uint64_t>(d->image_size) ||
        table_end > static_cast<std::uint64_t>(d->image_size)) {
        return damaged(d, damaged_vhd_table_outside);
    }
    // This makes the table cover the whole disk, so an index computed from an offset inside the
    // disk stays below `entries`. Ten entries with 2 MiB blocks allow at most 20 MiB.
    if (static_cast<std::uint64_t>(d->size) > static_cast<std::uint64_t>(d->entries) << shift) {
        return damaged(d, damaged_vhd_size);
    }
    d->table = static_cast<file_pos>(table);
    d->block_shift = shift;
    // A bit for each sector of the block, in whole sectors.
    const file_pos bits = file_pos{1} << (shift - sector_shift);
    // Rounds up to whole sectors: a 2 MiB block has 4096 sectors, so 4096 bits, 512 bytes, one
    // sector. A 4 MiB block needs 1024 bytes.
    d->bitmap_bytes = ((bits >> 3) + sector_size - 1) & ~static_cast<file_pos>(sector_size - 1);
    d->source.read = read_dynamic;
    d->kind = disk_vhd_dynamic;
    return disk_vhd_dynamic;
}

} // namespace

disk_kind open_disk_image(disk_image* disk, byte_source* image, file_pos image_size) {
    *disk = disk_image{};
    // The disk is set up as raw first, so each later return of disk_raw needs nothing more.
    disk->image = image;
    disk->image_size = image_size;
    disk->cache_from = -1;
    disk->size = image_size;
    disk->kind = disk_raw;
    disk->source.read = read_raw;
    unsigned char footer[footer_size];
    bool failed = false;
    if (image_size < footer_size) {
        return disk_raw;
    }
    if (!read_exactly(disk, image_size - footer_size, footer, footer_size, &failed)) {
        return failed ? damaged(disk, damaged_read_failed) : disk_raw;
    }
    // Without the cookie the file is taken as a raw image; with it, a wrong checksum means a
    // damaged VHD, not a raw disk.
    if (std::memcmp(footer, footer_cookie, sizeof footer_cookie) != 0) {
        return disk_raw;
    }
    if (!sum_right(footer, footer_size, footer_checksum)) {
        return damaged(disk, damaged_vhd_footer);
    }
    const std::uint64_t size = big64(footer + footer_current_size);
    // Sizes are signed from here on, so a larger one would turn negative.
    if (size > static_cast<std::uint64_t>(INT64_MAX)) {
        return damaged(disk, damaged_vhd_size);
    }
    disk->size = static_cast<file_pos>(size);
    switch (big32(footer + footer_disk_type)) {
    case type_fixed:
        if (disk->size > image_size - footer_size) {
            return damaged(disk, damaged_vhd_size);
        }
        // The raw reader installed above stays: a fixed disk starts at offset 0 of the image.
        disk->kind = disk_vhd_fixed;
        return disk_vhd_fixed;
    case type_dynamic:
        return open_dynamic(disk, footer);
    case type_differencing:
        disk->kind = disk_vhd_differencing;
        disk->reason = skipped_differencing_vhd;
        disk->source.read = read_nothing;
        return disk_vhd_differencing;
    default:
        return damaged(disk, damaged_vhd_footer);
    }
}

// `*run` is also set for a block that is not in the file, and read_dynamic uses it to know how
// many zeros to supply.
disk_place disk_image_offset(disk_image* disk, file_pos disk_offset, file_pos* image_offset,
                             file_pos* run) {
    if (disk_offset < 0 || disk_offset >= disk->size) {
        return place_outside;
    }
    const file_pos to_end = disk->size - disk_offset;
    if (disk->kind == disk_raw || disk->kind == disk_vhd_fixed) {
        *image_offset = disk_offset;
        *run = to_end;
        return place_in_image;
    }
    if (disk->kind != disk_vhd_dynamic) {
        return place_outside;
    }
    // With 2 MiB blocks, offset 5000000 falls in block 2 at 805696 within it, which leaves a run
    // of 1291456 bytes.
    const auto index = static_cast<std::uint32_t>(disk_offset >> disk->block_shift);
    const file_pos block = file_pos{1} << disk->block_shift;
    const file_pos within = disk_offset & (block - 1);
    *run = block - within < to_end ? block - within : to_end;
    std::uint32_t entry = 0;
    if (!table_entry(disk, index, &entry)) {
        return place_failed;
    }
    if (entry == not_in_file) {
        return place_unallocated;
    }
    // An entry counts sectors and points at the bitmap, with the data after it: entry 3 and a
    // 512-byte bitmap give 1536 + 512 = 2048.
    const file_pos data = (static_cast<file_pos>(entry) << sector_shift) + disk->bitmap_bytes;
    // The whole block must end before the footer, even where the disk itself ends partway through
    // it.
    if (data + block > disk->image_size - footer_size) {
        disk->reason = damaged_vhd_block_outside;
        return place_failed;
    }
    *image_offset = data + within;
    return place_in_image;
}
