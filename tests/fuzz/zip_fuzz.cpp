// A coverage-guided fuzz target for the reading of ZIP archives: any bytes,
// taken as a file, looked at as an archive and, where they are one, every
// member read to its end as the survey reads it. Nothing may crash or
// hang, a member never gives more bytes than it declares, and one that
// gives all of them whole has the CRC-32 and size it declares.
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

// Reads the open member in pieces of varied sizes, and a few backwards.
void read_member(game_file* member, const zip_member& m) {
    static unsigned char piece[70000];
    file_pos at = 0;
    long step = 1;
    for (int reads = 0; reads < 100000; ++reads) {
        if (!seek_game_file(member, at)) {
            violated("a member cannot seek");
        }
        const long got = read_game_file(member, piece, step);
        if (got < 0) {
            return; // a fault the reader names
        }
        if (at + got > m.size) {
            violated("a member gives more than it declares");
        }
        if (got < step) {
            return;
        }
        at += got - (reads % 7 == 3 ? 30 : 0);
        step = step * 3 % 65537 + 1;
    }
}

// Reads the member again from its start, in order, and holds it to what
// the reader answers: one it calls sound has the declared CRC-32 and size.
void check_member(member_reader* reader, game_file* file, file_pos data_at, const zip_member& m) {
    member_fault fault = member_sound;
    game_file* member = open_member(reader, file, data_at, &fault);
    if (member == nullptr) {
        return;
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
    fault = finish_member(reader);
    close_game_file(member);
    if (fault == member_sound && (total != m.size || static_cast<std::uint32_t>(crc) != m.crc)) {
        violated("a member called sound has another CRC-32 or size than it declares");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    static member_reader* reader = start_member_reader(system_memory());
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
            member_fault fault = member_sound;
            game_file* member = open_member(reader, file, data_at, &fault);
            if (member != nullptr) {
                read_member(member, *m);
                finish_member(reader);
                close_game_file(member);
                check_member(reader, file, data_at, *m);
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
