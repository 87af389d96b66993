// A FAT volume (FAT12, FAT16, FAT32) on a disk: its boot sector, its
// table of clusters read in pieces through a small cache (never whole),
// its folders walked in the order they hold their entries, with VFAT long
// names where there are, else 8.3 names as CP437, and its files read
// through their cluster chains. For a patch inside the volume: the disk
// offsets of a range of a file's bytes, and a check of its chain.
#ifndef KALSTERN_ARCHIVE_FAT_VOLUME_H
#define KALSTERN_ARCHIVE_FAT_VOLUME_H

#include "archive/image_reason.h"
#include "platform/files.h"

#include <cstdint>

enum fat_type { fat12 = 12, fat16 = 16, fat32 = 32 };

// Bytes of the table kept from one read of it.
constexpr long fat_cache_room = 512;

// A volume, read through `disk` only: a copy of it is a second reader,
// for another thread where the disk reads at positions from several at
// once (its cache comes along).
struct fat_volume {
    byte_source* disk;
    file_pos start; // the volume's first byte on the disk
    file_pos size;  // its bytes
    fat_type type;
    int sector_shift;  // a sector holds 1 << sector_shift bytes
    int cluster_shift; // a cluster, 1 << cluster_shift
    file_pos table;    // the FAT in use, on the disk
    file_pos table_bytes;
    file_pos root;              // FAT12 and FAT16: the root folder, on the disk
    std::uint32_t root_entries; // FAT12 and FAT16
    std::uint32_t root_cluster; // FAT32
    file_pos data;              // cluster 2, on the disk
    std::uint32_t clusters;     // clusters 2 to clusters + 1 exist
    image_reason reason;        // why a read of the volume failed
    file_pos cache_at;          // the table's bytes in `cache` start here on the disk, or -1
    unsigned char cache[fat_cache_room];
};

// Whether a disk's first 512 bytes look like a FAT volume's boot sector:
// a jump, a sector size, one FAT or more, a media byte.
bool fat_boot_sector(const unsigned char* sector);

enum fat_open {
    fat_none,    // no FAT boot sector there
    fat_found,   // `*volume` is ready
    fat_damaged, // `volume->reason` tells why
};

// Reads the volume that starts at `start` on the disk, where `room` bytes
// are there for it (the disk's or its partition's).
fat_open open_fat_volume(fat_volume* volume, byte_source* disk, file_pos start, file_pos room);

// Where a cluster's bytes start on the disk.
file_pos cluster_offset(const fat_volume* volume, std::uint32_t cluster);

// A walk along a cluster chain that tells a loop (Brent's way: a second
// cluster kept, nothing else) as soon as it has gone round it once or
// twice.
struct fat_chain {
    std::uint32_t first;
    std::uint32_t cluster; // where the walk is
    std::uint32_t index;   // which of the chain's clusters that is, from 0
    std::uint32_t kept;    // the cluster compared with
    std::uint32_t power;
    std::uint32_t steps;
};

enum chain_step { chain_moved, chain_ended, chain_damaged };

// Starts at `first`: chain_damaged (damaged_chain_out_of_range) where no
// such cluster exists, else chain_moved.
chain_step start_chain(const fat_volume* volume, fat_chain* chain, std::uint32_t first,
                       image_reason* why);

// Moves to the chain's next cluster: chain_ended at its end, chain_damaged
// with why (a loop, a cluster out of range, a free or bad one, a failed
// read of the table).
chain_step step_chain(fat_volume* volume, fat_chain* chain, image_reason* why);

// A file or folder of the volume, as its directory entry gives it.
struct fat_file {
    std::uint32_t first; // its first cluster, 0 for none
    std::uint32_t size;  // in bytes (0 for a folder)
    bool folder;
    file_pos entry; // where its directory entry lies on the disk
};

// A file's bytes read through its chain, up to its size: a read where the
// chain breaks off, loops or leaves the volume, or a read of the disk
// fails, gives -1, with `reason` telling which. The first read follows
// the chain once as far as tells a loop among the clusters the file
// needs, however short.
struct fat_file_view {
    byte_source source; // first: the view is found from it
    fat_volume* volume;
    fat_file file;
    fat_chain chain;
    std::uint32_t behind; // the cluster before the chain's, or 0
    bool followed;        // the chain was followed without a loop
    image_reason reason;
};

byte_source* open_fat_file(fat_file_view* view, fat_volume* volume, const fat_file& file);

// Folders nested this deep are kept on the walk's stack (the root is one).
constexpr int fat_most_depth = 32;
// A long name holds at most this many UTF-16 units.
constexpr int fat_long_name_units = 260;

struct fat_level {
    fat_chain chain;     // the folder's clusters (unused for a fixed root)
    std::uint32_t entry; // its next entry, within its cluster or fixed root
    bool fixed_root;
    long path_length; // its path's length in the walk's path
};

// A walk over a volume's folders, depth first, each folder's entries in
// the order it holds them; the caller owns it.
struct fat_walk {
    fat_volume* volume;
    fat_level levels[fat_most_depth];
    int depth;
    file_pos entries_left; // how many more entries the volume has room for
    std::uint16_t long_name[fat_long_name_units];
    int long_next; // the long name's next part expected, 0 where whole
    unsigned long_sum;
    bool long_valid;
    file_pos sector_at; // the disk's bytes in `sector`, or -1
    unsigned char sector[512];
    char path[image_path_room]; // "/FOLDER/NAME"
    long path_length;
};

void start_fat_walk(fat_walk* walk, fat_volume* volume);

enum fat_step {
    fat_step_file,    // `*found` is a file, `walk->path` its path
    fat_step_folder,  // a folder, walked next
    fat_step_skipped, // named, not read: `*why` tells why
    fat_step_damaged, // a file or folder that is damaged: `*why`; the walk goes on
    fat_step_ended,
    fat_step_broken, // the walk cannot go on: `*why`
};

fat_step next_fat_entry(fat_walk* walk, fat_file* found, image_reason* why);

// A range of a file's bytes on the disk.
struct fat_place {
    file_pos offset;
    long count;
};

// Where the `count` bytes of the file from `from` on lie on the disk: at
// most `room` places into `places` (neighbouring clusters make one), how
// many in `*found`; reason_none, or why there are none (a range past the
// file's end is damaged_chain_short, more places than room is
// skipped_many_extents).
image_reason fat_file_places(fat_volume* volume, const fat_file& file, file_pos from, long count,
                             fat_place* places, int room, int* found);

// Whether a file's chain is sound, to write into: no loop, no cluster out
// of range, neither shorter nor longer than its size, and no cluster that
// another file's or folder's chain also holds (two chains that share a
// cluster end at the same one: each other chain of the volume is followed
// to its end, within as many steps in all as the volume has clusters).
// `scratch` is walked over the volume for that.
image_reason check_fat_file(fat_volume* volume, const fat_file& file, fat_walk* scratch);

#endif
