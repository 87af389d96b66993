// The scan-and-patch engine.
#ifndef KALSTERN_PATCH_PATCH_FILE_H
#define KALSTERN_PATCH_PATCH_FILE_H

#include "patch/identifier.h"
#include "platform/platform.h"

// What a run does: the value looked for in front of the vendor identifier,
// the value written over it, and whether it is written or only reported.
// A patch looks for `device` and writes the replacement; an undo looks for
// the replacement and writes `device` back.
struct patch_plan {
    identifier look_for;
    identifier write;
    bool undo; // words the messages as an undo
    // Writes nothing. The re-scan after the write begins a window past the
    // value's position, so it reads the same bytes as when the value is written.
    bool dry_run;
    // In a dry run: whether a real run could write the file. Where it would
    // write but could not, the last line says so.
    bool writable;
    // A dry run that prints nothing, and in which the fatal read error only
    // ends the call: a survey's, of one file among many.
    bool quiet;
};

enum patch_outcome {
    nothing_written,     // no pair was found, or the file ended first
    written_alone,       // written, with no vendor identifier after it
    written_then_vendor, // written, and another vendor identifier followed
    failed_fatally,      // a quiet run met the fatal read error
};

// How a run ended.
struct patch_result {
    patch_outcome outcome;
    file_pos written_at;  // where the value was (or would be) written; -1
    file_pos last_vendor; // the last vendor identifier found; -1 for none
    bool ended_early;     // the file ended after a vendor identifier, before the write
    // A dry run found, where the value looked for was not, the job done in
    // front of a vendor identifier (see patch_file).
    bool looks_done;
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
// "written" means "would be written". On a fatal I/O error it reports it on
// standard error, closes the file and ends the process with status 1, but
// for the quiet plan's read error, which it returns.
patch_result patch_file(game_file* file, const patch_plan& plan);

#endif
