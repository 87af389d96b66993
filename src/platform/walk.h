// The platform's walk over folders, for a survey.
#ifndef KALSTERN_PLATFORM_WALK_H
#define KALSTERN_PLATFORM_WALK_H

#include "platform/files.h"

// A walk over what a path names, for a survey: a file, or a folder and
// everything under it, folder by folder, the entries of each in byte order
// of their names. Symbolic links to folders met on the way are not
// followed. On MS-DOS and Windows, a path with * or ? in its last part walks
// what that matches.
struct tree_walk;

enum walk_kind {
    walk_file,       // a regular file, or a symbolic link to one
    walk_folder,     // a folder, entered: what it holds follows
    walk_skipped,    // a device, FIFO or socket, or a link to a folder or to nothing
    walk_missing,    // the path given names nothing
    walk_unreadable, // a folder that cannot be read
    walk_too_long,   // a path longer than the system's paths may be
    walk_no_memory,  // no memory to read a folder: the walk cannot go on
    // A path given that holds a pattern (Windows): listed as a folder whose
    // entries are its matches, though it is none.
    walk_pattern,
};

// A folder that list_folder has listed, kept open for its entries, so that
// they can be opened in it on any thread while the walk goes on.
struct kept_folder;

struct walk_entry {
    walk_kind kind;
    const char* path;      // the path given joined with the folders walked
    bool link;             // a symbolic link, to be followed to its file
    const tree_walk* walk; // the walk that found it, where the platform needs it
    // Where not nullptr: the file is opened in this folder, by the last
    // part of its path, and `walk` is not asked.
    const kept_folder* kept = nullptr;
    // Where `kept` and `walk` are nullptr: how much of the path is the
    // path given (0: all of it). What lies below it is opened a part at a
    // time, none of them followed where it is a link.
    std::size_t given_length = 0;
};

// Where the system lists no folders (MS-DOS, the page), the walk goes one
// entry after another, on the program's one thread. Starts a walk (one at
// a time); nullptr where the platform has none.
tree_walk* start_walk(const char* path);

// The walk's next entry; false after the last.
bool next_in_walk(tree_walk* walk, walk_entry* entry);

void end_walk(tree_walk* walk);

// The same kept folder, for more entries: each keep or share of it is
// dropped once. nullptr stays nullptr.
kept_folder* share_folder(kept_folder* folder);

// Closes a kept folder, once no entry names it any more. A folder may be
// shared and dropped on any thread.
void drop_folder(kept_folder* folder);

// Elsewhere (POSIX, Windows) folders are listed, a folder at a time on
// whichever thread asks, for a walk over a tree on several threads at
// once. A build for a system that walks one entry after another may say
// so (KALSTERN_LISTS_FOLDERS=0), and then leaves the code for listings out.
bool lists_folders();
#ifndef KALSTERN_LISTS_FOLDERS
#define KALSTERN_LISTS_FOLDERS 1
#endif
constexpr bool listing_built = KALSTERN_LISTS_FOLDERS != 0;

// What a path given to the survey is: walk_file (`*link` set where it is
// a link to one), walk_folder, walk_pattern, or why it is not walked as
// start_walk's first entry says it.
walk_kind kind_of_path(const char* path, bool* link);

// How much of a path given, or of a folder's path, its entries' paths
// begin with: all of it, or for a pattern, the folder it lies in.
std::size_t listed_folder_length(const char* path);

// Where a listing hands each entry it finds, in the order the system
// gives them: its name and its type (as kind_in_folder takes it); false to
// stop the listing (no memory).
struct listing_sink {
    bool (*add)(void* context, const char* name, unsigned char type);
    void* context;
};

// Lists the folder at `path`: the entry of the kept folder `parent` named
// by the last part of `path`, or where `parent` is nullptr the path itself,
// a part at a time below its first `given_length` bytes, the path given
// to the survey; only a path `given` to the survey is followed where it
// is a link, and only there may it be a pattern. Hands each entry to
// `sink`, "." and ".." left out. walk_folder, or why the folder is not
// entered, as next_in_walk says it (walk_no_memory where the sink
// stopped it); the folder itself is kept in `*kept` for its entries, or
// nullptr where no more folders can be kept open, and then its entries go
// by their paths.
walk_kind list_folder(const kept_folder* parent, const char* path, bool given,
                      std::size_t given_length, const listing_sink& sink, kept_folder** kept);

struct listed_entry {
    const char* name;
    unsigned char type; // as the system listed it, for kind_in_folder
};

// Puts `name` after the folder's path, the first `folder_length` bytes of
// `path`, with the separator the walk puts between them; the length of
// the whole, or 0 where it does not fit in `room` bytes.
std::size_t join_listed(char* path, std::size_t folder_length, const char* name, std::size_t room);

// What a listed entry at `path` in `folder` (nullptr: by its path) is:
// walk_file (`*link` set for a link to a file), walk_folder or
// walk_skipped. The system is asked only for a link, or where the listing
// told no type.
walk_kind kind_in_folder(const kept_folder* folder, const char* path, listed_entry entry,
                         bool* link);

// Opens a file that a walk has just found, for reading only, and tells its
// size: as open_game_file does, in as few calls to the system as it can.
// Where game_file_in_use tells, it takes no lock: that is asked afterwards,
// of the few files a patch would serve; elsewhere it takes the shared lock
// a check takes. Only a link the walk saw as one
// is followed, and anything but a regular file is refused unread; reads
// end at the size it had when opened.
game_file* open_walked_file(const walk_entry& entry, file_pos* size, open_failure* why);

#endif
