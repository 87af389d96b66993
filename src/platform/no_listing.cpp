// For platform layers that list no folder on other threads (MS-DOS, the
// page, Windows, test builds): a survey walks its tree on one thread.
#include "platform/platform.h"

bool lists_folders() {
    return false;
}

folder_listing* list_folder(const kept_folder* /*parent*/, const char* /*path*/, bool /*given*/,
                            std::size_t /*given_length*/, kept_folder** kept, walk_kind* kind) {
    *kept = nullptr;
    *kind = walk_unreadable;
    return nullptr;
}

std::size_t listed_count(const folder_listing* /*listing*/) {
    return 0;
}

listed_entry listed_at(const folder_listing* /*listing*/, std::size_t /*index*/) {
    return {"", 0};
}

void free_listing(folder_listing* /*listing*/) {}

walk_kind kind_in_folder(const kept_folder* /*folder*/, const char* /*path*/,
                         listed_entry /*entry*/, bool* link) {
    *link = false;
    return walk_skipped;
}

std::size_t join_listed(char* /*path*/, std::size_t /*folder_length*/, const char* /*name*/,
                        std::size_t /*room*/) {
    return 0;
}
