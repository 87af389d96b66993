// Preloaded into the program under test, to run it short of memory: a
// realloc of more than KALSTERN_REALLOC_LIMIT bytes fails, as one does
// when the system has no more to give.
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>

extern "C" void* realloc(void* block, std::size_t size) {
    using realloc_function = void* (*)(void*, std::size_t);
    static const auto real = reinterpret_cast<realloc_function>(dlsym(RTLD_NEXT, "realloc"));
    const char* limit = std::getenv("KALSTERN_REALLOC_LIMIT");
    if (limit != nullptr && size > std::strtoul(limit, nullptr, 10)) {
        errno = ENOMEM;
        return nullptr;
    }
    return real(block, size);
}
