// For builds with one thread (MS-DOS, the page, test builds): a file is
// scanned as it is read, with nothing read ahead.
#include "parallel/scan_ahead.h"

scan_ahead* start_scan_ahead(game_file* /*file*/, int /*threads*/) {
    return nullptr;
}

void end_scan_ahead(scan_ahead* /*ahead*/) {}

ahead_answer look_ahead(void* /*ahead*/, file_pos from, bool /*any_vendor*/) {
    return {from, from};
}
