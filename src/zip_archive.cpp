#include "zip_archive.h"

#include "patch/file_block.h"

namespace {

constexpr long end_record_size = 22;
constexpr long zip64_locator_size = 20;
constexpr long zip64_end_size = 56;
constexpr long central_header_size = 46;
constexpr long local_header_size = 30;
// The end record comes last, after a comment of at most this many bytes.
constexpr file_pos comment_room = 65535;
// The end record is looked for this many bytes at a time, from the end.
constexpr long tail_piece = 4096;
// A 32-bit field that holds this tells that ZIP64's extra field has the
// value.
constexpr std::uint32_t in_zip64 = 0xFFFFFFFFu;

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

// Reads exactly `count` bytes at `position`; a read that fails (rather
// than ends) sets `*failed_at` to where it was.
bool read_whole(game_file* file, file_pos position, unsigned char* into, long count,
                file_pos* failed_at = nullptr) {
    if (position < 0) {
        return false;
    }
    const long got = read_at(file, position, into, count);
    if (got < 0 && failed_at != nullptr) {
        *failed_at = position;
    }
    return got == count;
}

// A file position from a field, where it fits one.
bool to_position(std::uint64_t value, file_pos* position) {
    if (value > static_cast<std::uint64_t>(INT64_MAX / 2)) {
        return false;
    }
    *position = static_cast<file_pos>(value);
    return true;
}

// Where the end record starts, or -1: the last one found from the end
// whose comment reaches the end of the file exactly.
file_pos find_end_record(game_file* file, file_pos size, bool far, file_pos* failed_at) {
    unsigned char piece[tail_piece + 3];
    // Without a long comment, the record lies in the last piece.
    const file_pos lowest = far ? size - end_record_size - comment_room : size - tail_piece;
    file_pos to = size; // the piece ends here
    while (to > 0 && to - 3 > lowest) {
        file_pos from = to - tail_piece;
        from = from < 0 ? 0 : from;
        const long count = static_cast<long>(to - from) + (to == size ? 0 : 3);
        if (!read_whole(file, from, piece, count, failed_at)) {
            return -1;
        }
        for (long i = count - 4; i >= 0; --i) {
            const file_pos at = from + i;
            if (at < lowest || at + end_record_size > size) {
                continue;
            }
            if (signature(piece + i, 5, 6)) {
                unsigned char record[end_record_size];
                if (read_whole(file, at, record, end_record_size, failed_at) &&
                    at + end_record_size + little16(record + 20) == size) {
                    return at;
                }
            }
        }
        to = from;
    }
    return -1;
}

} // namespace

archive_kind find_archive(game_file* file, file_pos size, zip_archive* archive,
                          file_pos* failed_at) {
    *failed_at = -1;
    if (size < 4) {
        return no_archive;
    }
    // The last piece first: one read for a file that is no archive. A long
    // comment is looked through only where the file starts as an archive
    // does.
    unsigned char start[4];
    if (size < end_record_size) {
        // Too short for an end record: damaged, where it starts as an archive.
        return read_whole(file, 0, start, 4, failed_at) && signature(start, 3, 4) ? zip_damaged
                                                                                  : no_archive;
    }
    file_pos end = find_end_record(file, size, false, failed_at);
    if (end < 0) {
        if (*failed_at >= 0 || !read_whole(file, 0, start, 4, failed_at) ||
            !signature(start, 3, 4)) {
            return no_archive;
        }
        end = find_end_record(file, size, true, failed_at);
        if (end < 0) {
            // Begun as an archive, and cut short before its end record.
            return *failed_at >= 0 ? no_archive : zip_damaged;
        }
    }
    unsigned char record[end_record_size];
    if (!read_whole(file, end, record, end_record_size) || little16(record + 4) != 0 ||
        little16(record + 6) != 0) {
        return zip_damaged; // one part of an archive split over several disks, or worse
    }
    std::uint64_t entries = little16(record + 10);
    std::uint64_t directory_size = little32(record + 12);
    std::uint64_t directory_offset = little32(record + 16);
    file_pos directory_end = end;
    unsigned char locator[zip64_locator_size];
    if (end >= zip64_locator_size && read_whole(file, end - zip64_locator_size, locator, 20) &&
        signature(locator, 6, 7)) {
        // The ZIP64 end record lies right before its locator (whose offset
        // is recorded as the others are, before any shift).
        unsigned char record64[zip64_end_size];
        const file_pos at = end - zip64_locator_size - zip64_end_size;
        if (!read_whole(file, at, record64, zip64_end_size) || !signature(record64, 6, 6)) {
            return zip_damaged;
        }
        entries = little64(record64 + 32);
        directory_size = little64(record64 + 40);
        directory_offset = little64(record64 + 48);
        directory_end = at;
    }
    file_pos recorded = 0;
    file_pos length = 0;
    if (!to_position(directory_offset, &recorded) || !to_position(directory_size, &length) ||
        length > directory_end) {
        return zip_damaged;
    }
    const file_pos directory = directory_end - length;
    archive->file = file;
    archive->size = size;
    archive->next = directory;
    archive->directory_end = directory_end;
    archive->shift = directory - recorded;
    archive->left = entries;
    unsigned char first[4];
    if (entries > 0 && !(read_whole(file, directory, first, 4) && signature(first, 1, 2))) {
        return zip_damaged;
    }
    return zip_found;
}

namespace {

// The characters of CP437 from 0x80 on.
constexpr std::uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Appends a character below 0x10000 as UTF-8.
char* put_utf8(char* to, unsigned code) {
    if (code < 0x80) {
        *to++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *to++ = static_cast<char>(0xC0 | code >> 6);
        *to++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *to++ = static_cast<char>(0xE0 | code >> 12);
        *to++ = static_cast<char>(0x80 | (code >> 6 & 0x3F));
        *to++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return to;
}

// A name's bytes as UTF-8 (CP437 turned, UTF-8 kept as it is); a 0 byte
// ends a name early, as C strings would.
void take_name(const unsigned char* bytes, long length, bool utf8, char* name) {
    char* to = name;
    for (long i = 0; i < length && bytes[i] != 0; ++i) {
        if (utf8 || bytes[i] < 0x80) {
            *to++ = static_cast<char>(bytes[i]);
        } else {
            to = put_utf8(to, cp437_high[bytes[i] - 0x80]);
        }
    }
    *to = '\0';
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

// Takes the sizes and offset that ZIP64's extra field holds for the fields
// marked as held there; false where the field is missing or short.
bool take_zip64(const unsigned char* extra, long length, std::uint64_t* size, std::uint64_t* packed,
                std::uint64_t* offset) {
    for (long at = 0; at + 4 <= length;) {
        const unsigned id = little16(extra + at);
        const long field = little16(extra + at + 2);
        if (at + 4 + field > length) {
            return false;
        }
        if (id == 1) {
            const unsigned char* value = extra + at + 4;
            long left = field;
            return take_field(size, &value, &left) && take_field(packed, &value, &left) &&
                   take_field(offset, &value, &left);
        }
        at += 4 + field;
    }
    return *size != in_zip64 && *packed != in_zip64 && *offset != in_zip64;
}

} // namespace

member_step next_member(zip_archive* archive, zip_member* member) {
    if (archive->left == 0) {
        return members_ended;
    }
    unsigned char header[central_header_size];
    if (archive->next + central_header_size > archive->directory_end ||
        !read_whole(archive->file, archive->next, header, central_header_size) ||
        !signature(header, 1, 2)) {
        return directory_damaged;
    }
    const long name_length = little16(header + 28);
    const long extra_length = little16(header + 30);
    const long comment_length = little16(header + 32);
    // The name's bytes are read into the far end of the room, and turned
    // into UTF-8 from its start: the turned name never overtakes them.
    auto* raw = reinterpret_cast<unsigned char*>(member->name) + member_name_room - name_length;
    unsigned char extra[65535];
    const file_pos name_at = archive->next + central_header_size;
    if (name_at + name_length + extra_length + comment_length > archive->directory_end ||
        !read_whole(archive->file, name_at, raw, name_length) ||
        !read_whole(archive->file, name_at + name_length, extra, extra_length)) {
        return directory_damaged;
    }
    member->flags = little16(header + 8);
    member->method = little16(header + 10);
    member->crc = little32(header + 16);
    std::uint64_t packed = little32(header + 20);
    std::uint64_t size = little32(header + 24);
    std::uint64_t offset = little32(header + 42);
    if (!take_zip64(extra, extra_length, &size, &packed, &offset) ||
        !to_position(packed, &member->packed_size) || !to_position(size, &member->size) ||
        !to_position(offset, &member->local_header)) {
        return directory_damaged;
    }
    member->local_header += archive->shift;
    take_name(raw, name_length, (member->flags & member_utf8_name) != 0, member->name);
    archive->next = name_at + name_length + extra_length + comment_length;
    --archive->left;
    return member_read;
}

file_pos member_data(const zip_archive& archive, const zip_member& member) {
    unsigned char header[local_header_size];
    if (!read_whole(archive.file, member.local_header, header, local_header_size) ||
        !signature(header, 3, 4)) {
        return -1;
    }
    const file_pos data =
        member.local_header + local_header_size + little16(header + 26) + little16(header + 28);
    return data + member.packed_size <= archive.size ? data : -1;
}
