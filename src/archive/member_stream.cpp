/*
 * Serves reads at positions of one ZIP member, stored or deflated, by unpacking forwards from the
 * archive. A read ahead of the last byte unpacked skips up to it, one a little behind is copied
 * from the kept history, and one further back starts the member over. The first fault stays in the
 * stream and fails the reads after it. start_stream comes first, then the member is filled in,
 * then open_stream, the reads and finish_stream, with end_stream last.
 */
#include "archive/member_stream.h"

#include "platform/files.h"

#include <cstring>

namespace {

// The inflater's memory (its state, and its window of 32 KiB), from the
// stream's hook.
voidpf take_inflater_memory(voidpf opaque, uInt items, uInt size) {
    return get_memory(*static_cast<const memory_hook*>(opaque),
                      static_cast<std::size_t>(items) * size);
}

void give_back_inflater_memory(voidpf opaque, voidpf block) {
    put_memory(*static_cast<const memory_hook*>(opaque), block);
}

member_stream* stream_of(byte_source* source) {
    return reinterpret_cast<member_stream*>(source);
}

bool stored(const member_stream* r) {
    return r->member.method == method_stored;
}

// Goes back to the member's first byte but leaves `checked`, `crc` and `fault` as they are, so
// bytes unpacked a second time do not enter the CRC-32 twice. With avail_in at 0, the next
// inflate_into feeds from the first packed byte.
void start_over(member_stream* r) {
    r->produced = 0;
    r->consumed = 0;
    r->ended = false;
    r->history_length = 0;
    r->inflater.avail_in = 0;
    if (!stored(r)) {
        inflateReset(&r->inflater);
    }
}

void keep_history(member_stream* r, const unsigned char* bytes, long count) {
    constexpr long history_room = stream_history_room;
    if (count >= history_room) {
        std::memcpy(r->history, bytes + count - history_room, history_room);
        r->history_length = history_room;
        return;
    }
    // Drops the oldest bytes when the room would overflow: with 4000 held and 200 new, 3896 are
    // kept, moved down from offset 104, and the length becomes 4096.
    const long kept =
        r->history_length + count > history_room ? history_room - count : r->history_length;
    std::memmove(r->history, r->history + r->history_length - kept, static_cast<size_t>(kept));
    std::memcpy(r->history + kept, bytes, static_cast<size_t>(count));
    r->history_length = kept + count;
}

// Gives the inflater more packed bytes; false where the archive has none
// to give.
bool feed(member_stream* r) {
    const file_pos left = r->member.packed_size - r->consumed;
    const long count = left < stream_input_room ? static_cast<long>(left) : stream_input_room;
    // No packed bytes left is not yet a fault: the inflater may still hold output to give, and
    // inflate_into notices when a call yields nothing more.
    if (count == 0) {
        return true;
    }
    const long got = read_placed(r->archive, r->data + r->consumed, r->input, count);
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
long inflate_into(member_stream* r, unsigned char* into, long count) {
    r->inflater.next_out = into;
    r->inflater.avail_out = static_cast<uInt>(count);
    while (r->inflater.avail_out > 0 && !r->ended) {
        if (r->inflater.avail_in == 0 && !feed(r)) {
            return -1;
        }
        // Compared after the call to tell a stall: Z_BUF_ERROR alone is no fault, but with the
        // packed bytes used up and no output gained, the loop would not end.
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
bool produce(member_stream* r, unsigned char* into, long count) {
    long got = 0;
    if (stored(r)) {
        got = read_placed(r->archive, r->data + r->produced, into, count);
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
    // After a start over, bytes below `checked` are left out of the CRC-32: with `checked` at
    // 10000, `produced` at 8192 and 4096 bytes unpacked, the sum takes the 2288 bytes from into +
    // 1808.
    if (end > r->checked) {
        const file_pos from = r->checked > r->produced ? r->checked : r->produced;
        r->crc = crc32(r->crc, into + (from - r->produced), static_cast<uInt>(end - from));
        r->checked = end;
    }
    keep_history(r, into, got);
    r->produced = end;
    // Callers do not ask past the declared size, so fewer bytes mean the packed stream ended
    // before it.
    if (got < count) {
        r->fault = member_too_short;
        return false;
    }
    return true;
}

// At the declared size: the packed stream must end there, and the bytes
// must be those packed.
bool check_end(member_stream* r) {
    // Output can fill exactly before the inflater has seen the end of its stream, so one more byte
    // is asked for: none comes once `ended` is set, and one means more data than declared. That
    // byte enters neither the history nor the CRC-32.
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
bool skip_to(member_stream* r, file_pos position) {
    while (r->produced < position) {
        const file_pos left = position - r->produced;
        if (!produce(r, r->skip,
                     left < stream_skip_room ? static_cast<long>(left) : stream_skip_room)) {
            return false;
        }
    }
    return true;
}

long read_stream(byte_source* source, file_pos position, unsigned char* into, long count) {
    member_stream* r = stream_of(source);
    if (r->fault != member_sound) {
        return -1;
    }
    if (position >= r->member.size) {
        return 0;
    }
    if (count > r->member.size - position) {
        count = static_cast<long>(r->member.size - position);
    }
    // With 10000 unpacked and 4096 held, position 5904 is the oldest that can be copied; 5903
    // needs a start over.
    if (position < r->produced - r->history_length) {
        start_over(r);
    }
    long given = 0;
    if (position < r->produced) {
        const file_pos held = r->produced - position;
        // A read may straddle both sources: with `produced` at 10000, 50 bytes from 9990 take 10
        // from the history and 40 from produce.
        given = held < count ? static_cast<long>(held) : count;
        std::memcpy(into, r->history + r->history_length - held, static_cast<size_t>(given));
    } else if (!skip_to(r, position)) {
        return -1;
    }
    if (given < count && !produce(r, into + given, count - given)) {
        return -1;
    }
    // The read that reaches the end fails if the check does, though its bytes are already in
    // `into`.
    if (r->produced == r->member.size && !check_end(r)) {
        return -1;
    }
    return count;
}

} // namespace

// `member.name` and the inflater's `opaque` point into the stream itself, so it must stay at the
// same address until end_stream.
bool start_stream(member_stream* stream, const memory_hook& memory) {
    stream->memory = memory;
    stream->source.read = read_stream;
    stream->member.name = stream->name;
    stream->member.name_room = member_name_room;
    std::memset(&stream->inflater, 0, sizeof stream->inflater);
    stream->inflater.zalloc = take_inflater_memory;
    stream->inflater.zfree = give_back_inflater_memory;
    stream->inflater.opaque = &stream->memory;
    // Negative window bits select raw deflate, as ZIP members carry no zlib header.
    return inflateInit2(&stream->inflater, -MAX_WBITS) == Z_OK;
}

void end_stream(member_stream* stream) {
    inflateEnd(&stream->inflater);
}

member_fault member_refusal(const zip_member& m) {
    // Encryption is tested first because its header can make a stored member's sizes differ, which
    // would otherwise be reported as damage.
    if ((m.flags & member_encrypted) != 0) {
        return member_encrypted_fault;
    }
    if (m.method != method_stored && m.method != method_deflated) {
        return member_method_unknown;
    }
    if (m.method == method_stored && m.packed_size != m.size) {
        return member_damaged;
    }
    return member_sound;
}

game_file* open_stream(member_stream* stream, game_file* archive, file_pos data,
                       member_fault* fault) {
    *fault = member_refusal(stream->member);
    if (*fault != member_sound) {
        return nullptr;
    }
    stream->archive = archive;
    stream->data = data;
    stream->checked = 0;
    stream->crc = crc32(0, nullptr, 0);
    stream->fault = member_sound;
    start_over(stream);
    game_file* file = open_byte_source(&stream->source);
    if (file == nullptr) {
        *fault = member_no_memory;
    }
    return file;
}

member_fault finish_stream(member_stream* stream) {
    // A member unpacked to its end had its end checked there, even where
    // a later read started it over; one of no bytes has its end checked
    // here, and one read part way is unpacked to its end.
    if (stream->fault == member_sound &&
        (stream->produced == stream->member.size ||
         (stream->checked < stream->member.size && skip_to(stream, stream->member.size)))) {
        check_end(stream);
    }
    return stream->fault;
}

// Gives `checked` rather than `produced`, as a start over does not lower it and bytes read twice
// count once.
file_pos stream_bytes_read(const member_stream* stream) {
    return stream->checked;
}
