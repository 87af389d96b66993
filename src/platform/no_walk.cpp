// For the tests' bare layer (the fault injection build, the fuzz target),
// which walks no folder: a survey reports that it cannot survey there.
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
