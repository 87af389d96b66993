// The platform layer for POSIX systems, on the C library's buffered streams.
#include "platform/platform.h"
#include "platform/stdio_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr const char* null_device = "/dev/null";

// A character device other than the null device: a terminal, a serial
// line. Output to the null device is read by nobody, so its order matters
// to nobody either.
bool is_console(int descriptor) {
    struct stat status {};
    struct stat null_status {};
    if (fstat(descriptor, &status) != 0 || !S_ISCHR(status.st_mode)) {
        return false;
    }
    return stat(null_device, &null_status) != 0 || status.st_rdev != null_status.st_rdev;
}

// Opens the null device on each of the standard descriptors that is
// closed; a descriptor open goes to the lowest number free, so each lands
// where it belongs.
bool fill_closed_standard_streams() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        const int opened = open(null_device, O_RDWR | O_NOCTTY);
        if (opened != descriptor) {
            return false;
        }
    }
    return true;
}

// Locks the whole file for this open file description, without waiting:
// exclusive when `exclusive`, shared otherwise. Fails only when another
// holds a lock that conflicts; a file system without locks (some network
// and emulator shares) leaves the file unlocked, as before locks existed.
bool lock_descriptor(int descriptor, bool exclusive) {
#ifdef F_OFD_SETLK
    struct flock whole {};
    whole.l_type = exclusive ? F_WRLCK : F_RDLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(descriptor, F_OFD_SETLK, &whole) == 0) {
        return true;
    }
    if (errno == EAGAIN || errno == EACCES) {
        return false;
    }
    // EINVAL: a kernel without open-file-description locks.
#endif
    if (flock(descriptor, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
        return true;
    }
    return errno != EWOULDBLOCK;
}

} // namespace

void start_program(int* /*argc*/, char*** /*argv*/) {
    if (!fill_closed_standard_streams()) {
        // Nothing can be reported safely; nothing has been opened either.
        std::_Exit(1);
    }
    // On a console both streams are unbuffered, so that their messages
    // appear in the order in which they are issued; redirected, standard
    // output keeps its full buffer.
    if (is_console(STDOUT_FILENO)) {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    }
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

bool name_exists(const char* name) {
    struct stat status {};
    return lstat(name, &status) == 0;
}

bool stream_is_named_file(console_stream stream, const char* name) {
    struct stat named {};
    struct stat written {};
    return stat(name, &named) == 0 && S_ISREG(named.st_mode) &&
           fstat(stream == standard_error ? STDERR_FILENO : STDOUT_FILENO, &written) == 0 &&
           written.st_dev == named.st_dev && written.st_ino == named.st_ino;
}

game_file* open_game_file(const char* name, file_access access, open_failure* why) {
    *why = open_failed;
    // Looked at before it is opened: opening a device can have effects of
    // its own (a serial line's control lines, a watchdog).
    struct stat named {};
    if (stat(name, &named) != 0 || !S_ISREG(named.st_mode)) {
        return nullptr;
    }
    // Opened without blocking, in case the name has been replaced by a
    // FIFO or a device since; the open descriptor must be the same file.
    const int mode = access == read_only ? O_RDONLY : O_RDWR;
    const int descriptor = open(name, mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return nullptr;
    }
    struct stat opened {};
    const int flags = fcntl(descriptor, F_GETFL);
    if (fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino || flags < 0 ||
        fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(descriptor);
        return nullptr;
    }
    if (!lock_descriptor(descriptor, access == read_write)) {
        close(descriptor);
        *why = in_use;
        return nullptr;
    }
    std::FILE* stream = fdopen(descriptor, access == read_only ? "rb" : "rb+");
    if (stream == nullptr) {
        close(descriptor);
        return nullptr;
    }
    return adopt_stream(stream);
}

bool game_file_writable(const char* name, game_file* file) {
    struct statvfs system {};
    return faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0 &&
           fstatvfs(fileno(file->stream), &system) == 0 && (system.f_flag & ST_RDONLY) == 0;
}

// A walk keeps, for each folder on the way down, its entries sorted by name
// (each a type byte, then the name and its NUL, in one growing buffer) and
// the next one to visit; a folder's entries are read all at once and it is
// closed again, so that only the folders on the way down take memory.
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
    };
    level* levels;
    std::size_t levels_used;
    std::size_t levels_room;
    // Room for a path the system takes and one name more, which is as long
    // as a name may be: a path too long is still whole here, to report.
    char path[PATH_MAX + NAME_MAX + 2];
    std::size_t path_length;
    const char* root; // the path given, until it is visited
};

namespace {

tree_walk the_walk;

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

// The names qsort compares entries by.
const char* sorted_names = nullptr;

int by_name(const void* a, const void* b) {
    return std::strcmp(sorted_names + *static_cast<const std::size_t*>(a) + 1,
                       sorted_names + *static_cast<const std::size_t*>(b) + 1);
}

// Reads the folder at walk->path and makes its entries the deepest level;
// false when it cannot be read.
bool enter_folder(tree_walk* walk) {
    if (!grow(&walk->levels, walk->levels_used, &walk->levels_room, 1)) {
        return false;
    }
    DIR* folder = opendir(walk->path);
    if (folder == nullptr) {
        return false;
    }
    const std::size_t first = walk->entries_used;
    walk->levels[walk->levels_used++] = {first, first, walk->path_length, walk->names_used};
    for (const dirent* entry = readdir(folder); entry != nullptr; entry = readdir(folder)) {
        const std::size_t length = std::strlen(entry->d_name);
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        if (!grow(&walk->entries, walk->entries_used, &walk->entries_room, 1) ||
            !grow(&walk->names, walk->names_used, &walk->names_room, length + 2)) {
            break;
        }
        walk->entries[walk->entries_used++] = walk->names_used;
        walk->names[walk->names_used] = static_cast<char>(entry->d_type);
        std::memcpy(walk->names + walk->names_used + 1, entry->d_name, length + 1);
        walk->names_used += length + 2;
    }
    closedir(folder);
    sorted_names = walk->names;
    std::qsort(walk->entries + first, walk->entries_used - first, sizeof *walk->entries, by_name);
    return true;
}

// What the path names, from the type a folder listed it with; a link, or
// a name of unknown type, is looked at.
walk_kind kind_of(const char* path, unsigned char type) {
    struct stat status {};
    if (type == DT_UNKNOWN) {
        if (lstat(path, &status) != 0) {
            return walk_skipped;
        }
        type = S_ISDIR(status.st_mode)   ? DT_DIR
               : S_ISREG(status.st_mode) ? DT_REG
               : S_ISLNK(status.st_mode) ? DT_LNK
                                         : DT_UNKNOWN;
    }
    if (type == DT_LNK) {
        // A link to a file is surveyed, a link to a folder is not followed.
        return stat(path, &status) == 0 && S_ISREG(status.st_mode) ? walk_file : walk_skipped;
    }
    if (type == DT_DIR) {
        return walk_folder;
    }
    return type == DT_REG ? walk_file : walk_skipped;
}

// A folder the walk has reached: entered, or why not.
walk_kind enter(tree_walk* walk) {
    if (enter_folder(walk)) {
        return walk_folder;
    }
    return errno == ENAMETOOLONG ? walk_too_long : walk_unreadable;
}

// Puts a folder's entry `name` at the end of walk->path after a slash;
// false when the result is longer than paths may be.
bool join(tree_walk* walk, const char* name) {
    const std::size_t length = std::strlen(name);
    std::size_t at = walk->path_length;
    if (at > 0 && walk->path[at - 1] != '/') {
        walk->path[at++] = '/';
    }
    std::memcpy(walk->path + at, name, length + 1);
    walk->path_length = at + length;
    return walk->path_length < PATH_MAX;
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
    struct stat status {};
    if (stat(walk->path, &status) != 0) {
        return errno == ENAMETOOLONG ? walk_too_long
               : errno == ENOENT     ? walk_missing
                                     : walk_unreadable;
    }
    if (S_ISDIR(status.st_mode)) {
        return enter(walk);
    }
    return S_ISREG(status.st_mode) ? walk_file : walk_skipped;
}

} // namespace

bool next_in_walk(tree_walk* walk, walk_entry* entry) {
    entry->path = walk->path;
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
            --walk->levels_used;
            continue;
        }
        const char* name = walk->names + walk->entries[level.next++];
        if (!join(walk, name + 1)) {
            entry->kind = walk_too_long;
            return true;
        }
        entry->kind = kind_of(walk->path, static_cast<unsigned char>(name[0]));
        if (entry->kind == walk_folder) {
            entry->kind = enter(walk);
        }
        return true;
    }
    return false;
}

void end_walk(tree_walk* walk) {
    walk->levels_used = 0;
}

game_file* open_walked_file(const char* name, file_pos* size, open_failure* why) {
    // One open and one status call: the walk has seen a regular file here.
    *why = open_failed;
    const int descriptor = open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return nullptr;
    }
    struct stat opened {};
    if (fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        close(descriptor);
        return nullptr;
    }
    if (!lock_descriptor(descriptor, false)) {
        close(descriptor);
        *why = in_use;
        return nullptr;
    }
    std::FILE* stream = fdopen(descriptor, "rb");
    if (stream == nullptr) {
        close(descriptor);
        return nullptr;
    }
    *size = opened.st_size;
    return adopt_stream(stream);
}

bool seek_game_file(game_file* file, file_pos position) {
    return position >= 0 && fseeko(file->stream, static_cast<off_t>(position), SEEK_SET) == 0;
}

void write_console(console_stream stream, const char* text, std::size_t length) {
    std::fwrite(text, 1, length, stream == standard_error ? stderr : stdout);
}

void end_process(int status) {
    std::exit(status);
}
