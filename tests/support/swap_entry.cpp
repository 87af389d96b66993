// Preloaded into the program under test, to change a folder under a walk:
// just before the program first opens the entry that KALSTERN_SWAP names
// (NAME=TARGET), that entry is replaced by a symbolic link to TARGET, as a
// hostile program racing the walk would do between the folder's read and
// the entry's open.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool swapped = false;

void swap_before_open(int folder, const char* path) {
    const char* swap = std::getenv("KALSTERN_SWAP");
    const char* equals = swap != nullptr ? std::strchr(swap, '=') : nullptr;
    if (swapped || equals == nullptr) {
        return;
    }
    const std::string name(swap, equals);
    const char* slash = std::strrchr(path, '/');
    if (name != (slash != nullptr ? slash + 1 : path)) {
        return;
    }
    swapped = true;
    std::error_code ignored;
    if (folder == AT_FDCWD) {
        std::filesystem::remove_all(path, ignored);
        symlink(equals + 1, path);
        return;
    }
    // Empties and removes a folder, or removes a file, by its name there.
    const std::string full = "/proc/self/fd/" + std::to_string(folder) + "/" + path;
    std::filesystem::remove_all(full, ignored);
    symlinkat(equals + 1, folder, path);
}

} // namespace

extern "C" int openat(int folder, const char* path, int flags, ...) {
    using openat_function = int (*)(int, const char*, int, ...);
    static const auto real = reinterpret_cast<openat_function>(dlsym(RTLD_NEXT, "openat"));
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list more;
        va_start(more, flags);
        mode = static_cast<mode_t>(va_arg(more, int));
        va_end(more);
    }
    swap_before_open(folder, path);
    return real(folder, path, flags, mode);
}
