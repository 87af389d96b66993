/*
 * Reads FAT12, FAT16 and FAT32 volumes: it checks the boot sector, follows cluster chains, walks
 * the folders depth first and reads files as byte sources. open_fat_volume must succeed first,
 * since the rest relies on the geometry it checks; a walk likewise needs start_fat_walk before
 * next_fat_entry. Offsets kept in the volume are disk offsets, with the volume's start already
 * added. Table lookups share one cached block in the fat_volume, so even reading a file changes
 * it. Views and walks keep a pointer to the volume, which must outlive them.
 */
#include "archive/fat_volume.h"

#include "archive/byte_order.h"
#include "archive/code_page.h"

#include <cstring>

namespace {

constexpr long boot_bytes = 512;
// A directory entry takes 32 bytes, so shifting by 5 turns entry counts into bytes and back.
constexpr int entry_shift = 5;
constexpr long cache_block = 512;

// The boot sector's fields.
constexpr long bpb_bytes_per_sector = 11;
constexpr long bpb_sectors_per_cluster = 13;
constexpr long bpb_reserved_sectors = 14;
constexpr long bpb_fats = 16;
constexpr long bpb_root_entries = 17;
constexpr long bpb_total_sectors_16 = 19;
constexpr long bpb_media = 21;
constexpr long bpb_fat_sectors_16 = 22;
constexpr long bpb_total_sectors_32 = 32;
constexpr long bpb_fat_sectors_32 = 36;
constexpr long bpb_flags_32 = 40;
constexpr long bpb_root_cluster_32 = 44;
constexpr unsigned mirroring_off = 0x80;
constexpr unsigned active_fat_mask = 0x0F;

constexpr int smallest_sector_shift = 9;
constexpr int largest_sector_shift = 12;
constexpr int largest_cluster_shift = 21;
constexpr int most_fats = 4;
constexpr unsigned lowest_media = 0xF0;

// Cluster counts that tell FAT12 from FAT16.
constexpr std::uint32_t fat12_clusters = 4085;
// Each limit is the first count too large for its type: 4084 clusters are FAT12, 4085 are FAT16.
constexpr std::uint32_t fat16_clusters = 65525;
// Clusters are numbered from 2, so this many end at number 0x0FFFFFF6, just below the mark for a
// bad cluster.
constexpr std::uint32_t fat32_most_clusters = 0x0FFFFFF5;
// The top four bits of a FAT32 entry are not part of the cluster number.
constexpr std::uint32_t fat32_mask = 0x0FFFFFFF;
constexpr std::uint32_t first_cluster = 2;

// A directory entry's fields.
constexpr long dir_attributes = 11;
constexpr long dir_case = 12;
constexpr long dir_first_high = 20;
constexpr long dir_first_low = 26;
constexpr long dir_size = 28;
constexpr unsigned attribute_volume = 0x08;
constexpr unsigned attribute_folder = 0x10;
constexpr unsigned attributes_long_name = 0x0F;
constexpr unsigned lower_base = 0x08;
constexpr unsigned lower_extension = 0x10;
constexpr unsigned char entries_end = 0x00;
constexpr unsigned char entry_deleted = 0xE5;
// A name that really begins with byte 0xE5 is stored with 0x05, since 0xE5 there marks a deleted
// entry.
constexpr unsigned char stands_for_e5 = 0x05;

// A long name's parts.
constexpr unsigned long_last = 0x40;
constexpr unsigned long_number_mask = 0x1F;
constexpr int long_most_parts = 20;
constexpr int long_part_units = 13;
constexpr long long_checksum = 13;
// Where the 13 UTF-16 units of one part lie; the gaps are the attribute, type and checksum bytes
// at 11 to 13 and the cluster field at 26.
constexpr long long_unit_offsets[long_part_units] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// What compressed volume files start with, after a jump.
constexpr long compressed_mark_offset = 3;
constexpr long compressed_mark_length = 8;
constexpr unsigned char compressed_marks[2][compressed_mark_length] = {
    {'M', 'S', 'D', 'B', 'L', '6', '.', '0'}, {'M', 'S', 'D', 'S', 'P', '6', '.', '0'}};
constexpr unsigned char compressed_names[2][compressed_mark_length] = {
    {'D', 'B', 'L', 'S', 'P', 'A', 'C', 'E'}, {'D', 'R', 'V', 'S', 'P', 'A', 'C', 'E'}};

// Gives 32 for zero and for values that are not a power of two, which the range checks of the
// callers then refuse.
int shift_of(std::uint32_t value) {
    int shift = 0;
    while (shift < 32 && (std::uint32_t{1} << shift) != value) {
        ++shift;
    }
    return shift;
}

fat_open damaged(fat_volume* v, image_reason reason) {
    v->reason = reason;
    return fat_damaged;
}

// A byte of the table, through the cache; false where the read fails.
bool table_byte(fat_volume* v, file_pos at, unsigned* byte) {
    const file_pos block = at & ~static_cast<file_pos>(cache_block - 1);
    if (v->cache_at != block) {
        const long got = v->disk->read(v->disk, block, v->cache, cache_block);
        // A block cut short by the disk's end still serves if the wanted byte arrived. The test
        // covers a failed read too, because `at - block` is never negative and -1 lies below it.
        if (got <= at - block) {
            // The read may have overwritten part of the buffer, so the block named before can no
            // longer be trusted to be there.
            v->cache_at = -1;
            v->reason = damaged_read_failed;
            return false;
        }
        // Clears what an earlier block left behind the bytes that arrived.
        std::memset(v->cache + got, 0, static_cast<std::size_t>(cache_block - got));
        v->cache_at = block;
    }
    *byte = v->cache[at - block];
    return true;
}

// What a table entry says of a chain: go on, stop, a value that cannot follow (free, reserved 1 or
// bad), a number past the volume's clusters, or a failed read.
enum entry_kind { entry_next, entry_end, entry_broken, entry_out_of_range, entry_unreadable };

// The table's entry for `cluster`, which exists.
entry_kind table_entry(fat_volume* v, std::uint32_t cluster, std::uint32_t* next) {
    std::uint32_t value = 0;
    std::uint32_t bad = 0;
    if (v->type == fat12) {
        // FAT12 packs two entries into three bytes, so entry n starts at byte n * 3 / 2, and its
        // two bytes may lie in different cached blocks.
        const file_pos at = v->table + ((static_cast<file_pos>(cluster) * 3) >> 1);
        unsigned low = 0;
        unsigned high = 0;
        if (!table_byte(v, at, &low) || !table_byte(v, at + 1, &high)) {
            return entry_unreadable;
        }
        // Bytes 03 40 00 at table offset 3 hold clusters 2 and 3: the even one takes 0x03 and the
        // low half of 0x40, giving 3; the odd one takes the high half of 0x40 and 0x00, giving 4.
        value = (cluster & 1) != 0 ? (low >> 4 | high << 4) : (low | (high & 0x0F) << 8);
        bad = 0xFF7;
    } else {
        const int width = v->type == fat16 ? 2 : 4;
        const file_pos at = v->table + static_cast<file_pos>(cluster) * width;
        unsigned bytes[4] = {};
        for (int i = 0; i < width; ++i) {
            if (!table_byte(v, at + i, &bytes[i])) {
                return entry_unreadable;
            }
        }
        // For FAT16 the upper two bytes stay zero, so one expression and one mask serve both
        // widths.
        value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24;
        value &= fat32_mask;
        bad = v->type == fat16 ? 0xFFF7 : 0x0FFFFFF7;
    }
    *next = value;
    // Values above the bad-cluster mark all end a chain, for instance 0xFF8 to 0xFFF in FAT12.
    // This must come before the range test, which would call them out of range.
    if (value > bad) {
        return entry_end;
    }
    if (value < first_cluster || value == bad) {
        return entry_broken;
    }
    return value - first_cluster < v->clusters ? entry_next : entry_out_of_range;
}

bool cluster_exists(const fat_volume* v, std::uint32_t cluster) {
    // The lower bound is tested first because the subtraction is unsigned: cluster 1 would wrap to
    // a huge number. A volume of 100 clusters has numbers 2 to 101.
    return cluster >= first_cluster && cluster - first_cluster < v->clusters;
}

// How many bytes the table needs for the volume's clusters.
file_pos table_needed(fat_type type, std::uint32_t clusters) {
    // The table also holds two entries in front of cluster 2. For FAT12 the halves round up: 101
    // clusters make 103 entries, 154.5 bytes, so 155.
    const file_pos entries = static_cast<file_pos>(clusters) + first_cluster;
    return type == fat12 ? (entries * 3 + 1) >> 1 : entries * (type == fat16 ? 2 : 4);
}

} // namespace

// Tells a FAT boot sector by the plausibility of its fields: a jump, sectors of 512 to 4096 bytes,
// one to four tables, a media byte from 0xF0 up and at least one reserved sector. The signature at
// the sector's end is not looked at.
bool fat_boot_sector(const unsigned char* sector) {
    const bool jump = sector[0] == 0xEB || sector[0] == 0xE9;
    const int sector_shift = shift_of(little16(sector + bpb_bytes_per_sector));
    return jump && sector_shift >= smallest_sector_shift && sector_shift <= largest_sector_shift &&
           sector[bpb_fats] >= 1 && sector[bpb_fats] <= most_fats &&
           sector[bpb_media] >= lowest_media && little16(sector + bpb_reserved_sectors) >= 1;
}

// Returns fat_none where the place does not look like FAT at all, and fat_damaged with a reason
// where it does but its numbers contradict each other. Each check guards arithmetic further down,
// so their order matters.
fat_open open_fat_volume(fat_volume* volume, byte_source* disk, file_pos start, file_pos room) {
    *volume = fat_volume{};
    volume->disk = disk;
    volume->start = start;
    volume->cache_at = -1;
    unsigned char boot[boot_bytes];
    // -2 stands for too little room, kept apart from the -1 of a failed read: the first means no
    // FAT volume here, the second damage.
    const long got = room < boot_bytes ? -2 : disk->read(disk, start, boot, boot_bytes);
    if (got == -1) {
        return damaged(volume, damaged_read_failed);
    }
    if (got != boot_bytes || !fat_boot_sector(boot)) {
        return fat_none;
    }
    const int sector_shift = shift_of(little16(boot + bpb_bytes_per_sector));
    const std::uint32_t per_cluster = boot[bpb_sectors_per_cluster];
    const int cluster_sectors_shift = shift_of(per_cluster);
    // The count is one byte, so a power of two has a shift of at most 7; a shift of 8 or more
    // means it was none.
    if (per_cluster == 0 || cluster_sectors_shift >= 8 ||
        sector_shift + cluster_sectors_shift > largest_cluster_shift) {
        return damaged(volume, damaged_fat_zero_cluster);
    }
    volume->sector_shift = sector_shift;
    volume->cluster_shift = sector_shift + cluster_sectors_shift;
    const std::uint32_t reserved = little16(boot + bpb_reserved_sectors);
    const std::uint32_t fats = boot[bpb_fats];
    volume->root_entries = little16(boot + bpb_root_entries);
    std::uint32_t total = little16(boot + bpb_total_sectors_16);
    // Volumes too large for the 16-bit field leave it zero and use the 32-bit one.
    if (total == 0) {
        total = little32(boot + bpb_total_sectors_32);
    }
    // FAT32 is told by an empty 16-bit table size, not by the number of clusters; the count only
    // decides between FAT12 and FAT16.
    const bool structured_32 = little16(boot + bpb_fat_sectors_16) == 0;
    const std::uint32_t fat_sectors =
        structured_32 ? little32(boot + bpb_fat_sectors_32) : little16(boot + bpb_fat_sectors_16);
    volume->size = static_cast<file_pos>(total) << sector_shift;
    if (volume->size > room) {
        return damaged(volume, damaged_fat_beyond_image);
    }
    const file_pos root_bytes = static_cast<file_pos>(volume->root_entries) << entry_shift;
    const file_pos sector_mask = (file_pos{1} << sector_shift) - 1;
    const file_pos root_sectors = (root_bytes + sector_mask) >> sector_shift;
    // A 1.44 MB floppy has 1 reserved sector, 2 tables of 9 and 224 root entries in 14 sectors, so
    // its data starts at sector 33. The 2847 sectors left, one to a cluster, make it FAT12.
    const file_pos data_sector =
        reserved + static_cast<file_pos>(fats) * fat_sectors + root_sectors;
    // Keeps the subtraction below from going negative.
    if (fat_sectors == 0 || data_sector >= total) {
        return damaged(volume, damaged_fat_no_clusters);
    }
    // Rounds down, so sectors at the end that do not fill a cluster are not counted.
    const file_pos clusters = (total - data_sector) >> cluster_sectors_shift;
    if (clusters == 0) {
        return damaged(volume, damaged_fat_no_clusters);
    }
    if (structured_32) {
        volume->type = fat32;
    } else {
        volume->type = clusters < fat12_clusters ? fat12 : fat16;
    }
    const std::uint32_t most = volume->type == fat12   ? fat12_clusters - 1
                               : volume->type == fat16 ? fat16_clusters - 1
                                                       : fat32_most_clusters;
    // A count beyond what the type can number is cut to its maximum, which keeps every cluster
    // number below the bad-cluster mark.
    volume->clusters =
        static_cast<std::uint32_t>(clusters > most ? static_cast<file_pos>(most) : clusters);
    volume->table_bytes = static_cast<file_pos>(fat_sectors) << sector_shift;
    // With this, the table entry of any existing cluster lies inside the table. The floppy above
    // needs 4274 bytes of its 4608.
    if (table_needed(volume->type, volume->clusters) > volume->table_bytes) {
        return damaged(volume, damaged_fat_table_short);
    }
    std::uint32_t active = 0;
    if (volume->type == fat32) {
        const std::uint32_t flags = little16(boot + bpb_flags_32);
        // With mirroring off, the low four bits name the one table in use; otherwise the first is
        // read.
        active = (flags & mirroring_off) != 0 ? (flags & active_fat_mask) : 0;
        if (active >= fats) {
            return damaged(volume, damaged_fat_table_short);
        }
        volume->root_cluster = little32(boot + bpb_root_cluster_32);
        if (!cluster_exists(volume, volume->root_cluster)) {
            return damaged(volume, damaged_fat_root);
        }
    }
    volume->table = start + (static_cast<file_pos>(reserved) << sector_shift) +
                    static_cast<file_pos>(active) * volume->table_bytes;
    // The fixed root follows all copies of the table. Only FAT12 and FAT16 walks use it; a FAT32
    // root is a chain like any other folder.
    volume->root = start + ((reserved + static_cast<file_pos>(fats) * fat_sectors) << sector_shift);
    volume->data = start + (data_sector << sector_shift);
    return fat_found;
}

file_pos cluster_offset(const fat_volume* volume, std::uint32_t cluster) {
    // The cluster must exist: cluster 2 lies at the start of the data, and a smaller number would
    // wrap in the unsigned subtraction.
    return volume->data + (static_cast<file_pos>(cluster - first_cluster) << volume->cluster_shift);
}

chain_step start_chain(const fat_volume* volume, fat_chain* chain, std::uint32_t first,
                       image_reason* why) {
    *chain = fat_chain{first, first, 0, first, 1, 0};
    // The chain is filled in even when the first cluster is refused, so callers must go by the
    // returned step. An empty file, whose first cluster is 0, is refused here too.
    if (!cluster_exists(volume, first)) {
        *why = damaged_chain_out_of_range;
        return chain_damaged;
    }
    return chain_moved;
}

// Moves the chain one cluster on. When it ends or is damaged, the chain stays at the last cluster
// reached, which last_cluster returns as its result.
chain_step step_chain(fat_volume* volume, fat_chain* chain, image_reason* why) {
    std::uint32_t next = 0;
    switch (table_entry(volume, chain->cluster, &next)) {
    case entry_end:
        return chain_ended;
    case entry_broken:
        *why = damaged_chain_short;
        return chain_damaged;
    case entry_out_of_range:
        *why = damaged_chain_out_of_range;
        return chain_damaged;
    case entry_unreadable:
        *why = damaged_read_failed;
        return chain_damaged;
    case entry_next:
        break;
    }
    // Brent's loop test: one earlier cluster is kept and each new one compared with it. For 2, 3,
    // 4, 3 the kept cluster moves from 2 to 3 after the first step, and the third step meets 3
    // again.
    if (next == chain->kept) {
        *why = damaged_chain_loop;
        return chain_damaged;
    }
    chain->cluster = next;
    ++chain->index;
    // The kept cluster is replaced after 1, 2, 4, 8 and so on further steps, so in time the
    // distance exceeds the length of any loop.
    if (++chain->steps == chain->power) {
        chain->kept = next;
        chain->power <<= 1;
        chain->steps = 0;
    }
    return chain_moved;
}

namespace {

// Works because `source` is expected at the very start of the view; only sources made by
// open_fat_file may be passed.
fat_file_view* view_of(byte_source* source) {
    return reinterpret_cast<fat_file_view*>(source);
}

// The view's cluster `index` of its chain, into `*cluster`; false with
// the view's reason where the chain does not reach it. The chain moves
// on from where it is, or from the cluster behind it (the engine reads a
// little behind its last read), else from its start.
bool cluster_of(fat_file_view* v, std::uint32_t index, std::uint32_t* cluster) {
    image_reason why = reason_none;
    // `behind` is the cluster just before the chain's position, so a step back by one costs no
    // walk from the start. Zero means none is known.
    if (v->chain.first != 0 && v->behind != 0 && index + 1 == v->chain.index) {
        *cluster = v->behind;
        return true;
    }
    // A chain has no way back, so an index further behind starts again from the first cluster. A
    // first cluster of 0 marks a view not yet started.
    if (index < v->chain.index || v->chain.first == 0) {
        v->behind = 0;
        if (start_chain(v->volume, &v->chain, v->file.first, &why) != chain_moved) {
            v->reason = why;
            return false;
        }
    }
    while (v->chain.index < index) {
        // Saved before the step, which overwrites the chain's cluster.
        const std::uint32_t before = v->chain.cluster;
        const chain_step step = step_chain(v->volume, &v->chain, &why);
        if (step != chain_moved) {
            // step_chain gives no reason for an ordinary end, so an end before the wanted index is
            // named here.
            v->reason = step == chain_ended ? damaged_chain_short : why;
            return false;
        }
        v->behind = before;
    }
    *cluster = v->chain.cluster;
    return true;
}

bool read_run(fat_file_view* v, file_pos at, unsigned char* into, long count) {
    const long got = v->volume->disk->read(v->volume->disk, at, into, count);
    // Clusters have been checked to lie inside the volume, so a short read is a failure here, not
    // an end of file.
    if (got != count) {
        v->reason = damaged_read_failed;
        return false;
    }
    return true;
}

// Follows the view's chain as far as the file's size needs, and as far
// on again as tells a loop among those clusters (Brent's way tells a loop
// of the first n clusters within 3n steps): false where it loops or ends
// before.
bool follow_chain(fat_file_view* v) {
    // A chain of its own, so this look ahead does not move the position the view reads from.
    fat_chain chain{};
    image_reason why = reason_none;
    if (start_chain(v->volume, &chain, v->file.first, &why) != chain_moved) {
        v->reason = why;
        return false;
    }
    const int shift = v->volume->cluster_shift;
    // Rounds up to whole clusters: 5000 bytes in clusters of 2048 need 3, and the walk then stops
    // after at most 17 steps.
    const file_pos needed = (v->file.size + (file_pos{1} << shift) - 1) >> shift;
    const file_pos enough = 3 * needed + 8;
    for (file_pos steps = 0; steps < enough; ++steps) {
        const chain_step step = step_chain(v->volume, &chain, &why);
        if (step == chain_ended) {
            return true;
        }
        if (step == chain_damaged) {
            // Damage past the clusters the file needs is not the file's.
            if (why == damaged_chain_loop || static_cast<file_pos>(chain.index) + 1 < needed) {
                v->reason = why;
                return false;
            }
            // `index` + 1 clusters were reached before the damage; for a file that needs 3, damage
            // met at index 2 leaves all of its data reachable.
            return true;
        }
    }
    return true;
}

long read_fat_file(byte_source* source, file_pos position, unsigned char* into, long count) {
    fat_file_view* v = view_of(source);
    if (position >= v->file.size) {
        return 0;
    }
    // The chain is followed once, at the first read that starts inside the file. The flag is set
    // only on success, so a damaged chain fails each later read as well.
    if (!v->followed) {
        if (!follow_chain(v)) {
            return -1;
        }
        v->followed = true;
    }
    const file_pos left = v->file.size - position;
    const long wanted = left < count ? static_cast<long>(left) : count;
    const int shift = v->volume->cluster_shift;
    const file_pos mask = (file_pos{1} << shift) - 1;
    // `done` bytes are already in the buffer, and `run` more from `run_at` are found but not yet
    // read. Delaying the read lets neighbouring clusters be fetched together.
    long done = 0;
    file_pos run_at = 0;
    long run = 0;
    while (done + run < wanted) {
        const file_pos p = position + done + run;
        std::uint32_t cluster = 0;
        if (!cluster_of(v, static_cast<std::uint32_t>(p >> shift), &cluster)) {
            return -1;
        }
        const file_pos at = cluster_offset(v->volume, cluster) + (p & mask);
        const file_pos in_cluster = mask + 1 - (p & mask);
        const long piece =
            in_cluster < wanted - done - run ? static_cast<long>(in_cluster) : wanted - done - run;
        // With clusters of 2048, a file in clusters 5, 6 and 9 takes two reads: 4096 bytes at
        // cluster 5, then 2048 at cluster 9.
        if (run > 0 && at == run_at + run) {
            run += piece;
            continue;
        }
        if (run > 0 && !read_run(v, run_at, into + done, run)) {
            return -1;
        }
        done += run;
        run_at = at;
        run = piece;
    }
    // The last run is still waiting when the loop ends.
    if (run > 0 && !read_run(v, run_at, into + done, run)) {
        return -1;
    }
    return wanted;
}

} // namespace

// Only fills in the view and reads nothing, so a bad chain shows at the first read. The view must
// stay where it is while the returned source is in use, as the source is part of it.
byte_source* open_fat_file(fat_file_view* view, fat_volume* volume, const fat_file& file) {
    *view = fat_file_view{};
    view->source.read = read_fat_file;
    view->volume = volume;
    view->file = file;
    return &view->source;
}

void start_fat_walk(fat_walk* walk, fat_volume* volume) {
    walk->volume = volume;
    walk->depth = 1;
    fat_level& root = walk->levels[0];
    root = fat_level{};
    root.fixed_root = volume->type != fat32;
    if (!root.fixed_root) {
        // The reason is dropped because open_fat_volume has already checked that the root cluster
        // exists.
        image_reason why = reason_none;
        start_chain(volume, &root.chain, volume->root_cluster, &why);
    }
    // Every entry of a sound volume lies in its fixed root or its data.
    walk->entries_left = ((volume->start + volume->size - volume->data) >> entry_shift) +
                         (root.fixed_root ? volume->root_entries : 0);
    // No long name is pending, and -1 marks the sector buffer as empty; both must be reset when a
    // walk struct is used again.
    walk->long_valid = false;
    walk->long_next = 0;
    walk->long_sum = 0;
    walk->sector_at = -1;
    walk->path[0] = '\0';
    walk->path_length = 0;
}

namespace {

enum raw_step { raw_entry, raw_folder_ended, raw_damaged };

// The next 32 bytes of the folder on top, into `*entry` (pointing into
// the walk's sector), and where they lie.
raw_step next_raw_entry(fat_walk* w, const unsigned char** entry, file_pos* at, image_reason* why) {
    fat_level& level = w->levels[w->depth - 1];
    fat_volume* v = w->volume;
    if (level.fixed_root) {
        if (level.entry >= v->root_entries) {
            return raw_folder_ended;
        }
        *at = v->root + (static_cast<file_pos>(level.entry) << entry_shift);
    } else {
        const std::uint32_t per_cluster = std::uint32_t{1} << (v->cluster_shift - entry_shift);
        // The step to the next cluster waits until an entry beyond this one is asked for. A
        // cluster of 2048 bytes holds 64 entries.
        if (level.entry == per_cluster) {
            const chain_step step = step_chain(v, &level.chain, why);
            if (step == chain_ended) {
                return raw_folder_ended;
            }
            if (step == chain_damaged) {
                return raw_damaged;
            }
            level.entry = 0;
        }
        *at = cluster_offset(v, level.chain.cluster) +
              (static_cast<file_pos>(level.entry) << entry_shift);
    }
    ++level.entry;
    // More entries than the volume has room for means that some folder clusters were walked twice.
    // This bounds the walk where folders share clusters without forming a loop.
    if (--w->entries_left < 0) {
        *why = damaged_folders_shared;
        return raw_damaged;
    }
    const file_pos block = *at & ~static_cast<file_pos>(sizeof w->sector - 1);
    if (w->sector_at != block) {
        const long got = v->disk->read(v->disk, block, w->sector, sizeof w->sector);
        if (got != static_cast<long>(sizeof w->sector)) {
            // A failed read may have left the buffer half overwritten, so it no longer counts as
            // any block.
            w->sector_at = -1;
            *why = damaged_read_failed;
            return raw_damaged;
        }
        w->sector_at = block;
    }
    *entry = w->sector + (*at - block);
    return raw_entry;
}

unsigned short_name_sum(const unsigned char* entry) {
    unsigned sum = 0;
    for (int i = 0; i < 11; ++i) {
        // Rotates the 8-bit sum right by one, then adds the next byte: 0x03 becomes 0x81 before
        // the addition. The long name's parts carry the same sum, which ties them to the short
        // entry after them.
        sum = (((sum & 1) << 7) + (sum >> 1) + entry[i]) & 0xFF;
    }
    return sum;
}

// Collects a long name from parts stored last first. A 20-character name comes as 0x42, holding
// units 13 to 25, then 0x01, holding units 0 to 12, and is complete when long_next reaches 0.
void take_long_part(fat_walk* w, const unsigned char* entry) {
    const unsigned number = entry[0] & long_number_mask;
    if ((entry[0] & long_last) != 0) {
        w->long_valid = number >= 1 && number <= long_most_parts;
        w->long_next = static_cast<int>(number);
        w->long_sum = entry[long_checksum];
        if (w->long_valid) {
            const int end = static_cast<int>(number) * long_part_units;
            if (end < fat_long_name_units) {
                // A name that fills its parts exactly has no terminator on the disk, so one is put
                // behind the last part.
                w->long_name[end] = 0;
            }
        }
    }
    // A part out of order, missing or with another sum voids the whole name; the entry then shows
    // its 8.3 name.
    if (!w->long_valid || number == 0 || static_cast<int>(number) != w->long_next ||
        entry[long_checksum] != w->long_sum) {
        w->long_valid = false;
        return;
    }
    const int from = (static_cast<int>(number) - 1) * long_part_units;
    // The highest parts can reach past the buffer, so units beyond its end are dropped.
    for (int i = 0; i < long_part_units && from + i < fat_long_name_units; ++i) {
        w->long_name[from + i] = static_cast<std::uint16_t>(little16(entry + long_unit_offsets[i]));
    }
    --w->long_next;
}

// Appends to the path; false where it does not fit.
bool add_to_path(fat_walk* w, const char* bytes, long count) {
    // `>=` keeps a byte for the terminator. On failure the path is left as it was.
    if (w->path_length + count >= image_path_room) {
        return false;
    }
    std::memcpy(w->path + w->path_length, bytes, static_cast<std::size_t>(count));
    w->path_length += count;
    w->path[w->path_length] = '\0';
    return true;
}

bool add_character(fat_walk* w, std::uint32_t code) {
    char utf8[utf8_room];
    const long length = put_utf8(utf8, code);
    return add_to_path(w, utf8, length);
}

// The entry's 8.3 name, in CP437, in the case its flags give.
bool add_short_name(fat_walk* w, const unsigned char* entry) {
    int base = 8;
    while (base > 0 && entry[base - 1] == ' ') {
        --base;
    }
    int extension = 3;
    while (extension > 0 && entry[8 + extension - 1] == ' ') {
        --extension;
    }
    for (int i = 0; i < base + extension; ++i) {
        // The extension starts at byte 8 however short the base is, so the index jumps over the
        // padding.
        unsigned char c = entry[i < base ? i : 8 + i - base];
        if (i == 0 && c == stands_for_e5) {
            c = entry_deleted;
        }
        const unsigned lower = i < base ? lower_base : lower_extension;
        if ((entry[dir_case] & lower) != 0 && c >= 'A' && c <= 'Z') {
            c = static_cast<unsigned char>(c - 'A' + 'a');
        }
        // The dot is added just before the first character of the extension, so a name without one
        // gets no dot.
        if (i == base && !add_to_path(w, ".", 1)) {
            return false;
        }
        if (!add_character(w, cp437_character(c))) {
            return false;
        }
    }
    return true;
}

bool add_long_name(fat_walk* w) {
    int length = 0;
    // The length is bounded by the buffer as well, since a name of full length may have no
    // terminator.
    while (length < fat_long_name_units && w->long_name[length] != 0) {
        ++length;
    }
    for (int i = 0; i < length;) {
        long taken = 1;
        const std::uint32_t code = utf16_character(w->long_name + i, length - i, &taken);
        if (!add_character(w, code)) {
            return false;
        }
        // A surrogate pair takes two units for one character.
        i += static_cast<int>(taken);
    }
    return true;
}

bool dot_entry(const unsigned char* entry) {
    // The entries for the folder itself and its parent. Descending into them would lead the walk
    // back to where it is.
    return entry[0] == '.' && (entry[1] == ' ' || (entry[1] == '.' && entry[2] == ' '));
}

// Whether a file in the root is a compressed volume: its name, and what
// it starts with.
bool compressed_volume(fat_walk* w, const unsigned char* entry, const fat_file& file) {
    // Requires the root folder, one of the two names with three digits as extension, such as
    // DRVSPACE.000, and a matching mark at byte 3. A file that merely has the name, or cannot be
    // read here, is treated as an ordinary file.
    if (w->depth != 1 || file.first == 0) {
        return false;
    }
    bool named = false;
    for (const auto& name : compressed_names) {
        named = named || std::memcmp(entry, name, compressed_mark_length) == 0;
    }
    for (int i = 8; i < 11; ++i) {
        named = named && entry[i] >= '0' && entry[i] <= '9';
    }
    if (!named || !cluster_exists(w->volume, file.first)) {
        return false;
    }
    unsigned char start[compressed_mark_offset + compressed_mark_length];
    const file_pos at = cluster_offset(w->volume, file.first);
    if (w->volume->disk->read(w->volume->disk, at, start, sizeof start) !=
        static_cast<long>(sizeof start)) {
        return false;
    }
    for (const auto& mark : compressed_marks) {
        if (std::memcmp(start + compressed_mark_offset, mark, compressed_mark_length) == 0) {
            return true;
        }
    }
    return false;
}

// Descends into the folder just found; the step to report.
fat_step enter_folder(fat_walk* w, const fat_file& folder, image_reason* why) {
    if (!cluster_exists(w->volume, folder.first)) {
        *why = damaged_chain_out_of_range;
        return fat_step_damaged;
    }
    // Compares the folder with those open above it. The fixed root counts as 0, which no existing
    // cluster has. Folders shared between separate branches are not seen here; the entry budget
    // limits those.
    for (int i = 0; i < w->depth; ++i) {
        const fat_level& level = w->levels[i];
        const std::uint32_t first = level.fixed_root ? 0 : level.chain.first;
        if (first == folder.first) {
            *why = damaged_folder_loop;
            return fat_step_damaged;
        }
    }
    // The folder is passed over, and the walk goes on with the entry after it.
    if (w->depth == fat_most_depth) {
        *why = skipped_too_deep;
        return fat_step_skipped;
    }
    fat_level& level = w->levels[w->depth++];
    level = fat_level{};
    start_chain(w->volume, &level.chain, folder.first, why);
    // The path already includes this folder's name; each entry inside is appended after cutting
    // back to this length.
    level.path_length = w->path_length;
    return fat_step_folder;
}

} // namespace

// Gives the next file, folder or problem, with its path in `walk->path`. Deleted entries, labels
// and dot entries are passed over silently. A folder is reported when it is entered, and its
// entries follow on later calls.
fat_step next_fat_entry(fat_walk* walk, fat_file* found, image_reason* why) {
    *why = reason_none;
    while (walk->depth > 0) {
        const unsigned char* entry = nullptr;
        file_pos at = 0;
        const raw_step raw = next_raw_entry(walk, &entry, &at, why);
        // Taken before the folder may be popped, since its name is needed if it ends in damage.
        const long parent_length = walk->levels[walk->depth - 1].path_length;
        if (raw == raw_damaged && *why != damaged_chain_loop && *why != damaged_chain_short &&
            *why != damaged_chain_out_of_range) {
            // A failed read or the spent entry budget stops the whole walk, and later calls report
            // its end. A damaged chain ends only the folder it belongs to.
            walk->depth = 0;
            return fat_step_broken;
        }
        // A first byte of 0 ends a folder even if its clusters go on; the parent then continues
        // from its own saved position.
        if (raw != raw_entry || entry[0] == entries_end) {
            // The folder ends here; a folder whose chain is damaged is
            // named as it ends.
            --walk->depth;
            walk->long_valid = false;
            if (raw == raw_damaged) {
                walk->path_length = parent_length;
                walk->path[parent_length] = '\0';
                return fat_step_damaged;
            }
            continue;
        }
        const unsigned attributes = entry[dir_attributes];
        if (entry[0] == entry_deleted) {
            // A deleted entry between the parts and their short entry breaks the link between
            // them.
            walk->long_valid = false;
            continue;
        }
        // Parts of long names also carry the volume bit, so they must be recognised before the
        // test that skips labels.
        if ((attributes & attributes_long_name) == attributes_long_name) {
            take_long_part(walk, entry);
            continue;
        }
        // The long name counts only if all parts down to the first came and their sum fits this
        // short entry.
        const bool long_name =
            walk->long_valid && walk->long_next == 0 && short_name_sum(entry) == walk->long_sum;
        // Cleared at once, so that a name cannot carry over to a later entry.
        walk->long_valid = false;
        if ((attributes & attribute_volume) != 0 || dot_entry(entry)) {
            continue;
        }
        found->folder = (attributes & attribute_folder) != 0;
        // The high half of the first cluster is used for FAT32 only.
        found->first = little16(entry + dir_first_low) |
                       (walk->volume->type == fat32 ? little16(entry + dir_first_high) << 16 : 0);
        found->size = found->folder ? 0 : little32(entry + dir_size);
        // The entry's place on the disk identifies the file; check_fat_file uses it to recognise
        // the file among the others.
        found->entry = at;
        walk->path_length = parent_length;
        walk->path[parent_length] = '\0';
        const bool named = add_to_path(walk, "/", 1) &&
                           (long_name && walk->long_name[0] != 0 ? add_long_name(walk)
                                                                 : add_short_name(walk, entry));
        if (!named) {
            // Removes whatever part of the name did fit. A folder skipped here is not entered, as
            // its contents would have no path.
            walk->path_length = parent_length;
            walk->path[parent_length] = '\0';
            *why = skipped_path_too_long;
            return fat_step_skipped;
        }
        if (found->folder) {
            return enter_folder(walk, *found, why);
        }
        if (compressed_volume(walk, entry, *found)) {
            *why = skipped_compressed_volume;
            return fat_step_skipped;
        }
        return fat_step_file;
    }
    return fat_step_ended;
}

// Lists where `count` bytes of the file from `from` on lie on the disk, joining pieces that touch.
// With clusters of 2048, 30 bytes from offset 2040 are 8 bytes and 22 bytes: one place if the
// clusters adjoin, two if not. A count of 0 gives no places.
image_reason fat_file_places(fat_volume* volume, const fat_file& file, file_pos from, long count,
                             fat_place* places, int room, int* found) {
    *found = 0;
    if (from < 0 || count < 0 || from + count > file.size) {
        return damaged_chain_short;
    }
    // A temporary view, used only for its walk along the chain; no file data is read.
    fat_file_view view{};
    open_fat_file(&view, volume, file);
    const int shift = volume->cluster_shift;
    const file_pos mask = (file_pos{1} << shift) - 1;
    long done = 0;
    while (done < count) {
        const file_pos p = from + done;
        std::uint32_t cluster = 0;
        if (!cluster_of(&view, static_cast<std::uint32_t>(p >> shift), &cluster)) {
            return view.reason;
        }
        const file_pos at = cluster_offset(volume, cluster) + (p & mask);
        const file_pos in_cluster = mask + 1 - (p & mask);
        const long piece = in_cluster < count - done ? static_cast<long>(in_cluster) : count - done;
        if (*found > 0 && places[*found - 1].offset + places[*found - 1].count == at) {
            places[*found - 1].count += piece;
        } else if (*found == room) {
            // The places found so far stay in the array, but they do not cover the whole range.
            return skipped_many_extents;
        } else {
            places[(*found)++] = {at, piece};
        }
        done += piece;
    }
    return reason_none;
}

namespace {

// Follows a chain to its end within `*budget` steps: its last cluster, or
// 0 where it is damaged (or the budget ran out: `*budget` is then below 0).
std::uint32_t last_cluster(fat_volume* v, std::uint32_t first, file_pos* budget,
                           std::uint32_t* length, image_reason* why) {
    // Since each cluster has a single successor, two chains that share any cluster also end in the
    // same one. Comparing last clusters is therefore enough to find sharing, without a map of the
    // volume.
    fat_chain chain{};
    *length = 0;
    if (start_chain(v, &chain, first, why) != chain_moved) {
        return 0;
    }
    *length = 1;
    for (;;) {
        // The budget belongs to the caller and may be spent over many chains.
        if (--*budget < 0) {
            return 0;
        }
        const chain_step step = step_chain(v, &chain, why);
        if (step == chain_ended) {
            return chain.cluster;
        }
        if (step == chain_damaged) {
            return 0;
        }
        ++*length;
    }
}

} // namespace

// Checks that the file's chain has exactly the clusters its size needs and that no other chain met
// on the walk runs into it. `scratch` is overwritten, so it must not be a walk still in progress.
image_reason check_fat_file(fat_volume* volume, const fat_file& file, fat_walk* scratch) {
    if (file.folder) {
        return damaged_chain_short;
    }
    const file_pos cluster_mask = (file_pos{1} << volume->cluster_shift) - 1;
    const file_pos needed =
        (static_cast<file_pos>(file.size) + cluster_mask) >> volume->cluster_shift;
    // An empty file owns no cluster; one with a size but no first cluster is damaged.
    if (file.first == 0) {
        return needed == 0 ? reason_none : damaged_chain_short;
    }
    image_reason why = reason_none;
    // A chain without a loop takes one step for each cluster, the last one finding the end, so
    // this covers even a chain through the whole volume.
    file_pos budget = static_cast<file_pos>(volume->clusters) + 1;
    std::uint32_t length = 0;
    const std::uint32_t last = last_cluster(volume, file.first, &budget, &length, &why);
    if (last == 0) {
        return why;
    }
    if (length < needed) {
        return damaged_chain_short;
    }
    // With clusters of 2048, a file of 4097 bytes needs 3; a chain of 4 is refused just as one of
    // 2 is.
    if (length > needed) {
        return damaged_chain_long;
    }
    // Each other chain of the volume, to its end: no two chains that do
    // not share may take more steps in all than there are clusters.
    budget = static_cast<file_pos>(volume->clusters) + 1;
    start_fat_walk(scratch, volume);
    // A FAT32 root has no directory entry, so the walk would never report its chain.
    if (volume->type == fat32 &&
        last_cluster(volume, volume->root_cluster, &budget, &length, &why) == last) {
        return damaged_chain_shared;
    }
    for (;;) {
        fat_file other{};
        const fat_step step = next_fat_entry(scratch, &other, &why);
        if (step == fat_step_ended) {
            return reason_none;
        }
        // The rest of the volume could not be looked at, so sharing cannot be ruled out and the
        // reason is returned.
        if (step == fat_step_broken) {
            return why;
        }
        // Passes over the file itself and entries without clusters. Skipped entries are still
        // compared, because their chains take up clusters too.
        if (other.entry == file.entry || other.first == 0 ||
            (step != fat_step_file && step != fat_step_folder && step != fat_step_skipped)) {
            continue;
        }
        // Damage in another file's chain gives 0, which never equals `last`, and its reason is
        // kept apart so that it is not blamed on this file.
        image_reason other_why = reason_none;
        const std::uint32_t other_last =
            last_cluster(volume, other.first, &budget, &length, &other_why);
        // Running out of budget means the chains together took more steps than there are clusters,
        // so some cluster was passed more than once.
        if (other_last == last || budget < 0) {
            return damaged_chain_shared;
        }
    }
}
