// For platform layers that keep no folder open for its entries (Windows,
// which opens them by their paths; MS-DOS, the page, test builds).
#include "platform/platform.h"

kept_folder* share_folder(kept_folder* folder) {
    return folder;
}

void drop_folder(kept_folder* /*folder*/) {}
