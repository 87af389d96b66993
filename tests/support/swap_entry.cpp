// Preloaded into the program under test, to change a folder under a walk:
// just before the program first opens the entry that KALSTERN_SWAP names
// (NAME=TARGET), that entry is replaced by a symbolic link to TARGET, as a
// hostile program racing the walk would do between the folder's read and
// the entry's open. With KALSTERN_SWAP_PARENT set, it is the folder that
// holds the entry that is moved aside and replaced by the link, as a race
// with a walk that goes by paths would do.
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
    if (std::getenv("KALSTERN_SWAP_PARENT") != nullptr) {
        std::string full = path;
        if (folder != AT_FDCWD && path[0] != '/') {
            char held[4096];
            const std::string link = "/proc/self/fd/" + std::to_string(folder);
            const ssize_t length = readlink(link.c_str(), held, sizeof held - 1);
            full =
                std::string(held, length > 0 ? static_cast<std::size_t>(length) : 0) + "/" + path;
        }
        const std::string parent = std::filesystem::path(full).parent_path().string();
        std::filesystem::rename(parent, parent + ".moved", ignored);
        symlink(equals + 1, parent.c_str());
        return;
    }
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

extern "C" int open(const char* path, int flags, ...) {
    using open_function = int (*)(const char*, int, ...);
    static const auto real = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, "open"));
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list more;
        va_start(more, flags);
        mode = static_cast<mode_t>(va_arg(more, int));
        va_end(more);
    }
    swap_before_open(AT_FDCWD, path);
    return real(path, flags, mode);
}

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
