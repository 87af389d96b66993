// The platform layer for POSIX systems, on the C library's buffered streams.
#include "platform/platform.h"
#include "platform/stdio_file.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool is_character_device(int descriptor) {
    struct stat status {};
    return fstat(descriptor, &status) == 0 && S_ISCHR(status.st_mode);
}

} // namespace

void start_program(int* /*argc*/, char*** /*argv*/) {
    // On a console both streams are unbuffered, so that their messages
    // appear in the order in which they are issued; redirected, standard
    // output keeps its full buffer.
    if (is_character_device(STDOUT_FILENO)) {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    }
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

game_file* open_game_file(const char* name) {
    // Opened without blocking, so that a FIFO or a device cannot stall the
    // check that refuses it.
    const int descriptor = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return nullptr;
    }
    struct stat status {};
    const int flags = fcntl(descriptor, F_GETFL);
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
        fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(descriptor);
        return nullptr;
    }
    std::FILE* stream = fdopen(descriptor, "rb+");
    if (stream == nullptr) {
        close(descriptor);
        return nullptr;
    }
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
