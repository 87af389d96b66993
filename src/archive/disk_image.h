// A disk image: the virtual disk inside a file, known by its content. A
// raw image is its own disk; a VHD (a footer of 512 bytes at its end)
// holds the disk before its footer (fixed) or in blocks that a table
// places in the file (dynamic; blocks not in the file read as zeros). A
// differencing VHD holds only changes to another disk: named, not read.
#ifndef KALSTERN_ARCHIVE_DISK_IMAGE_H
#define KALSTERN_ARCHIVE_DISK_IMAGE_H

#include "archive/image_reason.h"
#include "platform/files.h"

#include <cstdint>

enum disk_kind {
    disk_raw,
    disk_vhd_fixed,
    disk_vhd_dynamic,
    disk_vhd_differencing, // named; its disk reads nothing
    disk_damaged,          // `reason` tells why (damaged_read_failed where a read failed)
};

// Block table entries kept from one read of the table.
constexpr int disk_table_cache_entries = 64;

// The virtual disk. Its source reads at disk offsets: fewer bytes at the
// disk's end, -1 where a read of the image fails or a block lies outside
// it (`reason` then tells which). It reads the image through `image`
// only, so a copy of the struct is a second reader of the same disk, for
// another thread where `image` reads at positions from several at once.
struct disk_image {
    byte_source source; // first: the disk is found from it
    byte_source* image;
    file_pos image_size;
    disk_kind kind;
    image_reason reason;
    file_pos size;           // the virtual disk's size in bytes
    file_pos table;          // dynamic: where the block table starts in the image
    std::uint32_t entries;   // dynamic: entries in the block table
    int block_shift;         // dynamic: the block's size is 1 << block_shift
    file_pos bitmap_bytes;   // dynamic: the sector bitmap in front of each block's data
    std::int64_t cache_from; // the first entry in `cache`, or -1
    std::uint32_t cache[disk_table_cache_entries];
};

// Reads the image of `image_size` bytes as a disk: its kind, with
// `*disk` ready to read where the kind is raw or fixed or dynamic.
disk_kind open_disk_image(disk_image* disk, byte_source* image, file_pos image_size);

// The disk's bytes, as a source of its own.
inline byte_source* disk_source(disk_image* disk) {
    return &disk->source;
}

enum disk_place {
    place_in_image,    // `*image_offset` holds the place, `*run` bytes from it follow on
    place_unallocated, // a dynamic VHD's block that is not in the file: no place to write
    place_outside,     // past the disk's end
    place_failed,      // a read of the block table failed, or its block lies outside the
                       // file: `disk->reason` tells which
};

// Where the byte at `disk_offset` of the virtual disk lies in the image,
// and how many bytes of the disk from it on lie there one after another
// (up to the end of its block, or of the disk).
disk_place disk_image_offset(disk_image* disk, file_pos disk_offset, file_pos* image_offset,
                             file_pos* run);

#endif
