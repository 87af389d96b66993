// The partitions of a disk: its MBR's four primary entries and the
// logical partitions in the chain of an extended one, numbered as fdisk
// numbers them (1 to 4 by their entry, 5 on along the chain). A disk with
// a GUID partition table is named, not read. A disk whose first sector is
// a volume's boot sector has no table: image_walk tells that first.
#ifndef KALSTERN_ARCHIVE_PARTITION_TABLE_H
#define KALSTERN_ARCHIVE_PARTITION_TABLE_H

#include "archive/image_reason.h"
#include "platform/files.h"

#include <cstdint>

// Logical partitions kept to tell overlaps and loops: a chain longer is
// damaged_too_many_partitions.
constexpr int most_logical_partitions = 32;

struct partition {
    int number;
    unsigned type;  // the MBR's type byte
    file_pos start; // in the disk, in bytes
    file_pos size;
};

struct partition_range {
    file_pos from;
    file_pos to;
};

enum partition_scheme {
    scheme_none, // the first sector holds no partition table
    scheme_mbr,
    scheme_gpt, // a protective MBR, for a GUID partition table
    scheme_unreadable,
};

// The walk along the table; the caller owns it (about 1 KiB).
struct partition_table {
    byte_source* disk;
    file_pos disk_size;
    partition_scheme scheme;
    int next_entry;             // the primary entry read next, 0 to 4
    unsigned char entries[64];  // the MBR's four entries
    partition_range primary[5]; // the MBR's sector and the primary partitions so far
    int primary_count;
    file_pos extended_start; // the extended partition followed, else 0
    file_pos extended_size;
    file_pos next_link;                               // the next link of its chain, else -1
    int next_logical;                                 // the number of the next logical partition
    file_pos links[most_logical_partitions];          // the chain's links so far
    partition_range logical[most_logical_partitions]; // each link with its partition
    int logical_count;
};

// MBR types of partitions that hold FAT volumes, and of extended ones.
bool fat_partition_type(unsigned type);
bool extended_partition_type(unsigned type);

// Reads the disk's first sector: an MBR (at least one partition in it,
// every entry well formed), a protective MBR, or none.
partition_scheme open_partition_table(partition_table* table, byte_source* disk,
                                      file_pos disk_size);

enum partition_step {
    partition_next, // `*found` holds the next partition (extended ones are followed)
    partitions_ended,
    partitions_damaged, // `*why` tells why; nothing follows
};

partition_step next_partition(partition_table* table, partition* found, image_reason* why);

#endif
