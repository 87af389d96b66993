#include "archive/zip_archive.h"

#include "archive/code_page.h"
#include "patch/find_bytes.h"
#include "platform/files.h"

namespace {

constexpr long end_record_size = 22;
constexpr long zip64_locator_size = 20;
constexpr long zip64_end_size = 56;
constexpr long zip64_end_head = 12; // its signature, and the size of the rest
constexpr long central_header_size = 46;
constexpr long local_header_size = 30;
// The end record comes last, after a comment of at most this many bytes;
// ZIP64's end record is looked for as far in front of its locator.
constexpr file_pos comment_room = 65535;
// Records are looked for this many bytes at a time, from the end: 4 KiB,
// or a quarter of the engine's block where that is smaller (MS-DOS, whose
// stack holds the piece beside the engine's block).
constexpr long tail_piece = read_block_size / 4 < 4096 ? read_block_size / 4 : 4096;
static_assert(tail_piece > 22 + 3, "a piece holds an end record");
// A 32-bit field that holds this tells that ZIP64's extra field has the
// value.
constexpr std::uint32_t in_zip64 = 0xFFFFFFFFu;
// Extra fields read: ZIP64's sizes and offset, and the Unicode Path.
constexpr unsigned zip64_field = 0x0001;
constexpr unsigned unicode_path_field = 0x7075;
constexpr long zip64_field_room = 24;
constexpr long unicode_path_head = 5; // its version, and the CRC-32 of the stored name

unsigned little16(const unsigned char* at) {
    return static_cast<unsigned>(at[0]) | static_cast<unsigned>(at[1]) << 8;
}

std::uint32_t little32(const unsigned char* at) {
    return static_cast<std::uint32_t>(little16(at)) | static_cast<std::uint32_t>(little16(at + 2))
                                                          << 16;
}

std::uint64_t little64(const unsigned char* at) {
    return static_cast<std::uint64_t>(little32(at)) | static_cast<std::uint64_t>(little32(at + 4))
                                                          << 32;
}

bool signature(const unsigned char* at, unsigned char third, unsigned char fourth) {
    return at[0] == 'P' && at[1] == 'K' && at[2] == third && at[3] == fourth;
}

enum read_outcome { read_all, read_short, read_failed };

// Reads exactly `count` bytes at `position` (never on from there).
read_outcome read_bytes(game_file* file, file_pos position, unsigned char* into, long count) {
    if (position < 0) {
        return read_short;
    }
    const long got = read_placed(file, position, into, count);
    return got == count ? read_all : got < 0 ? read_failed : read_short;
}

// The same, where a read that fails (rather than ends) sets `*failed_at`
// to where it was.
bool read_whole(game_file* file, file_pos position, unsigned char* into, long count,
                file_pos* failed_at) {
    const read_outcome got = read_bytes(file, position, into, count);
    if (got == read_failed) {
        *failed_at = position;
    }
    return got == read_all;
}

// The farthest position a member's field is taken as.
constexpr std::uint64_t farthest = static_cast<std::uint64_t>(INT64_MAX / 4);

file_pos at_most_far(std::uint64_t value) {
    return static_cast<file_pos>(value < farthest ? value : farthest);
}

// A file position from a field, where it fits one.
bool to_position(std::uint64_t value, file_pos* position) {
    if (value > static_cast<std::uint64_t>(INT64_MAX / 2)) {
        return false;
    }
    *position = static_cast<file_pos>(value);
    return true;
}

// How long ZIP64's end record whose first bytes are at `head` is; -1 for
// a length no record has.
file_pos zip64_end_length(const unsigned char* head) {
    const std::uint64_t rest = little64(head + 4);
    return rest > static_cast<std::uint64_t>(comment_room) + zip64_end_size
               ? -1
               : zip64_end_head + static_cast<file_pos>(rest);
}

// Signatures are looked for from the end, the last first, a piece at a
// time; in a piece, the last of them are kept this many at a time.
constexpr int kept_signatures = 16;

enum visit_answer { look_on, found_it };

// Visits each start position of the four bytes `sought` in [lowest, top),
// the last first, until `visit` has found what it looks for; false where a
// read failed (`*failed_at` tells where), or `visit` failed to read.
bool visit_backward(game_file* file, const unsigned char* sought, file_pos top, file_pos lowest,
                    visit_answer (*visit)(void* context, file_pos at), void* context,
                    file_pos* failed_at) {
    unsigned char piece[tail_piece];
    lowest = lowest < 0 ? 0 : lowest;
    while (top > lowest) {
        const file_pos from = top - lowest > tail_piece - 3 ? top - (tail_piece - 3) : lowest;
        const long count = static_cast<long>(top - from) + 3;
        if (!read_whole(file, from, piece, count, failed_at)) {
            return *failed_at < 0; // short: the caller's file ended
        }
        for (long limit = count - 3; limit > 0;) {
            long kept[kept_signatures];
            int found = 0;
            for (long i = find_bytes(sought, piece, 0, limit); i < limit;
                 i = find_bytes(sought, piece, i + 1, limit)) {
                kept[found % kept_signatures] = i;
                ++found;
            }
            const int held = found < kept_signatures ? found : kept_signatures;
            for (int k = 1; k <= held; ++k) {
                const long at = kept[(found - k) % kept_signatures];
                if (visit(context, from + at) == found_it) {
                    return true;
                }
                if (*failed_at >= 0) {
                    return false;
                }
            }
            // Earlier signatures in the piece than those kept: looked at next.
            limit = found > kept_signatures ? kept[found % kept_signatures] : 0;
        }
        top = from;
    }
    return true;
}

// What an end record at a position is: a game's bytes that happen to hold
// its signature, a record that holds together, or one that points at a
// directory that does not add up.
enum record_fit { record_stray, record_holds, record_damaged };

// The end record looked at, and what its search has found.
struct end_search {
    game_file* file;
    file_pos size;
    file_pos* failed_at;
    record_fit fit;
    file_pos end_record;    // where it starts
    file_pos directory;     // where the central directory starts
    file_pos directory_end; // and ends
    file_pos shift;
    std::uint64_t entries;
};

// Whether the four bytes at `at` are the signature given.
bool signature_at(game_file* file, file_pos at, unsigned char third, unsigned char fourth,
                  file_pos* failed_at) {
    unsigned char head[4];
    return at >= 0 && read_whole(file, at, head, 4, failed_at) && signature(head, third, fourth);
}

// ZIP64's end record in front of the locator at `locator`: where the
// locator says, or else (the offsets of a self-extractor are shifted) the
// last one that ends at the locator. -1 where there is none, or where
// there are two that disagree.
file_pos zip64_end_for(game_file* file, const unsigned char* locator_bytes, file_pos locator,
                       file_pos* failed_at) {
    unsigned char head[zip64_end_head];
    file_pos recorded = 0;
    file_pos at_recorded = -1;
    if (to_position(little64(locator_bytes + 8), &recorded) && recorded < locator &&
        read_whole(file, recorded, head, zip64_end_head, failed_at) && signature(head, 6, 6)) {
        const file_pos length = zip64_end_length(head);
        if (length >= zip64_end_size && recorded + length <= locator) {
            at_recorded = recorded;
        }
    }
    if (*failed_at >= 0) {
        return -1;
    }
    file_pos ending = -1;
    const file_pos lowest = locator - zip64_end_size - comment_room;
    for (file_pos top = locator - zip64_end_size + 1; top > lowest && top > 0;) {
        const file_pos from = top - lowest > tail_piece - 3 ? top - (tail_piece - 3) : lowest;
        const file_pos start = from < 0 ? 0 : from;
        unsigned char piece[tail_piece];
        const long count = static_cast<long>(top - start) + 3;
        if (!read_whole(file, start, piece, count, failed_at)) {
            return -1;
        }
        const unsigned char sought[4] = {'P', 'K', 6, 6};
        for (long i = find_bytes(sought, piece, 0, count - 3); i < count - 3;
             i = find_bytes(sought, piece, i + 1, count - 3)) {
            if (!read_whole(file, start + i, head, zip64_end_head, failed_at)) {
                return -1;
            }
            if (start + i + zip64_end_length(head) == locator) {
                ending = start + i;
            }
        }
        if (ending >= 0) {
            break;
        }
        top = start;
    }
    if (at_recorded >= 0 && ending >= 0 && at_recorded != ending) {
        return -1; // two records: other readers may take the other
    }
    return at_recorded >= 0 ? at_recorded : ending;
}

// Looks at the end record at `at` as the common readers would take it.
record_fit fit_end_record(end_search* search, file_pos at) {
    game_file* file = search->file;
    file_pos* failed_at = search->failed_at;
    unsigned char record[end_record_size];
    if (!read_whole(file, at, record, end_record_size, failed_at)) {
        return record_stray;
    }
    const std::uint64_t disk_entries = little16(record + 8);
    std::uint64_t entries = little16(record + 10);
    std::uint64_t directory_size = little32(record + 12);
    std::uint64_t directory_offset = little32(record + 16);
    bool one_disk =
        little16(record + 4) == 0 && little16(record + 6) == 0 && disk_entries == entries;
    file_pos directory_end = at;
    bool zip64 = false;
    unsigned char locator[zip64_locator_size];
    const file_pos locator_at = at - zip64_locator_size;
    if (locator_at >= 0 && read_whole(file, locator_at, locator, zip64_locator_size, failed_at) &&
        signature(locator, 6, 7)) {
        // ZIP64's end record tells the directory; the locator, where it
        // lies. The end record's own fields may be held at their largest,
        // and where they are not, they must say the same.
        zip64 = true;
        unsigned char record64[zip64_end_size];
        const file_pos at64 = zip64_end_for(file, locator, locator_at, failed_at);
        if (at64 < 0 || !read_whole(file, at64, record64, zip64_end_size, failed_at)) {
            return record_damaged;
        }
        const std::uint64_t entries64 = little64(record64 + 32);
        const std::uint64_t size64 = little64(record64 + 40);
        const std::uint64_t offset64 = little64(record64 + 48);
        const bool agree = (entries == 0xFFFFu || entries == entries64) &&
                           (directory_size == in_zip64 || directory_size == size64) &&
                           (directory_offset == in_zip64 || directory_offset == offset64);
        one_disk = agree && little32(locator + 4) == 0 && little32(locator + 16) <= 1 &&
                   little32(record64 + 16) == 0 && little32(record64 + 20) == 0 &&
                   little64(record64 + 24) == entries64;
        entries = entries64;
        directory_size = size64;
        directory_offset = offset64;
        directory_end = at64;
    }
    if (*failed_at >= 0) {
        return record_stray;
    }
    // The directory where its size puts it, in front of its end; or, for a
    // record that does not add up, where its offset says.
    file_pos length = 0;
    file_pos recorded = 0;
    const bool sized = to_position(directory_size, &length) && length <= directory_end;
    const bool empty = entries == 0 && length == 0;
    const bool by_size =
        sized && (empty || signature_at(file, directory_end - length, 1, 2, failed_at));
    const bool by_offset = !by_size && to_position(directory_offset, &recorded) &&
                           recorded < directory_end &&
                           signature_at(file, recorded, 1, 2, failed_at);
    if (*failed_at >= 0 || (!by_size && !by_offset && !zip64)) {
        return record_stray;
    }
    if (!by_size || !one_disk || !to_position(directory_offset, &recorded)) {
        return record_damaged;
    }
    search->end_record = at;
    search->directory = directory_end - length;
    search->directory_end = directory_end;
    search->shift = search->directory - recorded;
    search->entries = entries;
    return record_holds;
}

visit_answer visit_end_record(void* context, file_pos at) {
    auto* search = static_cast<end_search*>(context);
    search->fit = fit_end_record(search, at);
    return search->fit == record_stray ? look_on : found_it;
}

} // namespace

archive_kind find_archive(game_file* file, file_pos size, zip_archive* archive, file_pos* failed_at,
                          archive_reach reach) {
    *failed_at = -1;
    if (size < 4) {
        return no_archive;
    }
    // The last piece first: one read for most files that are no archive.
    // A long comment, or bytes after the end record, are looked through
    // where the file starts as an archive or a program (a self-extractor)
    // does, or where the caller asks.
    end_search search{file, size, failed_at, record_stray, -1, -1, -1, 0, 0};
    const unsigned char sought[4] = {'P', 'K', 5, 6};
    const file_pos top = size - end_record_size + 1;
    const file_pos near = size - tail_piece;
    if (size >= end_record_size &&
        !visit_backward(file, sought, top, near, visit_end_record, &search, failed_at)) {
        return no_archive;
    }
    if (search.fit == record_stray) {
        unsigned char start[4];
        if (!read_whole(file, 0, start, 4, failed_at)) {
            return no_archive;
        }
        // A member's header, or an end record, first: an archive.
        const bool begins_archive = signature(start, 3, 4) || signature(start, 5, 6);
        const bool marked = begins_archive || (start[0] == 'M' && start[1] == 'Z');
        if (size >= end_record_size && near > 0 && (marked || reach == reach_whole_comment) &&
            !visit_backward(file, sought, near, size - end_record_size - comment_room,
                            visit_end_record, &search, failed_at)) {
            return no_archive;
        }
        if (search.fit == record_stray) {
            // Begun as an archive, and cut short before its end record, or
            // its directory lost.
            return begins_archive ? zip_damaged : no_archive;
        }
    }
    if (search.fit == record_damaged) {
        return zip_damaged;
    }
    unsigned char record[end_record_size];
    if (!read_whole(file, search.end_record, record, end_record_size, failed_at)) {
        return no_archive;
    }
    const file_pos comment_end = search.end_record + end_record_size + little16(record + 20);
    *archive = zip_archive{};
    archive->file = file;
    archive->size = size;
    archive->next = search.directory;
    archive->directory = search.directory;
    archive->directory_end = search.directory_end;
    archive->end = comment_end < size ? comment_end : size;
    archive->shift = search.shift;
    archive->left = search.entries;
    return zip_found;
}

namespace {

// CRC-32 as ZIP records it, a bit at a time: for names, which are short.
std::uint32_t crc32_of(std::uint32_t crc, const unsigned char* bytes, long count) {
    crc = ~crc;
    for (long i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// A name being put into a member's room, cut with "..." where it does
// not fit.
constexpr const char cut_mark[] = "...";
constexpr long cut_mark_length = 3;

void start_name(zip_member* member) {
    member->name_length = 0;
    member->name[0] = '\0';
}

void add_to_name(zip_member* member, const char* bytes, long count) {
    const long room = member->name_room - 1 - cut_mark_length;
    long& length = member->name_length;
    if (length > room) {
        return; // cut already
    }
    if (length + count > room) {
        for (long i = 0; i < cut_mark_length; ++i) {
            member->name[room + i] = cut_mark[i];
        }
        length = room + cut_mark_length;
    } else {
        for (long i = 0; i < count; ++i) {
            member->name[length + i] = bytes[i];
        }
        length += count;
    }
    member->name[length] = '\0';
}

// Names are read this many bytes at a time.
constexpr long name_piece = 256;

// Takes the name of `length` bytes at `at` into the member's room as UTF-8
// (CP437 turned, UTF-8 kept as it is), and the CRC-32 of its bytes as
// stored.
read_outcome take_name(game_file* file, file_pos at, long length, bool utf8, zip_member* member,
                       std::uint32_t* crc) {
    start_name(member);
    *crc = 0;
    unsigned char piece[name_piece];
    for (long done = 0; done < length;) {
        const long count = length - done < name_piece ? length - done : name_piece;
        const read_outcome got = read_bytes(file, at + done, piece, count);
        if (got != read_all) {
            return got;
        }
        *crc = crc32_of(*crc, piece, count);
        for (long i = 0; i < count; ++i) {
            char turned[utf8_room];
            turned[0] = static_cast<char>(piece[i]);
            const long taken =
                utf8 || piece[i] < 0x80 ? 1 : put_utf8(turned, cp437_character(piece[i]));
            add_to_name(member, turned, taken);
        }
        done += count;
    }
    return read_all;
}

// Takes the next 64-bit value of ZIP64's extra field where the field
// marks it as held there.
bool take_field(std::uint64_t* field, const unsigned char** value, long* left) {
    if (*field != in_zip64) {
        return true;
    }
    if (*left < 8) {
        return false;
    }
    *field = little64(*value);
    *value += 8;
    *left -= 8;
    return true;
}

// A member's sizes and offset as its central header gives them, before
// ZIP64's extra field.
struct member_fields {
    std::uint64_t size;
    std::uint64_t packed;
    std::uint64_t offset;
};

// Reads the extra fields of `length` bytes at `at`, straight from the
// file: ZIP64's, for the fields marked as held there, and a Unicode Path
// whose CRC-32 matches the stored name (`name_crc`), for the name. Damaged
// where a field runs past the others' end, or ZIP64's is missing or short.
member_step take_extra(game_file* file, file_pos at, long length, std::uint32_t name_crc,
                       member_fields* fields, zip_member* member) {
    bool zip64_taken = false;
    for (long done = 0; done + 4 <= length;) {
        unsigned char head[zip64_field_room];
        read_outcome got = read_bytes(file, at + done, head, 4);
        if (got != read_all) {
            return got == read_failed ? directory_unreadable : directory_damaged;
        }
        const unsigned id = little16(head);
        const long field = little16(head + 2);
        const file_pos value_at = at + done + 4;
        if (done + 4 + field > length) {
            return directory_damaged;
        }
        if (id == zip64_field && !zip64_taken) {
            long left = field < zip64_field_room ? field : zip64_field_room;
            got = read_bytes(file, value_at, head, left);
            const unsigned char* value = head;
            if (got != read_all) {
                return got == read_failed ? directory_unreadable : directory_damaged;
            }
            if (!take_field(&fields->size, &value, &left) ||
                !take_field(&fields->packed, &value, &left) ||
                !take_field(&fields->offset, &value, &left)) {
                return directory_damaged;
            }
            zip64_taken = true;
        } else if (id == unicode_path_field && field >= unicode_path_head) {
            got = read_bytes(file, value_at, head, unicode_path_head);
            if (got == read_failed) {
                return directory_unreadable;
            }
            if (got == read_all && head[0] == 1 && little32(head + 1) == name_crc) {
                start_name(member);
                const long bytes = field - unicode_path_head;
                for (long taken = 0; taken < bytes;) {
                    char piece[name_piece];
                    const long count = bytes - taken < name_piece ? bytes - taken : name_piece;
                    got = read_bytes(file, value_at + unicode_path_head + taken,
                                     reinterpret_cast<unsigned char*>(piece), count);
                    if (got != read_all) {
                        return got == read_failed ? directory_unreadable : directory_damaged;
                    }
                    add_to_name(member, piece, count);
                    taken += count;
                }
            }
        }
        done += 4 + field;
    }
    const bool all_there =
        fields->size != in_zip64 && fields->packed != in_zip64 && fields->offset != in_zip64;
    return zip64_taken || all_there ? member_read : directory_damaged;
}

} // namespace

member_step next_member(zip_archive* archive, zip_member* member) {
    if (archive->left == 0) {
        return archive->next == archive->directory_end ? members_ended : directory_damaged;
    }
    unsigned char header[central_header_size];
    if (archive->next + central_header_size > archive->directory_end) {
        return directory_damaged;
    }
    const read_outcome got = read_bytes(archive->file, archive->next, header, central_header_size);
    if (got != read_all || !signature(header, 1, 2)) {
        return got == read_failed ? directory_unreadable : directory_damaged;
    }
    const long name_length = little16(header + 28);
    const long extra_length = little16(header + 30);
    const long comment_length = little16(header + 32);
    const file_pos name_at = archive->next + central_header_size;
    if (name_at + name_length + extra_length + comment_length > archive->directory_end) {
        return directory_damaged;
    }
    member->flags = little16(header + 8);
    member->method = little16(header + 10);
    member->crc = little32(header + 16);
    member_fields fields{little32(header + 24), little32(header + 20), little32(header + 42)};
    std::uint32_t name_crc = 0;
    const read_outcome named =
        take_name(archive->file, name_at, name_length, (member->flags & member_utf8_name) != 0,
                  member, &name_crc);
    if (named != read_all) {
        return named == read_failed ? directory_unreadable : directory_damaged;
    }
    const member_step extra =
        take_extra(archive->file, name_at + name_length, extra_length, name_crc, &fields, member);
    if (extra != member_read) {
        return extra;
    }
    // Sizes and offsets past any file's are held at a limit that no sum
    // with a position can overflow: such a member lies outside the archive,
    // and is told so by itself.
    member->packed_size = at_most_far(fields.packed);
    member->size = at_most_far(fields.size);
    member->local_header = at_most_far(fields.offset) + archive->shift;
    archive->next = name_at + name_length + extra_length + comment_length;
    --archive->left;
    return member_read;
}

file_pos member_data(const zip_archive& archive, const zip_member& member) {
    unsigned char header[local_header_size];
    if (read_bytes(archive.file, member.local_header, header, local_header_size) != read_all ||
        !signature(header, 3, 4)) {
        return -1;
    }
    return member.local_header + local_header_size + little16(header + 26) + little16(header + 28);
}

member_claim claim_member(zip_archive* archive, const zip_member& member, file_pos data) {
    const file_pos lowest = archive->shift > 0 ? archive->shift : 0;
    const file_pos from = member.local_header;
    const file_pos to = data + member.packed_size;
    if (from < lowest || to > archive->directory) {
        return claim_outside;
    }
    // Ranges that do not overlap, all inside the archive, cannot hold more
    // bytes than it has.
    if (archive->claimed_bytes + (to - from) > archive->directory - lowest) {
        return claim_overlaps;
    }
    claimed_range* ranges = archive->claimed;
    int& count = archive->claimed_count;
    int place = 0;
    while (place < count && ranges[place].to <= from) {
        ++place;
    }
    if (place < count && ranges[place].from < to) {
        return claim_overlaps;
    }
    archive->claimed_bytes += to - from;
    claimed_range merged{from, to};
    // Neighbours closer than a local header's size: nothing fits between.
    const bool joins_left = place > 0 && ranges[place - 1].to + local_header_size > from;
    const bool joins_right = place < count && to + local_header_size > ranges[place].from;
    if (joins_left && joins_right) {
        ranges[place - 1].to = ranges[place].to;
        for (int i = place; i + 1 < count; ++i) {
            ranges[i] = ranges[i + 1];
        }
        --count;
    } else if (joins_left) {
        ranges[place - 1].to = to;
    } else if (joins_right) {
        ranges[place].from = from;
    } else if (count < most_claimed_ranges) {
        for (int i = count; i > place; --i) {
            ranges[i] = ranges[i - 1];
        }
        ranges[place] = merged;
        ++count;
    }
    return claim_taken;
}

member_step span_of(zip_archive* archive, zip_member* room, archive_span* span) {
    file_pos from = archive->directory;
    for (;;) {
        const member_step step = next_member(archive, room);
        if (step == members_ended) {
            break;
        }
        if (step != member_read) {
            return step;
        }
        from = room->local_header < from ? room->local_header : from;
    }
    span->from = from < 0 ? 0 : from;
    span->to = archive->end;
    span->trailing = archive->size - archive->end;
    return member_read;
}

member_step member_over(zip_archive* archive, file_pos from, file_pos to, zip_member* member) {
    for (;;) {
        const member_step step = next_member(archive, member);
        if (step != member_read) {
            return step == directory_unreadable ? step : members_ended;
        }
        if (member->local_header >= to) {
            continue; // its data starts after its header
        }
        const file_pos data = member_data(*archive, *member);
        if (data >= 0 && data < to && from < data + member->packed_size) {
            return member_read;
        }
    }
}
