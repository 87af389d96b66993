// The scan-and-patch engine.
#ifndef KALSTERN_PATCH_PATCH_FILE_H
#define KALSTERN_PATCH_PATCH_FILE_H

#include "patch/identifier.h"
#include "platform/platform.h"

// Walks `file` from its start in overlapping windows, finds the vendor
// identifier, looks for the device identifier in the 30 bytes in front of it,
// writes `value` over it and re-scans the rest of the file for another
// vendor identifier, reporting each step and, at the end of the file, one
// outcome on standard output. Leaves the file open. On a fatal I/O error it
// reports it on standard error, closes the file and ends the process with
// status 1.
void patch_file(game_file* file, identifier value);

#endif
