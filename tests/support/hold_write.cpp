// Preloaded into the program under test, to hold it part way while the
// test looks at what other runs do meanwhile, or ends it there:
// - KALSTERN_HOLD: at its write to the game file (four bytes, written at
//   their position);
// - KALSTERN_HOLD_COPY: in the middle of a backup's copy, after its first
//   piece is written (a write of more than four bytes to a file);
// - KALSTERN_NO_UNNAMED: where the system cannot make a file without a
//   name (O_TMPFILE), so that a backup is copied under a name of its own;
// - KALSTERN_HOLD_CREATE: right after that copy is made (mkstemp), before
//   the program goes on.
// There the program opens the FIFO named, which waits until the test opens
// it too, and reads from it until the test closes it; then it goes ahead.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

void wait_at(const char* hold) {
    const int fifo = open(hold, O_RDONLY);
    char byte = 0;
    while (fifo >= 0 && read(fifo, &byte, 1) > 0) {
    }
    close(fifo);
}

bool held_copy = false;

// Descriptors 0 to 2 are the console's.
constexpr int first_file = 3;

int open_with(const char* path, int flags, mode_t mode) {
    using open_function = int (*)(const char*, int, ...);
    static const auto real = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, "open"));
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE && std::getenv("KALSTERN_NO_UNNAMED") != nullptr) {
        errno = EOPNOTSUPP;
        return -1;
    }
#endif
    return real(path, flags, mode);
}

mode_t mode_of(int flags, std::va_list arguments) {
    bool has_mode = (flags & O_CREAT) != 0;
#ifdef O_TMPFILE
    has_mode = has_mode || (flags & O_TMPFILE) == O_TMPFILE;
#endif
    return has_mode ? static_cast<mode_t>(va_arg(arguments, unsigned int)) : 0;
}

} // namespace

// Where large files are the default, this is mkstemp64, as the program's
// call is.
extern "C" int mkstemp(char* name) {
    using mkstemp_function = int (*)(char*);
    static const auto real = reinterpret_cast<mkstemp_function>(dlsym(RTLD_NEXT, "mkstemp64"));
    const int made = real(name);
    if (const char* hold = std::getenv("KALSTERN_HOLD_CREATE")) {
        wait_at(hold);
    }
    return made;
}

extern "C" ssize_t pwrite64(int descriptor, const void* data, std::size_t size, off64_t at) {
    using pwrite_function = ssize_t (*)(int, const void*, std::size_t, off64_t);
    static const auto real = reinterpret_cast<pwrite_function>(dlsym(RTLD_NEXT, "pwrite64"));
    const char* hold = std::getenv("KALSTERN_HOLD");
    if (size == 4 && hold != nullptr) {
        wait_at(hold);
    }
    return real(descriptor, data, size, at);
}

extern "C" ssize_t write(int descriptor, const void* data, std::size_t size) {
    using write_function = ssize_t (*)(int, const void*, std::size_t);
    static const auto real = reinterpret_cast<write_function>(dlsym(RTLD_NEXT, "write"));
    const ssize_t wrote = real(descriptor, data, size);
    const char* hold = std::getenv("KALSTERN_HOLD_COPY");
    if (hold != nullptr && !held_copy && descriptor >= first_file && size > 4) {
        held_copy = true;
        wait_at(hold);
    }
    return wrote;
}

// Where large files are the default, this is open64, as the program's
// calls are.
extern "C" int open(const char* path, int flags, ...) {
    std::va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    return open_with(path, flags, mode);
}
