// A ZIP archive's member unpacked by zlib's inflate as it is read, in rooms
// of fixed size, never past the size it declares, and its CRC-32 checked at
// its end: the reader of members of every build that unpacks them, and
// the one that a reader which unpacks small members whole reads the rest
// with.
#ifndef KALSTERN_MEMBER_STREAM_H
#define KALSTERN_MEMBER_STREAM_H

#include "archive/zip_archive.h"
#include "archive/zip_member.h"
#include "platform/memory.h"
#include "platform/platform.h"

#include <zlib.h>

// Packed bytes are read from the archive this many at a time (a
// platform's build may read fewer, to fit its memory).
#ifndef KALSTERN_MEMBER_INPUT_ROOM
#define KALSTERN_MEMBER_INPUT_ROOM 65536
#endif
constexpr long stream_input_room = KALSTERN_MEMBER_INPUT_ROOM;
// The last bytes unpacked are kept, for a read a little behind the last:
// the scan looks back at most 34 bytes.
constexpr long stream_history_room = 4096;
// Bytes skipped over are unpacked into this.
#ifndef KALSTERN_MEMBER_SKIP_ROOM
#define KALSTERN_MEMBER_SKIP_ROOM 16384
#endif
constexpr long stream_skip_room = KALSTERN_MEMBER_SKIP_ROOM;

// One member open at a time, in its owner's memory.
struct member_stream {
    byte_source source; // first: the stream is found from it
    memory_hook memory; // where the inflater's memory comes from
    zip_member member;  // the member to open, its name in `name`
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
    unsigned char history[stream_history_room]; // the bytes right before `produced`
    unsigned char input[stream_input_room];
    unsigned char skip[stream_skip_room];
    char name[member_name_room];
};

// Makes the stream in `stream`, a member_stream constructed in its owner's
// memory, ready to open members, the inflater's memory from `memory`;
// false where the inflater has none (then there is nothing to end).
bool start_stream(member_stream* stream, const memory_hook& memory);
void end_stream(member_stream* stream);

// Why the member cannot be read at all, whatever reads it: its data is
// encrypted, its method is none read here, or a stored member's sizes
// differ; member_sound where it can.
member_fault member_refusal(const zip_member& member);

// Opens the member in `stream->member`, whose data starts at `data` in the
// archive, as open_member does.
game_file* open_stream(member_stream* stream, game_file* archive, file_pos data,
                       member_fault* fault);

// After the reads, as finish_member does.
member_fault finish_stream(member_stream* stream);

// How many of the open member's bytes have been unpacked.
file_pos stream_bytes_read(const member_stream* stream);

#endif
