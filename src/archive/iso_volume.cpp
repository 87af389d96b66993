/*
 * Reads an ISO 9660 volume, from plain 2048-byte sectors or from raw 2352-byte ones.
 * open_iso_volume finds the root folder and settles whether names come from Rock Ridge, Joliet or
 * the volume's own records. start_iso_walk and next_iso_entry then go through the folders depth
 * first with a fixed stack of levels, one path buffer and one kept sector, giving each folder
 * before its entries. open_iso_file turns a file found that way into a byte source that reads
 * across its extents. Sector numbers become disk offsets in sector_offset, and inside checks them
 * against the disk's size before a read.
 */
#include "archive/iso_volume.h"

#include "archive/byte_order.h"
#include "archive/code_page.h"

#include <cstring>

namespace {

// Must agree with iso_sector_size: positions are split into a sector by this shift and into an
// offset by the mask iso_sector_size - 1.
constexpr int sector_shift = 11;
// A raw sector has 12 sync bytes, a 3-byte address and the mode at byte 15. Mode 1 data follows at
// once; mode 2 data comes after a subheader of 8 bytes.
constexpr long raw_sector_size = 2352;
constexpr long raw_mode_offset = 15;
constexpr long raw_mode1_data = 16;
constexpr long raw_mode2_data = 24;
constexpr unsigned char raw_sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

constexpr std::uint32_t first_descriptor = 16;
// Bounds the search where no terminator is ever met.
constexpr int most_descriptors = 64;
constexpr unsigned char descriptor_id[5] = {'C', 'D', '0', '0', '1'};
constexpr unsigned descriptor_primary = 1;
constexpr unsigned descriptor_supplementary = 2;
constexpr unsigned descriptor_terminator = 255;
constexpr long descriptor_block_size = 128;
constexpr long descriptor_escapes = 88;
constexpr long descriptor_root = 156;

// A directory record's fields.
constexpr long record_least = 34;
constexpr long record_attribute_sectors = 1;
// ISO 9660 records these numbers in both byte orders, the little-endian one first, so reading
// little-endian at the field's start is right on any machine.
constexpr long record_extent = 2;
constexpr long record_size = 10;
constexpr long record_flags = 25;
constexpr long record_unit_size = 26;
constexpr long record_gap = 27;
constexpr long record_name_length = 32;
constexpr long record_name = 33;
constexpr unsigned flag_folder = 0x02;
constexpr unsigned flag_more_extents = 0x80;

// System use entries.
constexpr long entry_head = 4;
constexpr unsigned nm_current = 0x02;
constexpr unsigned nm_parent = 0x04;
constexpr int most_continuations = 8;

iso_open damaged(iso_volume* v, image_reason reason) {
    v->reason = reason;
    return iso_damaged;
}

// Sector 16 lies at 16 * 2048 = 32768 on a plain disk, and at 16 * 2352 + 16 = 37648 on a raw one
// of mode 1.
file_pos sector_offset(const iso_volume* v, std::uint32_t sector) {
    return v->raw ? static_cast<file_pos>(sector) * raw_sector_size + v->raw_offset
                  : static_cast<file_pos>(sector) << sector_shift;
}

// Whether `bytes` from the start of `sector` on lie in the image.
bool inside(const iso_volume* v, std::uint32_t sector, file_pos bytes) {
    // Rounds up to whole sectors: 2049 bytes take 2. No bytes at all count as inside, whatever the
    // sector, so an empty file with an odd extent passes.
    const file_pos sectors = (bytes + iso_sector_size - 1) >> sector_shift;
    if (sectors == 0) {
        return true;
    }
    const std::uint32_t last = sector + static_cast<std::uint32_t>(sectors - 1);
    // The first test catches a sector number that wrapped past 32 bits, which would otherwise look
    // like a low and valid sector.
    return last >= sector && sector_offset(v, last) + iso_sector_size <= v->disk_size;
}

enum sector_read { sector_whole, sector_outside, sector_failed };

// Keeps a sector past the image's end apart from a read that failed: the first tells of a short or
// wrong image, the second of the source below. A short read counts as failed.
sector_read read_sector(const iso_volume* v, std::uint32_t sector, unsigned char* into) {
    if (!inside(v, sector, iso_sector_size)) {
        return sector_outside;
    }
    const long got = v->disk->read(v->disk, sector_offset(v, sector), into, iso_sector_size);
    return got == iso_sector_size ? sector_whole : sector_failed;
}

bool joliet_escapes(const unsigned char* descriptor) {
    const unsigned char* e = descriptor + descriptor_escapes;
    // These are the three escape sequences by which Joliet marks a supplementary descriptor as
    // UCS-2, one for each of its levels.
    return e[0] == '%' && e[1] == '/' && (e[2] == '@' || e[2] == 'C' || e[2] == 'E');
}

// Where a record's system use entries start, and how many bytes they take.
long entries_start(const iso_volume* v, const unsigned char* record) {
    // A name of even length is followed by a pad byte, so that the entries start at an even
    // offset: length 1 gives 34, length 4 gives 38. The result may lie past the record's end, so
    // callers compare it with the record's length before reading there.
    const long name_length = record[record_name_length];
    return record_name + name_length + ((name_length & 1) == 0 ? 1 : 0) +
           static_cast<long>(v->skip);
}

} // namespace

// Returns iso_none when the first descriptor is absent; once one has been seen, whatever is wrong
// counts as damage. Rock Ridge names are preferred to Joliet, and Joliet to the volume's own.
iso_open open_iso_volume(iso_volume* volume, byte_source* disk, file_pos size) {
    *volume = iso_volume{};
    volume->disk = disk;
    volume->disk_size = size;
    unsigned char sector[iso_sector_size];
    unsigned char head[raw_mode2_data];
    // Must come before the first read_sector, since it settles how sector numbers become offsets.
    // An image too short for these bytes is taken as plain.
    if (disk->read(disk, 0, head, sizeof head) == static_cast<long>(sizeof head) &&
        std::memcmp(head, raw_sync, sizeof raw_sync) == 0 &&
        (head[raw_mode_offset] == 1 || head[raw_mode_offset] == 2)) {
        volume->raw = true;
        volume->raw_offset = head[raw_mode_offset] == 1 ? raw_mode1_data : raw_mode2_data;
    }
    bool primary = false;
    bool joliet = false;
    unsigned char joliet_root[record_least] = {};
    unsigned char primary_root[record_least] = {};
    for (int i = 0; i < most_descriptors; ++i) {
        const sector_read read = read_sector(volume, first_descriptor + i, sector);
        if (read == sector_failed) {
            return damaged(volume, damaged_read_failed);
        }
        // No identifier in the first place means another kind of disk. Later on it ends the list,
        // as the terminator would.
        if (read == sector_outside || std::memcmp(sector + 1, descriptor_id, 5) != 0) {
            if (i == 0) {
                return iso_none;
            }
            break;
        }
        if (sector[0] == descriptor_terminator) {
            break;
        }
        // The first primary descriptor counts; further ones are passed over.
        if (sector[0] == descriptor_primary && !primary) {
            // Extents are counted in logical blocks, and the code takes these for sectors, so
            // another block size would put each extent in the wrong place.
            if (little16(sector + descriptor_block_size) != iso_sector_size) {
                return damaged(volume, damaged_iso_descriptor);
            }
            std::memcpy(primary_root, sector + descriptor_root, record_least);
            // The Joliet root is only kept for now: whether it is used depends on Rock Ridge,
            // which shows in the primary tree alone.
            primary = true;
        } else if (sector[0] == descriptor_supplementary && joliet_escapes(sector) && !joliet) {
            std::memcpy(joliet_root, sector + descriptor_root, record_least);
            joliet = true;
        }
    }
    if (!primary) {
        return damaged(volume, damaged_iso_descriptor);
    }
    volume->root_extent = little32(primary_root + record_extent);
    volume->root_size = little32(primary_root + record_size);
    // The primary root is checked even where Joliet names are chosen later, because its first
    // sector is read next to look for Rock Ridge.
    if (!inside(volume, volume->root_extent, volume->root_size) || volume->root_size == 0) {
        return damaged(volume, damaged_iso_extent_outside);
    }
    // Rock Ridge: the root's first record starts its entries with SP.
    const sector_read read = read_sector(volume, volume->root_extent, sector);
    // The root was found to lie inside the disk just above, so what goes wrong here is the read.
    if (read != sector_whole) {
        return damaged(volume, damaged_read_failed);
    }
    const long length = sector[0];
    // volume->skip is still 0 here, as it must be: the entry looked for is the one that gives the
    // skip. The root's first record has a name of 1 byte, so its entries start at 34.
    const long at = entries_start(volume, sector);
    // The lengths are tested first, so a record without room for the 7 bytes of SP is not searched
    // for them.
    if (length >= record_least && at + 7 <= length && sector[at] == 'S' && sector[at + 1] == 'P' &&
        sector[at + 4] == 0xBE && sector[at + 5] == 0xEF) {
        volume->names = iso_rock_ridge_names;
        // The bytes to pass over before the entries of later records, which entries_start adds
        // from now on.
        volume->skip = sector[at + 6];
    } else if (joliet) {
        volume->names = iso_joliet_names;
        // Joliet has a folder tree of its own, so the root moves along with the kind of names.
        volume->root_extent = little32(joliet_root + record_extent);
        volume->root_size = little32(joliet_root + record_size);
        if (!inside(volume, volume->root_extent, volume->root_size) || volume->root_size == 0) {
            return damaged(volume, damaged_iso_extent_outside);
        }
    }
    return iso_found;
}

namespace {

iso_file_view* view_of(byte_source* source) {
    // The cast is right only while `source` is the first member of iso_file_view.
    return reinterpret_cast<iso_file_view*>(source);
}

// Reads `count` bytes from `offset` on in the extent into `into`; false
// where they are not all there.
bool read_extent(iso_file_view* v, const iso_extent& extent, file_pos offset, unsigned char* into,
                 long count) {
    const iso_volume* volume = v->volume;
    // Checks the whole extent and not just the part wanted, so a file whose extent is cut off by
    // the image's end is not read even at its start.
    if (!inside(volume, extent.sector, extent.size)) {
        v->reason = damaged_iso_extent_outside;
        return false;
    }
    long done = 0;
    while (done < count) {
        const file_pos p = offset + done;
        const auto sector = extent.sector + static_cast<std::uint32_t>(p >> sector_shift);
        const file_pos within = p & (iso_sector_size - 1);
        long piece = count - done;
        // In a raw image the data of neighbouring sectors is parted by headers and check bytes, so
        // a piece must stop at its sector's end: 20 bytes from offset 2040 are read as 8 and then
        // 12. A plain image gives them in one read.
        if (volume->raw && piece > iso_sector_size - within) {
            piece = static_cast<long>(iso_sector_size - within);
        }
        const file_pos at = sector_offset(volume, sector) + within;
        if (volume->disk->read(volume->disk, at, into + done, piece) != piece) {
            v->reason = damaged_read_failed;
            return false;
        }
        done += piece;
    }
    return true;
}

// Gives 0 at or past the file's end, fewer bytes than asked when the end comes first, and -1 on
// failure, even if earlier extents were read well.
long read_iso_file(byte_source* source, file_pos position, unsigned char* into, long count) {
    iso_file_view* v = view_of(source);
    if (position >= v->file.size) {
        return 0;
    }
    const file_pos left = v->file.size - position;
    const long wanted = left < count ? static_cast<long>(left) : count;
    long done = 0;
    file_pos extent_start = 0;
    for (int i = 0; i < v->file.extent_count && done < wanted; ++i) {
        const iso_extent& extent = v->file.extents[i];
        // Finds the extents that cover the range by adding up their sizes. With extents of 4096
        // and 1000 bytes, 200 bytes from 4000 take 96 from the first and 104 from the start of the
        // second.
        const file_pos extent_end = extent_start + extent.size;
        const file_pos p = position + done;
        if (p < extent_end) {
            const file_pos in_extent = extent_end - p;
            const long piece =
                in_extent < wanted - done ? static_cast<long>(in_extent) : wanted - done;
            if (!read_extent(v, extent, p - extent_start, into + done, piece)) {
                return -1;
            }
            done += piece;
        }
        extent_start = extent_end;
    }
    return done;
}

} // namespace

// The file's extents are copied but the volume is kept as a pointer, so the volume must outlive
// the view.
byte_source* open_iso_file(iso_file_view* view, iso_volume* volume, const iso_file& file) {
    *view = iso_file_view{};
    view->source.read = read_iso_file;
    view->volume = volume;
    view->file = file;
    return &view->source;
}

void start_iso_walk(iso_walk* walk, iso_volume* volume) {
    walk->volume = volume;
    walk->depth = 1;
    // A level holds the folder's extent and size, the offset of its next record, and the length of
    // its own path, which is 0 for the root.
    walk->levels[0] = iso_level{volume->root_extent, volume->root_size, 0, 0};
    // The room that other folders may still take. Folders that do not share sectors cannot add up
    // to more than the disk, so running out shows that some are listed more than once.
    walk->bytes_left = volume->disk_size - volume->root_size;
    walk->sector_kept = false;
    walk->sector_at = 0;
    walk->path[0] = '\0';
    walk->path_length = 0;
}

namespace {

bool add_to_path(iso_walk* w, const char* bytes, long count) {
    // Equality is refused to keep a byte for the 0. On failure the path is unchanged.
    if (w->path_length + count >= image_path_room) {
        return false;
    }
    std::memcpy(w->path + w->path_length, bytes, static_cast<std::size_t>(count));
    w->path_length += count;
    w->path[w->path_length] = '\0';
    return true;
}

bool add_character(iso_walk* w, std::uint32_t code) {
    // The whole character is added in one call, so a path that runs full does not end in half of
    // one.
    char utf8[utf8_room];
    const long length = put_utf8(utf8, code);
    return add_to_path(w, utf8, length);
}

// The length of a name without its version (";1") and, for the volume's
// own names, a "." it then ends in.
long without_version(const unsigned char* name, long length, long unit, bool own) {
    // Searches from the end, so the last semicolon counts. "README.;1" is cut to "README." at
    // index 7, then to "README" when `own` is set. In Joliet a unit is two bytes, high byte first,
    // so a semicolon is 0 and ';'.
    for (long i = length - unit; i >= 0; i -= unit) {
        const bool semicolon = unit == 1 ? name[i] == ';' : (name[i] == 0 && name[i + 1] == ';');
        if (semicolon) {
            length = i;
            break;
        }
    }
    // A name that is just "." keeps its dot, so it does not become empty.
    if (own && length > 1 && name[length - 1] == '.') {
        --length;
    }
    return length;
}

bool add_own_name(iso_walk* w, const unsigned char* name, long length, bool folder) {
    // Folder names carry no version, so a semicolon in one is part of the name.
    if (!folder) {
        length = without_version(name, length, 1, true);
    }
    for (long i = 0; i < length; ++i) {
        // Bytes from 0x80 on are taken as code page 437 and written as UTF-8; lower ones are the
        // same in both.
        if (!add_character(w, name[i] < 0x80 ? name[i] : cp437_character(name[i]))) {
            return false;
        }
    }
    return true;
}

bool add_joliet_name(iso_walk* w, const unsigned char* name, long length, bool folder) {
    // Drops an odd last byte, so that the name is made of whole units and the search for the
    // version stays on their bounds.
    length &= ~1L;
    if (!folder) {
        length = without_version(name, length, 2, false);
    }
    // A name's length is one byte in the record, so at most 127 units come and the array does not
    // cut a name short.
    std::uint16_t units[128];
    long count = 0;
    for (long i = 0; i + 1 < length && count < 128; i += 2) {
        units[count++] = static_cast<std::uint16_t>(big16(name + i));
    }
    for (long i = 0; i < count;) {
        long taken = 1;
        const std::uint32_t code = utf16_character(units + i, count - i, &taken);
        if (!add_character(w, code)) {
            return false;
        }
        // A surrogate pair takes two units for one character, so the step comes from the decoder.
        i += taken;
    }
    return true;
}

// What the entries say of a record. rr_no_name lets the caller fall back on the volume's own name;
// rr_dot and rr_relocated mean that the record is not to be listed.
enum rock_ridge_name { rr_no_name, rr_named, rr_dot, rr_relocated, rr_too_long };

// The Rock Ridge name from the entries of a record (and their
// continuation areas) onto the path, and whether the record is a
// relocated folder (named where it is linked from) or a child link
// (`*link` set to the folder's extent).
rock_ridge_name add_rock_ridge_name(iso_walk* w, const unsigned char* record, long length,
                                    std::uint32_t* link) {
    const iso_volume* v = w->volume;
    const unsigned char* entries = record;
    long at = entries_start(v, record);
    long end = length;
    rock_ridge_name result = rr_no_name;
    // Goes through the record's own entries and then at most most_continuations areas. The bound
    // ends a chain of areas that leads back to itself.
    for (int areas = 0; areas <= most_continuations;) {
        std::uint32_t next_sector = 0;
        std::uint32_t next_offset = 0;
        std::uint32_t next_length = 0;
        bool next = false;
        while (at + entry_head <= end) {
            const unsigned char* e = entries + at;
            const long size = e[2];
            // An entry shorter than its head could have size 0, and `at` would then never move on.
            if (size < entry_head || at + size > end) {
                break;
            }
            // The name starts at byte 5, after the flags; an entry of 5 bytes holds no name and is
            // passed over.
            if (e[0] == 'N' && e[1] == 'M' && size > entry_head) {
                const unsigned flags = e[4];
                if ((flags & (nm_current | nm_parent)) != 0) {
                    return rr_dot;
                }
                for (long i = entry_head + 1; i < size; ++i) {
                    if (!add_to_path(w, reinterpret_cast<const char*>(e + i), 1)) {
                        return rr_too_long;
                    }
                }
                // The search goes on after a name, since a long one may be split over several NM
                // entries, whose parts are joined on the path in order.
                result = rr_named;
            } else if (e[0] == 'R' && e[1] == 'E') {
                return rr_relocated;
            } else if (e[0] == 'C' && e[1] == 'L' && size >= 12) {
                *link = little32(e + 4);
            } else if (e[0] == 'C' && e[1] == 'E' && size >= 28) {
                // Each field takes 8 bytes for its two byte orders, hence offsets 4, 12 and 20.
                // The continuation is followed only after the rest of this area has been read.
                next_sector = little32(e + 4);
                next_offset = little32(e + 12);
                next_length = little32(e + 20);
                next = true;
            } else if (e[0] == 'S' && e[1] == 'T') {
                break;
            }
            at += size;
        }
        // The next area must lie within one sector: offset 2000 with length 48 just fits, with 49
        // it does not. Where it does not, the name found so far stands.
        if (!next || next_offset >= iso_sector_size ||
            next_length > iso_sector_size - next_offset) {
            return result;
        }
        // Goes into `area` and not `sector`, because the caller's record still points into
        // `sector`.
        if (read_sector(v, next_sector, w->area) != sector_whole) {
            return result;
        }
        entries = w->area;
        at = next_offset;
        end = static_cast<long>(next_offset) + static_cast<long>(next_length);
        ++areas;
    }
    return result;
}

// The record at the walk's place in the folder on top: into `*record`
// with its length, skipping the rest of a sector past its last record;
// false at the folder's end (`*why` set where it is damaged).
bool next_record(iso_walk* w, const unsigned char** record, long* length, image_reason* why) {
    iso_level& level = w->levels[w->depth - 1];
    while (level.offset < level.size) {
        // Folders are read sector by sector, and the sector is kept between calls. Going into a
        // folder replaces it, and coming back reads it again, as the level remembers the offset.
        const std::uint32_t sector = level.extent + (level.offset >> sector_shift);
        const auto within = static_cast<long>(level.offset & (iso_sector_size - 1));
        if (!w->sector_kept || w->sector_at != sector) {
            const sector_read read = read_sector(w->volume, sector, w->sector);
            if (read != sector_whole) {
                // The buffer may have been partly written over, so it must not be taken for the
                // sector it held before.
                w->sector_kept = false;
                *why = read == sector_failed ? damaged_read_failed : damaged_iso_extent_outside;
                return false;
            }
            w->sector_kept = true;
            w->sector_at = sector;
        }
        const long size = w->sector[within];
        if (size == 0) {
            // Records do not cross sectors, and a length of 0 marks the unused rest of one. Offset
            // 300 becomes (300 | 2047) + 1 = 2048, the start of the next sector.
            level.offset = (level.offset | (iso_sector_size - 1)) + 1;
            continue;
        }
        // The record must have its fixed part, end within the sector and hold its whole name, so
        // that callers can read those fields without tests of their own.
        if (size < record_least || within + size > iso_sector_size ||
            record_name + w->sector[within + record_name_length] > size) {
            *why = damaged_iso_record;
            return false;
        }
        // Moved on before the record is used, so whatever the caller makes of it, the next call
        // starts at the one after.
        level.offset += static_cast<std::uint32_t>(size);
        *record = w->sector + within;
        *length = size;
        return true;
    }
    return false;
}

} // namespace

// Runs through records until one makes an entry. A file in several extents has a record for each,
// which are gathered in `found` before it is named. After iso_step_damaged or iso_step_skipped the
// walk can go on; after iso_step_broken the depth is 0 and the next call ends.
iso_step next_iso_entry(iso_walk* walk, iso_file* found, image_reason* why) {
    *why = reason_none;
    found->extent_count = 0;
    found->size = 0;
    bool too_many = false;
    while (walk->depth > 0) {
        const long folder_length = walk->levels[walk->depth - 1].path_length;
        const unsigned char* record = nullptr;
        long length = 0;
        if (!next_record(walk, &record, &length, why)) {
            // Leaves the folder, whether it ended or is damaged. The path is cut to the folder's
            // own, so a damage entry names that folder, and the folder above goes on where it was.
            --walk->depth;
            walk->path_length = folder_length;
            walk->path[folder_length] = '\0';
            if (*why == damaged_read_failed) {
                walk->depth = 0;
                return iso_step_broken;
            }
            if (*why != reason_none) {
                return iso_step_damaged;
            }
            found->extent_count = 0;
            continue;
        }
        const long name_length = record[record_name_length];
        const unsigned char* name = record + record_name;
        // Names of one byte, 0 or 1, stand for the folder itself and the one above it; following
        // them would loop.
        if (name_length == 1 && (name[0] == 0 || name[0] == 1)) {
            continue;
        }
        const unsigned flags = record[record_flags];
        // An extended attribute record, where there is one, fills the first sectors of the extent,
        // and the data starts after it.
        const auto sector = little32(record + record_extent) + record[record_attribute_sectors];
        const std::uint32_t size = little32(record + record_size);
        found->folder = (flags & flag_folder) != 0;
        // Extents past the limit are not stored, but the records are still read through, so that
        // the file is named and reported once.
        if (found->extent_count == iso_most_extents) {
            too_many = true;
        } else {
            found->extents[found->extent_count++] = {sector, size};
        }
        found->size += size;
        // More of the same file follows in the next record, and the name is taken from the last
        // one.
        if ((flags & flag_more_extents) != 0 && !found->folder) {
            continue;
        }
        // The path still holds the entry given before, which the caller may read until this call,
        // so it is cut back only now.
        walk->path_length = folder_length;
        walk->path[folder_length] = '\0';
        std::uint32_t link = 0;
        bool named = add_to_path(walk, "/", 1);
        rock_ridge_name rr = rr_no_name;
        if (named && walk->volume->names == iso_rock_ridge_names) {
            rr = add_rock_ridge_name(walk, record, length, &link);
            // The "." and ".." records and relocated folders give no entry here; a relocated
            // folder is listed where its child link stands.
            if (rr == rr_dot || rr == rr_relocated) {
                found->extent_count = 0;
                found->size = 0;
                continue;
            }
            named = rr != rr_too_long;
        }
        if (named && rr == rr_no_name) {
            named = walk->volume->names == iso_joliet_names
                        ? add_joliet_name(walk, name, name_length, found->folder)
                        : add_own_name(walk, name, name_length, found->folder);
        }
        // A partly added name is taken off again, so the entry carries the path of the folder that
        // holds it.
        if (!named) {
            walk->path_length = folder_length;
            walk->path[folder_length] = '\0';
            *why = skipped_path_too_long;
            return iso_step_skipped;
        }
        if (link != 0) {
            // A child link: the folder relocated elsewhere, whose size
            // its own first record gives.
            unsigned char* first = walk->area;
            // `area` is free again once the name has been read, while `record`, needed below,
            // still lies in `sector`.
            if (read_sector(walk->volume, link, first) != sector_whole) {
                *why = damaged_iso_extent_outside;
                return iso_step_damaged;
            }
            found->folder = true;
            found->extent_count = 1;
            found->extents[0] = {link, little32(first + record_size)};
        }
        if (too_many) {
            *why = skipped_many_extents;
            return iso_step_skipped;
        }
        if (record[record_unit_size] != 0 || record[record_gap] != 0) {
            *why = skipped_interleaved;
            return iso_step_skipped;
        }
        for (int i = 0; i < found->extent_count; ++i) {
            if (!inside(walk->volume, found->extents[i].sector, found->extents[i].size)) {
                *why = damaged_iso_extent_outside;
                return iso_step_damaged;
            }
        }
        if (!found->folder) {
            return iso_step_file;
        }
        const iso_extent& folder = found->extents[0];
        // Compares with the folders now open, the root included. One that starts at the same
        // sector would hold itself and be entered without end.
        for (int i = 0; i < walk->depth; ++i) {
            if (walk->levels[i].extent == folder.sector) {
                *why = damaged_folder_loop;
                return iso_step_damaged;
            }
        }
        if (walk->depth == iso_most_depth) {
            *why = skipped_too_deep;
            return iso_step_skipped;
        }
        // The loop test sees just the folders above, not two side by side that share an extent and
        // could multiply at each depth. With 20480 bytes and a root of 2048, 18432 are left: nine
        // more folders of 2048 may be entered, and the tenth breaks the walk.
        walk->bytes_left -= folder.size;
        if (walk->bytes_left < 0) {
            walk->depth = 0;
            *why = damaged_folders_shared;
            return iso_step_broken;
        }
        // The level keeps the length of the path as it is now, so the names of its entries are
        // added after this folder's. The folder itself is given first, and its records are read
        // from the next call on.
        walk->levels[walk->depth++] = iso_level{folder.sector, folder.size, 0, walk->path_length};
        return iso_step_folder;
    }
    return iso_step_ended;
}
