// The folder walk of the POSIX platform layer, for a survey.
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <new>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

// A walk keeps, for each folder on the way down, its entries sorted by name
// (each a type byte, then the name and its NUL, in one growing buffer), the
// next one to visit, and the folder open: each entry is looked at and
// opened relative to its folder's descriptor, so that a folder on the way
// down replaced by a link since cannot lead the walk out of the tree. Where
// no more descriptors can be had, the deeper folders go by their paths.
struct tree_walk {
    char* names;
    std::size_t names_used;
    std::size_t names_room;
    std::size_t* entries; // where each entry starts in names
    std::size_t entries_used;
    std::size_t entries_room;
    struct level {
        std::size_t first; // in entries
        std::size_t next;
        std::size_t path_length;
        std::size_t names_used;
        int descriptor; // the folder, open; -1 where none could be kept
    };
    level* levels;
    std::size_t levels_used;
    std::size_t levels_room;
    // Room for a path the system takes and one name more, which is as long
    // as a name may be: a path too long is still whole here, to report.
    char path[PATH_MAX + NAME_MAX + 2];
    std::size_t path_length;
    const char* root; // the path given, until it is visited
    std::size_t root_length;
};

namespace {

tree_walk the_walk;

// Opens `path`, whose first `given` bytes are the path given to the
// survey (followed where it is a link), a part at a time below them, each
// part relative to the folder before it with O_NOFOLLOW: where the walk
// goes by paths, a folder on the way swapped for a link cannot lead it out
// of the tree. The last part is opened with `flags`. -1, with errno, where
// it cannot be opened.
int open_below(const char* path, std::size_t given, int flags) {
    if (given == 0 || path[given] == '\0') {
        return open(path, flags);
    }
    char part[PATH_MAX];
    if (given >= sizeof part) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(part, path, given);
    part[given] = '\0';
    constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    int folder = open(part, folder_flags & ~O_NOFOLLOW);
    for (const char* at = path + given; folder >= 0;) {
        while (*at == '/') {
            ++at;
        }
        const char* end = std::strchr(at, '/');
        const std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - at) : std::strlen(at);
        if (length >= sizeof part) {
            close(folder);
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(part, at, length);
        part[length] = '\0';
        const bool last = end == nullptr || end[std::strspn(end, "/")] == '\0';
        const int next = openat(folder, part, last ? flags : folder_flags);
        const int error = errno;
        close(folder);
        errno = error;
        if (last) {
            return next;
        }
        folder = next;
        at = end;
    }
    return -1;
}

// How deep folders are kept open for the walk.
constexpr std::size_t most_kept_folders = 256;

// Makes room for `more` items in an array that grows as a walk goes deeper.
template <typename item>
bool grow(item** array, std::size_t used, std::size_t* room, std::size_t more) {
    if (used + more <= *room) {
        return true;
    }
    std::size_t larger = *room == 0 ? 1024 : *room * 2;
    while (larger < used + more) {
        larger *= 2;
    }
    void* grown = std::realloc(*array, larger * sizeof(item));
    if (grown == nullptr) {
        return false;
    }
    *array = static_cast<item*>(grown);
    *room = larger;
    return true;
}

// Sorts entries [first, end) by name: each is where its type byte lies in
// `names`, its name after it.
void sort_by_name(const char* names, std::size_t* first, std::size_t* end) {
    std::sort(first, end, [names](std::size_t a, std::size_t b) {
        return std::strcmp(names + a + 1, names + b + 1) < 0;
    });
}

// The folder the deepest level's entries are in, and what names an entry
// `name` there: the folder's descriptor and the name, or the whole path.
int folder_of(const tree_walk* walk) {
    return walk->levels_used == 0 ? AT_FDCWD : walk->levels[walk->levels_used - 1].descriptor;
}

const char* relative(const tree_walk* walk, const char* name) {
    return folder_of(walk) == AT_FDCWD || folder_of(walk) < 0 ? walk->path : name;
}

int folder_at(const tree_walk* walk) {
    return folder_of(walk) < 0 ? AT_FDCWD : folder_of(walk);
}

bool is_pseudo_file_system(int descriptor);

// Why a folder listed as one could not be opened as one.
walk_kind unopened_folder(int error) {
    // ELOOP, ENOTDIR: no longer a folder, but a link or another file.
    return error == ENAMETOOLONG                ? walk_too_long
           : error == ELOOP || error == ENOTDIR ? walk_skipped
                                                : walk_unreadable;
}

// Reads the folder at walk->path (entry `name` of the deepest level's) and
// makes its entries the deepest level.
// Opens the folder `name` for its listing: into `*folder`, with its own
// descriptor kept open in `*kept` (-1 where none is); walk_folder, or why
// it is not entered.
walk_kind open_folder(tree_walk* walk, const char* name, int* listed, int* kept) {
    *listed = -1;
    *kept = -1;
    // A folder that has become a link since its parent was read is not
    // followed (only the path given may be one).
    const int follow = walk->levels_used == 0 ? 0 : O_NOFOLLOW;
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | follow;
    int descriptor = walk->levels_used > 0 && folder_of(walk) < 0
                         ? open_below(walk->path, walk->root_length, flags)
                         : openat(folder_at(walk), relative(walk, name), flags);
    const bool by_path = descriptor < 0 && errno == EMFILE;
    if (by_path) {
        descriptor = open_below(walk->path, walk->root_length, flags);
    }
    if (descriptor < 0) {
        return by_path ? walk_unreadable : unopened_folder(errno);
    }
    if (walk->levels_used > 0 && is_pseudo_file_system(descriptor)) {
        close(descriptor);
        return walk_skipped;
    }
    // The folder stays open for its entries, down to a depth that leaves
    // descriptors to spare; deeper, or without a descriptor to spare, the
    // folder goes by its path.
    *listed = descriptor;
    if (!by_path && walk->levels_used < most_kept_folders) {
        *kept = descriptor;
    }
    return walk_folder;
}

// A folder's entries: each its type byte and its name, one after another
// in `names`, and where each starts.
struct listing_arrays {
    char** names;
    std::size_t* names_used;
    std::size_t* names_room;
    std::size_t** entries;
    std::size_t* entries_used;
    std::size_t* entries_room;
};

// Adds an entry to the arrays, its type and its name; false where there is
// no memory for it. "." and ".." are passed by.
bool add_entry(const listing_arrays& to, const char* name, unsigned char type) {
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        return true;
    }
    const std::size_t length = std::strlen(name);
    if (!grow(to.entries, *to.entries_used, to.entries_room, 1) ||
        !grow(to.names, *to.names_used, to.names_room, length + 2)) {
        return false;
    }
    (*to.entries)[(*to.entries_used)++] = *to.names_used;
    (*to.names)[*to.names_used] = static_cast<char>(type);
    std::memcpy(*to.names + *to.names_used + 1, name, length + 1);
    *to.names_used += length + 2;
    return true;
}

// Adds the entries of the folder open at `descriptor`, which stays open,
// to the arrays; 0, or the error that ended the listing. On Linux they are
// read straight from the system, elsewhere through a copy of it.
int list_descriptor(const listing_arrays& to, int descriptor) {
#ifdef __linux__
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t got = getdents64(descriptor, buffer, sizeof buffer);
        if (got <= 0) {
            return got == 0 ? 0 : errno;
        }
        for (ssize_t at = 0; at < got;) {
            dirent64 entry{};
            const std::size_t header = offsetof(dirent64, d_name);
            std::memcpy(&entry, buffer + at, header);
            if (!add_entry(to, buffer + at + header, entry.d_type)) {
                return ENOMEM;
            }
            at += entry.d_reclen;
        }
    }
#else
    const int listed = dup(descriptor);
    DIR* folder = listed < 0 ? nullptr : fdopendir(listed);
    if (folder == nullptr) {
        const int error = errno;
        if (listed >= 0) {
            close(listed);
        }
        return error;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(folder);
        if (entry == nullptr || !add_entry(to, entry->d_name, entry->d_type)) {
            const int failed = entry == nullptr ? errno : ENOMEM; // 0 at the end
            closedir(folder);
            return failed;
        }
    }
#endif
}

walk_kind enter_folder(tree_walk* walk, const char* name) {
    if (!grow(&walk->levels, walk->levels_used, &walk->levels_room, 1)) {
        return walk_no_memory;
    }
    int listed = -1;
    int kept = -1;
    const walk_kind opened = open_folder(walk, name, &listed, &kept);
    if (opened != walk_folder) {
        return opened;
    }
    const std::size_t first = walk->entries_used;
    walk->levels[walk->levels_used++] = {first, first, walk->path_length, walk->names_used, kept};
    const int failed = list_descriptor({&walk->names, &walk->names_used, &walk->names_room,
                                        &walk->entries, &walk->entries_used, &walk->entries_room},
                                       listed);
    if (kept < 0) {
        close(listed);
    }
    if (failed != 0) {
        // A folder read in part (no memory, or an error of the disk) is no
        // folder read: a short count would pass for the whole.
        walk->entries_used = first;
        --walk->levels_used;
        if (kept >= 0) {
            close(kept);
        }
        return failed == ENOMEM ? walk_no_memory : walk_unreadable;
    }
    sort_by_name(walk->names, walk->entries + first, walk->entries + walk->entries_used);
    return walk_folder;
}

// What entry `name` of the deepest level is, from the type its folder
// listed it with; a link, or a name of unknown type, is looked at.
// `name` is as openat takes it in the folder `at`.
walk_kind kind_at(int at, const char* name, unsigned char type, bool* link) {
    struct stat status {};
    if (type == DT_UNKNOWN) {
        if (fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return walk_skipped;
        }
        type = S_ISDIR(status.st_mode)   ? DT_DIR
               : S_ISREG(status.st_mode) ? DT_REG
               : S_ISLNK(status.st_mode) ? DT_LNK
                                         : DT_UNKNOWN;
    }
    *link = type == DT_LNK;
    if (type == DT_LNK) {
        // A link to a file is surveyed, a link to a folder is not followed.
        return fstatat(at, name, &status, 0) == 0 && S_ISREG(status.st_mode) ? walk_file
                                                                             : walk_skipped;
    }
    if (type == DT_DIR) {
        return walk_folder;
    }
    return type == DT_REG ? walk_file : walk_skipped;
}

walk_kind kind_of(const tree_walk* walk, const char* name, unsigned char type, bool* link) {
    return kind_at(folder_at(walk), relative(walk, name), type, link);
}

// Whether the folder holds the system's own pseudo files (the kernel's
// processes and devices, its debugging and tracing hooks), which look like
// regular files but are not: reading them can take hours or take what
// other readers wait for.
bool is_pseudo_file_system(int descriptor) {
#ifdef __linux__
    static const unsigned long pseudo[] = {
        0x9fa0,     // proc
        0x62656572, // sysfs
        0x64626720, // debugfs
        0x74726163, // tracefs
        0x73636673, // securityfs
        0x27e0eb,   // cgroup
        0x63677270, // cgroup2
        0xcafe4a11, // bpf
        0x6165676c, // pstore
        0x62656570, // configfs
        0xde5e81e4, // efivarfs
        0x1cd1,     // devpts
    };
    struct statfs system {};
    if (fstatfs(descriptor, &system) != 0) {
        return false;
    }
    const auto type = static_cast<unsigned long>(system.f_type);
    return std::any_of(std::begin(pseudo), std::end(pseudo),
                       [type](unsigned long other) { return other == type; });
#else
    (void)descriptor;
#endif
    return false;
}

// Puts a folder's entry `name` at the end of walk->path after a slash;
// false when the result is longer than paths may be.
bool join(tree_walk* walk, const char* name) {
    // The path has room for the longest path and a name more.
    const std::size_t length = join_listed(walk->path, walk->path_length, name, sizeof walk->path);
    walk->path_length = length != 0 ? length : walk->path_length;
    return length != 0 && length < PATH_MAX;
}

} // namespace

tree_walk* start_walk(const char* path) {
    the_walk.names_used = 0;
    the_walk.entries_used = 0;
    the_walk.levels_used = 0;
    the_walk.path_length = 0;
    the_walk.path[0] = '\0';
    the_walk.root = path;
    return &the_walk;
}

namespace {

// The path given; a link there is followed.
walk_kind visit_root(tree_walk* walk) {
    const std::size_t length = std::strlen(walk->root);
    if (length >= PATH_MAX) {
        return walk_too_long;
    }
    std::memcpy(walk->path, walk->root, length + 1);
    walk->path_length = length;
    walk->root_length = length;
    struct stat status {};
    if (stat(walk->path, &status) != 0) {
        return errno == ENAMETOOLONG ? walk_too_long
               : errno == ENOENT     ? walk_missing
                                     : walk_unreadable;
    }
    if (S_ISDIR(status.st_mode)) {
        return enter_folder(walk, walk->path);
    }
    return S_ISREG(status.st_mode) ? walk_file : walk_skipped;
}

} // namespace

bool next_in_walk(tree_walk* walk, walk_entry* entry) {
    entry->path = walk->path;
    entry->link = false;
    entry->walk = walk;
    if (walk->root != nullptr) {
        entry->kind = visit_root(walk);
        if (entry->kind == walk_too_long && walk->path_length == 0) {
            entry->path = walk->root; // reported whole, as given
        }
        walk->root = nullptr;
        return true;
    }
    while (walk->levels_used > 0) {
        tree_walk::level& level = walk->levels[walk->levels_used - 1];
        walk->path_length = level.path_length;
        walk->path[walk->path_length] = '\0';
        if (level.next == walk->entries_used) {
            walk->names_used = level.names_used;
            walk->entries_used = level.first;
            if (level.descriptor >= 0) {
                close(level.descriptor);
            }
            --walk->levels_used;
            continue;
        }
        const char* name = walk->names + walk->entries[level.next++];
        if (!join(walk, name + 1)) {
            entry->kind = walk_too_long;
            return true;
        }
        entry->kind = kind_of(walk, name + 1, static_cast<unsigned char>(name[0]), &entry->link);
        if (entry->kind == walk_folder) {
            entry->kind = enter_folder(walk, name + 1);
        }
        return true;
    }
    return false;
}

void end_walk(tree_walk* walk) {
    for (; walk->levels_used > 0; --walk->levels_used) {
        if (walk->levels[walk->levels_used - 1].descriptor >= 0) {
            close(walk->levels[walk->levels_used - 1].descriptor);
        }
    }
}

struct kept_folder {
    int descriptor;
    std::atomic<int> users; // keeps and shares not yet dropped
};

namespace {

// Folders kept for other threads, and how many may be: few enough that
// the walk's own folders (most_kept_folders), the files the threads open
// and the standard streams still fit in the descriptors this process may
// have. None where the limit is low: then the walk's thread opens each
// file, one at a time, as it goes.
std::atomic<int> folders_kept{0};

int most_folders_kept() {
    static const int most = [] {
        struct rlimit limit {};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return 0;
        }
        constexpr rlim_t reserved = most_kept_folders + 128;
        const rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? 4096 : limit.rlim_cur;
        return usable > reserved ? static_cast<int>(std::min<rlim_t>((usable - reserved) / 2, 1024))
                                 : 0;
    }();
    return most;
}

// A kept folder for the descriptor, or nullptr (and the descriptor
// closed) where there is no memory for one.
kept_folder* kept_descriptor(int descriptor) {
    if (descriptor < 0) {
        return nullptr;
    }
    auto* kept = new (std::nothrow) kept_folder;
    if (kept == nullptr) {
        close(descriptor);
        return nullptr;
    }
    kept->descriptor = descriptor;
    kept->users = 1;
    ++folders_kept;
    return kept;
}

} // namespace

kept_folder* share_folder(kept_folder* folder) {
    if (folder != nullptr) {
        ++folder->users;
    }
    return folder;
}

void drop_folder(kept_folder* folder) {
    if (folder != nullptr && folder->users.fetch_sub(1) == 1) {
        close(folder->descriptor);
        delete folder;
        --folders_kept;
    }
}

namespace {

// Descriptors that the walk's threads hold for a while and will close (a
// file being read, a folder being listed), and opens under way, which may
// hold some for a moment: where the process has no descriptor to spare, an
// open waits for one of them to be closed rather than failing, so that
// what a survey reads does not hang on how many threads read. Where none
// is held, it fails, as on one thread.
struct held_descriptors {
    std::mutex lock;
    std::condition_variable closed;
    int held = 0;
    long closings = 0;
};

held_descriptors& descriptors() {
    static held_descriptors the_descriptors;
    return the_descriptors;
}

// Opens with `open`, which gives a descriptor or -1 with errno, waiting
// for a descriptor where the process has none to spare.
template <typename opener> int open_waiting(opener open) {
    held_descriptors& d = descriptors();
    for (;;) {
        {
            const std::lock_guard<std::mutex> held(d.lock);
            ++d.held;
        }
        const int descriptor = open();
        if (descriptor >= 0) {
            return descriptor;
        }
        const int error = errno;
        std::unique_lock<std::mutex> held(d.lock);
        --d.held;
        ++d.closings;
        d.closed.notify_all();
        if ((error != EMFILE && error != ENFILE) || d.held == 0) {
            errno = error;
            return -1;
        }
        const long seen = d.closings;
        d.closed.wait(held, [&d, seen] { return d.closings != seen || d.held == 0; });
    }
}

// A descriptor open_waiting gave is closed, or kept for long.
void release_descriptor() {
    held_descriptors& d = descriptors();
    {
        const std::lock_guard<std::mutex> held(d.lock);
        --d.held;
        ++d.closings;
    }
    d.closed.notify_all();
}

int open_entry(const walk_entry& entry, int flags) {
    const char* last = std::strrchr(entry.path, '/');
    if (entry.kept != nullptr) {
        return openat(entry.kept->descriptor, last != nullptr ? last + 1 : entry.path, flags);
    }
    const tree_walk* walk = entry.walk;
    if (walk == nullptr) {
        return open_below(entry.path, entry.given_length, flags);
    }
    if (walk->levels_used == 0) {
        return open(entry.path, flags);
    }
    if (folder_of(walk) < 0) {
        return open_below(entry.path, walk->root_length, flags);
    }
    return openat(folder_of(walk), last != nullptr ? last + 1 : entry.path, flags);
}

} // namespace

void walked_file_closed() {
    release_descriptor();
}

void close_in_walk(int descriptor) {
    close(descriptor);
    release_descriptor();
}

int open_in_walk(const walk_entry& entry, int flags) {
    return open_waiting([&entry, flags] { return open_entry(entry, flags); });
}

struct folder_listing {
    char* names;
    std::size_t names_used;
    std::size_t names_room;
    std::size_t* entries;
    std::size_t entries_used;
    std::size_t entries_room;
};

bool lists_folders() {
    return true;
}

namespace {

// Opens the folder to be listed, as list_folder says: its descriptor, or
// -1 with `*kind` saying why not.
int open_listed(const kept_folder* parent, const char* path, bool given, std::size_t given_length,
                walk_kind* kind) {
    const char* last = std::strrchr(path, '/');
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (given ? 0 : O_NOFOLLOW);
    const int descriptor = open_waiting([parent, path, given, given_length, last, flags] {
        return parent == nullptr
                   ? open_below(path, given ? 0 : given_length, flags)
                   : openat(parent->descriptor, last != nullptr ? last + 1 : path, flags);
    });
    if (descriptor < 0) {
        *kind = unopened_folder(errno);
        return -1;
    }
    // Only the path given may lie on the system's pseudo files.
    if (!given && is_pseudo_file_system(descriptor)) {
        close_in_walk(descriptor);
        *kind = walk_skipped;
        return -1;
    }
    *kind = walk_folder;
    return descriptor;
}

} // namespace

folder_listing* list_folder(const kept_folder* parent, const char* path, bool given,
                            std::size_t given_length, kept_folder** kept, walk_kind* kind) {
    *kept = nullptr;
    const int descriptor = open_listed(parent, path, given, given_length, kind);
    if (descriptor < 0) {
        return nullptr;
    }
    auto* listing = new (std::nothrow) folder_listing;
    if (listing != nullptr) {
        *listing = folder_listing{};
    }
    const int failed =
        listing == nullptr
            ? ENOMEM
            : list_descriptor({&listing->names, &listing->names_used, &listing->names_room,
                               &listing->entries, &listing->entries_used, &listing->entries_room},
                              descriptor);
    if (failed != 0) {
        // A folder read in part is no folder read: a short count would pass
        // for the whole.
        *kind = failed == ENOMEM ? walk_no_memory : walk_unreadable;
        free_listing(listing);
        close_in_walk(descriptor);
        return nullptr;
    }
    // The folder is kept for its entries where one more may be.
    // A folder kept is held for long: not one that others wait for.
    if (folders_kept < most_folders_kept()) {
        release_descriptor();
        *kept = kept_descriptor(descriptor);
    } else {
        close_in_walk(descriptor);
    }
    sort_by_name(listing->names, listing->entries, listing->entries + listing->entries_used);
    return listing;
}

std::size_t listed_count(const folder_listing* listing) {
    return listing->entries_used;
}

listed_entry listed_at(const folder_listing* listing, std::size_t index) {
    const char* at = listing->names + listing->entries[index];
    return {at + 1, static_cast<unsigned char>(at[0])};
}

void free_listing(folder_listing* listing) {
    if (listing != nullptr) {
        std::free(listing->names);
        std::free(listing->entries);
        delete listing;
    }
}

walk_kind kind_in_folder(const kept_folder* folder, const char* path, listed_entry entry,
                         bool* link) {
    *link = false;
    if (std::strlen(path) >= PATH_MAX) {
        return walk_too_long;
    }
    return folder != nullptr ? kind_at(folder->descriptor, entry.name, entry.type, link)
                             : kind_at(AT_FDCWD, path, entry.type, link);
}

std::size_t join_listed(char* path, std::size_t folder_length, const char* name, std::size_t room) {
    const std::size_t length = std::strlen(name);
    std::size_t at = folder_length;
    if (at > 0 && path[at - 1] != '/') {
        path[at++] = '/';
    }
    if (at + length >= room) {
        return 0;
    }
    std::memcpy(path + at, name, length + 1);
    return at + length;
}
