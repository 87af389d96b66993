// For platform layers that list no folder, and walk one entry after
// another on the program's one thread instead (MS-DOS, the page), and for
// the tests' bare layer.
#include "platform/platform.h"

#include <cstring>

bool lists_folders() {
    return false;
}

walk_kind kind_of_path(const char* /*path*/, bool* link) {
    *link = false;
    return walk_unreadable;
}

std::size_t listed_folder_length(const char* path) {
    return std::strlen(path);
}

walk_kind list_folder(const kept_folder* /*parent*/, const char* /*path*/, bool /*given*/,
                      std::size_t /*given_length*/, const listing_sink& /*sink*/,
                      kept_folder** kept) {
    *kept = nullptr;
    return walk_unreadable;
}

walk_kind kind_in_folder(const kept_folder* /*folder*/, const char* /*path*/,
                         listed_entry /*entry*/, bool* link) {
    *link = false;
    return walk_skipped;
}

std::size_t join_listed(char* /*path*/, std::size_t /*folder_length*/, const char* /*name*/,
                        std::size_t /*room*/) {
    return 0;
}
