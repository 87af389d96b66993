#include "survey/seen_files.h"

#include "platform/threads.h"

namespace {

// Room for this many files; once three quarters are taken, no more are
// kept (a survey of /usr meets about 250,000): 8 MiB at most.
constexpr std::size_t slot_count = std::size_t{1} << 18;
constexpr std::size_t most_kept = slot_count / 4 * 3;

enum slot_state : unsigned char { slot_free, slot_reading, slot_judged, slot_forgotten };

struct seen_slot {
    file_identity file;
    file_pos at;
    verdict what;
    slot_state state;
};

std::size_t first_slot(const file_identity& file) {
    std::uint64_t mixed = (file.node ^ (file.device * 0x9E3779B97F4A7C15U)) * 0xBF58476D1CE4E5B9U;
    mixed ^= mixed >> 31U;
    return static_cast<std::size_t>(mixed) & (slot_count - 1);
}

bool same_file(const file_identity& a, const file_identity& b) {
    return a.device == b.device && a.node == b.node;
}

} // namespace

struct seen_files {
    memory_hook memory;
    thread_lock* lock;        // nullptr where there are no threads
    thread_condition* judged; // a file claimed is judged, or forgotten
    seen_slot* slots;         // nullptr until the first is claimed
    std::size_t kept;
    bool full; // no room, or no memory for the slots: nothing more is kept
};

namespace {

// The file's slot, or the free one where it would go; nullptr where the
// slots are not there.
seen_slot* slot_of(seen_files* seen, const file_identity& file) {
    if (seen->slots == nullptr) {
        return nullptr;
    }
    std::size_t i = first_slot(file);
    while (seen->slots[i].state != slot_free && !same_file(seen->slots[i].file, file)) {
        i = (i + 1) & (slot_count - 1);
    }
    return &seen->slots[i];
}

} // namespace

seen_files* make_seen_files(memory_hook memory) {
    auto* seen = static_cast<seen_files*>(get_memory(memory, sizeof(seen_files)));
    if (seen == nullptr) {
        return nullptr;
    }
    *seen = seen_files{memory, make_lock(), make_condition(), nullptr, 0, false};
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
    if (seen->slots == nullptr && !seen->full) {
        seen->slots =
            static_cast<seen_slot*>(get_memory(seen->memory, slot_count * sizeof(seen_slot)));
        seen->full = seen->slots == nullptr;
        for (std::size_t i = 0; seen->slots != nullptr && i < slot_count; ++i) {
            seen->slots[i].state = slot_free;
        }
    }
    seen_slot* slot = slot_of(seen, file);
    while (slot != nullptr && slot->state == slot_reading) {
        wait_condition(seen->judged, seen->lock);
    }
    seen_answer answer = seen_unkept;
    if (slot != nullptr && slot->state == slot_judged) {
        *what = slot->what;
        *at = slot->at;
        answer = seen_judged;
    } else if (slot != nullptr && slot->state == slot_free && !seen->full) {
        *slot = seen_slot{file, -1, no_vendor, slot_reading};
        seen->full = ++seen->kept >= most_kept;
        answer = seen_claimed;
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
    wake_all(seen->judged);
    drop_lock(seen->lock);
}

void forget_seen(seen_files* seen, const file_identity& file) {
    take_lock(seen->lock);
    slot_of(seen, file)->state = slot_forgotten;
    wake_all(seen->judged);
    drop_lock(seen->lock);
}
