// The scan-and-patch engine.
#ifndef KALSTERN_PATCH_PATCH_FILE_H
#define KALSTERN_PATCH_PATCH_FILE_H

#include "patch/identifier.h"
#include "platform/platform.h"

// The device identifier is looked for in the 30 bytes in front of the
// vendor identifier; that takes the 34 bytes from 30 before it on.
constexpr long look_behind = 30;
constexpr long look_behind_read = look_behind + identifier_size;

// What other threads, reading the file ahead of the scan, know of it from
// a position on: every vendor identifier that starts before `known_to`,
// the first of them at `vendor_at` (`known_to` where there is none), with
// the bytes in front of it; and that the bytes before `bytes_to` are
// there to be read. An answer with all three at the position asked from
// knows nothing; then `waits` tells that it would know more once the
// threads have read on.
struct ahead_answer {
    file_pos vendor_at;
    file_pos known_to;
    file_pos bytes_to;
    bool waits;
    // Where vendor_at < known_to: the look_behind_read bytes from
    // vendor_at - look_behind on.
    unsigned char behind[look_behind_read];
};

// Asks them into `*known`, from `from` on; where a vendor identifier would
// not matter (past one), `any_vendor` passes over them all. Where `wait`
// is false, it answers at once, with what the threads have read so far.
using look_ahead_call = void (*)(void* ahead, file_pos from, bool any_vendor, bool wait,
                                 ahead_answer* known);

// What the guard of a write says of it: it may go ahead, it would break
// the file's structure, or that could not be told (a read failed).
enum write_answer { write_allowed, write_breaks, write_unknown };

// What a run does: the value looked for in front of the vendor identifier,
// the value written over it, and whether it is written or only reported.
// Made by patch_plan_for: a patch looks for `device` and writes the
// replacement; an undo looks for the replacement and writes `device` back.
struct patch_plan {
    identifier look_for = device;
    identifier write = replacement;
    bool undo = false; // words the messages as an undo
    // Writes nothing. The re-scan after the write begins a window past the
    // value's position, so it reads the same bytes as when the value is written.
    bool dry_run = false;
    // In a dry run: whether a real run could write the file. Where it would
    // write but could not, the last line says so.
    bool writable = true;
    // Prints nothing: a survey's run, of one file among many.
    bool quiet = false;
    // Where not nullptr: the name of a copy of the file to make right
    // before the write, and only where there is something to write.
    const char* backup = nullptr;
    // Where not nullptr: the file the backup copies, in place of the one
    // scanned (the disk image a file scanned lies in).
    game_file* backup_from = nullptr;
    // Where not nullptr: asked before each new block is read, so that the
    // scan reads nothing the threads have read: it passes over what they
    // know to hold nothing for it, and visits the vendor identifiers they
    // found, with the bytes in front of each, unread.
    look_ahead_call look_ahead = nullptr;
    void* ahead = nullptr;
    // Where not nullptr: asked before the write, and before its backup,
    // whether the four bytes at `position` may be written. A refusal ends
    // the run with fault_refused, which the caller words, and one that
    // cannot tell with fault_read; in a dry run, a refusal is told in the
    // result.
    write_answer (*may_write)(void* guard, file_pos position) = nullptr;
    void* guard = nullptr;
};

enum run_kind { patch_run, undo_run };
enum run_mode { write_run, dry_run };

// The plan of a patch or an undo with `value` as the replacement.
patch_plan patch_plan_for(run_kind kind, run_mode mode, identifier value);

enum patch_outcome {
    nothing_written,     // no pair was found, or the file ended first
    written_alone,       // written, with no vendor identifier after it
    written_then_vendor, // written, and another vendor identifier followed
    failed_fatally,      // a fatal error ended the run: see `fault`
};

// The fatal error that ended a run, for the caller to word: each has a
// fatal line of its own on standard error.
enum run_fault {
    fault_none,
    fault_read,         // a read failed (or the 30 bytes in front of a vendor lie before the file)
    fault_seek,         // the file could not be positioned for the write
    fault_write,        // the write, or putting it on the disk, failed
    fault_changed,      // the four bytes were no longer the value found: nothing was written
    fault_cut_short,    // the file was cut short while it was written
    fault_refused,      // the plan's guard refused the write
    fault_backup_taken, // the backup's name is taken: nothing was written
    fault_backup_not_made, // the backup could not be made: nothing was written
    fault_backup_unnamed,  // no backup's name fits beside the file (the caller's, before the run)
};

// How a run ended.
struct patch_result {
    patch_outcome outcome = nothing_written;
    file_pos written_at = -1;  // where the value was (or would be) written
    file_pos last_vendor = -1; // the last vendor identifier found; -1 for none
    bool ended_early = false;  // the file ended after a vendor identifier, before the write
    // A dry run found, where the value looked for was not, the job done in
    // front of a vendor identifier (see patch_file).
    bool looks_done = false;
    file_pos done_at = -1;     // there: where the value that shows it stands
    identifier done_value = 0; // and that value
    // What ended the run, when the outcome is failed_fatally.
    run_fault fault = fault_none;
    // Where the failing read or write was: the vendor identifier whose
    // look-behind could not be read, or the first byte a read never gave.
    file_pos fatal_at = -1;
    // Where the file ended (its size), when the run read to its end.
    file_pos file_end = -1;
    // The plan's backup was made (before the write, which may have failed).
    bool backed_up = false;
    // In a dry run: the plan's guard refused the write; the last line,
    // the caller's, says why.
    bool refused = false;
};

// Walks `file` from its start in overlapping windows, finds the vendor
// identifier, looks for the plan's value in the 30 bytes in front of it,
// writes the other value over it, provided the file still holds the value
// found there, and re-scans the rest of the file for another vendor
// identifier, reporting each step and, at the end of the file, one outcome
// on standard output, in words that name the plan's values. A dry run that
// would write nothing but finds the job done in front of a vendor
// identifier (the value a patch writes, or the one an undo restores) says
// so last. Leaves the file open and tells how the run ended; in a dry run,
// "written" means "would be written". A fatal I/O error ends the run at
// once, before any outcome is printed, and comes back in the result: the
// caller prints it and closes the file. A read that fails is fatal, even
// after the write: the rest of the file was never read.
patch_result patch_file(game_file* file, const patch_plan& plan);

#endif
