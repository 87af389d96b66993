// Where a run of the engine's scan stands, and the steps its two parts
// share: the scan itself (patch_file.cpp), and its passes over what the
// look-ahead knows (known_windows.h). For the engine's own sources.
#ifndef KALSTERN_PATCH_SCAN_RUN_H
#define KALSTERN_PATCH_SCAN_RUN_H

#include "patch/file_block.h"
#include "patch/patch_file.h"

// A window is 1024 candidate positions plus the 4 bytes of overlap that
// let a match start at the last of them.
constexpr long window_step = 1024;
constexpr long window_size = window_step + identifier_size;
constexpr int window_shift = 10;

enum scan_state {
    vendor_seek = 0,
    vendor_found = 1,
    device_found = 2,
    written = 3,
    second_vendor = 4,
};

// In a dry run: a value in front of a vendor identifier that shows the
// job done already, found where the value looked for was not.
struct done_value {
    identifier value;
    file_pos position; // -1 while none has been found
};

// Where a run of the scan stands.
struct scan_run {
    file_block block;
    file_pos offset = 0; // the window's start
    file_pos vendor_position = -1;
    file_pos device_position = -1;
    scan_state state = vendor_seek;
    done_value found_done{0, -1};
    file_pos untouched_from = 0; // the look-ahead read these bytes as they are
    bool backed_up = false;
    bool refused = false;   // a dry run's write that the guard refused
    file_pos fatal_at = -1; // where a step's fatal read or write was
    // The look-ahead's last answer, asked from `asked_from` (-1: none yet,
    // or no longer good), past vendor identifiers where `asked_any`.
    ahead_answer known{};
    file_pos asked_from = -1;
    bool asked_any = false;
    // Whether `behind` holds the bytes in front of the vendor identifier at
    // vendor_position, as the look-ahead handed them over.
    bool behind_known = false;
    unsigned char behind[look_behind_read]{};
};

// The plan's progress lines, held (patch/held_text.h); a quiet plan has
// none. A vendor identifier found in the state, which is vendor_seek or
// written; and a false alarm.
void tell_vendor(const patch_plan& plan, scan_state state, file_pos position);
void tell_false_alarm(const patch_plan& plan);

// Writes out the lines held, before the run reads or writes the file,
// waits for the look-ahead, or ends.
void let_out(const patch_plan& plan);

// Looks for the plan's value in the 30 bytes at `behind`, which lie in
// front of a vendor identifier from file position `start` on; reports
// every match, in order, as the comparison at each of the 30 positions
// would find them, and leaves the last in `last`. Returns whether there
// was one; in a dry run without one, looks for the job done there.
bool check_in_front(const patch_plan& plan, const unsigned char* behind, file_pos start,
                    file_pos* last, done_value* done);

// The bytes in front of the vendor identifier found, where they are known
// without a read: handed over by the look-ahead, or in the block; else
// nullptr.
const unsigned char* known_behind(const scan_run* run);

#endif
