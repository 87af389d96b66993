#include "patch/held_text.h"

#include "patch/say.h"

namespace {

// How many bytes the room holds.
std::size_t held = 0;

// Holds the three pieces of a message, one after the other; where they
// would not fit in the room even empty, writes them out as they are, after
// what is held.
void hold_pieces(const char* before, std::size_t before_length, const char* middle,
                 std::size_t middle_length, const char* after, std::size_t after_length) {
    const std::size_t length = before_length + middle_length + after_length;
    if (held + length > held_text_room_size) {
        write_held_text();
    }
    if (length > held_text_room_size) {
        write_console(standard_output, before, before_length);
        write_console(standard_output, middle, middle_length);
        write_console(standard_output, after, after_length);
        return;
    }
    std::memcpy(held_text_room + held, before, before_length);
    std::memcpy(held_text_room + held + before_length, middle, middle_length);
    std::memcpy(held_text_room + held + before_length + middle_length, after, after_length);
    held += length;
    if (output_shows_each_line()) {
        write_held_text(); // a console shows each line as it comes, as it always did
    }
}

} // namespace

void write_held_text() {
    if (held > 0) {
        write_console(standard_output, held_text_room, held);
        held = 0;
    }
}

void hold_bytes(const char* text, std::size_t length) {
    hold_pieces(text, length, "", 0, "", 0);
}

void hold_number(const char* before, std::size_t before_length, file_pos position,
                 const char* after, std::size_t after_length) {
    char digits[number_room];
    const std::size_t length = decimal_digits(position, digits);
    hold_pieces(before, before_length, digits, length, after, after_length);
}

void hold_hex(const char* before, std::size_t before_length, identifier value, const char* after,
              std::size_t after_length) {
    char digits[2 * identifier_size];
    hex_digits(value, digits);
    hold_pieces(before, before_length, digits, sizeof digits, after, after_length);
}
