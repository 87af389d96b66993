// The game file as a C library stream, shared by the platform layers of
// systems that have one.
#ifndef KALSTERN_PLATFORM_STDIO_FILE_H
#define KALSTERN_PLATFORM_STDIO_FILE_H

#include "platform/platform.h"

#include <cstdio>

struct game_file {
    std::FILE* stream;   // nullptr for bytes from a source
    byte_source* source; // where those come from
    // Reads end here (-1: at the end of the file), and `position` is where
    // the next read starts.
    file_pos limit;
    file_pos position;
};

// A game file on an open stream, the caller's until it is closed; nullptr
// (and the stream closed) when there is no memory for it.
game_file* adopt_stream(std::FILE* stream);

#endif
