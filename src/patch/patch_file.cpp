#include "patch/patch_file.h"

#include "patch/file_block.h"
#include "patch/held_text.h"
#include "patch/known_windows.h"
#include "patch/scan_run.h"

static_assert(window_step == 1L << window_shift, "windows step by a power of two");
static_assert(read_block_size >= window_size, "a block holds at least one window");

namespace {

// The words that differ between a patch and an undo, and between a run
// and a dry run, chosen once per plan.
struct plan_words {
    const char* failed;      // the outcome's first word
    const char* value_found; // the progress line for the value looked for
    const char* false_alarm;
    const char* not_found; // ... "found vendor, but not " ...
    const char* then_vendor;
    const char* success_before;
    const char* success_after;
    const char* check_would;
    const char* done_before;
};

constexpr plan_words patch_words{
    "\nPatch failed",
    "\n\tFound deviceID at offset +",
    "  false alarm (no matching deviceID found)",
    "deviceID (0x",
    "\n***** PATCH ATTEMPT PROBABLY FAILED (*sigh) ***** ",
    "\nReplacement deviceID (0x",
    ") successfully written.",
    "\nCheck only: a patch would write 0x",
    "\nCheck only: looks patched (0x",
};

constexpr plan_words undo_words{
    "\nUndo failed",
    " at +",
    "  false alarm (no replacement found)",
    "replacement deviceID (0x",
    "\n***** UNDO ATTEMPT PROBABLY FAILED (*sigh) ***** ",
    "\nOriginal deviceID (0x",
    ") successfully restored.",
    "\nCheck only: an undo would restore 0x",
    "\nCheck only: looks unpatched (0x",
};

const plan_words& words_of(const patch_plan& plan) {
    return plan.undo ? undo_words : patch_words;
}

const char* then_vendor_words(const patch_plan& plan) {
    if (plan.dry_run) {
        return plan.undo ? "\n***** UNDO ATTEMPT WOULD PROBABLY FAIL ***** "
                         : "\n***** PATCH ATTEMPT WOULD PROBABLY FAIL ***** ";
    }
    return words_of(plan).then_vendor;
}

// The plan's progress messages on standard output, held and written out in
// large pieces (patch/held_text.h); a quiet plan has none.
void tell(const patch_plan& plan, const char* text) {
    if (!plan.quiet) {
        hold_text(text);
    }
}

void tell_position(const patch_plan& plan, const char* before, file_pos position,
                   const char* after) {
    if (!plan.quiet) {
        hold_position(before, position, after);
    }
}

void tell_identifier(const patch_plan& plan, const char* before, identifier value,
                     const char* after) {
    if (!plan.quiet) {
        hold_identifier(before, value, after);
    }
}

} // namespace

void let_out(const patch_plan& plan) {
    if (!plan.quiet) {
        write_held_text();
    }
}

void tell_vendor(const patch_plan& plan, scan_state state, file_pos position) {
    if (state == vendor_seek) {
        tell_position(plan, "\nFound vendorID at offset +", position, ".");
    } else {
        tell_position(plan, "\nFound another occurence of vendorID at offset +", position, ".");
        tell(plan, then_vendor_words(plan));
    }
}

void tell_false_alarm(const patch_plan& plan) {
    tell(plan, words_of(plan).false_alarm);
}

namespace {

// Scans the first `limit` start positions of a window for the vendor
// identifier and reports every match; returns whether there was one, and
// leaves the last match in `last`. The first match is `first` when it is
// known already (not negative).
bool scan_for_vendor(const patch_plan& plan, const unsigned char* window, long limit,
                     file_pos offset, scan_state state, long first, file_pos* last) {
    bool found = false;
    for (long i = first >= 0 ? first : find_identifier(vendor, window, 0, limit); i < limit;
         i = find_identifier(vendor, window, i + 1, limit)) {
        found = true;
        *last = offset + i;
        tell_vendor(plan, state, *last);
    }
    return found;
}

// The position of the lowest bit set in a mask that is not 0.
long lowest_bit(unsigned long mask) {
    long position = 0;
    for (; (mask & 1) == 0; mask >>= 1) {
        ++position;
    }
    return position;
}

// Where the last of the 30 bytes at `behind` (file position `start`) that
// holds `value` starts, or -1.
file_pos last_match(identifier value, const unsigned char* behind, file_pos start) {
    file_pos found = -1;
    for (unsigned long mask = identifier_mask(value, behind, look_behind); mask != 0;
         mask &= mask - 1) {
        found = start + lowest_bit(mask);
    }
    return found;
}

// After a false alarm in a dry run: whether the bytes in front of the
// vendor hold what the plan writes (for a patch, the given replacement or
// else the default one), and if so where.
void look_for_done(const patch_plan& plan, const unsigned char* behind, file_pos start,
                   done_value* done) {
    const identifier candidates[] = {plan.write, plan.undo ? plan.write : replacement};
    for (const identifier value : candidates) {
        const file_pos at = last_match(value, behind, start);
        if (at >= 0) {
            *done = {value, at};
            return;
        }
    }
}

} // namespace

bool check_in_front(const patch_plan& plan, const unsigned char* behind, file_pos start,
                    file_pos* last, done_value* done) {
    bool found = false;
    for (unsigned long mask = identifier_mask(plan.look_for, behind, look_behind); mask != 0;
         mask &= mask - 1) {
        found = true;
        *last = start + lowest_bit(mask);
        if (plan.undo) {
            tell_identifier(plan, "\n\tFound replacement 0x", plan.look_for, "");
        }
        tell_position(plan, words_of(plan).value_found, *last, ".");
    }
    if (!found && plan.dry_run) {
        look_for_done(plan, behind, start, done);
    }
    return found;
}

namespace {

// Looks for the plan's value in the 30 bytes in front of the vendor at
// `vendor_position`, as check_in_front does: in `known` where they are
// known without a read (from the block, which nearly always holds them, or
// from the look-ahead; they are the same bytes a read would deliver), else
// read.
enum device_check { no_device, device_in_front, unreadable };

device_check check_device(game_file* file, file_block* block, const patch_plan& plan,
                          file_pos vendor_position, const unsigned char* known, file_pos* last,
                          done_value* done) {
    unsigned char read[look_behind_read];
    const file_pos start = vendor_position - look_behind;
    const unsigned char* behind = known;
    if (behind == nullptr) {
        let_out(plan);
        forget_file_position(block);
        if (read_at(file, start, read, look_behind_read) < look_behind_read) {
            return unreadable;
        }
        behind = read;
    }
    return check_in_front(plan, behind, start, last, done) ? device_in_front : no_device;
}

// Writes the plan's value at `position`, or in a dry run only says where
// it would go; the fault when it cannot. Sets `*backed_up` once the plan's
// backup is made.
run_fault write_value(game_file* file, const patch_plan& plan, file_pos position, bool* backed_up,
                      bool* refused) {
    tell_position(plan, plan.dry_run ? "  Would go to location +" : "  Going to location +",
                  position, "");
    // What follows reads the file, may copy it and writes it.
    let_out(plan);
    const write_answer may =
        plan.may_write != nullptr ? plan.may_write(plan.guard, position) : write_allowed;
    if (may == write_unknown) {
        return fault_read;
    }
    if (plan.dry_run) {
        *refused = may == write_breaks;
        return fault_none;
    }
    // What may stop the write comes first: the guard, which reads the
    // file, and the backup. Then the four bytes are read again and written
    // at once, with nothing in between: only over the value found, and
    // never past the end of the file, which may have changed, or shrunk,
    // since it was read.
    if (may == write_breaks) {
        return fault_refused;
    }
    if (plan.backup != nullptr) {
        const copy_result copy =
            copy_game_file(plan.backup_from != nullptr ? plan.backup_from : file, plan.backup);
        if (copy != copied) {
            return copy == copy_name_taken ? fault_backup_taken : fault_backup_not_made;
        }
        *backed_up = true;
    }
    const file_pos size = game_file_size(file);
    unsigned char held[identifier_size];
    if (!seek_game_file(file, position)) {
        return fault_seek;
    }
    const long got = read_game_file(file, held, identifier_size);
    if (got < 0) {
        return fault_read;
    }
    if (got < identifier_size || compare(plan.look_for, held) != 1) {
        return fault_changed;
    }
    unsigned char bytes[identifier_size];
    identifier_bytes(plan.write, bytes);
    if (!write_game_file_at(file, position, bytes, identifier_size) || !flush_game_file(file) ||
        !sync_game_file(file)) {
        return fault_write;
    }
    // Cut short between the read and the write, the file has grown again
    // by the write: never a success.
    if (size >= 0 && game_file_size(file) < size) {
        return fault_cut_short;
    }
    return fault_none;
}

// The last line of a dry run that would write: what the run would do, and
// whether it could.
void report_check(const patch_plan& plan, file_pos position, bool then_vendor) {
    if (plan.write == plan.look_for) {
        // A replacement equal to the value found: nothing would change.
        hold_identifier("\nCheck only: 0x", plan.write, "");
        hold_position(" stands at +", position,
                      plan.undo ? " already: an undo changes nothing."
                                : " already: a patch changes nothing.");
        return;
    }
    hold_identifier(words_of(plan).check_would, plan.write, "");
    hold_position(" at +", position, then_vendor ? ",\nthen find another vendorID" : "");
    // Each clause on a line of its own, to fit the screen.
    hold_text(plan.writable ? "." : ",\nbut the file cannot be written.");
}

// The last line of a dry run that would write nothing, but found the job
// done in front of a vendor identifier.
void report_done(const patch_plan& plan, const done_value& done) {
    hold_identifier(words_of(plan).done_before, done.value, "");
    hold_position(" at +", done.position, ");");
    if (plan.undo) {
        hold_text(" nothing to undo.");
    } else {
        hold_identifier("\n--undo restores 0x", device, ".");
    }
}

void report_outcome(const patch_plan& plan, scan_state state, file_pos position,
                    file_pos last_vendor, const done_value& done, bool refused) {
    const plan_words& words = words_of(plan);
    if (plan.dry_run && (state == written || state == second_vendor)) {
        if (!refused) {
            report_check(plan, position, state == second_vendor);
        }
        return;
    }
    switch (state) {
    case vendor_seek:
        hold_text(words.failed);
        hold_text("..algorithm ended in vendor-seek state");
        break;
    case vendor_found:
        hold_text(words.failed);
        hold_text("...algorithm found vendor, but not ");
        hold_identifier(words.not_found, plan.look_for, ")");
        break;
    case device_found:
        hold_text(words.failed);
        hold_text("...could not rewrite input file");
        break;
    case written:
        hold_identifier(words.success_before, plan.write, words.success_after);
        break;
    case second_vendor:
        hold_text("\n*** UNKNOWN ERROR ***");
        hold_text("\n(algorithm ended in undefined state.)");
        break;
    }
    if (done.position >= 0) {
        report_done(plan, done);
    } else if (plan.dry_run && (state == vendor_found || state == device_found)) {
        // The file ends before the window after the vendor identifier's,
        // or the one after that, is read whole.
        hold_position(plan.undo ? "\nCheck only: too near the end; an undo needs 2052 bytes from +"
                                : "\nCheck only: too near the end; a patch needs 2052 bytes from +",
                      last_vendor, " on.");
    }
}

patch_result fatal_result(run_fault fault, file_pos last_vendor, file_pos at) {
    patch_result result;
    result.outcome = failed_fatally;
    result.last_vendor = last_vendor;
    result.fault = fault;
    result.fatal_at = at;
    return result;
}

// Passes over the full windows from `*offset` on that the block already
// holds and in which a pass would do nothing but read and advance: every
// full window in state second_vendor, and in the scanning states every full
// window without a vendor match. Stops at the window of the first match,
// and leaves that match's start position in the window in `*first` (-1 when
// it is not known). Returns whether `*offset` moved.
bool skip_quiet_windows(const file_block* block, scan_state state, file_pos* offset, long* first) {
    *first = -1;
    const long held = bytes_held(block, *offset);
    if (held < window_size) {
        return false;
    }
    const long full_windows = ((held - window_size) >> window_shift) + 1;
    long skipped = full_windows << window_shift;
    if (state == vendor_seek || state == written) {
        const unsigned char* from = block->bytes + (*offset - block->start);
        const long match = find_identifier(vendor, from, 0, skipped);
        if (match < skipped) {
            *first = match & (window_step - 1);
        }
        skipped = (match >> window_shift) << window_shift;
    } else if (state != second_vendor) {
        return false;
    }
    *offset += skipped;
    return skipped != 0;
}

} // namespace

const unsigned char* known_behind(const scan_run* run) {
    const file_pos start = run->vendor_position - look_behind;
    if (run->behind_known) {
        return run->behind;
    }
    if (start >= 0 && bytes_held(&run->block, start) >= look_behind_read) {
        return run->block.bytes + (start - run->block.start);
    }
    return nullptr;
}

namespace {

// Before the block reads the file: the held messages go out.
void let_out_before_reading(const void* plan) {
    let_out(*static_cast<const patch_plan*>(plan));
}

// The next window's bytes from `run->offset` on (past those a pass would
// only read and advance over, and those the look-ahead answers for), and
// how many there are; the first vendor match in it in `*first`, where
// known.
long next_window(game_file* file, const patch_plan& plan, scan_run* run,
                 const unsigned char** window, long* first) {
    follow_look_ahead(plan, run);
    long count = bytes_at(file, &run->block, run->offset, window_size, window);
    if (skip_quiet_windows(&run->block, run->state, &run->offset, first)) {
        // Past the block: what the look-ahead knows of what follows.
        if (follow_look_ahead(plan, run)) {
            *first = -1;
        }
        count = bytes_at(file, &run->block, run->offset, window_size, window);
    }
    return count;
}

// In front of the vendor found: the value looked for, or a false alarm.
run_fault step_vendor_found(game_file* file, const patch_plan& plan, scan_run* run) {
    const device_check found =
        check_device(file, &run->block, plan, run->vendor_position, known_behind(run),
                     &run->device_position, &run->found_done);
    if (found == unreadable) {
        run->fatal_at = run->vendor_position;
        return fault_read;
    }
    if (found == device_in_front) {
        run->state = device_found;
    } else {
        tell_false_alarm(plan);
        run->state = vendor_seek;
    }
    return fault_none;
}

// The write, then the re-scan from the value written on.
run_fault step_device_found(game_file* file, const patch_plan& plan, scan_run* run) {
    const run_fault fault =
        write_value(file, plan, run->device_position, &run->backed_up, &run->refused);
    if (fault != fault_none) {
        run->fatal_at = run->device_position;
        return fault;
    }
    if (!plan.dry_run) {
        empty_block(&run->block);
        run->untouched_from = run->device_position + identifier_size;
        run->asked_from = -1; // its bytes in front of vendor identifiers may have changed
    } else {
        forget_file_position(&run->block); // the guard reads elsewhere
    }
    run->state = written;
    run->offset = run->device_position;
    return fault_none;
}

// One window's pass in the run's state; the fault where it fails.
run_fault step(game_file* file, const patch_plan& plan, scan_run* run, const unsigned char* window,
               long limit, long first) {
    switch (run->state) {
    case vendor_seek:
    case written:
        // The first vendor identifier, or, after the write, another.
        if (scan_for_vendor(plan, window, limit, run->offset, run->state, first,
                            &run->vendor_position)) {
            run->state = run->state == vendor_seek ? vendor_found : second_vendor;
            run->behind_known = false;
        }
        break;
    case vendor_found:
        return step_vendor_found(file, plan, run);
    case device_found:
        return step_device_found(file, plan, run);
    case second_vendor:
        break;
    }
    return fault_none;
}

} // namespace

patch_plan patch_plan_for(run_kind kind, run_mode mode, identifier value) {
    patch_plan plan;
    plan.undo = kind == undo_run;
    plan.look_for = plan.undo ? value : device;
    plan.write = plan.undo ? device : value;
    plan.dry_run = mode == dry_run;
    return plan;
}

namespace {

patch_result scan_and_patch(game_file* file, const patch_plan& plan) {
    scan_run run;
    empty_block(&run.block);
    run.block.before_reading = let_out_before_reading;
    run.block.reading_context = &plan;
    bool at_end = false;
    file_pos end_of_file = -1;
    while (!at_end) {
        const unsigned char* window = nullptr;
        long first = -1;
        const long count = next_window(file, plan, &run, &window, &first);
        if (run.block.failed) {
            // Not the end of the file: what follows was never read.
            return fatal_result(fault_read, run.vendor_position,
                                run.block.start + run.block.length);
        }
        long limit = 0;
        if (count > identifier_size) {
            limit = count - identifier_size;
        } else {
            tell_position(plan, "\nerror at ", run.offset, ", slen = 0 ");
        }
        const run_fault fault = step(file, plan, &run, window, limit, first);
        if (fault != fault_none) {
            patch_result failed = fatal_result(fault, run.vendor_position, run.fatal_at);
            failed.backed_up = run.backed_up;
            return failed;
        }
        if (count > identifier_size) {
            run.offset += count - identifier_size;
        }
        if (count != window_size) {
            at_end = true;
            end_of_file = run.block.start + run.block.length;
            tell_position(plan, "\nEnd of file detected at offset +", run.offset + identifier_size,
                          ".");
        }
    }

    if (!plan.quiet) {
        report_outcome(plan, run.state, run.device_position, run.vendor_position, run.found_done,
                       run.refused);
    }
    patch_result result;
    if (run.state == written) {
        result.outcome = written_alone;
    } else if (run.state == second_vendor) {
        result.outcome = written_then_vendor;
    }
    result.written_at = result.outcome == nothing_written ? -1 : run.device_position;
    result.last_vendor = run.vendor_position;
    result.ended_early = run.state == vendor_found || run.state == device_found;
    result.looks_done = run.found_done.position >= 0;
    result.done_at = run.found_done.position;
    result.done_value = run.found_done.value;
    result.file_end = end_of_file;
    result.backed_up = run.backed_up;
    result.refused = run.refused;
    return result;
}

} // namespace

patch_result patch_file(game_file* file, const patch_plan& plan) {
    const patch_result result = scan_and_patch(file, plan);
    let_out(plan);
    return result;
}
