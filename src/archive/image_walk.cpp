/*
 * Finds out what a disk image holds and hands out its files, folders and unread or damaged parts
 * one entry at a time. start_image_walk sets the walk's first stage; next_image_entry then steps
 * between the stages, going from the partition table into a FAT volume and back to the table when
 * that volume ends. The volume readers read through the opened disk rather than the image itself,
 * so their offsets are offsets on the disk. An entry can then be named, opened as a byte source or
 * mapped back to places in the image file, using a copy of the walk's disk and volume.
 */
#include "archive/image_walk.h"

#include <cstring>

namespace {

constexpr long sector_size = 512;

byte_source* disk_of(image_walk* w) {
    return disk_source(&w->disk);
}

// Counts the FAT partitions of the table, to tell whether names carry a
// volume's number; the table is read again from its start afterwards.
int fat_partitions(image_walk* w) {
    // Damage stops the count just as the end does. It is not reported here, since the walk meets
    // it again when it reads the table for its entries.
    int count = 0;
    partition found{};
    image_reason why = reason_none;
    while (next_partition(&w->table, &found, &why) == partition_next) {
        count += fat_partition_type(found.type) ? 1 : 0;
    }
    // next_partition moves the table's own position on, so without this the walk would begin where
    // the count stopped.
    open_partition_table(&w->table, disk_of(w), w->disk.size);
    return count;
}

void clear_entry(image_entry* entry) {
    *entry = image_entry{};
    // The path is an empty string and not null, because image_entry_name reads path[0] without a
    // test.
    entry->path = "";
}

} // namespace

bool images_readable() {
    return true;
}

// Tries the formats in a fixed order: VHD, ISO 9660, a FAT volume from sector 0, then a partition
// table. The first that answers settles the stage, even when its answer is damage, which becomes
// one entry for the whole disk.
bool start_image_walk(image_walk* walk, byte_source* image, file_pos size) {
    walk->image = image;
    walk->image_size = size;
    // The walk starts out as ended, so a path that returns without choosing a stage leaves a walk
    // that gives no entries.
    walk->stage = stage_ended;
    walk->after_volume = stage_ended;
    walk->disk_reason = reason_none;
    walk->volume = 0;
    walk->numbered = false;
    walk->partition_type = 0;
    const disk_kind kind = open_disk_image(&walk->disk, image, size);
    if (kind == disk_damaged || kind == disk_vhd_differencing) {
        if (kind == disk_damaged && walk->disk.reason == damaged_read_failed) {
            return false; // no image seen: the caller reads the file as it is
        }
        walk->stage = stage_disk_entry;
        walk->disk_reason = walk->disk.reason;
        return true;
    }
    // Damaged and differencing disks have returned above, so what is not raw here is a VHD whose
    // content can be read.
    const bool vhd = kind != disk_raw;
    byte_source* disk = disk_of(walk);
    // This comes before the FAT and partition tests because ISO 9660 leaves the first 16 sectors
    // to the system: a CD may carry a boot sector or partition table there and is still to be
    // walked as a CD.
    const iso_open iso = open_iso_volume(&walk->iso, disk, walk->disk.size);
    if (iso != iso_none) {
        // A failed read on a raw file proves nothing about its format, so the caller gets false.
        // Inside a VHD the format is already known, and the failure becomes the disk's entry
        // instead.
        if (iso == iso_damaged && walk->iso.reason == damaged_read_failed && !vhd) {
            return false;
        }
        if (iso == iso_found) {
            start_iso_walk(&walk->walks.iso, &walk->iso);
            walk->stage = stage_iso;
        } else {
            walk->stage = stage_disk_entry;
            walk->disk_reason = walk->iso.reason;
        }
        return true;
    }
    unsigned char first[sector_size];
    const long got = disk->read(disk, 0, first, sector_size);
    // A disk shorter than 512 bytes gives a short read and skips this test, so the uninitialised
    // rest of the buffer is not looked at.
    if (got == sector_size && fat_boot_sector(first)) {
        // The volume starts at 0 and may take the whole disk. volume stays 0 and after_volume
        // stays stage_ended, so the walk ends with it.
        const fat_open fat = open_fat_volume(&walk->fat, disk, 0, walk->disk.size);
        if (fat == fat_found) {
            start_fat_walk(&walk->walks.fat, &walk->fat);
            walk->stage = stage_fat;
        } else {
            walk->stage = stage_disk_entry;
            walk->disk_reason = walk->fat.reason;
        }
        return true;
    }
    switch (open_partition_table(&walk->table, disk, walk->disk.size)) {
    case scheme_mbr:
        // One FAT partition beside one of another type counts 1, and names stay IMAGE!/PATH; two
        // FAT partitions give IMAGE!1/PATH and so on. This must be settled before the first entry,
        // so that names have one form through the walk.
        walk->numbered = fat_partitions(walk) > 1;
        walk->stage = stage_table;
        return true;
    case scheme_gpt:
        walk->stage = stage_disk_entry;
        walk->disk_reason = skipped_gpt;
        return true;
    case scheme_unreadable:
    case scheme_none:
        break;
    }
    return vhd; // a VHD of a disk that holds nothing read here
}

namespace {

// Returns false in two cases: the table has ended, or a sound volume has been opened. Both have
// changed the stage, which is how next_image_entry knows where to go on.
bool from_table(image_walk* w, image_entry* entry) {
    partition found{};
    image_reason why = reason_none;
    const partition_step step = next_partition(&w->table, &found, &why);
    if (step == partitions_ended) {
        w->stage = stage_ended;
        return false;
    }
    clear_entry(entry);
    entry->numbered = w->numbered;
    if (step == partitions_damaged) {
        // Partitions after a damaged step are not looked for: this entry is the last one.
        w->stage = stage_ended;
        entry->kind = image_entry_damaged;
        entry->reason = why;
        return true;
    }
    entry->volume = found.number;
    entry->partition_type = found.type;
    entry->size = found.size;
    // The stage stays stage_table for a skipped partition, and likewise for one whose volume does
    // not open, so the next call goes on with the partition after it.
    if (!fat_partition_type(found.type)) {
        entry->kind = image_entry_skipped;
        entry->reason = skipped_partition_type;
        return true;
    }
    const fat_open fat = open_fat_volume(&w->fat, disk_of(w), found.start, found.size);
    if (fat != fat_found) {
        entry->kind = image_entry_damaged;
        // With fat_none the sector is no FAT boot sector, so the reason is given here; otherwise
        // the volume's own reason is more exact.
        entry->reason = fat == fat_none ? damaged_fat_boot_sector : w->fat.reason;
        return true;
    }
    w->volume = found.number;
    w->partition_type = found.type;
    // Sends the walk back to the table when this volume ends or breaks, so later partitions are
    // still listed.
    w->after_volume = stage_table;
    w->stage = stage_fat;
    start_fat_walk(&w->walks.fat, &w->fat);
    return false; // the volume's entries follow
}

// Sets what the entries of a volume have in common. It clears the entry first, so callers must set
// kind, reason, size and the file's place after it.
void volume_entry(const image_walk* w, image_entry* entry, const char* path) {
    clear_entry(entry);
    // The entry borrows the walk's path buffer, which the next step writes over.
    entry->path = path;
    entry->volume = w->volume;
    entry->numbered = w->numbered;
    entry->partition_type = w->partition_type;
}

bool from_fat(image_walk* w, image_entry* entry) {
    fat_file found{};
    image_reason why = reason_none;
    const fat_step step = next_fat_entry(&w->walks.fat, &found, &why);
    if (step == fat_step_ended) {
        w->stage = w->after_volume;
        return false;
    }
    volume_entry(w, entry, w->walks.fat.path);
    entry->reason = why;
    entry->fat = found;
    entry->size = found.size;
    switch (step) {
    case fat_step_file:
        entry->kind = image_entry_file;
        break;
    case fat_step_folder:
        entry->kind = image_entry_folder;
        break;
    case fat_step_skipped:
        entry->kind = image_entry_skipped;
        break;
    case fat_step_broken:
        // A broken volume gives no more entries, but the partitions after it may be sound, so the
        // walk goes on as if the volume had ended.
        w->stage = w->after_volume;
        entry->kind = image_entry_damaged;
        break;
    case fat_step_damaged:
    case fat_step_ended:
        entry->kind = image_entry_damaged;
        break;
    }
    return true;
}

bool from_iso(image_walk* w, image_entry* entry) {
    iso_file found{};
    image_reason why = reason_none;
    const iso_step step = next_iso_entry(&w->walks.iso, &found, &why);
    if (step == iso_step_ended) {
        // An ISO volume takes the whole disk, so nothing follows it, whether it ends here or
        // breaks below.
        w->stage = stage_ended;
        return false;
    }
    volume_entry(w, entry, w->walks.iso.path);
    entry->reason = why;
    entry->in_iso = true;
    entry->iso = found;
    entry->size = found.size;
    switch (step) {
    case iso_step_file:
        entry->kind = image_entry_file;
        break;
    case iso_step_folder:
        entry->kind = image_entry_folder;
        // The size in the record is that of the folder's own directory data, not of a file's
        // bytes, so it is not passed on.
        entry->size = 0;
        break;
    case iso_step_skipped:
        entry->kind = image_entry_skipped;
        break;
    case iso_step_broken:
        w->stage = stage_ended;
        entry->kind = image_entry_damaged;
        break;
    case iso_step_damaged:
    case iso_step_ended:
        entry->kind = image_entry_damaged;
        break;
    }
    return true;
}

} // namespace

// Loops until a stage gives an entry or the walk has ended. A helper that returns false has moved
// the stage on, so the loop cannot stay in one place: an empty FAT volume goes from stage_fat
// straight back to stage_table within one call.
bool next_image_entry(image_walk* walk, image_entry* entry) {
    for (;;) {
        switch (walk->stage) {
        case stage_ended:
            return false;
        case stage_disk_entry:
            clear_entry(entry);
            // This relies on the order of image_reason: the skipped_ values stand before
            // damaged_read_failed and the damaged_ ones from it on. A new reason must go into its
            // own group.
            entry->kind =
                walk->disk_reason < damaged_read_failed ? image_entry_skipped : image_entry_damaged;
            entry->reason = walk->disk_reason;
            walk->stage = stage_ended;
            return true;
        case stage_table:
            if (from_table(walk, entry)) {
                return true;
            }
            break;
        case stage_fat:
            if (from_fat(walk, entry)) {
                return true;
            }
            break;
        case stage_iso:
            if (from_iso(walk, entry)) {
                return true;
            }
            break;
        }
    }
}

namespace {

// Appends text and its 0 at *length, which does not count the 0. Where it does not fit, nothing is
// written and what was put before stays.
bool put(char* into, long room, long* length, const char* text) {
    const auto count = static_cast<long>(std::strlen(text));
    // Equality is refused to keep a byte for the 0: with room 8 and length 5, two characters fit
    // and three do not.
    if (*length + count >= room) {
        return false;
    }
    std::memcpy(into + *length, text, static_cast<std::size_t>(count) + 1);
    *length += count;
    return true;
}

} // namespace

bool image_entry_name(const image_entry& entry, const char* image_name, char* into, long room) {
    long length = 0;
    if (room < 1) {
        return false;
    }
    into[0] = '\0';
    if (!put(into, room, &length, image_name)) {
        return false;
    }
    // Volume 0 alone is not enough, since files of a disk without a table have it too; the empty
    // path tells the disk itself from them.
    const bool whole_disk = entry.volume == 0 && entry.path[0] == '\0';
    if (whole_disk) {
        return true;
    }
    if (!put(into, room, &length, "!")) {
        return false;
    }
    // A whole partition gets its number even when the disk has one FAT volume, as it has no path
    // to be told by.
    if (entry.volume > 0 && (entry.numbered || entry.path[0] == '\0')) {
        char number[12];
        int digits = 0;
        char reversed[12];
        // Digits come out last first: 12 gives "21" in reversed, which the next loop turns round.
        // Twelve characters hold the ten digits of a 32-bit int and the 0.
        for (int n = entry.volume; n > 0; n /= 10) {
            reversed[digits++] = static_cast<char>('0' + n % 10);
        }
        for (int i = 0; i < digits; ++i) {
            number[i] = reversed[digits - 1 - i];
        }
        number[digits] = '\0';
        if (!put(into, room, &length, number)) {
            return false;
        }
    }
    // The path begins with its own "/", so no separator is added, as in IMAGE!2/FOLDER/NAME; for a
    // whole partition it adds nothing.
    return put(into, room, &length, entry.path);
}

const char* image_reason_words(image_reason reason) {
    switch (reason) {
    case reason_none:
        return "sound";
    case skipped_partition_type:
        return "a partition of another type";
    case skipped_gpt:
        return "a GUID partition table";
    case skipped_differencing_vhd:
        return "a differencing VHD";
    case skipped_compressed_volume:
        return "a compressed volume";
    case skipped_interleaved:
        return "an interleaved file";
    case skipped_many_extents:
        return "in too many pieces";
    case skipped_path_too_long:
        return "a path too long";
    case skipped_too_deep:
        return "folders nested too deep";
    case skipped_not_in_file:
        return "a block not in the VHD";
    case skipped_read_only:
        return "on a CD";
    case damaged_read_failed:
        return "could not be read";
    case damaged_vhd_footer:
        return "a damaged VHD footer";
    case damaged_vhd_header:
        return "a damaged VHD header";
    case damaged_vhd_block_size:
        return "a VHD block size not read";
    case damaged_vhd_table_outside:
        return "a VHD block table outside the file";
    case damaged_vhd_block_outside:
        return "a VHD block outside the file";
    case damaged_vhd_size:
        return "a VHD larger than its data";
    case damaged_partition_outside:
        return "a partition past the disk's end";
    case damaged_partitions_overlap:
        return "partitions that overlap";
    case damaged_extended_loop:
        return "a looping chain of partitions";
    case damaged_too_many_partitions:
        return "too many logical partitions";
    case damaged_logical_outside:
        return "a logical partition outside";
    case damaged_fat_boot_sector:
        return "no FAT boot sector";
    case damaged_fat_zero_cluster:
        return "a cluster size not read";
    case damaged_fat_beyond_image:
        return "a volume past the disk's end";
    case damaged_fat_table_short:
        return "a FAT too short for its clusters";
    case damaged_fat_no_clusters:
        return "a volume without clusters";
    case damaged_fat_root:
        return "a root folder out of range";
    case damaged_chain_loop:
        return "a cluster chain that loops";
    case damaged_chain_out_of_range:
        return "a cluster out of range";
    case damaged_chain_short:
        return "a cluster chain too short";
    case damaged_chain_long:
        return "a cluster chain too long";
    case damaged_chain_shared:
        return "clusters shared with another file";
    case damaged_folder_loop:
        return "a folder that holds itself";
    case damaged_folders_shared:
        return "folders that share their entries";
    case damaged_iso_descriptor:
        return "damaged volume descriptors";
    case damaged_iso_extent_outside:
        return "an extent past the image's end";
    case damaged_iso_record:
        return "a damaged directory record";
    }
    // Reached by a value outside the enum; the switch has no default label.
    return "damaged";
}

// Call this while the walk is still in the entry's volume, because walk->fat is replaced when the
// next partition is opened. The result points into *file, so *file must stay at its address,
// unmoved and uncopied, as long as the source is used.
byte_source* open_image_file(const image_walk* walk, const image_entry& entry, image_file* file) {
    file->disk = walk->disk;
    file->in_iso = entry.in_iso;
    if (entry.in_iso) {
        file->iso = walk->iso;
        // The copied volume still points to the walk's disk. Turning it to the copy keeps this
        // file's reads, and the disk reason they leave, apart from the walk's.
        file->iso.disk = disk_source(&file->disk);
        return open_iso_file(&file->iso_view, &file->iso, entry.iso);
    }
    file->fat = walk->fat;
    file->fat.disk = disk_source(&file->disk);
    return open_fat_file(&file->fat_view, &file->fat, entry.fat);
}

image_reason image_file_reason(const image_file* file) {
    const image_reason view = file->in_iso ? file->iso_view.reason : file->fat_view.reason;
    // The view knows just that a read failed; where the disk below has a reason of its own, that
    // one says more.
    return view == damaged_read_failed && file->disk.reason != reason_none ? file->disk.reason
                                                                           : view;
}

// Maps in two steps: the cluster chain gives runs on the disk, then each run is cut into the
// pieces that lie together in the image file. Places may already be written and counted when a
// later piece fails, so use them only with reason_none.
image_reason image_file_places(image_file* file, file_pos from, long count, image_place* places,
                               int room, int* found) {
    *found = 0;
    if (file->in_iso) {
        return skipped_read_only;
    }
    constexpr int most_runs = 8;
    fat_place runs[most_runs];
    int run_count = 0;
    const image_reason why =
        fat_file_places(&file->fat, file->fat_view.file, from, count, runs, most_runs, &run_count);
    if (why != reason_none) {
        return why == damaged_read_failed && file->disk.reason != reason_none ? file->disk.reason
                                                                              : why;
    }
    for (int i = 0; i < run_count; ++i) {
        file_pos done = 0;
        while (done < runs[i].count) {
            file_pos at = 0;
            file_pos run = 0;
            switch (disk_image_offset(&file->disk, runs[i].offset + done, &at, &run)) {
            case place_in_image:
                break;
            case place_unallocated:
                return skipped_not_in_file;
            case place_outside:
                return damaged_fat_beyond_image;
            case place_failed:
                return file->disk.reason;
            }
            const file_pos left = runs[i].count - done;
            // `run` is how far the image goes on unbroken from `at`, which may pass the end of
            // what is wanted, so the smaller of the two is taken.
            const long piece = run < left ? static_cast<long>(run) : static_cast<long>(left);
            // Joins a piece to the place before it when they touch: {1000, 2} followed by 2 bytes
            // at 1002 becomes {1000, 4}. Testing this before the room lets a touching piece in
            // even when the places are full.
            if (*found > 0 && places[*found - 1].offset + places[*found - 1].count == at) {
                places[*found - 1].count += piece;
            } else if (*found == room) {
                return skipped_many_extents;
            } else {
                places[(*found)++] = {at, piece};
            }
            done += piece;
        }
    }
    return reason_none;
}

// Needs a file opened with open_image_file, whose volume copy and file record it uses. A failed
// read is reported with the disk's own reason where there is one, as in image_file_reason.
image_reason check_image_file(image_file* file, fat_walk* scratch) {
    if (file->in_iso) {
        return skipped_read_only;
    }
    const image_reason why = check_fat_file(&file->fat, file->fat_view.file, scratch);
    return why == damaged_read_failed && file->disk.reason != reason_none ? file->disk.reason : why;
}
