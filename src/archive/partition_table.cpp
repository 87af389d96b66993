/*
 * Reads a disk's MBR partition table from sector 0 and hands its partitions out one call at a
 * time: the primary entries in table order, then the logical ones along the chain of links inside
 * the extended partition. open_partition_table decides the scheme and copies the entries;
 * next_partition goes on from the position kept in the table, so the open must come first. Ranges
 * already claimed are kept there too, and a partition that crosses one is reported as damaged.
 */
#include "archive/partition_table.h"

#include "archive/byte_order.h"

#include <cstring>

namespace {

constexpr long sector_size = 512;
constexpr int sector_shift = 9;
// Four entries of 16 bytes from 446 end at 510, where the signature starts.
constexpr long entries_offset = 446;
constexpr long entry_size = 16;
constexpr int entry_count = 4;
constexpr long signature_offset = 510;
constexpr unsigned char signature[2] = {0x55, 0xAA};

constexpr long entry_status = 0;
constexpr long entry_type = 4;
constexpr long entry_first_sector = 8;
constexpr long entry_sectors = 12;
constexpr unsigned status_inactive = 0x00;
constexpr unsigned status_active = 0x80;
constexpr unsigned type_empty = 0x00;
constexpr unsigned type_gpt_protective = 0xEE;

// An entry's start counts from the disk's start in sector 0; in a link's sector it counts from the
// link for the logical partition, and from the extended partition's start for the next link.
struct table_entry {
    unsigned status;
    unsigned type;
    file_pos first; // in bytes, from wherever the entry counts
    file_pos size;
};

table_entry entry_at(const unsigned char* entries, int index) {
    const unsigned char* e = entries + entry_size * index;
    // Widened before the shift: sector 8388608 is byte 4294967296, more than 32 bits hold.
    return {e[entry_status], e[entry_type],
            static_cast<file_pos>(little32(e + entry_first_sector)) << sector_shift,
            static_cast<file_pos>(little32(e + entry_sectors)) << sector_shift};
}

bool entry_in_use(const table_entry& e) {
    return e.type != type_empty && e.size > 0;
}

bool overlaps(const partition_range* ranges, int count, file_pos from, file_pos to) {
    for (int i = 0; i < count; ++i) {
        // Ranges end before `to`, so one that starts where another ends does not overlap it.
        if (from < ranges[i].to && ranges[i].from < to) {
            return true;
        }
    }
    return false;
}

enum sector_read { sector_whole, sector_short, sector_failed };

sector_read read_sector(partition_table* t, file_pos at, unsigned char* into) {
    const long got = t->disk->read(t->disk, at, into, sector_size);
    return got == sector_size ? sector_whole : (got < 0 ? sector_failed : sector_short);
}

bool signed_sector(const unsigned char* sector) {
    return std::memcmp(sector + signature_offset, signature, sizeof signature) == 0;
}

// The next logical partition along the chain, into `*found`; true where
// there is one, false at the chain's end or where it is damaged (`*why`
// then says why).
bool next_logical(partition_table* t, partition* found, image_reason* why) {
    const file_pos extended_end = t->extended_start + t->extended_size;
    while (t->next_link >= 0) {
        const file_pos link = t->next_link;
        // Cleared before the checks, so a chain that ends or is damaged here is not taken up
        // again.
        t->next_link = -1;
        for (int i = 0; i < t->logical_count; ++i) {
            // A link met before would overlap its own earlier claim; found here, it is reported as
            // a loop.
            if (t->links[i] == link) {
                *why = damaged_extended_loop;
                return false;
            }
        }
        if (t->logical_count == most_logical_partitions) {
            *why = damaged_too_many_partitions;
            return false;
        }
        unsigned char sector[sector_size];
        const sector_read read = read_sector(t, link, sector);
        if (read == sector_failed) {
            *why = damaged_read_failed;
            return false;
        }
        // `*why` is left untouched, which next_partition takes as a plain end.
        if (read == sector_short || !signed_sector(sector)) {
            return false; // the chain ends where its links do
        }
        const table_entry logical = entry_at(sector + entries_offset, 0);
        const table_entry next = entry_at(sector + entries_offset, 1);
        file_pos from = link;
        file_pos to = link + sector_size;
        if (entry_in_use(logical)) {
            from = link + logical.first;
            to = from + logical.size;
            // A start of 0 would put the partition over its own link's sector.
            if (logical.first == 0 || from < t->extended_start || to > extended_end) {
                *why = damaged_logical_outside;
                return false;
            }
        }
        // The link's sector and its partition, and whatever lies between.
        const file_pos claim_from = from < link ? from : link;
        // A link at 1048576 with a partition 63 sectors on, 1048576 bytes long, claims 1048576 to
        // 2129408; a link with no partition claims its own sector.
        const file_pos claim_to = to > link + sector_size ? to : link + sector_size;
        if (overlaps(t->logical, t->logical_count, claim_from, claim_to)) {
            *why = damaged_partitions_overlap;
            return false;
        }
        // A link without a partition takes a slot here too but no number, so `logical_count` can
        // run ahead of the numbers given out.
        t->links[t->logical_count] = link;
        t->logical[t->logical_count++] = {claim_from, claim_to};
        if (entry_in_use(next) && extended_partition_type(next.type)) {
            const file_pos next_link = t->extended_start + next.first;
            if (next_link + sector_size > extended_end) {
                *why = damaged_logical_outside;
                return false;
            }
            t->next_link = next_link;
        }
        if (entry_in_use(logical)) {
            *found = {t->next_logical++, logical.type, from, logical.size};
            return true;
        }
    }
    return false;
}

} // namespace

bool fat_partition_type(unsigned type) {
    return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x0C ||
           type == 0x0E;
}

bool extended_partition_type(unsigned type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

partition_scheme open_partition_table(partition_table* table, byte_source* disk,
                                      file_pos disk_size) {
    *table = partition_table{};
    table->disk = disk;
    table->disk_size = disk_size;
    table->next_link = -1;
    // The primary entries hold numbers 1 to 4 even when empty, so logical ones start at 5.
    table->next_logical = entry_count + 1;
    table->scheme = scheme_none;
    unsigned char sector[sector_size];
    const sector_read read = read_sector(table, 0, sector);
    if (read != sector_whole) {
        table->scheme = read == sector_failed ? scheme_unreadable : scheme_none;
        return table->scheme;
    }
    if (!signed_sector(sector)) {
        return scheme_none;
    }
    std::memcpy(table->entries, sector + entries_offset, sizeof table->entries);
    bool any_inside = false;
    bool protective = false;
    for (int i = 0; i < entry_count; ++i) {
        const table_entry e = entry_at(table->entries, i);
        // A FAT volume's boot sector ends in the same signature, so a status byte other than these
        // two marks the sector as no table.
        if (e.status != status_inactive && e.status != status_active) {
            return scheme_none;
        }
        protective = protective || e.type == type_gpt_protective;
        any_inside = any_inside || (entry_in_use(e) && e.first > 0 && e.first < disk_size);
    }
    if (!any_inside) {
        return scheme_none;
    }
    table->scheme = protective ? scheme_gpt : scheme_mbr;
    // The table's own sector is claimed first, so an entry that starts at 0 is an overlap.
    table->primary[0] = {0, sector_size};
    table->primary_count = 1;
    return table->scheme;
}

partition_step next_partition(partition_table* table, partition* found, image_reason* why) {
    if (table->scheme != scheme_mbr) {
        return partitions_ended;
    }
    while (table->next_entry < entry_count) {
        // Moved on before the checks, so after a damaged entry the next call goes on with the one
        // behind it.
        const int index = table->next_entry++;
        const table_entry e = entry_at(table->entries, index);
        if (!entry_in_use(e)) {
            continue;
        }
        const file_pos to = e.first + e.size;
        if (to > table->disk_size) {
            *why = damaged_partition_outside;
            return partitions_damaged;
        }
        if (overlaps(table->primary, table->primary_count, e.first, to)) {
            *why = damaged_partitions_overlap;
            return partitions_damaged;
        }
        table->primary[table->primary_count++] = {e.first, to};
        // The first extended partition is kept for its chain; a further one is handed out like any
        // other partition.
        if (extended_partition_type(e.type) && table->extended_size == 0) {
            // Its logical partitions come after the primary ones.
            table->extended_start = e.first;
            table->extended_size = e.size;
            continue;
        }
        *found = {index + 1, e.type, e.first, e.size};
        return partition_next;
    }
    if (table->extended_size > 0 && table->next_entry == entry_count) {
        // One past the count marks the chain as begun, so later calls do not start it again.
        table->next_entry = entry_count + 1;
        table->next_link = table->extended_start;
    }
    *why = reason_none;
    if (next_logical(table, found, why)) {
        return partition_next;
    }
    table->next_link = -1;
    return *why == reason_none ? partitions_ended : partitions_damaged;
}
