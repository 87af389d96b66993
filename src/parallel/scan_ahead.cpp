#include "parallel/scan_ahead.h"

#include "parallel/work_pool.h"
#include "patch/identifier.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace {

// Each thread reads this many bytes at a time, with the 30 in front of
// them, where the bytes in front of its first vendor identifiers lie, and
// the 4 after them: a vendor identifier across two blocks is found in the
// first, and a window of the scan that starts in a block is held whole by
// it. A test build may set a smaller block, to try the look-ahead on small
// files.
#ifndef KALSTERN_AHEAD_BLOCK
#define KALSTERN_AHEAD_BLOCK (1L << 20)
#endif
constexpr long ahead_block = KALSTERN_AHEAD_BLOCK;
constexpr long read_before = look_behind;
constexpr long read_after = identifier_size;
constexpr long ahead_read = read_before + ahead_block + read_after;
// The threads read from this position on, and start only on a file larger
// than that: a game-sized file is read as before, on one thread.
constexpr file_pos ahead_start = file_pos{4} * ahead_block;
// The vendor identifiers a block keeps at most, one every 512 bytes: the
// scan reads past the last of them itself.
constexpr long most_hits = ahead_block / 512 > 0 ? ahead_block / 512 : 1;
// The blocks taken back whose vendor identifiers are kept for the scan to
// ask after: the last taken back and the few before it, which the re-scan
// after a write may go back to.
constexpr long kept_blocks = 4;

// A vendor identifier found in a block, and the bytes in front of it.
struct ahead_hit {
    std::uint32_t at; // from the block's start
    unsigned char behind[look_behind_read];
};

// One block, read and scanned by a thread.
struct block_job {
    file_pos start;
    ahead_hit* room;   // where its vendor identifiers are kept
    long got;          // bytes read from `start` on, or -1 when the read failed
    long hits;         // vendor identifiers found, kept in `room`
    file_pos known_to; // every vendor identifier that starts before it is kept
};

} // namespace

// What the threads need, made when they start.
struct ahead_state {
    game_file* file;
    bool handing;        // blocks are still handed over: none has ended the file
    long most_out;       // blocks out (handed over, not taken back) at most
    file_pos next_start; // the next block to hand over
    work_pool pool;
    block_job jobs[most_jobs];
    // The blocks taken back, the last `most_jobs` of them, by number.
    block_job done[most_jobs];
    long done_from;  // the number of the oldest held
    long done_count; // how many are held
    unsigned char* buffers[most_workers];
    // The vendor identifiers of the blocks out and of the last kept_blocks
    // taken back: a room of most_hits for each, `rooms` of them in turn by
    // the block's number, so that a block handed over never writes into
    // the room of one the scan may still ask after.
    ahead_hit* hits;
    long rooms;
    // Where the last answer's vendor identifier lies among its block's: the
    // next answer, from past it, starts there.
    long cursor_block;
    long cursor;
};

struct scan_ahead {
    game_file* file;
    int threads;
    bool started;
    ahead_state* state; // nullptr until the threads start, and where they could not
};

namespace {

// How many of the positions of a block that delivered `got` bytes a vendor
// identifier may start at, whole in what was read.
long scan_limit(long got) {
    const long limit = got - (identifier_size - 1);
    if (limit <= 0) {
        return 0;
    }
    return limit < ahead_block ? limit : ahead_block;
}

long block_number(file_pos position) {
    return static_cast<long>(position / ahead_block);
}

// Reads a block with the bytes around it, and keeps each vendor identifier
// in it, found as the scan finds them, with the bytes in front of it.
void read_block(void* owner, int slot, int worker) {
    auto* ahead = static_cast<ahead_state*>(owner);
    block_job* job = &ahead->jobs[slot];
    unsigned char* data = ahead->buffers[worker];
    const long read = read_game_file_at(ahead->file, job->start - read_before, data, ahead_read);
    job->got = read < 0 ? -1 : (read > read_before ? read - read_before : 0);
    job->hits = 0;
    job->known_to = job->start;
    if (job->got < 0) {
        return;
    }
    const unsigned char* bytes = data + read_before;
    const long limit = scan_limit(job->got);
    ahead_hit* hits = job->room;
    long at = find_identifier(vendor, bytes, 0, limit);
    for (; at < limit && job->hits < most_hits;
         at = find_identifier(vendor, bytes, at + 1, limit)) {
        ahead_hit* hit = &hits[job->hits++];
        hit->at = static_cast<std::uint32_t>(at);
        std::memcpy(hit->behind, bytes + at - look_behind, sizeof hit->behind);
    }
    job->known_to = job->start + at;
}

// Hands over blocks while fewer are out than the workers' share: the
// blocks read ahead and not yet taken back are bounded by the threads. Once
// half of them are out, it waits for half to be taken back, then hands
// over that half at once: a worker that ran out of blocks is woken once
// for several, rather than for each the scan takes back.
void hand_blocks(ahead_state* ahead) {
    if (jobs_out(&ahead->pool) > ahead->most_out / 2) {
        return;
    }
    while (ahead->handing && jobs_out(&ahead->pool) < ahead->most_out) {
        block_job* job = &ahead->jobs[next_job(&ahead->pool)];
        job->start = ahead->next_start;
        job->room = ahead->hits + (block_number(job->start) % ahead->rooms) * most_hits;
        if (!hand_over(&ahead->pool, true)) {
            break;
        }
        ahead->next_start += ahead_block;
    }
}

// Takes back the oldest block out; false when none is out.
bool take_block(ahead_state* ahead) {
    const int slot = take_back(&ahead->pool);
    if (slot < 0) {
        return false;
    }
    const block_job& job = ahead->jobs[slot];
    if (job.got < ahead_block + read_after) {
        ahead->handing = false; // the end of the file, or a failed read
    }
    if (ahead->done_count == most_jobs) {
        ++ahead->done_from;
        --ahead->done_count;
    }
    ahead->done[(ahead->done_from + ahead->done_count) % most_jobs] = job;
    ++ahead->done_count;
    hand_blocks(ahead);
    return true;
}

void free_state(ahead_state* state) {
    for (unsigned char* buffer : state->buffers) {
        delete[] buffer;
    }
    delete[] state->hits;
    delete state;
}

// Starts the threads, with a block's room for each, handing over blocks
// from `from` on; false where they cannot be had, and then none is left
// running.
bool start_threads(scan_ahead* ahead, file_pos from) {
    ahead->started = true;
    auto* state = new (std::nothrow) ahead_state;
    if (state == nullptr) {
        return false;
    }
    *state = ahead_state{};
    state->file = ahead->file;
    const int workers = start_pool(&state->pool, ahead->threads, read_block, state);
    state->most_out = static_cast<long>(workers) * jobs_per_worker;
    state->rooms = state->most_out + kept_blocks;
    state->hits = new (std::nothrow) ahead_hit[static_cast<std::size_t>(state->rooms * most_hits)];
    bool room = workers > 1 && state->hits != nullptr;
    for (int i = 0; i < workers && room; ++i) {
        state->buffers[i] = new (std::nothrow) unsigned char[ahead_read];
        room = state->buffers[i] != nullptr;
    }
    if (!room) {
        end_pool(&state->pool);
        free_state(state);
        return false;
    }
    state->handing = true;
    state->next_start = static_cast<file_pos>(block_number(from)) * ahead_block;
    state->done_from = block_number(from);
    state->done_count = 0;
    state->cursor_block = -1;
    hand_blocks(state);
    ahead->state = state;
    return true;
}

// The block with this number, once taken back; nullptr where it is not
// known (before the first, or past the end), or where it is not yet and
// `wait` is false: then `*waits` tells whether it would be after a wait.
const block_job* block(ahead_state* ahead, long number, bool wait, bool* waits) {
    if (number < ahead->done_from) {
        return nullptr;
    }
    while (number >= ahead->done_from + ahead->done_count) {
        if (!wait && !oldest_worked(&ahead->pool)) {
            *waits = jobs_out(&ahead->pool) > 0;
            return nullptr;
        }
        if (!take_block(ahead)) {
            return nullptr;
        }
    }
    return &ahead->done[number % most_jobs];
}

// Whether the block's room still holds its vendor identifiers.
bool hits_kept(const ahead_state* ahead, long number) {
    return number > ahead->done_from + ahead->done_count - 1 - kept_blocks;
}

// The first of the block's `count` hits that starts at `at` or after it
// (`count` where none does): on from the last answer's, where the scan asks
// on from there, as it nearly always does, else by halves.
long first_hit_from(ahead_state* ahead, long number, const ahead_hit* hits, long count, long at) {
    long low = 0;
    long high = count;
    if (ahead->cursor_block == number && ahead->cursor <= count &&
        (ahead->cursor == 0 || static_cast<long>(hits[ahead->cursor - 1].at) < at)) {
        low = ahead->cursor;
        while (low < count && static_cast<long>(hits[low].at) < at) {
            ++low;
        }
        high = low;
    }
    while (low < high) {
        const long middle = low + (high - low) / 2;
        if (static_cast<long>(hits[middle].at) < at) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    ahead->cursor_block = number;
    ahead->cursor = low;
    return low;
}

} // namespace

scan_ahead* start_scan_ahead(game_file* file, int threads) {
    if (threads < 2 || !reads_at_positions()) {
        return nullptr;
    }
    auto* ahead = new (std::nothrow) scan_ahead;
    if (ahead == nullptr) {
        return nullptr;
    }
    *ahead = {file, threads, false, nullptr};
    // Whatever the file holds: the scan asks after every vendor identifier.
    if (game_file_size(file) > ahead_start) {
        start_threads(ahead, ahead_start);
    }
    return ahead;
}

void end_scan_ahead(scan_ahead* ahead) {
    if (ahead == nullptr) {
        return;
    }
    ahead_state* state = ahead->state;
    if (state != nullptr) {
        state->handing = false;
        while (take_back(&state->pool) >= 0) {
        }
        end_pool(&state->pool);
        free_state(state);
    }
    delete ahead;
}

void look_ahead(void* opaque, file_pos from, bool any_vendor, bool wait, ahead_answer* known) {
    auto* ahead = static_cast<scan_ahead*>(opaque);
    known->vendor_at = from;
    known->known_to = from;
    known->bytes_to = from;
    known->waits = false;
    if (from < ahead_start || (!ahead->started && !start_threads(ahead, from)) ||
        ahead->state == nullptr) {
        return;
    }
    ahead_state* state = ahead->state;
    // Block after block, while each is whole and holds no vendor identifier
    // from `at` on, or any will do.
    for (file_pos at = from;;) {
        const long number = block_number(at);
        bool waits = false;
        const block_job* b = block(state, number, wait, &waits);
        if (b == nullptr || b->got < 0) {
            known->waits = waits && known->known_to == from;
            return;
        }
        const file_pos scanned = b->start + scan_limit(b->got);
        const file_pos quiet = any_vendor ? scanned : b->known_to;
        if (!any_vendor && b->hits > 0) {
            if (!hits_kept(state, number)) {
                return;
            }
            const ahead_hit* hits = b->room;
            const long first =
                first_hit_from(state, number, hits, b->hits, static_cast<long>(at - b->start));
            if (first < b->hits) {
                known->vendor_at = b->start + hits[first].at;
                known->known_to = quiet;
                known->bytes_to = b->start + b->got;
                std::memcpy(known->behind, hits[first].behind, sizeof known->behind);
                return;
            }
        }
        if (at > quiet) {
            return; // past the vendor identifiers kept: the scan reads on itself
        }
        known->vendor_at = quiet;
        known->known_to = quiet;
        known->bytes_to = b->start + b->got;
        if (quiet != b->start + ahead_block || b->got < ahead_block + read_after) {
            return;
        }
        at = quiet;
    }
}
