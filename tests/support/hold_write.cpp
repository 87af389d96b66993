// Preloaded into the program under test, to hold it at its write to the
// game file (one item of four bytes) while the test looks at what other
// runs do meanwhile. There the program opens the FIFO that KALSTERN_HOLD
// names, which waits until the test opens it too, and reads from it until
// the test closes it; then the write goes ahead.
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" std::size_t fwrite(const void* data, std::size_t size, std::size_t count,
                              std::FILE* stream) {
    using fwrite_function = std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*);
    static const auto real = reinterpret_cast<fwrite_function>(dlsym(RTLD_NEXT, "fwrite"));
    const char* hold = std::getenv("KALSTERN_HOLD");
    if (size == 4 && count == 1 && hold != nullptr) {
        const int fifo = open(hold, O_RDONLY);
        char byte = 0;
        while (fifo >= 0 && read(fifo, &byte, 1) > 0) {
        }
        close(fifo);
    }
    return real(data, size, count, stream);
}
