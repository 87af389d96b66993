// The platform layer for POSIX systems, on the C library's buffered streams.
#include "platform/platform.h"
#include "platform/stdio_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Locks the whole file for this open file description, without waiting:
// exclusive when `exclusive`, shared otherwise. Fails only when another
// holds a lock that conflicts; a file system without locks (some network
// and emulator shares) leaves the file unlocked, as before locks existed.
// A lock is released when the descriptor is closed.
bool lock_descriptor(int descriptor, bool exclusive) {
    // Both kinds of lock, so that programs that take either are seen: on
    // Linux a record lock and a flock() lock do not see each other.
    if (flock(descriptor, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        return false;
    }
#ifdef F_OFD_SETLK
    struct flock whole {};
    whole.l_type = exclusive ? F_WRLCK : F_RDLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(descriptor, F_OFD_SETLK, &whole) == 0) {
        return true;
    }
    // EINVAL: a kernel without open-file-description locks.
    return errno != EAGAIN && errno != EACCES;
#else
    return true;
#endif
}

// The game file on an open descriptor of a regular file: locked (where
// `lock`), and with a stream of its own.
game_file* adopt_descriptor(int descriptor, file_access access, open_failure* why,
                            bool lock = true) {
    if (lock && !lock_descriptor(descriptor, access == read_write)) {
        close(descriptor);
        *why = in_use;
        return nullptr;
    }
    std::FILE* stream = fdopen(descriptor, access == read_only ? "rb" : "rb+");
    if (stream == nullptr) {
        close(descriptor);
        return nullptr;
    }
    // A file that may be written is read without the stream's buffer, which
    // would otherwise keep, past a write at a position, the bytes that
    // were there before: its reads are the engine's blocks anyway.
    if (access == read_write) {
        std::setvbuf(stream, nullptr, _IONBF, 0);
    }
    return adopt_stream(stream);
}

} // namespace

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
    return adopt_descriptor(descriptor, access, why);
}

namespace {

// The regular files standard output and standard error write into, if
// any: looked at once, as a survey asks of every file.
struct stream_files {
    struct stat files[2];
    bool regular[2];
};

stream_files look_at_streams() {
    stream_files seen{};
    const int streams[] = {STDOUT_FILENO, STDERR_FILENO};
    for (int i = 0; i < 2; ++i) {
        seen.regular[i] = fstat(streams[i], &seen.files[i]) == 0 && S_ISREG(seen.files[i].st_mode);
    }
    return seen;
}

// Whether the file `opened` is one that standard output or standard
// error writes into.
bool is_output_file(const struct stat& opened) {
    static const stream_files streams = look_at_streams();
    for (int i = 0; i < 2; ++i) {
        if (streams.regular[i] && streams.files[i].st_dev == opened.st_dev &&
            streams.files[i].st_ino == opened.st_ino) {
            return true;
        }
    }
    return false;
}

} // namespace

bool game_file_takes_output(game_file* file) {
    // Bytes from a source, or held, were told of when they were opened.
    if (file->takes_output >= 0 || file->stream == nullptr) {
        return file->takes_output == 1;
    }
    struct stat opened {};
    return fstat(fileno(file->stream), &opened) == 0 && is_output_file(opened);
}

file_pos game_file_size(game_file* file) {
    if (file->held != nullptr || file->source != nullptr) {
        return file->limit;
    }
    struct stat opened {};
    return file->stream != nullptr && fstat(fileno(file->stream), &opened) == 0 ? opened.st_size
                                                                                : -1;
}

bool game_file_writable(const char* name, game_file* file) {
    struct statvfs system {};
    return faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0 &&
           fstatvfs(fileno(file->stream), &system) == 0 && (system.f_flag & ST_RDONLY) == 0;
}

// Opens an entry a walk has just found, relative to its folder; where the
// process has no descriptor to spare, it waits for another thread of the
// walk to close one. Each descriptor it opens is closed with
// close_in_walk.
int open_in_walk(const walk_entry& entry, int flags);
void close_in_walk(int descriptor);
void walked_file_closed();

namespace {

// A small file a survey walks to is read whole when it is opened, in one
// read: its checks then ask nothing of the system.
constexpr off_t whole_read_limit = 65536;

// The small file open on `descriptor` (`opened` tells of it), read whole,
// unlocked; the descriptor stays open with it, for game_file_in_use, and
// is closed with it. nullptr where it could not be read so (then the
// descriptor stays the caller's).
game_file* read_whole(int descriptor, const struct stat& opened) {
    const auto size = static_cast<std::size_t>(opened.st_size);
    auto* bytes = new (std::nothrow) unsigned char[size];
    ssize_t got = -1;
    if (bytes != nullptr) {
        do {
            got = pread(descriptor, bytes, size, 0);
        } while (got < 0 && errno == EINTR);
    }
    if (got != static_cast<ssize_t>(size)) {
        // Short, failed or no memory: read as any other file, to tell.
        delete[] bytes;
        return nullptr;
    }
    game_file* file = adopt_held_bytes(bytes, opened.st_size, is_output_file(opened));
    if (file == nullptr) {
        close_in_walk(descriptor);
        return nullptr;
    }
    file->descriptor = descriptor;
    file->release = close_in_walk;
    return file;
}

} // namespace

bool game_file_in_use(game_file* file) {
    const int descriptor = file->descriptor >= 0
                               ? file->descriptor
                               : (file->stream != nullptr ? fileno(file->stream) : -1);
    return descriptor >= 0 && !lock_descriptor(descriptor, false);
}

game_file* open_walked_file(const walk_entry& entry, file_pos* size, open_failure* why) {
    // One open and one status call: the walk has seen a regular file here,
    // or a link to one. Whatever has taken its place since is not opened
    // if it is a link, nor read if it is no regular file.
    *why = open_failed;
    const int follow = entry.link ? 0 : O_NOFOLLOW;
    const int descriptor =
        open_in_walk(entry, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | follow);
    if (descriptor < 0) {
        *why = errno == ELOOP ? replaced : open_failed;
        return nullptr;
    }
    struct stat opened {};
    const bool told = fstat(descriptor, &opened) == 0;
    if (!told || !S_ISREG(opened.st_mode)) {
        close_in_walk(descriptor);
        *why = told ? replaced : unreadable_open;
        return nullptr;
    }
    *size = opened.st_size;
    const file_identity identity{static_cast<std::uint64_t>(opened.st_dev),
                                 static_cast<std::uint64_t>(opened.st_ino)};
    if (opened.st_size > 0 && opened.st_size <= whole_read_limit) {
        if (game_file* held = read_whole(descriptor, opened)) {
            held->identity = identity;
            held->identified = true;
            return held;
        }
    }
    game_file* file = adopt_descriptor(descriptor, read_only, why, false);
    if (file == nullptr) {
        walked_file_closed(); // closed there
        return nullptr;
    }
    file->limit = opened.st_size;
    file->closed = walked_file_closed;
    file->identity = identity;
    file->identified = true;
    return file;
}

namespace {

// The name of a copy being written under a name of its own, for the
// signal handler to remove; empty when there is none.
char pending_copy[made_name_room + 16];
volatile sig_atomic_t copy_pending = 0;

constexpr int interrupting[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int interrupting_count = sizeof interrupting / sizeof interrupting[0];

// Removes the unfinished copy, then ends as the signal would have.
void remove_pending_copy(int signal_number) {
    if (copy_pending != 0) {
        unlink(pending_copy);
    }
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// The folder of `name`, for a file made beside it; false when it does not
// fit.
bool folder_of(const char* name, char* folder, std::size_t room) {
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr) {
        std::memcpy(folder, ".", 2);
        return true;
    }
    const std::size_t length = slash == name ? 1 : static_cast<std::size_t>(slash - name);
    if (length + 1 > room) {
        return false;
    }
    std::memcpy(folder, name, length);
    folder[length] = '\0';
    return true;
}

// Copies the game file into `copy` and puts it on the disk.
bool fill_copy(game_file* file, int copy) {
    bool whole = seek_game_file(file, 0);
    unsigned char piece[65536];
    while (whole) {
        const long got = read_game_file(file, piece, sizeof piece);
        if (got <= 0) {
            whole = got == 0;
            break;
        }
        for (long done = 0; whole && done < got;) {
            const ssize_t wrote = write(copy, piece + done, static_cast<std::size_t>(got - done));
            whole = wrote > 0 || (wrote < 0 && errno == EINTR);
            done += wrote > 0 ? wrote : 0;
        }
    }
    return whole && fsync(copy) == 0;
}

// Gives the file at `from` the name `name`, where no file has it yet.
copy_result name_copy(const char* from, const char* name, int flags) {
    if (linkat(AT_FDCWD, from, AT_FDCWD, name, flags) == 0) {
        return copied;
    }
    if (errno == EEXIST) {
        return copy_name_taken;
    }
#ifdef RENAME_NOREPLACE
    // File systems without hard links (FAT, some shares): a rename that
    // never replaces.
    if (flags == 0 && renameat2(AT_FDCWD, from, AT_FDCWD, name, RENAME_NOREPLACE) == 0) {
        return copied;
    }
    if (errno == EEXIST) {
        return copy_name_taken;
    }
#endif
    return copy_failed;
}

// Puts the folder's new entry on the disk too.
void sync_folder(const char* folder) {
    const int descriptor = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        fsync(descriptor);
        close(descriptor);
    }
}

#ifdef O_TMPFILE
// The copy as a file with no name in the folder, named once it is whole:
// whatever ends the run before, even SIGKILL, leaves nothing behind.
// Sets `*unsupported` where the system or the file system cannot make or
// name such a file, and the copy is to be made another way.
copy_result copy_unnamed(game_file* file, const char* name, const char* folder, mode_t mode,
                         bool* unsupported) {
    const int copy = open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (copy < 0) {
        *unsupported = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
        return copy_failed;
    }
    copy_result result = copy_failed;
    if (fill_copy(file, copy)) {
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", copy);
        result = name_copy(self, name, AT_SYMLINK_FOLLOW);
        // No /proc to name it through.
        *unsupported = result == copy_failed && errno == ENOENT;
    }
    close(copy);
    return result;
}
#endif

// The copy under a name of its own beside the backup's, removed on a
// failure and on the signals that end a run, then given the backup's name.
copy_result copy_named(game_file* file, const char* name, mode_t mode) {
    const int written = std::snprintf(pending_copy, sizeof pending_copy, "%s.XXXXXX", name);
    if (written < 0 || static_cast<std::size_t>(written) >= sizeof pending_copy) {
        return copy_failed;
    }
    struct sigaction before[interrupting_count];
    struct sigaction removing {};
    removing.sa_handler = remove_pending_copy;
    sigemptyset(&removing.sa_mask);
    sigset_t held{};
    sigemptyset(&held);
    for (int i = 0; i < interrupting_count; ++i) {
        sigaction(interrupting[i], &removing, &before[i]);
        sigaddset(&held, interrupting[i]);
    }
    // The signals wait while the copy is made and registered for removal:
    // none can end the run in between and leave it behind.
    sigset_t unheld{};
    sigprocmask(SIG_BLOCK, &held, &unheld);
    const int copy = mkstemp(pending_copy);
    copy_pending = copy >= 0 ? 1 : 0;
    sigprocmask(SIG_SETMASK, &unheld, nullptr);
    copy_result result = copy_failed;
    if (copy >= 0) {
        if (fchmod(copy, mode) == 0 && fill_copy(file, copy)) {
            result = name_copy(pending_copy, name, 0);
        }
        close(copy);
        unlink(pending_copy); // renamed already, where the rename named it
        copy_pending = 0;
    }
    for (int i = 0; i < interrupting_count; ++i) {
        sigaction(interrupting[i], &before[i], nullptr);
    }
    return result;
}

} // namespace

copy_result copy_game_file(game_file* file, const char* name) {
    struct stat opened {};
    struct stat existing {};
    char folder[made_name_room];
    if (fstat(fileno(file->stream), &opened) != 0 || !folder_of(name, folder, sizeof folder)) {
        return copy_failed;
    }
    if (lstat(name, &existing) == 0) {
        return copy_name_taken;
    }
    const mode_t mode = opened.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
#ifdef O_TMPFILE
    bool unsupported = false;
    copy_result result = copy_unnamed(file, name, folder, mode, &unsupported);
    if (unsupported) {
        result = copy_named(file, name, mode);
    }
#else
    copy_result result = copy_named(file, name, mode);
#endif
    if (result == copied) {
        sync_folder(folder);
    }
    return result;
}

copy_result can_copy_to(const char* name) {
    struct stat existing {};
    char folder[made_name_room];
    if (lstat(name, &existing) == 0) {
        return copy_name_taken;
    }
    return folder_of(name, folder, sizeof folder) && access(folder, W_OK | X_OK) == 0 ? copied
                                                                                      : copy_failed;
}

bool sync_game_file(game_file* file) {
    if (file->stream == nullptr) {
        return file->sink != nullptr && file->sink->sync(file->sink);
    }
    return fsync(fileno(file->stream)) == 0;
}

bool reads_at_positions() {
    return true;
}

long read_game_file_at(game_file* file, file_pos position, unsigned char* into, long count) {
    if (file->held != nullptr) {
        const file_pos left = position < file->limit ? file->limit - position : 0;
        count = left < count ? static_cast<long>(left) : count;
        if (count > 0) {
            std::memcpy(into, file->held + position, static_cast<std::size_t>(count));
        }
        return count;
    }
    if (file->stream == nullptr) {
        return -1;
    }
    if (file->limit >= 0) {
        const file_pos left = position < file->limit ? file->limit - position : 0;
        count = left < count ? static_cast<long>(left) : count;
    }
    long got = 0;
    while (got < count) {
        const ssize_t read =
            pread(fileno(file->stream), into + got, static_cast<std::size_t>(count - got),
                  static_cast<off_t>(position + got));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            return -1;
        }
        if (read == 0) {
            break;
        }
        got += static_cast<long>(read);
    }
    return got;
}

bool write_game_file_at(game_file* file, file_pos position, const unsigned char* bytes,
                        long count) {
    if (file->stream == nullptr) {
        return file->sink != nullptr && file->sink->write(file->sink, position, bytes, count);
    }
    ssize_t wrote = -1;
    do {
        wrote = pwrite(fileno(file->stream), bytes, static_cast<std::size_t>(count),
                       static_cast<off_t>(position));
    } while (wrote < 0 && errno == EINTR);
    return wrote == count;
}

bool seek_game_file(game_file* file, file_pos position) {
    if (position < 0 || (file->stream != nullptr &&
                         fseeko(file->stream, static_cast<off_t>(position), SEEK_SET) != 0)) {
        return false;
    }
    file->position = position;
    return true;
}
