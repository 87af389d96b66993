// One large file read and scanned for vendor identifiers on several
// threads, ahead of the scan of a check or a patch: each thread reads
// blocks of its own at their positions and finds every vendor identifier
// in each on the core that read it, keeping the bytes in front of each;
// the scan asks what they found, in order, and reads nothing they read: it
// passes over the windows that hold nothing for it, and visits each vendor
// identifier they found.
#ifndef KALSTERN_SCAN_AHEAD_H
#define KALSTERN_SCAN_AHEAD_H

#include "patch/patch_file.h"
#include "platform/platform.h"

struct scan_ahead;

// A look-ahead on `threads` threads for the open file, or nullptr where
// one thread is asked for, the platform cannot read at positions from
// threads, or there is no memory. The threads start at once where the file
// is larger than the first few MiB, whatever it holds, and read from there
// on; a game-sized file is read as before, on one thread.
scan_ahead* start_scan_ahead(game_file* file, int threads);

// Waits for the threads and frees what they used.
void end_scan_ahead(scan_ahead* ahead);

// The look-ahead's answer, for patch_plan::look_ahead. One that knows a
// vendor identifier knows every one before its `known_to`: asked again
// from past it and before `known_to`, it answers the next one, or that
// there is none before `known_to`.
void look_ahead(void* ahead, file_pos from, bool any_vendor, bool wait, ahead_answer* known);

#endif
