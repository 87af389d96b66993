// Why a part of a disk image was skipped or is damaged: one reason each,
// for the caller to word. The readers of disk images (disk_image,
// partition_table, fat_volume, iso_volume, image_walk) share them.
#ifndef KALSTERN_ARCHIVE_IMAGE_REASON_H
#define KALSTERN_ARCHIVE_IMAGE_REASON_H

#include "platform/files.h"

// Room for a path inside a volume ("/FOLDER/NAME"), with its 0: as much as
// a name made from another on the platform.
constexpr long image_path_room = made_name_room;

enum image_reason {
    reason_none,
    // Parts named and not read.
    skipped_partition_type,    // a partition of a type that holds no FAT volume
    skipped_gpt,               // a disk with a GUID partition table
    skipped_differencing_vhd,  // a VHD that holds only changes to another
    skipped_compressed_volume, // a compressed volume file (its own FAT inside)
    skipped_interleaved,       // an ISO 9660 file recorded interleaved
    skipped_many_extents,      // an ISO 9660 file in more extents than are kept
    skipped_path_too_long,     // its path does not fit the walk's room
    skipped_too_deep,          // folders nested deeper than the walk keeps
    skipped_not_in_file,       // a dynamic VHD's block that is not in the file: no place
    skipped_read_only,         // a CD's file: no places to write are given
    // Parts that cannot be read as they claim to be.
    damaged_read_failed, // a read of the image failed
    damaged_vhd_footer,  // a VHD footer whose sum is wrong, or of no known type
    damaged_vhd_header,  // a dynamic VHD's header missing or wrong
    damaged_vhd_block_size,
    damaged_vhd_table_outside, // its block table lies outside the file
    damaged_vhd_block_outside, // a block the table points to lies outside the file
    damaged_vhd_size,          // the disk is larger than its data or table covers
    damaged_partition_outside, // a partition ends past the disk
    damaged_partitions_overlap,
    damaged_extended_loop,       // the chain of logical partitions comes back on itself
    damaged_too_many_partitions, // more logical partitions than are kept
    damaged_logical_outside,     // a logical partition outside its extended one
    damaged_fat_boot_sector,     // a FAT partition whose boot sector is none
    damaged_fat_zero_cluster,    // a cluster size of 0, or not a power of two
    damaged_fat_beyond_image,    // the volume, its FAT or its data end past the disk
    damaged_fat_table_short,     // the FAT has no entries for all the clusters
    damaged_fat_no_clusters,     // the volume has no room for a cluster
    damaged_fat_root,            // a FAT32 root folder's cluster out of range
    damaged_chain_loop,          // a cluster chain comes back on itself
    damaged_chain_out_of_range,  // a chain leads to a cluster that is not there
    damaged_chain_short,         // a chain ends (or meets a free or bad cluster) too soon
    damaged_chain_long,          // a chain goes on past the file's size
    damaged_chain_shared,        // a file's clusters are also another's
    damaged_folder_loop,         // a folder holds itself or a folder above it
    damaged_folders_shared,      // folders hold more entries than the volume has room for
    damaged_iso_descriptor,      // the volume descriptors are wrong or missing
    damaged_iso_extent_outside,  // a file's or folder's extent ends past the image
    damaged_iso_record,          // a directory record that does not fit its sector
};

#endif
