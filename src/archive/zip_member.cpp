#include "archive/zip_member.h"

#include "platform/files.h"
#include "platform/inflater.h"

#include <cstring>
#include <new>
#include <zlib.h>

namespace {

// Packed bytes are read from the archive this many at a time (a
// platform's build may read fewer, to fit its memory).
#ifndef KALSTERN_MEMBER_INPUT_ROOM
#define KALSTERN_MEMBER_INPUT_ROOM 65536
#endif
constexpr long input_room = KALSTERN_MEMBER_INPUT_ROOM;
// The last bytes unpacked are kept, for a read a little behind the last:
// the scan looks back at most 34 bytes.
constexpr long history_room = 4096;
// Bytes skipped over are unpacked into this.
#ifndef KALSTERN_MEMBER_SKIP_ROOM
#define KALSTERN_MEMBER_SKIP_ROOM 16384
#endif
constexpr long skip_room = KALSTERN_MEMBER_SKIP_ROOM;

// The inflater's memory (its state, and its window of 32 KiB), from the
// reader's hook.
voidpf take_inflater_memory(voidpf opaque, uInt items, uInt size) {
    return get_memory(*static_cast<const memory_hook*>(opaque),
                      static_cast<std::size_t>(items) * size);
}

void give_back_inflater_memory(voidpf opaque, voidpf block) {
    put_memory(*static_cast<const memory_hook*>(opaque), block);
}

} // namespace

struct member_reader {
    byte_source source; // first: the reader is found from it
    memory_hook memory; // where its memory came from
    zip_member member;
    z_stream inflater;
    game_file* archive;
    file_pos data;     // where the member's packed bytes start
    file_pos produced; // unpacked so far: the next byte unpacked is this one
    file_pos consumed; // packed bytes handed to the inflater
    file_pos checked;  // unpacked bytes in the CRC-32 so far
    uLong crc;
    bool ended; // the packed stream has ended
    member_fault fault;
    long history_length;
    unsigned char history[history_room]; // the bytes right before `produced`
    unsigned char input[input_room];
    unsigned char skip[skip_room];
    char name[member_name_room];
};

namespace {

member_reader* reader_of(byte_source* source) {
    return reinterpret_cast<member_reader*>(source);
}

bool stored(const member_reader* r) {
    return r->member.method == method_stored;
}

void start_over(member_reader* r) {
    r->produced = 0;
    r->consumed = 0;
    r->ended = false;
    r->history_length = 0;
    r->inflater.avail_in = 0;
    if (!stored(r)) {
        inflateReset(&r->inflater);
    }
}

void keep_history(member_reader* r, const unsigned char* bytes, long count) {
    if (count >= history_room) {
        std::memcpy(r->history, bytes + count - history_room, history_room);
        r->history_length = history_room;
        return;
    }
    const long kept =
        r->history_length + count > history_room ? history_room - count : r->history_length;
    std::memmove(r->history, r->history + r->history_length - kept, static_cast<size_t>(kept));
    std::memcpy(r->history + kept, bytes, static_cast<size_t>(count));
    r->history_length = kept + count;
}

// Gives the inflater more packed bytes; false where the archive has none
// to give.
bool feed(member_reader* r) {
    const file_pos left = r->member.packed_size - r->consumed;
    const long count = left < input_room ? static_cast<long>(left) : input_room;
    if (count == 0) {
        return true;
    }
    const long got = read_at(r->archive, r->data + r->consumed, r->input, count);
    if (got != count) {
        r->fault = got < 0 ? member_read_failed : member_cut_short;
        return false;
    }
    r->consumed += count;
    r->inflater.next_in = r->input;
    r->inflater.avail_in = static_cast<uInt>(count);
    return true;
}

// Unpacks up to `count` bytes into `into`; how many came (fewer only where
// the packed stream ended), or -1 on a fault.
long inflate_into(member_reader* r, unsigned char* into, long count) {
    r->inflater.next_out = into;
    r->inflater.avail_out = static_cast<uInt>(count);
    while (r->inflater.avail_out > 0 && !r->ended) {
        if (r->inflater.avail_in == 0 && !feed(r)) {
            return -1;
        }
        const uInt before = r->inflater.avail_out;
        const int result = inflate(&r->inflater, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            r->ended = true;
        } else if (result == Z_MEM_ERROR) {
            r->fault = member_no_memory;
            return -1;
        } else if ((result != Z_OK && result != Z_BUF_ERROR) ||
                   (r->inflater.avail_in == 0 && r->consumed == r->member.packed_size &&
                    r->inflater.avail_out == before)) {
            // Data that does not inflate, or every packed byte given and no
            // end of the stream.
            r->fault = member_damaged;
            return -1;
        }
    }
    return count - static_cast<long>(r->inflater.avail_out);
}

// Unpacks the next `count` bytes, at most to the declared size, into
// `into`; false on a fault.
bool produce(member_reader* r, unsigned char* into, long count) {
    long got = 0;
    if (stored(r)) {
        got = read_at(r->archive, r->data + r->produced, into, count);
        if (got != count) {
            r->fault = got < 0 ? member_read_failed : member_cut_short;
            return false;
        }
    } else {
        got = inflate_into(r, into, count);
        if (got < 0) {
            return false;
        }
    }
    const file_pos end = r->produced + got;
    if (end > r->checked) {
        const file_pos from = r->checked > r->produced ? r->checked : r->produced;
        r->crc = crc32(r->crc, into + (from - r->produced), static_cast<uInt>(end - from));
        r->checked = end;
    }
    keep_history(r, into, got);
    r->produced = end;
    if (got < count) {
        r->fault = member_too_short;
        return false;
    }
    return true;
}

// At the declared size: the packed stream must end there, and the bytes
// must be those packed.
bool check_end(member_reader* r) {
    while (!stored(r) && !r->ended) {
        unsigned char one = 0;
        const long got = inflate_into(r, &one, 1);
        if (got < 0) {
            return false;
        }
        if (got > 0) {
            r->fault = member_too_long;
            return false;
        }
    }
    if (r->crc != r->member.crc) {
        r->fault = member_crc_wrong;
        return false;
    }
    return true;
}

// Unpacks up to `position`, throwing the bytes away.
bool skip_to(member_reader* r, file_pos position) {
    while (r->produced < position) {
        const file_pos left = position - r->produced;
        if (!produce(r, r->skip, left < skip_room ? static_cast<long>(left) : skip_room)) {
            return false;
        }
    }
    return true;
}

long read_member(byte_source* source, file_pos position, unsigned char* into, long count) {
    member_reader* r = reader_of(source);
    if (r->fault != member_sound) {
        return -1;
    }
    if (position >= r->member.size) {
        return 0;
    }
    if (count > r->member.size - position) {
        count = static_cast<long>(r->member.size - position);
    }
    if (position < r->produced - r->history_length) {
        start_over(r);
    }
    long given = 0;
    if (position < r->produced) {
        const file_pos held = r->produced - position;
        given = held < count ? static_cast<long>(held) : count;
        std::memcpy(into, r->history + r->history_length - held, static_cast<size_t>(given));
    } else if (!skip_to(r, position)) {
        return -1;
    }
    if (given < count && !produce(r, into + given, count - given)) {
        return -1;
    }
    if (r->produced == r->member.size && !check_end(r)) {
        return -1;
    }
    return count;
}

} // namespace

const char* why_members_unread() {
    return inflater_missing();
}

member_reader* start_member_reader(const memory_hook& memory) {
    void* room = get_memory(memory, sizeof(member_reader));
    if (room == nullptr) {
        return nullptr;
    }
    auto* r = new (room) member_reader;
    r->memory = memory;
    r->source.read = read_member;
    r->member.name = r->name;
    r->member.name_room = member_name_room;
    std::memset(&r->inflater, 0, sizeof r->inflater);
    r->inflater.zalloc = take_inflater_memory;
    r->inflater.zfree = give_back_inflater_memory;
    r->inflater.opaque = &r->memory;
    if (inflateInit2(&r->inflater, -MAX_WBITS) != Z_OK) {
        put_memory(memory, r);
        return nullptr;
    }
    return r;
}

void end_member_reader(member_reader* reader) {
    if (reader != nullptr) {
        inflateEnd(&reader->inflater);
        const memory_hook memory = reader->memory;
        put_memory(memory, reader);
    }
}

zip_member* reader_member(member_reader* reader) {
    return &reader->member;
}

game_file* open_member(member_reader* reader, game_file* archive, file_pos data,
                       member_fault* fault) {
    const zip_member& m = reader->member;
    *fault = member_sound;
    if ((m.flags & member_encrypted) != 0) {
        *fault = member_encrypted_fault;
    } else if (m.method != method_stored && m.method != method_deflated) {
        *fault = member_method_unknown;
    } else if (m.method == method_stored && m.packed_size != m.size) {
        *fault = member_damaged;
    }
    if (*fault != member_sound) {
        return nullptr;
    }
    reader->archive = archive;
    reader->data = data;
    reader->checked = 0;
    reader->crc = crc32(0, nullptr, 0);
    reader->fault = member_sound;
    start_over(reader);
    game_file* file = open_byte_source(&reader->source);
    if (file == nullptr) {
        *fault = member_no_memory;
    }
    return file;
}

member_fault finish_member(member_reader* reader) {
    // A member unpacked to its end had its end checked there, even where
    // a later read started it over; one of no bytes has its end checked
    // here, and one read part way is unpacked to its end.
    if (reader->fault == member_sound &&
        (reader->produced == reader->member.size ||
         (reader->checked < reader->member.size && skip_to(reader, reader->member.size)))) {
        check_end(reader);
    }
    return reader->fault;
}

file_pos member_bytes_read(const member_reader* reader) {
    return reader->checked;
}
