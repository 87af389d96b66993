// An ISO 9660 volume (a CD's image), of 2048-byte sectors or raw ones of
// 2352 (mode 1, or mode 2 form 1): its volume descriptors, its folders
// walked in the order they hold their records, with Rock Ridge names
// where the volume has them, else Joliet's, else its own with the ";1"
// version taken off, and its files read from their extents.
#ifndef KALSTERN_ARCHIVE_ISO_VOLUME_H
#define KALSTERN_ARCHIVE_ISO_VOLUME_H

#include "archive/image_reason.h"
#include "platform/files.h"

#include <cstdint>

constexpr long iso_sector_size = 2048;

enum iso_names { iso_plain_names, iso_joliet_names, iso_rock_ridge_names };

// A volume, read through `disk` only: a copy of it is a second reader.
struct iso_volume {
    byte_source* disk;
    file_pos disk_size;
    bool raw;        // sectors of 2352 bytes
    long raw_offset; // where a raw sector's 2048 bytes start in it
    std::uint32_t root_extent;
    std::uint32_t root_size;
    iso_names names;
    unsigned skip; // Rock Ridge: bytes before a record's entries
    image_reason reason;
};

// Whether the disk of `size` bytes is an ISO 9660 volume's image, by its
// descriptors from sector 16 on.
enum iso_open { iso_none, iso_found, iso_damaged };
iso_open open_iso_volume(iso_volume* volume, byte_source* disk, file_pos size);

// A file in this many extents is read; one in more is skipped.
constexpr int iso_most_extents = 8;

struct iso_extent {
    std::uint32_t sector;
    std::uint32_t size;
};

struct iso_file {
    iso_extent extents[iso_most_extents];
    int extent_count;
    file_pos size;
    bool folder;
};

// A file's bytes, read from its extents one after another; -1 where a
// read of the disk fails or an extent lies past its end.
struct iso_file_view {
    byte_source source; // first: the view is found from it
    iso_volume* volume;
    iso_file file;
    image_reason reason;
};

byte_source* open_iso_file(iso_file_view* view, iso_volume* volume, const iso_file& file);

constexpr int iso_most_depth = 32;

struct iso_level {
    std::uint32_t extent;
    std::uint32_t size;
    std::uint32_t offset; // the next record's, within the folder
    long path_length;
};

// A walk over the volume's folders, depth first; the caller owns it.
struct iso_walk {
    iso_volume* volume;
    iso_level levels[iso_most_depth];
    int depth;
    file_pos bytes_left; // how many more folder bytes the image has room for
    std::uint32_t sector_at;
    bool sector_kept;
    unsigned char sector[iso_sector_size];
    unsigned char area[iso_sector_size]; // a continuation of a record's entries
    char path[image_path_room];
    long path_length;
};

void start_iso_walk(iso_walk* walk, iso_volume* volume);

enum iso_step {
    iso_step_file,    // `*found` is a file, `walk->path` its path
    iso_step_folder,  // a folder, walked next
    iso_step_skipped, // named, not read: `*why`
    iso_step_damaged, // a file or folder that is damaged: `*why`; the walk goes on
    iso_step_ended,
    iso_step_broken, // the walk cannot go on: `*why`
};

iso_step next_iso_entry(iso_walk* walk, iso_file* found, image_reason* why);

#endif
