// Disk images as containers: a raw or VHD disk, a floppy's or a
// superfloppy's FAT volume, a partitioned disk's FAT volumes, a CD's ISO
// 9660 volume, known by their content; their files and folders in the
// order their folders hold them, and the parts named and not read, or
// damaged, each with its reason. A file found can be read as a game file
// (a byte_source of its bytes), and, inside a FAT volume, written at the
// places in the image that its bytes lie at, once its chain is checked.
//
// Every read goes through the image's byte_source, at a position: a
// view of a file copies what it needs of the walk, so that it can be read
// on another thread while the walk goes on, where the image's source
// reads at positions from several threads at once (read_game_file_at).
// No reader allocates; each struct is owned by the caller.
#ifndef KALSTERN_ARCHIVE_IMAGE_WALK_H
#define KALSTERN_ARCHIVE_IMAGE_WALK_H

#include "archive/disk_image.h"
#include "archive/fat_volume.h"
#include "archive/image_reason.h"
#include "archive/iso_volume.h"
#include "archive/partition_table.h"
#include "platform/files.h"

#include <cstdint>

enum image_entry_kind {
    image_entry_file,    // a file, to read with open_image_file
    image_entry_folder,  // a folder, whose entries follow
    image_entry_skipped, // a part named, not read: `reason` tells why
    image_entry_damaged, // a part damaged: `reason` tells why; the walk goes on after it
};

struct image_entry {
    image_entry_kind kind;
    image_reason reason;
    // Its path inside its volume, "/FOLDER/NAME", valid until the next
    // step; "" for a whole volume (a partition) or the whole disk.
    const char* path;
    int volume;              // the partition's number as fdisk gives it; 0 without a table
    bool numbered;           // the disk holds several FAT volumes: IMAGE!N/PATH
    unsigned partition_type; // a partition's MBR type, where the entry is one
    file_pos size;           // a file's bytes
    // Where its bytes lie, for open_image_file.
    bool in_iso;
    fat_file fat;
    iso_file iso;
};

enum image_stage {
    stage_ended,
    stage_disk_entry, // one entry for the whole disk, then the end
    stage_table,      // the next partition
    stage_fat,        // the entries of a FAT volume
    stage_iso,        // the entries of an ISO 9660 volume
};

// A walk over an image; the caller owns it (see the report of sizes in
// bench/README.md: some 11 KiB with a desktop's room for a path).
struct image_walk {
    byte_source* image;
    file_pos image_size;
    disk_image disk;
    partition_table table;
    image_stage stage;
    image_stage after_volume; // where a volume's walk goes on when it ends
    image_reason disk_reason; // for stage_disk_entry
    int volume;               // the volume walked, 0 for one without a table
    bool numbered;
    unsigned partition_type;
    fat_volume fat;
    iso_volume iso;
    union {
        fat_walk fat;
        iso_walk iso;
    } walks;
};

// Whether this build reads disk images (the MS-DOS program has no room
// for the readers, and takes an image for a file).
bool images_readable();

// Whether the image of `size` bytes is a disk image that holds files (or
// a VHD, which is one whatever it holds): where it is, `*walk` is ready
// for next_image_entry. Anything else (a game, an archive) is not one.
bool start_image_walk(image_walk* walk, byte_source* image, file_pos size);

// The next entry into `*entry`; false at the end.
bool next_image_entry(image_walk* walk, image_entry* entry);

// The name of an entry of the image named `image_name`: IMAGE!/PATH,
// IMAGE!N/PATH where the disk has several FAT volumes, IMAGE!N for a
// whole partition, IMAGE for the whole disk; false where it does not fit
// `room` bytes with its 0.
bool image_entry_name(const image_entry& entry, const char* image_name, char* into, long room);

// A few words for a reason, to print (at most 40 characters).
const char* image_reason_words(image_reason reason);

// A file of the image, to read: what it needs of the walk, copied.
struct image_file {
    disk_image disk;
    fat_volume fat;
    iso_volume iso;
    fat_file_view fat_view;
    iso_file_view iso_view;
    bool in_iso;
};

// The file's bytes as a source (to open as a game file with
// open_byte_source): -1 on a read that fails or meets damage, with
// image_file_reason telling which.
byte_source* open_image_file(const image_walk* walk, const image_entry& entry, image_file* file);

image_reason image_file_reason(const image_file* file);

// A range of the image file's bytes.
struct image_place {
    file_pos offset; // in the image file
    long count;
};

// Where the `count` bytes of the file from `from` on lie in the image
// file (a patch's 4 bytes may straddle clusters that are not neighbours,
// or a VHD's blocks: then more than one place): at most `room` places,
// how many in `*found`. reason_none, or why there are none:
// skipped_not_in_file where a dynamic VHD's block is not in the file,
// skipped_read_only for a CD's file, a damaged_ reason where the chain
// or the disk is damaged.
image_reason image_file_places(image_file* file, file_pos from, long count, image_place* places,
                               int room, int* found);

// Whether the file's chain is sound to write into (check_fat_file):
// reason_none, or why not. `scratch` is walked over the file's volume.
image_reason check_image_file(image_file* file, fat_walk* scratch);

#endif
