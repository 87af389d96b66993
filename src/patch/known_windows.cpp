// The scan's passes over the windows the look-ahead knows, for a layer
// whose look-ahead reads on threads: over the windows without a vendor
// identifier, the vendor identifiers the threads found, and the look for
// the plan's value in the bytes in front of each they handed over.
#include "patch/known_windows.h"

#include <cstring>

namespace {

// What the look-ahead knows from `from` on: its last answer where that
// still tells it (asked from no later, with a vendor identifier known from
// `from` on), else a new one. Before the threads are waited for, the held
// messages go out.
const ahead_answer& ask_ahead(const patch_plan& plan, scan_run* run, file_pos from,
                              bool any_vendor) {
    ahead_answer& known = run->known;
    if (run->asked_from >= 0 && run->asked_any == any_vendor && from >= run->asked_from &&
        from <= known.vendor_at && known.vendor_at < known.known_to) {
        return known;
    }
    plan.look_ahead(plan.ahead, from, any_vendor, false, &known);
    if (known.waits) {
        let_out(plan);
        plan.look_ahead(plan.ahead, from, any_vendor, true, &known);
    }
    run->asked_from = from;
    run->asked_any = any_vendor;
    return known;
}

// How many full windows from `from` on the bytes before `bytes_to` hold.
file_pos whole_windows(file_pos from, file_pos bytes_to) {
    return bytes_to - from < window_size ? 0
                                         : ((bytes_to - from - window_size) >> window_shift) + 1;
}

// In the states that look for a vendor identifier: passes over the full
// windows that the look-ahead knows to hold none, then, where it knows
// every vendor identifier of the window that holds the next and that
// window is full, reports them as scan_for_vendor does, and passes over
// that window too. Returns whether the run moved.
bool visit_known_vendors(const patch_plan& plan, scan_run* run) {
    const ahead_answer& known = ask_ahead(plan, run, run->offset, false);
    const file_pos quiet = (known.vendor_at - run->offset) >> window_shift;
    const file_pos whole = whole_windows(run->offset, known.bytes_to);
    const file_pos passed = quiet < whole ? quiet : whole;
    run->offset += passed << window_shift;
    const file_pos window_end = run->offset + window_step;
    if (passed == whole || known.vendor_at >= known.known_to || known.known_to < window_end) {
        return passed > 0;
    }
    // Asked again from past each, the look-ahead answers the next one, or
    // that there is none before the end of what it knew.
    for (file_pos at = known.vendor_at;;) {
        tell_vendor(plan, run->state, at);
        run->vendor_position = at;
        std::memcpy(run->behind, run->known.behind, sizeof run->behind);
        const ahead_answer& next = ask_ahead(plan, run, at + 1, false);
        if (next.vendor_at >= next.known_to || next.vendor_at >= window_end) {
            break;
        }
        at = next.vendor_at;
    }
    run->behind_known = true;
    run->state = run->state == vendor_seek ? vendor_found : second_vendor;
    run->offset = window_end;
    return true;
}

// The window after that of the vendor identifier found, where the
// look-ahead knows it to be full: the look for the plan's value in the
// bytes in front of the vendor identifier, where they are known. Returns
// whether the run moved.
bool check_known_device(const patch_plan& plan, scan_run* run) {
    const unsigned char* behind = known_behind(run);
    if (behind == nullptr ||
        ask_ahead(plan, run, run->offset, false).bytes_to - run->offset < window_size) {
        return false;
    }
    if (check_in_front(plan, behind, run->vendor_position - look_behind, &run->device_position,
                       &run->found_done)) {
        run->state = device_found;
    } else {
        tell_false_alarm(plan);
        run->state = vendor_seek;
    }
    run->offset += window_step;
    return true;
}

// After another vendor identifier: passes over the full windows whose
// bytes the look-ahead holds. Returns whether the run moved.
bool pass_known_windows(const patch_plan& plan, scan_run* run) {
    const file_pos whole =
        whole_windows(run->offset, ask_ahead(plan, run, run->offset, true).bytes_to);
    run->offset += whole << window_shift;
    return whole > 0;
}

} // namespace

bool follow_look_ahead(const patch_plan& plan, scan_run* run) {
    if (plan.look_ahead == nullptr) {
        return false;
    }
    for (bool moved = false;; moved = true) {
        const long held = bytes_held(&run->block, run->offset);
        if (run->offset < run->untouched_from || held >= window_size ||
            (held > 0 && run->block.ends_file)) {
            return moved; // the block answers
        }
        bool went = false;
        switch (run->state) {
        case vendor_seek:
        case written:
            went = visit_known_vendors(plan, run);
            break;
        case vendor_found:
            went = check_known_device(plan, run);
            break;
        case second_vendor:
            went = pass_known_windows(plan, run);
            break;
        case device_found:
            break;
        }
        if (!went) {
            return moved;
        }
    }
}
