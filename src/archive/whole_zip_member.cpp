// The reader of members of the builds that have libdeflate (Linux): a
// deflated member that unpacks to at most whole_room bytes is unpacked
// whole when it is opened, into a room of the reader's, by libdeflate, and
// its CRC-32 checked there by libdeflate's; the reads are then served from
// the room. Every other member, and every one whose whole unpacking finds
// anything wrong (a read that fails or comes short, data that does not
// unpack to exactly its size, another CRC-32, no memory for the room), is
// read by zlib's inflate as it is read (member_stream.h), from its start,
// as the builds without libdeflate read it: its fault, and how far it was
// read before, are that reader's, and a sound member's bytes the same.
#include "archive/zip_member.h"

#include "archive/member_stream.h"
#include "platform/files.h"
#include "platform/inflater.h"

#include <cstddef>
#include <cstring>
#include <libdeflate.h>
#include <new>

namespace {

// The largest member unpacked whole (a build may set its own, to measure
// another), and the most packed bytes it may take: what deflate's stored
// blocks and fixed codes add to bytes that do not pack.
#ifndef KALSTERN_WHOLE_MEMBER_ROOM
#define KALSTERN_WHOLE_MEMBER_ROOM 1048576
#endif
constexpr file_pos whole_room = KALSTERN_WHOLE_MEMBER_ROOM;
constexpr file_pos whole_packed_room = whole_room + whole_room / 8;
// The room grows by doubling from this, as members need it, up to the
// largest member's bytes and its packed bytes.
constexpr std::size_t least_room = 65536;
constexpr auto most_room = static_cast<std::size_t>(whole_room + whole_packed_room);

// libdeflate takes its memory through one allocator for the process, which
// is told nothing of who asks: the reader that makes or frees its
// decompressor names its hook for its thread meanwhile, and each block
// keeps the hook it came from in front of it.
thread_local const memory_hook* libdeflate_hook = nullptr;

struct alignas(std::max_align_t) block_head {
    const memory_hook* hook;
};

void* take_libdeflate_memory(std::size_t bytes) {
    const memory_hook* hook = libdeflate_hook;
    void* block = hook == nullptr ? nullptr : get_memory(*hook, sizeof(block_head) + bytes);
    if (block == nullptr) {
        return nullptr;
    }
    auto* head = static_cast<block_head*>(block);
    head->hook = hook;
    return head + 1;
}

void give_back_libdeflate_memory(void* bytes) {
    if (bytes != nullptr) {
        block_head* head = static_cast<block_head*>(bytes) - 1;
        put_memory(*head->hook, head);
    }
}

} // namespace

struct member_reader {
    byte_source source; // first: a member unpacked whole is read from it
    member_stream stream;
    libdeflate_decompressor* decompressor; // made for the first member unpacked whole
    unsigned char* room;                   // the member unpacked whole, then its packed bytes
    std::size_t room_size;
    bool whole; // the open member was unpacked whole
};

namespace {

long read_whole(byte_source* source, file_pos position, unsigned char* into, long count) {
    const member_reader* r = reinterpret_cast<member_reader*>(source);
    const file_pos size = r->stream.member.size;
    if (position >= size) {
        return 0;
    }
    if (count > size - position) {
        count = static_cast<long>(size - position);
    }
    std::memcpy(into, r->room + position, static_cast<std::size_t>(count));
    return count;
}

// Room for `bytes`, grown where it holds fewer; false where there is no
// memory for it (the room the reader had is given back).
bool make_room(member_reader* r, std::size_t bytes) {
    if (r->room_size >= bytes) {
        return true;
    }
    std::size_t size = least_room;
    while (size < bytes) {
        size *= 2;
    }
    size = size < most_room ? size : most_room;
    put_memory(r->stream.memory, r->room);
    r->room = static_cast<unsigned char*>(get_memory(r->stream.memory, size));
    r->room_size = r->room == nullptr ? 0 : size;
    return r->room != nullptr;
}

bool make_decompressor(member_reader* r) {
    if (r->decompressor == nullptr) {
        static const bool routed =
            (libdeflate_set_memory_allocator(take_libdeflate_memory, give_back_libdeflate_memory),
             true);
        (void)routed;
        libdeflate_hook = &r->stream.memory;
        r->decompressor = libdeflate_alloc_decompressor();
        libdeflate_hook = nullptr;
    }
    return r->decompressor != nullptr;
}

// Unpacks the member in the reader's header whole, whose packed bytes
// start at `data`; false where it is not to be, or anything is wrong.
bool unpack_whole(member_reader* r, game_file* archive, file_pos data) {
    const zip_member& m = r->stream.member;
    if (m.method != method_deflated || m.size > whole_room || m.packed_size > whole_packed_room) {
        return false;
    }
    const auto size = static_cast<std::size_t>(m.size);
    const auto packed = static_cast<std::size_t>(m.packed_size);
    if (!make_room(r, size + packed) || !make_decompressor(r)) {
        return false;
    }
    unsigned char* in = r->room + size;
    if (read_placed(archive, data, in, static_cast<long>(packed)) != static_cast<long>(packed)) {
        return false;
    }
    // Exactly `size` bytes, the stream's last block ended within the
    // packed bytes.
    if (libdeflate_deflate_decompress(r->decompressor, in, packed, r->room, size, nullptr) !=
        LIBDEFLATE_SUCCESS) {
        return false;
    }
    return libdeflate_crc32(0, r->room, size) == m.crc;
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
    if (!start_stream(&r->stream, memory)) {
        put_memory(memory, r);
        return nullptr;
    }
    r->source.read = read_whole;
    r->decompressor = nullptr;
    r->room = nullptr;
    r->room_size = 0;
    r->whole = false;
    return r;
}

void end_member_reader(member_reader* reader) {
    if (reader != nullptr) {
        libdeflate_free_decompressor(reader->decompressor);
        const memory_hook memory = reader->stream.memory;
        put_memory(memory, reader->room);
        end_stream(&reader->stream);
        put_memory(memory, reader);
    }
}

zip_member* reader_member(member_reader* reader) {
    return &reader->stream.member;
}

game_file* open_member(member_reader* reader, game_file* archive, file_pos data,
                       member_fault* fault) {
    reader->whole = false;
    *fault = member_refusal(reader->stream.member);
    if (*fault != member_sound) {
        return nullptr;
    }
    reader->whole = unpack_whole(reader, archive, data);
    if (!reader->whole) {
        return open_stream(&reader->stream, archive, data, fault);
    }
    game_file* file = open_byte_source(&reader->source);
    if (file == nullptr) {
        *fault = member_no_memory;
    }
    return file;
}

member_fault finish_member(member_reader* reader) {
    return reader->whole ? member_sound : finish_stream(&reader->stream);
}

file_pos member_bytes_read(const member_reader* reader) {
    return reader->whole ? reader->stream.member.size : stream_bytes_read(&reader->stream);
}
