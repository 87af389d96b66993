#include "patch/held_text.h"

#include "patch/say.h"

#include <cstring>

namespace {

// How many bytes the room holds.
std::size_t held = 0;

// Makes room for `length` bytes more, writing out what is held where they
// would not fit; false where they would not fit in the room even empty.
bool room_for(std::size_t length) {
    if (held + length > held_text_room_size) {
        write_held_text();
    }
    return length <= held_text_room_size;
}

void put(const char* text, std::size_t length) {
    std::memcpy(held_text_room + held, text, length);
    held += length;
}

} // namespace

void write_held_text() {
    if (held > 0) {
        write_console(standard_output, held_text_room, held);
        held = 0;
    }
}

void hold_bytes(const char* text, std::size_t length) {
    if (room_for(length)) {
        put(text, length);
    } else {
        write_console(standard_output, text, length);
    }
}

void hold_number(const char* before, std::size_t before_length, file_pos position,
                 const char* after, std::size_t after_length) {
    if (!room_for(before_length + number_room + after_length)) {
        say_position(standard_output, before, position, after);
        return;
    }
    put(before, before_length);
    held += decimal_digits(position, held_text_room + held);
    put(after, after_length);
}

void hold_hex(const char* before, std::size_t before_length, identifier value, const char* after,
              std::size_t after_length) {
    constexpr std::size_t digits = std::size_t{2} * identifier_size;
    if (!room_for(before_length + digits + after_length)) {
        say_identifier(standard_output, before, value, after);
        return;
    }
    put(before, before_length);
    hex_digits(value, held_text_room + held);
    held += digits;
    put(after, after_length);
}
