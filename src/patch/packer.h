// Executable packers: an MS-DOS EXE compressed by one holds no readable
// identifiers, and must be unpacked before it can be checked.
#ifndef KALSTERN_PATCH_PACKER_H
#define KALSTERN_PATCH_PACKER_H

#include "platform/platform.h"

// The packer a file looks packed with, and where its mark lies; `name` is
// nullptr when the file is no MS-DOS EXE or shows no packer's mark.
struct packer_mark {
    const char* name;
    file_pos at;
};

// Reads the file's EXE header and the bytes around its start of execution,
// and looks for the marks that each known packer leaves there.
packer_mark find_packer(game_file* file);

#endif
