/*
 * Makes game files over one of three backings, an open stream, bytes held in memory or a byte
 * source, and reads and closes them through one interface. Reading tries the source first, then
 * the held bytes, then the stream, and moves `position` on by what was got. `limit`, where it is
 * not -1, caps reads whatever the backing. Closing frees the record and the held bytes, but leaves
 * a source or sink to its owner.
 */
#include "platform/stdio_file.h"

#include <cstring>
#include <new>

game_file* adopt_stream(std::FILE* stream) {
    auto* file = new (std::nothrow) game_file;
    if (file == nullptr) {
        std::fclose(stream);
        return nullptr;
    }
    *file = {stream, nullptr, nullptr, -1, 0, -1, nullptr, nullptr, {}, false, -1, nullptr};
    return file;
}

// `size` becomes `limit`, which keeps later reads inside the array.
game_file* adopt_held_bytes(unsigned char* held, file_pos size, bool takes_output) {
    auto* file = new (std::nothrow) game_file;
    if (file == nullptr) {
        delete[] held;
        return nullptr;
    }
    *file = {nullptr, nullptr, held, size,  0,  takes_output ? 1 : 0,
             nullptr, nullptr, {},   false, -1, nullptr};
    return file;
}

// Without memory the source is left untouched, so the caller still has it to clean up.
game_file* open_byte_source(byte_source* source) {
    auto* file = new (std::nothrow) game_file;
    if (file != nullptr) {
        *file = {nullptr, source, nullptr, -1, 0, -1, nullptr, nullptr, {}, false, -1, nullptr};
    }
    return file;
}

game_file* open_writable_source(byte_source* source, byte_sink* sink, file_pos size) {
    game_file* file = open_byte_source(source);
    if (file != nullptr) {
        file->sink = sink;
        file->limit = size;
    }
    return file;
}

// The identity is copied out even where the result is false, and means something only where it is
// true.
bool game_file_identity(game_file* file, file_identity* identity) {
    *identity = file->identity;
    return file->identified;
}

// A file on a source has neither stream nor held bytes, so it goes to read_at, as does a negative
// position.
long read_placed(game_file* file, file_pos position, unsigned char* into, long count) {
    if (position >= 0 && (file->stream != nullptr || file->held != nullptr) &&
        reads_at_positions()) {
        return read_game_file_at(file, position, into, count);
    }
    return read_at(file, position, into, count);
}

const unsigned char* held_file_bytes(game_file* file, file_pos* size) {
    *size = file->limit;
    return file->held;
}

long read_game_file(game_file* file, unsigned char* into, long count) {
    // With limit 100 and position 90, a count of 32 becomes 10; at position 120 it becomes 0.
    if (file->limit >= 0 && count > file->limit - file->position) {
        count = file->position < file->limit ? static_cast<long>(file->limit - file->position) : 0;
    }
    if (file->source != nullptr) {
        const long got = file->source->read(file->source, file->position, into, count);
        file->position += got > 0 ? got : 0;
        return got;
    }
    if (file->held != nullptr) {
        // Returns before the copy, so a position past the end is not used as an address.
        if (count <= 0) {
            return 0;
        }
        std::memcpy(into, file->held + file->position, static_cast<std::size_t>(count));
        file->position += count;
        return count;
    }
    const std::size_t got = std::fread(into, 1, static_cast<std::size_t>(count), file->stream);
    // A short count without a stream error is the end of the file, and is returned as it is.
    if (got < static_cast<std::size_t>(count) && std::ferror(file->stream) != 0) {
        return -1;
    }
    file->position += static_cast<file_pos>(got);
    return static_cast<long>(got);
}

bool flush_game_file(game_file* file) {
    return file->stream == nullptr || std::fflush(file->stream) == 0;
}

int close_game_file(game_file* file) {
    const int closed = file->stream == nullptr || std::fclose(file->stream) == 0 ? 0 : -1;
    // Told after fclose, even a failed one, as the stream is gone either way.
    if (file->stream != nullptr && file->closed != nullptr) {
        file->closed();
    }
    if (file->descriptor >= 0 && file->release != nullptr) {
        file->release(file->descriptor);
    }
    delete[] file->held;
    delete file;
    return closed;
}
