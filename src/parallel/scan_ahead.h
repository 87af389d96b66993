// One large file read and scanned for vendor identifiers on several
// threads, ahead of the scan of a check or a patch: each thread reads
// blocks of its own at their positions and scans each on the core that
// read it; the scan asks what they found, in order, and passes over the
// blocks that hold nothing for it without reading them again.
#ifndef KALSTERN_SCAN_AHEAD_H
#define KALSTERN_SCAN_AHEAD_H

#include "patch/patch_file.h"
#include "platform/platform.h"

struct scan_ahead;

// A look-ahead on `threads` threads for the open file, or nullptr where
// one thread is asked for, the platform cannot read at positions from
// threads, or there is no memory. No thread starts before the scan asks
// past the first few MiB: a game-sized file is read as before.
scan_ahead* start_scan_ahead(game_file* file, int threads);

// Waits for the threads and frees what they used.
void end_scan_ahead(scan_ahead* ahead);

// The look-ahead's answer, for patch_plan::look_ahead.
ahead_answer look_ahead(void* ahead, file_pos from, bool any_vendor);

#endif
