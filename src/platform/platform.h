// The platform layer: everything the program needs from the system it runs
// on, by concern. One implementation per platform; the rest of the program
// is the same everywhere.
#ifndef KALSTERN_PLATFORM_PLATFORM_H
#define KALSTERN_PLATFORM_PLATFORM_H

#include "platform/console.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "platform/walk.h"

#endif
