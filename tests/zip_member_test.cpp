// The reader of archives' members, through the one interface the survey
// reads them by (zip_member.h), on archives made in memory. Built twice:
// with libdeflate's reader, which unpacks members of up to a bound whole,
// and with zlib's alone. Each member of the tables, sound or spoilt in one
// way, read as a survey reads it, gives the fault, the bytes and the count
// of bytes read that zlib's streaming reader (member_stream.h) gives it,
// whatever read of the archive fails; and the reader's memory, the room
// for a member unpacked whole included, comes from its hook. The one
// difference, a stream libdeflate takes and zlib does not, is held too.
#include "archive/member_stream.h"
#include "archive/zip_archive.h"
#include "archive/zip_member.h"
#include "support/zip_writer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>
#include <zlib.h>

namespace {

// The largest member libdeflate's reader unpacks whole (whole_room in
// whole_zip_member.cpp), and whether the reader under test is that one.
constexpr file_pos bound = 1048576;
constexpr bool unpacks_whole = KALSTERN_TEST_UNPACKS_WHOLE != 0;

// An archive held in memory, read as a file: each read is logged; a read
// that would take in byte `failing` fails, and the bytes end at `cut`
// (where these are not negative).
struct memory_archive {
    byte_source source{read_archive}; // first: found from it
    bytes data;
    file_pos failing = -1;
    file_pos cut = -1;
    std::vector<std::pair<file_pos, long>> reads;

    static long read_archive(byte_source* source, file_pos position, unsigned char* into,
                             long count) {
        auto* a = reinterpret_cast<memory_archive*>(source);
        a->reads.emplace_back(position, count);
        if (a->failing >= position && a->failing < position + count) {
            return -1;
        }
        const auto end = a->cut >= 0 ? a->cut : static_cast<file_pos>(a->data.size());
        if (position >= end) {
            return 0;
        }
        const long given = end - position < count ? static_cast<long>(end - position) : count;
        std::memcpy(into, a->data.data() + position, static_cast<std::size_t>(given));
        return given;
    }
};

// How a member read as a survey reads it came out.
struct outcome {
    member_fault fault = member_sound;
    file_pos bytes_read = -1; // as the reader counts them; -1 where it was not opened
    bytes delivered;          // what the reads gave, in order
};

bool operator==(const outcome& a, const outcome& b) {
    return a.fault == b.fault && a.bytes_read == b.bytes_read && a.delivered == b.delivered;
}

std::ostream& operator<<(std::ostream& out, const outcome& o) {
    return out << "fault " << o.fault << ", " << o.bytes_read << " bytes read, "
               << o.delivered.size() << " delivered";
}

// A reader of members, the interface's or the streaming one.
struct reader_calls {
    zip_member* (*member)(void* reader);
    game_file* (*open)(void* reader, game_file* archive, file_pos data, member_fault* fault);
    member_fault (*finish)(void* reader);
    file_pos (*bytes_read)(void* reader);
};

const reader_calls interface_calls = {
    [](void* r) { return reader_member(static_cast<member_reader*>(r)); },
    [](void* r, game_file* archive, file_pos data, member_fault* fault) {
        return open_member(static_cast<member_reader*>(r), archive, data, fault);
    },
    [](void* r) { return finish_member(static_cast<member_reader*>(r)); },
    [](void* r) { return member_bytes_read(static_cast<member_reader*>(r)); },
};

const reader_calls stream_calls = {
    [](void* s) { return &static_cast<member_stream*>(s)->member; },
    [](void* s, game_file* archive, file_pos data, member_fault* fault) {
        return open_stream(static_cast<member_stream*>(s), archive, data, fault);
    },
    [](void* s) { return finish_stream(static_cast<member_stream*>(s)); },
    [](void* s) { return stream_bytes_read(static_cast<member_stream*>(s)); },
};

// How the member is read: in the engine's blocks from its start, or in
// windows of 1028 bytes 1024 apart, each pass then reading its first
// bytes again (as the test for a packer does), as the survey's checks do.
enum read_pattern { in_blocks, in_windows };

// Reads the archive's first member with `calls` on `reader`, the fault
// and reads of the archive set as `archive` says only once its directory
// is read.
outcome read_first_member(const reader_calls& calls, void* reader, memory_archive& archive,
                          read_pattern pattern) {
    const file_pos failing = std::exchange(archive.failing, -1);
    const file_pos cut = std::exchange(archive.cut, -1);
    game_file* file = open_byte_source(&archive.source);
    EXPECT_NE(file, nullptr);
    zip_archive zip{};
    file_pos failed_at = -1;
    EXPECT_EQ(find_archive(file, static_cast<file_pos>(archive.data.size()), &zip, &failed_at),
              zip_found);
    zip_member* m = calls.member(reader);
    EXPECT_EQ(next_member(&zip, m), member_read);
    const file_pos data = member_data(zip, *m);
    archive.failing = failing;
    archive.cut = cut;
    archive.reads.clear();
    outcome o;
    game_file* member = calls.open(reader, file, data, &o.fault);
    if (member != nullptr) {
        const long step = pattern == in_blocks ? read_block_size : 1024;
        const long count = pattern == in_blocks ? read_block_size : 1028;
        bytes block(static_cast<std::size_t>(count));
        for (file_pos at = 0;; at += step) {
            const long got = read_at(member, at, block.data(), count);
            if (got < 0) {
                break;
            }
            const long kept = got < count ? got : step;
            o.delivered.insert(o.delivered.end(), block.begin(), block.begin() + kept);
            if (got < count) {
                break;
            }
        }
        read_at(member, 0, block.data(), 64);
        o.fault = calls.finish(reader);
        o.bytes_read = calls.bytes_read(reader);
        close_game_file(member);
    }
    close_game_file(file);
    return o;
}

// zlib's streaming reader, for what every case must come to.
struct stream_reference {
    std::unique_ptr<member_stream> stream{new member_stream};
    stream_reference() { EXPECT_TRUE(start_stream(stream.get(), system_memory())); }
    ~stream_reference() { end_stream(stream.get()); }
    stream_reference(const stream_reference&) = delete;
    stream_reference& operator=(const stream_reference&) = delete;
};

// Whether the reads of the archive took a member's packed bytes in one
// read, as only a member unpacked whole is read (the streaming reader
// reads at most stream_input_room at a time).
bool read_in_one(const memory_archive& archive, file_pos packed) {
    for (const auto& read : archive.reads) {
        if (read.second == packed && packed > stream_input_room) {
            return true;
        }
    }
    return false;
}

// Bytes that do not pack, with a pair at 80 and 100.
bytes noise(file_pos size) {
    bytes b(static_cast<std::size_t>(size));
    std::uint32_t state = static_cast<std::uint32_t>(size);
    for (unsigned char& byte : b) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(state >> 24 == 0x63 ? 0 : state >> 24);
    }
    const unsigned char pair[] = {1, 0, 0, 0};
    const unsigned char vendor[] = {0x63, 0x11, 0, 0};
    if (size >= 104) {
        std::memcpy(b.data() + 80, pair, 4);
        std::memcpy(b.data() + 100, vendor, 4);
    }
    return b;
}

// Where the first member's packed bytes start in an archive made by
// make_zip, and how many there are (from its local header).
std::pair<file_pos, file_pos> packed_bytes(const bytes& zip) {
    const auto field = [&](std::size_t at, int size) {
        file_pos v = 0;
        for (int i = size - 1; i >= 0; --i) {
            v = v << 8 | zip[at + static_cast<std::size_t>(i)];
        }
        return v;
    };
    const file_pos data = 30 + field(26, 2) + field(28, 2);
    file_pos packed = field(18, 4);
    if (packed == 0xFFFFFFFF) {
        packed = field(30 + static_cast<std::size_t>(field(26, 2)) + 12, 8);
    }
    return {data, packed};
}

// A member of each size around the bound, sound or spoilt in one way.
struct member_case {
    std::string what;
    zip_entry entry;
    member_fault fault;
    // Spoils the archive's bytes, given where the member's packed bytes
    // start; or cuts the archive short (sets archive.cut).
    void (*spoil)(memory_archive& archive, file_pos data, file_pos packed);
};

std::vector<member_case> member_cases() {
    std::vector<member_case> cases;
    for (const file_pos size : {file_pos{5000}, file_pos{70000}, bound - 1, bound, bound + 1}) {
        const std::string at = " of " + std::to_string(size) + " bytes";
        const zip_entry plain{"GAME.EXE", noise(size)};
        zip_entry e = plain;
        cases.push_back({"sound" + at, e, member_sound, nullptr});
        // Right after the sound one, whose packed bytes the reader's room
        // still holds: the part the archive does not give is not taken.
        cases.push_back(
            {"the archive cut inside it" + at, plain, member_cut_short,
             [](memory_archive& a, file_pos data, file_pos packed) { a.cut = data + packed / 2; }});
        e = plain;
        e.crc_xor = 1;
        cases.push_back({"a wrong CRC-32" + at, e, member_crc_wrong, nullptr});
        e = plain;
        e.declared = size - 1;
        cases.push_back({"longer than declared" + at, e, member_too_long, nullptr});
        e = plain;
        e.declared = size + 1;
        cases.push_back({"shorter than declared" + at, e, member_too_short, nullptr});
        e = plain;
        e.flags = 1;
        cases.push_back({"encrypted" + at, e, member_encrypted_fault, nullptr});
        e = plain;
        e.method = 6;
        cases.push_back({"another method" + at, e, member_method_unknown, nullptr});
        e = plain;
        e.method = 0;
        cases.push_back({"stored" + at, e, member_sound, nullptr});
        e.crc_xor = 1;
        cases.push_back({"stored, a wrong CRC-32" + at, e, member_crc_wrong, nullptr});
        cases.push_back({"a block of the reserved type" + at, plain, member_damaged,
                         [](memory_archive& a, file_pos data, file_pos) {
                             a.data[static_cast<std::size_t>(data)] |= 0x06;
                         }});
        cases.push_back({"a byte spoilt in its last part" + at, plain, member_crc_wrong,
                         [](memory_archive& a, file_pos data, file_pos packed) {
                             a.data[static_cast<std::size_t>(data + packed - 100)] ^= 0x5A;
                         }});
        // ZIP64, for a packed size that is not the real one: a byte short,
        // or running into what follows.
        e = plain;
        e.zip64 = true;
        e.declared_packed = static_cast<std::int64_t>(packed_bytes(make_zip({plain})).second) - 1;
        cases.push_back({"its packed bytes a byte short" + at, e, member_damaged, nullptr});
        e.declared_packed += 41;
        cases.push_back({"its packed size past its stream" + at, e, member_sound, nullptr});
    }
    return cases;
}

TEST(ZipMember, EachMemberReadsAsZlibsStreamingReaderReadsIt) {
    member_reader* reader = start_member_reader(system_memory());
    ASSERT_NE(reader, nullptr);
    stream_reference reference;
    for (const member_case& c : member_cases()) {
        SCOPED_TRACE(c.what);
        memory_archive archive;
        archive.data = make_zip({c.entry});
        const auto [data, packed] = packed_bytes(archive.data);
        if (c.spoil != nullptr) {
            c.spoil(archive, data, packed);
        }
        for (const read_pattern pattern : {in_blocks, in_windows}) {
            SCOPED_TRACE(pattern == in_blocks ? "in blocks" : "in windows");
            const outcome expected =
                read_first_member(stream_calls, reference.stream.get(), archive, pattern);
            const outcome got = read_first_member(interface_calls, reader, archive, pattern);
            EXPECT_EQ(got, expected);
            EXPECT_EQ(got.fault, c.fault);
            if (c.fault == member_sound) {
                EXPECT_TRUE(got.delivered == c.entry.data);
                EXPECT_EQ(got.bytes_read, static_cast<file_pos>(c.entry.data.size()));
            }
            // Deflated and declared at most the bound: unpacked whole, or
            // at least tried, which reads the packed bytes in one read.
            const file_pos declared = c.entry.declared >= 0
                                          ? c.entry.declared
                                          : static_cast<file_pos>(c.entry.data.size());
            if (c.entry.method == 8 && c.entry.flags == 0) {
                EXPECT_EQ(read_in_one(archive, packed),
                          unpacks_whole && declared <= bound && packed > stream_input_room);
            }
        }
    }
    end_member_reader(reader);
}

TEST(ZipMember, AStreamZlibCallsDamagedThatLibdeflateTakesIsTheOneDifference) {
    // One fixed block: the literal 'A', then length code 286, which zlib
    // does not take, with distance 1, then the block's end. libdeflate
    // reads code 286 as a length of 258 (as it does 287, and distance
    // codes 30 and 31), and gives 259 'A's; zlib calls the stream damaged.
    // The member declares those 259 bytes and their CRC-32: the reader
    // that unpacks it whole calls it sound, zlib's streaming one damaged.
    const bytes stream = {0x73, 0x1C, 0x03, 0x00};
    const bytes unpacked(259, 'A');
    zip_entry e{"GAME.EXE", stream};
    e.method = 0;
    e.declared = static_cast<std::int64_t>(unpacked.size());
    e.crc_xor =
        static_cast<std::uint32_t>(crc32(0, stream.data(), 4) ^ crc32(0, unpacked.data(), 259));
    memory_archive archive;
    archive.data = make_zip({e});
    // Stored as it is, then called deflated in both headers.
    archive.data[8] = 8;
    const unsigned char central[] = {0x50, 0x4B, 0x01, 0x02};
    const auto at = std::search(archive.data.begin(), archive.data.end(), central, central + 4);
    ASSERT_NE(at, archive.data.end());
    at[10] = 8;
    member_reader* reader = start_member_reader(system_memory());
    ASSERT_NE(reader, nullptr);
    stream_reference reference;
    const outcome expected =
        read_first_member(stream_calls, reference.stream.get(), archive, in_blocks);
    EXPECT_EQ(expected.fault, member_damaged);
    const outcome got = read_first_member(interface_calls, reader, archive, in_blocks);
    if (unpacks_whole) {
        EXPECT_EQ(got.fault, member_sound);
        EXPECT_TRUE(got.delivered == unpacked);
    } else {
        EXPECT_EQ(got, expected);
    }
    end_member_reader(reader);
}

TEST(ZipMember, AReadThatFailsAnywhereFailsAsItDoesForZlibsReader) {
    // The disk fails at one byte of the archive: every read that takes it
    // in fails. From a member's first packed byte to its last, the reader
    // names the member unread, after the same bytes read, as zlib's does,
    // though it has read the member whole before and its room still holds
    // the packed bytes.
    member_reader* reader = start_member_reader(system_memory());
    ASSERT_NE(reader, nullptr);
    stream_reference reference;
    for (const file_pos size : {file_pos{70000}, bound, bound + 1}) {
        memory_archive archive;
        archive.data = make_zip({{"GAME.EXE", noise(size)}});
        const auto [data, packed] = packed_bytes(archive.data);
        EXPECT_EQ(read_first_member(interface_calls, reader, archive, in_blocks).fault,
                  member_sound);
        for (file_pos at = data; at < data + packed; at += packed / 45 + 1) {
            SCOPED_TRACE(std::to_string(size) + " bytes, failing at " + std::to_string(at));
            archive.failing = at;
            const outcome expected =
                read_first_member(stream_calls, reference.stream.get(), archive, in_blocks);
            archive.failing = at;
            const outcome got = read_first_member(interface_calls, reader, archive, in_blocks);
            EXPECT_EQ(got, expected);
            EXPECT_EQ(got.fault, member_read_failed);
        }
    }
    end_member_reader(reader);
}

// Memory from the system, counted: each request, the largest, what is
// given back; and the `failing`-th request fails.
struct counted_memory {
    std::atomic<long> requests{0};
    std::atomic<long> returned{0};
    std::size_t largest = 0;
    long failing = 0;
};

void* get_counted(void* context, std::size_t bytes) {
    auto* m = static_cast<counted_memory*>(context);
    if (++m->requests == m->failing) {
        return nullptr;
    }
    m->largest = bytes > m->largest ? bytes : m->largest;
    return ::operator new(bytes, std::nothrow);
}

void put_counted(void* context, void* block) {
    ++static_cast<counted_memory*>(context)->returned;
    ::operator delete(block);
}

// A reader with memory from `memory`, reading the archive's first member
// with it; whether there was a reader.
bool read_with(counted_memory& memory, memory_archive& archive, outcome* o) {
    member_reader* reader = start_member_reader({get_counted, put_counted, &memory});
    if (reader != nullptr) {
        *o = read_first_member(interface_calls, reader, archive, in_blocks);
        end_member_reader(reader);
    }
    return reader != nullptr;
}

TEST(ZipMember, TheReadersMemoryComesFromItsHookAndGoesBack) {
    memory_archive archive;
    archive.data = make_zip({{"GAME.EXE", noise(bound)}});
    const auto [data, packed] = packed_bytes(archive.data);
    (void)data;
    counted_memory memory;
    outcome whole;
    ASSERT_TRUE(read_with(memory, archive, &whole));
    EXPECT_EQ(whole.fault, member_sound);
    EXPECT_EQ(memory.returned, memory.requests) << "every block given back";
    if (unpacks_whole) {
        // The room holds the member and its packed bytes.
        EXPECT_GE(memory.largest, static_cast<std::size_t>(bound + packed));
    }
    // Each request fails in turn: there is no reader, the member cannot
    // be read for want of memory, or it reads as it does with all memory,
    // unpacked whole or, where the whole unpacking has none (its room,
    // libdeflate's own), as it is read.
    const long all = memory.requests;
    int streamed_instead = 0;
    for (long n = 1; n <= all; ++n) {
        SCOPED_TRACE("request " + std::to_string(n));
        counted_memory failing;
        failing.failing = n;
        outcome o;
        if (!read_with(failing, archive, &o)) {
            continue;
        }
        EXPECT_EQ(failing.returned, failing.requests - 1) << "every block given back";
        if (o.fault == member_no_memory) {
            continue;
        }
        EXPECT_EQ(o, whole);
        streamed_instead += read_in_one(archive, packed) ? 0 : 1;
    }
    EXPECT_EQ(streamed_instead, unpacks_whole ? 2 : 0);
}

} // namespace
