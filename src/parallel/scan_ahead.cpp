#include "parallel/scan_ahead.h"

#include "parallel/work_pool.h"
#include "patch/identifier.h"

#include <new>

namespace {

// Each thread reads this many bytes at a time, and the 3 after them, so
// that a vendor identifier across two blocks is found in the first. A test
// build may set a smaller block, to try the look-ahead on small files.
#ifndef KALSTERN_AHEAD_BLOCK
#define KALSTERN_AHEAD_BLOCK (1L << 20)
#endif
constexpr long ahead_block = KALSTERN_AHEAD_BLOCK;
constexpr long ahead_read = ahead_block + identifier_size - 1;
// Nothing is asked of the threads before this position.
constexpr file_pos ahead_start = file_pos{4} * ahead_block;

// One block, read and scanned by a thread.
struct block_job {
    file_pos start;
    long got;   // bytes read, or -1 when the read failed
    long first; // where the first vendor identifier starts in it, or -1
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

void read_block(void* owner, int slot, int worker) {
    auto* ahead = static_cast<ahead_state*>(owner);
    block_job* job = &ahead->jobs[slot];
    unsigned char* data = ahead->buffers[worker];
    job->got = read_game_file_at(ahead->file, job->start, data, ahead_read);
    const long scanned = scan_limit(job->got);
    const long found = find_identifier(vendor, data, 0, scanned);
    job->first = found < scanned ? found : -1;
}

long block_number(file_pos position) {
    return static_cast<long>(position / ahead_block);
}

// Hands over blocks while fewer are out than the workers' share: the
// blocks read ahead and not yet taken back are bounded by the threads.
void hand_blocks(ahead_state* ahead) {
    while (ahead->handing && jobs_out(&ahead->pool) < ahead->most_out) {
        ahead->jobs[next_job(&ahead->pool)].start = ahead->next_start;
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
    if (job.got < ahead_read) {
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

// Starts the threads, with a block's room for each; false where they
// cannot be had, and then none is left running.
bool start_threads(scan_ahead* ahead, file_pos from) {
    ahead->started = true;
    auto* state = new (std::nothrow) ahead_state;
    if (state == nullptr) {
        return false;
    }
    *state = ahead_state{};
    state->file = ahead->file;
    const int workers = start_pool(&state->pool, ahead->threads, read_block, state);
    bool room = workers > 1;
    for (int i = 0; i < workers && room; ++i) {
        state->buffers[i] = new (std::nothrow) unsigned char[ahead_read];
        room = state->buffers[i] != nullptr;
    }
    if (!room) {
        end_pool(&state->pool);
        for (unsigned char* buffer : state->buffers) {
            delete[] buffer;
        }
        delete state;
        return false;
    }
    state->handing = true;
    state->most_out = static_cast<long>(workers) * jobs_per_worker;
    state->next_start = static_cast<file_pos>(block_number(from)) * ahead_block;
    state->done_from = block_number(from);
    state->done_count = 0;
    hand_blocks(state);
    ahead->state = state;
    return true;
}

// The block with this number, once taken back; nullptr where it is not
// known (before the first, or past the end).
const block_job* block(ahead_state* ahead, long number) {
    if (number < ahead->done_from) {
        return nullptr;
    }
    while (number >= ahead->done_from + ahead->done_count) {
        if (!take_block(ahead)) {
            return nullptr;
        }
    }
    return &ahead->done[number % most_jobs];
}

} // namespace

scan_ahead* start_scan_ahead(game_file* file, int threads) {
    if (threads < 2 || !reads_at_positions()) {
        return nullptr;
    }
    auto* ahead = new (std::nothrow) scan_ahead;
    if (ahead != nullptr) {
        *ahead = {file, threads, false, nullptr};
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
        for (unsigned char* buffer : state->buffers) {
            delete[] buffer;
        }
        delete state;
    }
    delete ahead;
}

ahead_answer look_ahead(void* opaque, file_pos from, bool any_vendor) {
    auto* ahead = static_cast<scan_ahead*>(opaque);
    ahead_answer known{from, from};
    if (from < ahead_start || (!ahead->started && !start_threads(ahead, from)) ||
        ahead->state == nullptr) {
        return known;
    }
    ahead_state* state = ahead->state;
    // Block after block, while each is whole and, unless any will do,
    // holds no vendor identifier.
    for (file_pos at = from;;) {
        const block_job* b = block(state, block_number(at));
        if (b == nullptr || b->got < 0) {
            return known;
        }
        const file_pos scanned = b->start + scan_limit(b->got);
        const file_pos quiet = b->first >= 0 && !any_vendor ? b->start + b->first : scanned;
        if (at > quiet) {
            return known; // past the vendor identifier: the scan reads on itself
        }
        known.quiet_to = quiet;
        known.bytes_to = b->start + b->got;
        if (quiet != b->start + ahead_block || b->got < ahead_read) {
            return known;
        }
        at = b->start + ahead_block;
    }
}
