// For platform layers whose walk keeps no folder for other threads
// (MS-DOS, the page, test builds): each file the walk finds is opened
// before it goes on.
#include "platform/platform.h"

kept_folder* keep_folder(const walk_entry& /*entry*/) {
    return nullptr;
}

kept_folder* share_folder(kept_folder* folder) {
    return folder;
}

void drop_folder(kept_folder* /*folder*/) {}
