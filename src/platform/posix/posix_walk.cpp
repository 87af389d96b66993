// The folder walk of the POSIX platform layer, for a survey: folders are
// listed a folder at a time, on whichever thread asks. Each entry is looked
// at and opened relative to its folder's kept descriptor, so that a folder
// replaced by a link since it was listed cannot lead the walk out of the
// tree; where no more descriptors can be kept, entries go by their paths,
// opened a part at a time below the path given.
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstddef>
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

namespace {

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

// Why a folder listed as one could not be opened as one.
walk_kind unopened_folder(int error) {
    // ELOOP, ENOTDIR: no longer a folder, but a link or another file.
    return error == ENAMETOOLONG                ? walk_too_long
           : error == ELOOP || error == ENOTDIR ? walk_skipped
                                                : walk_unreadable;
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

// Adds the entries of the folder open at `descriptor`, which stays open,
// to the sink; 0, or the error that ended the listing (ENOMEM where the
// sink stopped it). On Linux they are read straight from the system,
// elsewhere through a copy of it.
int list_descriptor(const listing_sink& sink, int descriptor) {
    const auto add = [&sink](const char* name, unsigned char type) {
        return (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) ||
               sink.add(sink.context, name, type);
    };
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
            if (!add(buffer + at + header, entry.d_type)) {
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
        if (entry == nullptr || !add(entry->d_name, entry->d_type)) {
            const int failed = entry == nullptr ? errno : ENOMEM; // 0 at the end
            closedir(folder);
            return failed;
        }
    }
#endif
}

} // namespace

tree_walk* start_walk(const char* /*path*/) {
    return nullptr; // folders are listed
}

bool next_in_walk(tree_walk* /*walk*/, walk_entry* /*entry*/) {
    return false;
}

void end_walk(tree_walk* /*walk*/) {}

walk_kind kind_of_path(const char* path, bool* link) {
    *link = true; // the path given: a link there is followed
    if (std::strlen(path) >= PATH_MAX) {
        return walk_too_long;
    }
    struct stat status {};
    if (stat(path, &status) != 0) {
        return errno == ENAMETOOLONG ? walk_too_long
               : errno == ENOENT     ? walk_missing
                                     : walk_unreadable;
    }
    if (S_ISDIR(status.st_mode)) {
        return walk_folder;
    }
    return S_ISREG(status.st_mode) ? walk_file : walk_skipped;
}

std::size_t listed_folder_length(const char* path) {
    return std::strlen(path);
}

struct kept_folder {
    int descriptor;
    std::atomic<int> users; // keeps and shares not yet dropped
};

namespace {

// Folders kept for the threads, and how many may be: few enough that the
// files and folders the threads open, and the standard streams, still fit
// in the descriptors this process may have. None where the limit is low:
// then every entry goes by its path.
std::atomic<int> folders_kept{0};

int most_folders_kept() {
    static const int most = [] {
        struct rlimit limit {};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return 0;
        }
        constexpr rlim_t reserved = 384;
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
// is held, it fails, as on one thread. The counts are kept without the
// lock, which only an open that waits, and a close while one waits, take:
// the opens and closes of a survey cost no lock.
struct held_descriptors {
    std::atomic<int> held{0};
    std::atomic<int> waiting{0}; // opens waiting for a close
    std::mutex lock;
    std::condition_variable closed;
    long closings = 0; // under the lock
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
        ++d.held;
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
        // Counted as waiting before `held` is looked at: a close that this
        // look misses sees the count, and comes in to tell.
        const long seen = d.closings;
        ++d.waiting;
        d.closed.wait(held, [&d, seen] { return d.closings != seen || d.held == 0; });
        --d.waiting;
    }
}

// A descriptor open_waiting gave is closed, or kept for long.
void release_descriptor() {
    held_descriptors& d = descriptors();
    --d.held;
    if (d.waiting > 0) {
        {
            const std::lock_guard<std::mutex> held(d.lock);
            ++d.closings;
        }
        d.closed.notify_all();
    }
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
    return open_waiting([&entry, flags] {
        const char* last = std::strrchr(entry.path, '/');
        return entry.kept != nullptr
                   ? openat(entry.kept->descriptor, last != nullptr ? last + 1 : entry.path, flags)
                   : open_below(entry.path, entry.given_length, flags);
    });
}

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

walk_kind list_folder(const kept_folder* parent, const char* path, bool given,
                      std::size_t given_length, const listing_sink& sink, kept_folder** kept) {
    *kept = nullptr;
    walk_kind kind = walk_unreadable;
    const int descriptor = open_listed(parent, path, given, given_length, &kind);
    if (descriptor < 0) {
        return kind;
    }
    const int failed = list_descriptor(sink, descriptor);
    if (failed != 0) {
        // A folder read in part is no folder read: a short count would pass
        // for the whole.
        close_in_walk(descriptor);
        return failed == ENOMEM ? walk_no_memory : walk_unreadable;
    }
    // The folder is kept for its entries where one more may be: held for
    // long, not one that others wait for.
    if (folders_kept < most_folders_kept()) {
        release_descriptor();
        *kept = kept_descriptor(descriptor);
    } else {
        close_in_walk(descriptor);
    }
    return walk_folder;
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
