// A platform layer for tests that makes the game file's services fail on
// demand, so that the program's handling of each failure can be checked end
// to end. Built only into a test copy of the program. Faults, from the
// environment:
//
//   KALSTERN_FAIL_SEEK_TO=P   a seek to position P fails
//   KALSTERN_FAIL_READ=N:K    the Nth read delivers at most K bytes (the
//                             file ends part way)
//   KALSTERN_FAIL_READ_ERROR=N  the Nth read and every one after it fail
//                             with an I/O error
//   KALSTERN_FAIL_WRITE=1     a write accepts nothing
//   KALSTERN_FAIL_FLUSH=1     handing written bytes to the file fails, and
//                             they are lost
//   KALSTERN_FAIL_SYNC=1      putting written bytes on the disk fails
//   KALSTERN_FAIL_COPY=1      a copy of the file fails part way
//   KALSTERN_FAIL_CLOSE=1     the close reports failure
//   KALSTERN_GROW=N:K         another program appends K zero bytes to the
//                             file just before the Nth read
//   KALSTERN_SHRINK_AT=P:K    another program cuts the file to K bytes just
//                             before the first seek to position P
//   KALSTERN_POKE_AT=P        another program writes FF FF FF FF at P just
//                             before the first seek to P
//   KALSTERN_FAIL_FROM=P      every read that would deliver byte P or one
//                             after it fails with an I/O error, as on a disk
//                             that fails from there on
//   KALSTERN_FAIL_AHEAD_AT=P  a read at a position (a look-ahead thread's)
//                             that would deliver byte P fails, once
//
// Reads at a position, which the look-ahead's threads make, go by the
// last two faults only, and are counted apart from the others: a build
// with the look-ahead (KALSTERN_faulty_ahead) counts the reads of the scan
// as the build without does.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

struct game_file {
    std::FILE* stream;
    file_pos position;
    // Written bytes not yet handed to the file.
    unsigned char pending[16];
    long pending_count;
    file_pos pending_at;
};

namespace {

game_file the_file;
long long fail_seek_to = -1;
long fail_read_call = -1;
long fail_read_keep = 0;
long fail_read_error = -1;
long reads = 0;
bool fail_write = false;
bool fail_flush = false;
bool fail_close = false;
bool fail_sync = false;
bool fail_copy = false;
long grow_before_read = -1;
long grow_by = 0;
long long shrink_at = -1;
long long shrink_to = 0;
long long poke_at = -1;
long long fail_from = -1;
long long fail_ahead_at = -1;
std::string opened_name;

// What another program does to the file while this one works on it.
void change_file_before_seek(file_pos position) {
    if (position == shrink_at) {
        shrink_at = -1;
        if (truncate(opened_name.c_str(), static_cast<off_t>(shrink_to)) != 0) {
            std::abort();
        }
    }
    if (position == poke_at) {
        poke_at = -1;
        const int other = open(opened_name.c_str(), O_WRONLY);
        const unsigned char ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        if (other < 0 || pwrite(other, ff, sizeof ff, static_cast<off_t>(position)) != 4) {
            std::abort();
        }
        close(other);
    }
}

bool flag(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' && *value != '0';
}

} // namespace

// Reads the faults asked for from the environment, once, at the open.
void read_faults() {
    if (const char* seek = std::getenv("KALSTERN_FAIL_SEEK_TO")) {
        fail_seek_to = std::atoll(seek);
    }
    if (const char* read = std::getenv("KALSTERN_FAIL_READ")) {
        std::sscanf(read, "%ld:%ld", &fail_read_call, &fail_read_keep);
    }
    if (const char* error = std::getenv("KALSTERN_FAIL_READ_ERROR")) {
        fail_read_error = std::atol(error);
    }
    fail_write = flag("KALSTERN_FAIL_WRITE");
    fail_flush = flag("KALSTERN_FAIL_FLUSH");
    fail_close = flag("KALSTERN_FAIL_CLOSE");
    fail_sync = flag("KALSTERN_FAIL_SYNC");
    fail_copy = flag("KALSTERN_FAIL_COPY");
    if (const char* grow = std::getenv("KALSTERN_GROW")) {
        std::sscanf(grow, "%ld:%ld", &grow_before_read, &grow_by);
    }
    if (const char* shrink = std::getenv("KALSTERN_SHRINK_AT")) {
        std::sscanf(shrink, "%lld:%lld", &shrink_at, &shrink_to);
    }
    if (const char* poke = std::getenv("KALSTERN_POKE_AT")) {
        poke_at = std::atoll(poke);
    }
    if (const char* from = std::getenv("KALSTERN_FAIL_FROM")) {
        fail_from = std::atoll(from);
    }
    if (const char* ahead = std::getenv("KALSTERN_FAIL_AHEAD_AT")) {
        fail_ahead_at = std::atoll(ahead);
    }
}

namespace {

// Whether a read of `count` bytes at `position` would deliver byte P or
// one after it, on a disk that fails from P on.
bool reaches_failure(file_pos position, long count) {
    return fail_from >= 0 && count > 0 && position + count > fail_from;
}

} // namespace

game_file* open_game_file(const char* name, file_access access, open_failure* why) {
    read_faults();
    *why = open_failed;
    std::FILE* stream = std::fopen(name, access == read_only ? "rb" : "rb+");
    if (stream == nullptr) {
        return nullptr;
    }
    // As the system's layer does: a file that may be written is read
    // without the stream's buffer.
    if (access == read_write) {
        std::setvbuf(stream, nullptr, _IONBF, 0);
    }
    the_file = game_file{stream, 0, {}, 0, 0};
    opened_name = name;
    return &the_file;
}

bool game_file_identity(game_file* /*file*/, file_identity* /*identity*/) {
    return false;
}

long read_placed(game_file* file, file_pos position, unsigned char* into, long count) {
    return read_at(file, position, into, count);
}

bool game_file_in_use(game_file* /*file*/) {
    return false;
}

bool game_file_takes_output(game_file* /*file*/) {
    return false;
}

file_pos game_file_size(game_file* file) {
    struct stat opened {};
    return fstat(fileno(file->stream), &opened) == 0 ? opened.st_size : -1;
}

bool game_file_writable(const char* name, game_file* /*file*/) {
    return access(name, W_OK) == 0;
}

// Read at a position from any thread, beside the stream's own reads; in
// the build without the look-ahead, nothing reads so.
bool reads_at_positions() {
    return true;
}

long read_game_file_at(game_file* file, file_pos position, unsigned char* into, long count) {
    const file_pos size = game_file_size(file);
    const long delivered =
        size <= position ? 0 : static_cast<long>(std::min<file_pos>(count, size - position));
    if (reaches_failure(position, delivered)) {
        return -1;
    }
    // Once, and only where the read would deliver that byte.
    if (fail_ahead_at >= position && fail_ahead_at < position + delivered) {
        long long expected = fail_ahead_at;
        if (__atomic_compare_exchange_n(&fail_ahead_at, &expected, -1, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST)) {
            return -1;
        }
    }
    long got = 0;
    while (got < count) {
        const ssize_t read = pread(fileno(file->stream), into + got,
                                   static_cast<std::size_t>(count - got), position + got);
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            return -1;
        }
        if (read == 0) {
            break;
        }
        got += read;
    }
    return got;
}

bool seek_game_file(game_file* file, file_pos position) {
    change_file_before_seek(position);
    if (position < 0 || position == fail_seek_to ||
        fseeko(file->stream, static_cast<off_t>(position), SEEK_SET) != 0) {
        return false;
    }
    file->position = position;
    return true;
}

// Read as from the system, so that every read can fail.
const unsigned char* held_file_bytes(game_file* /*file*/, file_pos* size) {
    *size = 0;
    return nullptr;
}

long read_game_file(game_file* file, unsigned char* into, long count) {
    ++reads;
    if (reads == grow_before_read) {
        const int other = open(opened_name.c_str(), O_WRONLY | O_APPEND);
        const std::string zeros(static_cast<std::size_t>(grow_by), '\0');
        if (other < 0 || write(other, zeros.data(), zeros.size()) != grow_by) {
            std::abort();
        }
        close(other);
    }
    if (fail_read_error > 0 && reads >= fail_read_error) {
        return -1;
    }
    if (reaches_failure(file->position,
                        std::min<file_pos>(
                            count, std::max<file_pos>(game_file_size(file) - file->position, 0)))) {
        return -1;
    }
    long got =
        static_cast<long>(std::fread(into, 1, static_cast<std::size_t>(count), file->stream));
    if (reads == fail_read_call && got > fail_read_keep) {
        got = fail_read_keep;
    }
    file->position += got;
    return got;
}

bool write_game_file_at(game_file* file, file_pos position, const unsigned char* bytes,
                        long count) {
    if (fail_write || count > static_cast<long>(sizeof file->pending)) {
        return false;
    }
    std::memcpy(file->pending, bytes, static_cast<std::size_t>(count));
    file->pending_count = count;
    file->pending_at = position;
    return true;
}

bool flush_game_file(game_file* file) {
    const long count = file->pending_count;
    file->pending_count = 0;
    if (count == 0) {
        return true;
    }
    if (fail_flush) {
        return false;
    }
    return fseeko(file->stream, static_cast<off_t>(file->pending_at), SEEK_SET) == 0 &&
           std::fwrite(file->pending, 1, static_cast<std::size_t>(count), file->stream) ==
               static_cast<std::size_t>(count) &&
           std::fflush(file->stream) == 0;
}

copy_result can_copy_to(const char* name) {
    return access(name, F_OK) == 0 ? copy_name_taken : copied;
}

copy_result copy_game_file(game_file* file, const char* name) {
    const int copy = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (copy < 0) {
        return errno == EEXIST ? copy_name_taken : copy_failed;
    }
    bool whole = std::fseek(file->stream, 0, SEEK_SET) == 0;
    char piece[4096];
    for (std::size_t got = 0;
         whole && (got = std::fread(piece, 1, sizeof piece, file->stream)) > 0;) {
        whole = write(copy, piece, got) == static_cast<ssize_t>(got);
        // The disk fills after the first piece.
        whole = whole && !fail_copy;
    }
    if (close(copy) != 0 || !whole) {
        unlink(name);
        return copy_failed;
    }
    return copied;
}

bool sync_game_file(game_file* file) {
    return !fail_sync && fsync(fileno(file->stream)) == 0;
}

int close_game_file(game_file* file) {
    const bool flushed = flush_game_file(file);
    const bool closed = std::fclose(file->stream) == 0;
    return flushed && closed && !fail_close ? 0 : -1;
}

// The fault tests read files of the system's only.
game_file* open_byte_source(byte_source* /*source*/) {
    return nullptr;
}

// No file inside a disk image is written here.
game_file* open_writable_source(byte_source* /*source*/, byte_sink* /*sink*/, file_pos /*size*/) {
    return nullptr;
}
