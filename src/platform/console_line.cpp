// The last line written, for every layer: end_line ends it where it is
// still open.
#include "platform/console_line.h"

#include <cstring>

namespace {

// The stream written last, and whether its last line is still open; and
// whether standard error's is.
console_stream last_stream = standard_output;
bool line_open = false;
bool error_line_open = false;

// The progress line shown on standard error (its length; 0: none), and
// whether it is being written, which no other text is.
std::size_t progress_length = 0;
bool writing_progress = false;

// Over the progress line: `text`, then blanks over what it showed before,
// and back to its start where it is taken away.
void write_progress(const char* text) {
    writing_progress = true;
    const std::size_t length = std::strlen(text);
    if (progress_length == 0 && error_line_open) {
        // On a line of its own, below standard error's last.
        write_console(standard_error, "\n", 1);
        error_line_open = false;
    }
    write_console(standard_error, "\r", 1);
    write_console(standard_error, text, length);
    for (std::size_t i = length; i < progress_length; ++i) {
        write_console(standard_error, " ", 1);
    }
    if (length == 0) {
        write_console(standard_error, "\r", 1);
    }
    progress_length = length;
    writing_progress = false;
}

} // namespace

void show_progress(const char* text) {
    if (console_shows_progress() && (progress_length > 0 || text[0] != '\0')) {
        write_progress(text);
    }
}

void note_console_text(console_stream stream, const char* text, std::size_t length) {
    if (writing_progress) {
        return;
    }
    if (stream == standard_error && progress_length > 0) {
        write_progress("");
    }
    if (length > 0) {
        last_stream = stream;
        line_open = text[length - 1] != '\n';
        if (stream == standard_error) {
            error_line_open = line_open;
        }
    }
}

bool writing_progress_line() {
    return writing_progress;
}

void end_line() {
    const bool error_open = error_line_open;
    if (line_open) {
        write_console(last_stream, "\n", 1);
    }
    // Where standard error is a console of its own (standard output goes to
    // a file or a pipe), its last line is ended there too, so that the
    // prompt does not follow it.
    if (last_stream == standard_output && error_open && console_shows_progress()) {
        write_console(standard_error, "\n", 1);
    }
}
