// The game file as a C library stream, shared by the platform layers of
// systems that have one.
#ifndef KALSTERN_PLATFORM_STDIO_FILE_H
#define KALSTERN_PLATFORM_STDIO_FILE_H

#include "platform/platform.h"

#include <cstdio>

struct game_file {
    std::FILE* stream;   // nullptr for bytes from a source, or held
    byte_source* source; // where those come from
    // Where not nullptr: the whole file, `limit` bytes, read in one go
    // when it was opened and closed since (a small file a survey walked
    // to); its reads and seeks ask nothing of the system.
    unsigned char* held;
    // Reads end here (-1: at the end of the file), and `position` is where
    // the next read starts.
    file_pos limit;
    file_pos position;
    // Whether standard output or standard error writes into the file, as
    // told when it was opened: 1 or 0; -1 where it was not told.
    int takes_output;
    // Where not nullptr: told once the stream is closed.
    void (*closed)();
    // Where not nullptr: where bytes written to bytes from a source go.
    byte_sink* sink;
    // Where `identified`: which file it is, as the walk that opened it was
    // told.
    file_identity identity;
    bool identified;
    // Where not -1: the descriptor a file read whole keeps open, unlocked,
    // until it is closed, to tell whether it is in use; given to `release`.
    int descriptor;
    void (*release)(int descriptor);
};

// A game file of the `size` bytes at `held`, which it owns from now on
// (they were made with new[]); nullptr (and the bytes deleted) when there
// is no memory for it.
game_file* adopt_held_bytes(unsigned char* held, file_pos size, bool takes_output);

// A game file on an open stream, the caller's until it is closed; nullptr
// (and the stream closed) when there is no memory for it.
game_file* adopt_stream(std::FILE* stream);

#endif
