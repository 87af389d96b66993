#include "platform/stdio_file.h"

#include <new>

game_file* adopt_stream(std::FILE* stream) {
    auto* file = new (std::nothrow) game_file;
    if (file == nullptr) {
        std::fclose(stream);
        return nullptr;
    }
    file->stream = stream;
    return file;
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
    const int closed = std::fclose(file->stream) == 0 ? 0 : -1;
    delete file;
    return closed;
}
