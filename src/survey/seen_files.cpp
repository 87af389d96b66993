#include "survey/seen_files.h"

#include "platform/threads.h"

namespace {

// The table starts small and doubles when three quarters of it are
// taken, up to room for this many files; then no more are kept (a survey
// of /usr meets about 250,000): 8 MiB at most.
constexpr std::size_t first_slot_count = std::size_t{1} << 12;
constexpr std::size_t most_slot_count = std::size_t{1} << 18;

enum slot_state : unsigned char { slot_free, slot_reading, slot_judged, slot_forgotten };

struct seen_slot {
    file_identity file;
    file_pos at;
    verdict what;
    slot_state state;
};

std::size_t first_slot(const file_identity& file, std::size_t count) {
    std::uint64_t mixed = (file.node ^ (file.device * 0x9E3779B97F4A7C15U)) * 0xBF58476D1CE4E5B9U;
    mixed ^= mixed >> 31U;
    return static_cast<std::size_t>(mixed) & (count - 1);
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

} // namespace

struct seen_files {
    memory_hook memory;
    thread_lock* lock;        // nullptr where there are no threads
    thread_condition* judged; // a file claimed is judged, or forgotten
    seen_slot* slots;         // nullptr until the first is claimed
    std::size_t slot_count;
    std::size_t kept;
    int waiting; // threads waiting for a file another is judging
    bool full;   // no room, or no memory for more slots: nothing more is kept
};

namespace {

// The file's slot, or the free one where it would go; nullptr where the
// slots are not there.
seen_slot* slot_of(seen_files* seen, const file_identity& file) {
    return seen->slots == nullptr ? nullptr : slot_in(seen->slots, seen->slot_count, file);
}

// Room for one more file: the slots made, or doubled once three quarters
// are taken; `full` where there is no more.
void make_room(seen_files* seen) {
    if (seen->full || (seen->slots != nullptr && seen->kept < seen->slot_count / 4 * 3)) {
        return;
    }
    const std::size_t count = seen->slots == nullptr ? first_slot_count : seen->slot_count * 2;
    auto* slots =
        count > most_slot_count
            ? nullptr
            : static_cast<seen_slot*>(get_memory(seen->memory, count * sizeof(seen_slot)));
    if (slots == nullptr) {
        seen->full = true;
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        slots[i].state = slot_free;
    }
    for (std::size_t i = 0; seen->slots != nullptr && i < seen->slot_count; ++i) {
        if (seen->slots[i].state != slot_free) {
            *slot_in(slots, count, seen->slots[i].file) = seen->slots[i];
        }
    }
    put_memory(seen->memory, seen->slots);
    seen->slots = slots;
    seen->slot_count = count;
}

// Tells the threads waiting that a file they wait for is judged.
void tell_waiting(seen_files* seen) {
    if (seen->waiting > 0) {
        wake_all(seen->judged);
    }
}

} // namespace

seen_files* make_seen_files(memory_hook memory) {
    auto* seen = static_cast<seen_files*>(get_memory(memory, sizeof(seen_files)));
    if (seen == nullptr) {
        return nullptr;
    }
    *seen = seen_files{memory, make_lock(), make_condition(), nullptr, 0, 0, 0, false};
    if (has_threads() && (seen->lock == nullptr || seen->judged == nullptr)) {
        free_seen_files(seen);
        return nullptr;
    }
    return seen;
}

void free_seen_files(seen_files* seen) {
    if (seen != nullptr) {
        put_memory(seen->memory, seen->slots);
        free_condition(seen->judged);
        free_lock(seen->lock);
        put_memory(seen->memory, seen);
    }
}

seen_answer claim_seen(seen_files* seen, const file_identity& file, verdict* what, file_pos* at) {
    take_lock(seen->lock);
    seen_slot* slot = slot_of(seen, file);
    while (slot != nullptr && slot->state == slot_reading) {
        ++seen->waiting;
        wait_condition(seen->judged, seen->lock);
        --seen->waiting;
        slot = slot_of(seen, file); // the slots may have moved meanwhile
    }
    seen_answer answer = seen_unkept;
    if (slot != nullptr && slot->state == slot_judged) {
        *what = slot->what;
        *at = slot->at;
        answer = seen_judged;
    } else if (slot == nullptr || slot->state == slot_free) {
        make_room(seen);
        slot = seen->full ? nullptr : slot_of(seen, file);
        if (slot != nullptr) {
            *slot = seen_slot{file, -1, no_vendor, slot_reading};
            ++seen->kept;
            answer = seen_claimed;
        }
    }
    drop_lock(seen->lock);
    return answer;
}

void remember_seen(seen_files* seen, const file_identity& file, verdict what, file_pos at) {
    take_lock(seen->lock);
    seen_slot* slot = slot_of(seen, file);
    slot->what = what;
    slot->at = at;
    slot->state = slot_judged;
    tell_waiting(seen);
    drop_lock(seen->lock);
}

void forget_seen(seen_files* seen, const file_identity& file) {
    take_lock(seen->lock);
    slot_of(seen, file)->state = slot_forgotten;
    tell_waiting(seen);
    drop_lock(seen->lock);
}
