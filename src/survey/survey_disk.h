// What the survey asks of the disk, as one table of calls: the system's
// walk and files, or in a test a tree made up in memory.
#ifndef KALSTERN_SURVEY_DISK_H
#define KALSTERN_SURVEY_DISK_H

#include "platform/platform.h"

struct survey_disk {
    // Whether folders are listed (else they are walked one entry after
    // another, on one thread).
    bool (*lists)();
    walk_kind (*kind_of_path)(const char* path, bool* link);
    std::size_t (*listed_folder_length)(const char* path);
    walk_kind (*list)(const kept_folder* parent, const char* path, bool given,
                      std::size_t given_length, const listing_sink& sink, kept_folder** kept);
    walk_kind (*kind_in)(const kept_folder* folder, const char* path, listed_entry entry,
                         bool* link);
    std::size_t (*join)(char* path, std::size_t folder_length, const char* name, std::size_t room);
    kept_folder* (*share)(kept_folder* folder);
    void (*drop)(kept_folder* folder);
    tree_walk* (*start_walk)(const char* path);
    bool (*next_in_walk)(tree_walk* walk, walk_entry* entry);
    void (*end_walk)(tree_walk* walk);
    game_file* (*open)(const walk_entry& entry, file_pos* size, open_failure* why);
    unopened_reason (*why_unopened)(const char* name, file_access access);
    bool (*name_in_other_case)(const char* name, char* other, std::size_t room);
};

// The system's own.
survey_disk system_disk();

#endif
