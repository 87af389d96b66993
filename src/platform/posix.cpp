// The platform layer for POSIX systems, on the C library's buffered streams.
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct game_file {
    std::FILE* stream;
};

namespace {

game_file the_file;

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
    the_file.stream = stream;
    return &the_file;
}

bool seek_game_file(game_file* file, file_pos position) {
    return position >= 0 && fseeko(file->stream, static_cast<off_t>(position), SEEK_SET) == 0;
}

long read_game_file(game_file* file, unsigned char* into, long count) {
    return static_cast<long>(std::fread(into, 1, static_cast<std::size_t>(count), file->stream));
}

bool write_game_file(game_file* file, const unsigned char* bytes, long count) {
    return std::fwrite(bytes, static_cast<std::size_t>(count), 1, file->stream) == 1;
}

bool flush_game_file(game_file* file) {
    return std::fflush(file->stream) == 0;
}

int close_game_file(game_file* file) {
    return std::fclose(file->stream) == 0 ? 0 : -1;
}

void write_console(console_stream stream, const char* text, std::size_t length) {
    std::fwrite(text, 1, length, stream == standard_error ? stderr : stdout);
}

void end_process(int status) {
    std::exit(status);
}
