// A coverage-guided fuzz target for the reading of ZIP archives: any bytes,
// taken as a file, looked at as an archive and, where they are one, every
// member read to its end as the survey reads it. Nothing may crash or
// hang, a member never gives more bytes than it declares, and one that
// gives all of them whole has the CRC-32 and size it declares. The layer's
// reader of members (built for libdeflate's and for zlib's) gives each
// member the fault, the bytes and the count that zlib's streaming reader
// gives it, but where libdeflate takes a stream that zlib calls damaged
// (length codes 286 and 287, distance codes 30 and 31, more code lengths
// than zlib allows) and it unpacks to the size and CRC-32 declared.
#include "archive/member_stream.h"
#include "archive/zip_archive.h"
#include "archive/zip_member.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <zlib.h>

namespace {

[[noreturn]] void violated(const char* what) {
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

void remove_file();

// The input, written to a file of its own, removed at the end.
const std::string& file_name() {
    static const std::string name = "/tmp/kalstern-zip-fuzz-" + std::to_string(getpid());
    static const bool removed_at_exit = std::atexit(remove_file) == 0;
    (void)removed_at_exit;
    return name;
}

void remove_file() {
    std::remove(file_name().c_str());
}

// A reader of members: the layer's, or zlib's streaming one.
struct reader_calls {
    game_file* (*open)(void* reader, game_file* archive, file_pos data, member_fault* fault);
    member_fault (*finish)(void* reader);
    file_pos (*bytes_read)(void* reader);
};

const reader_calls layer_calls = {
    [](void* r, game_file* archive, file_pos data, member_fault* fault) {
        return open_member(static_cast<member_reader*>(r), archive, data, fault);
    },
    [](void* r) { return finish_member(static_cast<member_reader*>(r)); },
    [](void* r) { return member_bytes_read(static_cast<const member_reader*>(r)); },
};

const reader_calls stream_calls = {
    [](void* s, game_file* archive, file_pos data, member_fault* fault) {
        return open_stream(static_cast<member_stream*>(s), archive, data, fault);
    },
    [](void* s) { return finish_stream(static_cast<member_stream*>(s)); },
    [](void* s) { return stream_bytes_read(static_cast<const member_stream*>(s)); },
};

// What a reader made of a member, read twice: the faults, what the reads
// gave (a CRC-32 of it) and how many bytes it counted.
struct reading {
    bool opened = false;
    member_fault fault = member_sound;
    member_fault again = member_sound;
    uLong seen = 0;
    file_pos counted = -1;
};

bool operator==(const reading& a, const reading& b) {
    return a.opened == b.opened && a.fault == b.fault && a.again == b.again && a.seen == b.seen &&
           a.counted == b.counted;
}

// Reads the open member in pieces of varied sizes, and a few backwards.
uLong read_member(game_file* member, const zip_member& m) {
    static unsigned char piece[70000];
    uLong seen = crc32(0, nullptr, 0);
    file_pos at = 0;
    long step = 1;
    for (int reads = 0; reads < 100000; ++reads) {
        if (!seek_game_file(member, at)) {
            violated("a member cannot seek");
        }
        const long got = read_game_file(member, piece, step);
        if (got < 0) {
            return seen; // a fault the reader names
        }
        if (at + got > m.size) {
            violated("a member gives more than it declares");
        }
        seen = crc32(seen, piece, static_cast<uInt>(got));
        if (got < step) {
            return seen;
        }
        at += got - (reads % 7 == 3 ? 30 : 0);
        step = step * 3 % 65537 + 1;
    }
    return seen;
}

// Reads the member again from its start, in order, and holds it to what
// the reader answers: one it calls sound has the declared CRC-32 and size.
member_fault check_member(const reader_calls& calls, void* reader, game_file* file,
                          file_pos data_at, const zip_member& m) {
    member_fault fault = member_sound;
    game_file* member = calls.open(reader, file, data_at, &fault);
    if (member == nullptr) {
        return fault;
    }
    static unsigned char piece[65536];
    uLong crc = crc32(0, nullptr, 0);
    file_pos total = 0;
    for (;;) {
        const long got = read_game_file(member, piece, sizeof piece);
        if (got <= 0) {
            break;
        }
        crc = crc32(crc, piece, static_cast<uInt>(got));
        total += got;
    }
    fault = calls.finish(reader);
    close_game_file(member);
    if (fault == member_sound && (total != m.size || static_cast<std::uint32_t>(crc) != m.crc)) {
        violated("a member called sound has another CRC-32 or size than it declares");
    }
    return fault;
}

// Reads the member as the survey does, then again from its start.
reading read_through(const reader_calls& calls, void* reader, game_file* file, file_pos data_at,
                     const zip_member& m) {
    reading r;
    game_file* member = calls.open(reader, file, data_at, &r.fault);
    if (member == nullptr) {
        return r;
    }
    r.opened = true;
    r.seen = read_member(member, m);
    r.fault = calls.finish(reader);
    r.counted = calls.bytes_read(reader);
    close_game_file(member);
    r.again = check_member(calls, reader, file, data_at, m);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    static member_reader* reader = start_member_reader(system_memory());
    static member_stream* reference = [] {
        auto* s = new member_stream;
        if (!start_stream(s, system_memory())) {
            std::abort();
        }
        return s;
    }();
    std::FILE* out = std::fopen(file_name().c_str(), "wb");
    if (out == nullptr || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0) {
        std::abort();
    }
    open_failure why = open_failed;
    game_file* file = open_game_file(file_name().c_str(), read_only, &why);
    if (file == nullptr) {
        std::abort();
    }
    zip_archive archive{};
    file_pos failed_at = -1;
    if (find_archive(file, static_cast<file_pos>(size), &archive, &failed_at) == zip_found) {
        zip_member* m = reader_member(reader);
        for (int members = 0; members < 1000 && next_member(&archive, m) == member_read;
             ++members) {
            const file_pos data_at = member_data(archive, *m);
            // As the survey: overlapping members, and those outside the
            // archive, are not read.
            if (data_at < 0 || claim_member(&archive, *m, data_at) != claim_taken) {
                continue;
            }
            const reading got = read_through(layer_calls, reader, file, data_at, *m);
            zip_member& same = reference->member;
            same.flags = m->flags;
            same.method = m->method;
            same.crc = m->crc;
            same.packed_size = m->packed_size;
            same.size = m->size;
            same.local_header = m->local_header;
            const reading expected = read_through(stream_calls, reference, file, data_at, same);
            const bool taken_by_libdeflate = got.opened && got.fault == member_sound &&
                                             got.again == member_sound &&
                                             expected.fault == member_damaged;
            if (!(got == expected) && !taken_by_libdeflate) {
                violated("the reader of members reads one otherwise than zlib's streaming reader");
            }
        }
    }
    // As a patch's guard: whether some four bytes lie in a member's data.
    if (find_archive(file, static_cast<file_pos>(size), &archive, &failed_at) == zip_found) {
        static char name[256];
        zip_member over{};
        over.name = name;
        over.name_room = sizeof name;
        const file_pos at = static_cast<file_pos>(size / 2);
        if (member_over(&archive, at, at + 4, &over) == member_read) {
            const file_pos data_at = member_data(archive, over);
            if (data_at < 0 || data_at >= at + 4 || at >= data_at + over.packed_size) {
                violated("a member said to hold bytes does not");
            }
        }
    }
    close_game_file(file);
    return 0;
}
