// For the layers' write_console: text that a thread keeps.
#ifndef KALSTERN_PLATFORM_KEPT_TEXT_H
#define KALSTERN_PLATFORM_KEPT_TEXT_H

#include "platform/platform.h"

// Keeps the text where the calling thread keeps its console text, and
// says so; false where it writes to the console.
bool keep_if_kept(console_stream stream, const char* text, std::size_t length);

#endif
