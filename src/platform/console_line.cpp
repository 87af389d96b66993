// The last line written, for every layer: end_line ends it where it is
// still open.
#include "platform/console_line.h"

namespace {

// The stream written last, and whether its last line is still open.
console_stream last_stream = standard_output;
bool line_open = false;

} // namespace

void note_console_text(console_stream stream, const char* text, std::size_t length) {
    if (length > 0) {
        last_stream = stream;
        line_open = text[length - 1] != '\n';
    }
}

void end_line() {
    if (line_open) {
        write_console(last_stream, "\n", 1);
    }
}
