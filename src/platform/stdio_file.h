// The game file as a C library stream, shared by the platform layers of
// systems that have one.
#ifndef KALSTERN_PLATFORM_STDIO_FILE_H
#define KALSTERN_PLATFORM_STDIO_FILE_H

#include "platform/platform.h"

#include <cstdio>

struct game_file {
    std::FILE* stream;
};

// The one game file of a run, on an open stream.
game_file* adopt_stream(std::FILE* stream);

#endif
