// For a layer with no room to spare (MS-DOS, whose data segment holds its
// stack, and whose layer buffers what goes to a file): each message is
// written at once, as it comes, and nothing is held.
#include "patch/held_text.h"

#include "patch/say.h"

void write_held_text() {}

void hold_bytes(const char* text, std::size_t length) {
    write_console(standard_output, text, length);
}

void hold_number(const char* before, std::size_t /*before_length*/, file_pos position,
                 const char* after, std::size_t /*after_length*/) {
    say_position(standard_output, before, position, after);
}

void hold_hex(const char* before, std::size_t /*before_length*/, identifier value,
              const char* after, std::size_t /*after_length*/) {
    say_identifier(standard_output, before, value, after);
}
