// For the layers' write_console: where the console's last line stands, so
// that end_line can end it.
#ifndef KALSTERN_PLATFORM_CONSOLE_LINE_H
#define KALSTERN_PLATFORM_CONSOLE_LINE_H

#include "platform/console.h"

// Notes text written to a console stream.
void note_console_text(console_stream stream, const char* text, std::size_t length);

// Whether the text being written is the progress line's (show_progress).
bool writing_progress_line();

#endif
