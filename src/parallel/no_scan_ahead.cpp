// For builds with one thread (MS-DOS, the page, test builds): a file is
// scanned as it is read, with nothing read ahead.
#include "parallel/scan_ahead.h"

scan_ahead* start_scan_ahead(game_file* /*file*/, int /*threads*/) {
    return nullptr;
}

void end_scan_ahead(scan_ahead* /*ahead*/) {}

void look_ahead(void* /*ahead*/, file_pos from, bool /*any_vendor*/, bool /*wait*/,
                ahead_answer* known) {
    known->vendor_at = from;
    known->known_to = from;
    known->bytes_to = from;
    known->waits = false;
}
