// The scan's passes over what the look-ahead knows of the windows ahead:
// a part of each layer, known_windows.cpp where the look-ahead reads on
// threads, no_known_windows.cpp where there is none.
#ifndef KALSTERN_PATCH_KNOWN_WINDOWS_H
#define KALSTERN_PATCH_KNOWN_WINDOWS_H

#include "patch/scan_run.h"

// Before a new block is read: passes over the windows from `run->offset`
// on that the look-ahead knows, as the passes over them would go, reading
// nothing: the windows without a vendor identifier, the vendor identifiers
// it found, and the look for the plan's value in front of each. It stops
// where it knows too little, and before a write. Bytes written by this run
// are past its knowledge: only windows from `untouched_from` on are
// passed. Returns whether `run->offset` moved.
bool follow_look_ahead(const patch_plan& plan, scan_run* run);

#endif
