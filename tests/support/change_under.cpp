// Preloaded into the program under test, to change its game file under it
// as another program could, right before one of its calls on the file:
//
//   KALSTERN_CHANGE_FILE=PATH  the file watched (told by its device and
//                              inode, whatever descriptor or stream)
//   KALSTERN_CHANGE_LOG=LOG    each call on it appends a line to LOG: "read"
//                              or "seek", and "write" for a write of four
//                              bytes, the patch's
//   KALSTERN_CHANGE_AT=N       right before the Nth of those calls, counted
//                              from 1, ...
//   KALSTERN_CUT_TO=K          ... the file is cut to K bytes, or
//   KALSTERN_POKE_AT=P         ... FF FF FF FF is written at P.
//   KALSTERN_FSTAT_FAILS=1     every fstat of it fails with EIO.
//
// The calls are the C library's, as the program makes them: the stream's
// reads and seeks, and reads and writes at a position.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

long calls = 0;

template <typename function> function next(const char* name) {
    return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

// The program's fstat, where file positions have 64 bits everywhere.
int real_fstat(int descriptor, struct stat* status) {
    static const auto real = next<int (*)(int, struct stat*)>("fstat64");
    return real(descriptor, status);
}

bool is_watched(int descriptor) {
    static struct stat watched {};
    static int looked = 0;
    const char* path = std::getenv("KALSTERN_CHANGE_FILE");
    if (path == nullptr) {
        return false;
    }
    if (looked == 0) {
        looked = stat(path, &watched) == 0 ? 1 : -1;
    }
    struct stat seen {};
    return looked == 1 && real_fstat(descriptor, &seen) == 0 && seen.st_dev == watched.st_dev &&
           seen.st_ino == watched.st_ino;
}

// Counts a call on the watched file, and makes the change asked for
// before it where it is the one.
void before_call(int descriptor, const char* what) {
    if (!is_watched(descriptor)) {
        return;
    }
    ++calls;
    if (const char* log = std::getenv("KALSTERN_CHANGE_LOG")) {
        const int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (out >= 0) {
            const ssize_t wrote = write(out, what, std::strlen(what));
            const ssize_t ended = write(out, "\n", 1);
            static_cast<void>(wrote + ended);
            close(out);
        }
    }
    const char* at = std::getenv("KALSTERN_CHANGE_AT");
    if (at == nullptr || std::atol(at) != calls) {
        return;
    }
    const char* path = std::getenv("KALSTERN_CHANGE_FILE");
    if (const char* cut = std::getenv("KALSTERN_CUT_TO")) {
        if (truncate(path, static_cast<off_t>(std::atoll(cut))) != 0) {
            std::abort();
        }
    }
    if (const char* poke = std::getenv("KALSTERN_POKE_AT")) {
        const int other = open(path, O_WRONLY | O_CLOEXEC);
        const unsigned char ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        if (other < 0 || pwrite(other, ff, sizeof ff, static_cast<off_t>(std::atoll(poke))) != 4) {
            std::abort();
        }
        close(other);
    }
}

} // namespace

extern "C" int fstat(int descriptor, struct stat* status) {
    if (std::getenv("KALSTERN_FSTAT_FAILS") != nullptr && is_watched(descriptor)) {
        errno = EIO;
        return -1;
    }
    return real_fstat(descriptor, status);
}

extern "C" std::size_t fread(void* into, std::size_t size, std::size_t count, std::FILE* stream) {
    static const auto real =
        next<std::size_t (*)(void*, std::size_t, std::size_t, std::FILE*)>("fread");
    before_call(fileno(stream), "read");
    return real(into, size, count, stream);
}

// The program's fseeko, where file positions have 64 bits everywhere.
extern "C" int fseeko64(std::FILE* stream, off64_t offset, int whence) {
    static const auto real = next<int (*)(std::FILE*, off64_t, int)>("fseeko64");
    before_call(fileno(stream), "seek");
    return real(stream, offset, whence);
}

extern "C" ssize_t pread64(int descriptor, void* into, std::size_t count, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, std::size_t, off64_t)>("pread64");
    before_call(descriptor, "read");
    return real(descriptor, into, count, offset);
}

extern "C" ssize_t pwrite64(int descriptor, const void* bytes, std::size_t count, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, std::size_t, off64_t)>("pwrite64");
    if (count == 4) {
        before_call(descriptor, "write");
    }
    return real(descriptor, bytes, count, offset);
}

extern "C" ssize_t read(int descriptor, void* into, std::size_t count) {
    static const auto real = next<ssize_t (*)(int, void*, std::size_t)>("read");
    before_call(descriptor, "read");
    return real(descriptor, into, count);
}
