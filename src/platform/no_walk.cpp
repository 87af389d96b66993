// For platform layers without a walk over folders (the web page's, and
// test builds'): a survey reports that it cannot survey here.
#include "platform/platform.h"

tree_walk* start_walk(const char* /*path*/) {
    return nullptr;
}

bool next_in_walk(tree_walk* /*walk*/, walk_entry* /*entry*/) {
    return false;
}

void end_walk(tree_walk* /*walk*/) {}

game_file* open_walked_file(const walk_entry& /*entry*/, file_pos* /*size*/, open_failure* why) {
    *why = open_failed;
    return nullptr;
}
