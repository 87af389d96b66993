// The platform layer for POSIX systems, on the C library's buffered streams.
#include "platform/platform.h"
#include "platform/stdio_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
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

// The game file on an open descriptor of a regular file: locked, and
// with a stream of its own.
game_file* adopt_descriptor(int descriptor, file_access access, open_failure* why) {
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

} // namespace

bool game_file_takes_output(game_file* file) {
    static const stream_files streams = look_at_streams();
    struct stat opened {};
    if (fstat(fileno(file->stream), &opened) != 0) {
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        if (streams.regular[i] && streams.files[i].st_dev == opened.st_dev &&
            streams.files[i].st_ino == opened.st_ino) {
            return true;
        }
    }
    return false;
}

file_pos game_file_size(game_file* file) {
    struct stat opened {};
    return file->stream != nullptr && fstat(fileno(file->stream), &opened) == 0 ? opened.st_size
                                                                                : -1;
}

bool game_file_writable(const char* name, game_file* file) {
    struct statvfs system {};
    return faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0 &&
           fstatvfs(fileno(file->stream), &system) == 0 && (system.f_flag & ST_RDONLY) == 0;
}

// Opens an entry a walk has just found, relative to its folder.
int open_in_walk(const walk_entry& entry, int flags);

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
    if (fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        close(descriptor);
        *why = replaced;
        return nullptr;
    }
    *size = opened.st_size;
    game_file* file = adopt_descriptor(descriptor, read_only, why);
    if (file != nullptr) {
        file->limit = opened.st_size;
    }
    return file;
}

copy_result copy_game_file(game_file* file, const char* name) {
    struct stat opened {};
    if (fstat(fileno(file->stream), &opened) != 0) {
        return copy_failed;
    }
    const int copy = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                          opened.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO));
    if (copy < 0) {
        return errno == EEXIST ? copy_name_taken : copy_failed;
    }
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
            whole = wrote > 0;
            done += wrote > 0 ? wrote : 0;
        }
    }
    whole = whole && fsync(copy) == 0;
    if (close(copy) != 0 || !whole) {
        unlink(name);
        return copy_failed;
    }
    return copied;
}

bool sync_game_file(game_file* file) {
    return fsync(fileno(file->stream)) == 0;
}

bool reads_at_positions() {
    return true;
}

long read_game_file_at(game_file* file, file_pos position, unsigned char* into, long count) {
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

bool seek_game_file(game_file* file, file_pos position) {
    if (position < 0 || (file->stream != nullptr &&
                         fseeko(file->stream, static_cast<off_t>(position), SEEK_SET) != 0)) {
        return false;
    }
    file->position = position;
    return true;
}
