#include "survey/seen_files.h"

#include "platform/threads.h"

namespace {

// The table is kept in shards, each with its own lock, so that threads
// judging different files seldom wait for one another; a file's shard is
// told by its identity. Each shard starts small and doubles when three
// quarters of it are taken, up to room for this many files; then no more
// are kept there (a survey of /usr meets about 250,000): 8 MiB at most.
constexpr std::size_t shard_count = 16;
constexpr std::size_t first_slot_count = std::size_t{1} << 8;
constexpr std::size_t most_slot_count = std::size_t{1} << 14;

enum slot_state : unsigned char { slot_free, slot_reading, slot_judged, slot_forgotten };

struct seen_slot {
    file_identity file;
    file_pos at;
    verdict what;
    slot_state state;
};

std::uint64_t mixed_of(const file_identity& file) {
    std::uint64_t mixed = (file.node ^ (file.device * 0x9E3779B97F4A7C15U)) * 0xBF58476D1CE4E5B9U;
    mixed ^= mixed >> 31U;
    return mixed;
}

// The file's first slot in a shard: the low bits of its mix; its shard
// is told by the high ones.
std::size_t first_slot(const file_identity& file, std::size_t count) {
    return static_cast<std::size_t>(mixed_of(file)) & (count - 1);
}

std::size_t shard_of(const file_identity& file) {
    return static_cast<std::size_t>(mixed_of(file) >> 60U) & (shard_count - 1);
}

bool same_file(const file_identity& a, const file_identity& b) {
    return a.device == b.device && a.node == b.node;
}

// The file's slot in `slots`, or the free one where it would go.
seen_slot* slot_in(seen_slot* slots, std::size_t count, const file_identity& file) {
    std::size_t i = first_slot(file, count);
    while (slots[i].state != slot_free && !same_file(slots[i].file, file)) {
        i = (i + 1) & (count - 1);
    }
    return &slots[i];
}

struct seen_shard {
    thread_lock* lock;        // nullptr where there are no threads
    thread_condition* judged; // a file claimed is judged, or forgotten
    seen_slot* slots;         // nullptr until the first is claimed
    std::size_t slot_count;
    std::size_t kept;
    int waiting; // threads waiting for a file another is judging
    bool full;   // no room, or no memory for more slots: nothing more is kept
};

} // namespace

struct seen_files {
    memory_hook memory;
    seen_shard shards[shard_count];
};

namespace {

// The file's slot, or the free one where it would go; nullptr where the
// slots are not there.
seen_slot* slot_of(seen_shard* shard, const file_identity& file) {
    return shard->slots == nullptr ? nullptr : slot_in(shard->slots, shard->slot_count, file);
}

// Room for one more file: the slots made, or doubled once three quarters
// are taken; `full` where there is no more.
void make_room(seen_shard* shard, const memory_hook& memory) {
    if (shard->full || (shard->slots != nullptr && shard->kept < shard->slot_count / 4 * 3)) {
        return;
    }
    const std::size_t count = shard->slots == nullptr ? first_slot_count : shard->slot_count * 2;
    auto* slots = count > most_slot_count
                      ? nullptr
                      : static_cast<seen_slot*>(get_memory(memory, count * sizeof(seen_slot)));
    if (slots == nullptr) {
        shard->full = true;
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        slots[i].state = slot_free;
    }
    for (std::size_t i = 0; shard->slots != nullptr && i < shard->slot_count; ++i) {
        if (shard->slots[i].state != slot_free) {
            *slot_in(slots, count, shard->slots[i].file) = shard->slots[i];
        }
    }
    put_memory(memory, shard->slots);
    shard->slots = slots;
    shard->slot_count = count;
}

// Tells the threads waiting that a file they wait for is judged.
void tell_waiting(seen_shard* shard) {
    if (shard->waiting > 0) {
        wake_all(shard->judged);
    }
}

} // namespace

seen_files* make_seen_files(const memory_hook& memory) {
    auto* seen = static_cast<seen_files*>(get_memory(memory, sizeof(seen_files)));
    if (seen == nullptr) {
        return nullptr;
    }
    seen->memory = memory;
    bool made = true;
    for (seen_shard& shard : seen->shards) {
        shard = seen_shard{make_lock(), make_condition(), nullptr, 0, 0, 0, false};
        made = made && (!has_threads() || (shard.lock != nullptr && shard.judged != nullptr));
    }
    if (!made) {
        free_seen_files(seen);
        return nullptr;
    }
    return seen;
}

void free_seen_files(seen_files* seen) {
    if (seen != nullptr) {
        for (seen_shard& shard : seen->shards) {
            put_memory(seen->memory, shard.slots);
            free_condition(shard.judged);
            free_lock(shard.lock);
        }
        put_memory(seen->memory, seen);
    }
}

seen_answer claim_seen(seen_files* seen, const file_identity& file, verdict* what, file_pos* at) {
    seen_shard* shard = &seen->shards[shard_of(file)];
    take_lock(shard->lock);
    seen_slot* slot = slot_of(shard, file);
    while (slot != nullptr && slot->state == slot_reading) {
        ++shard->waiting;
        wait_condition(shard->judged, shard->lock);
        --shard->waiting;
        slot = slot_of(shard, file); // the slots may have moved meanwhile
    }
    seen_answer answer = seen_unkept;
    if (slot != nullptr && slot->state == slot_judged) {
        *what = slot->what;
        *at = slot->at;
        answer = seen_judged;
    } else if (slot == nullptr || slot->state == slot_free) {
        make_room(shard, seen->memory);
        slot = shard->full ? nullptr : slot_of(shard, file);
        if (slot != nullptr) {
            *slot = seen_slot{file, -1, no_vendor, slot_reading};
            ++shard->kept;
            answer = seen_claimed;
        }
    }
    drop_lock(shard->lock);
    return answer;
}

void remember_seen(seen_files* seen, const file_identity& file, verdict what, file_pos at) {
    seen_shard* shard = &seen->shards[shard_of(file)];
    take_lock(shard->lock);
    seen_slot* slot = slot_of(shard, file);
    slot->what = what;
    slot->at = at;
    slot->state = slot_judged;
    tell_waiting(shard);
    drop_lock(shard->lock);
}

void forget_seen(seen_files* seen, const file_identity& file) {
    seen_shard* shard = &seen->shards[shard_of(file)];
    take_lock(shard->lock);
    slot_of(shard, file)->state = slot_forgotten;
    tell_waiting(shard);
    drop_lock(shard->lock);
}
