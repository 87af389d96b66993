// The engine's messages on standard output, held in a room and written out
// in large pieces: a file full of false alarms gives a line every few KiB,
// and a write of its own for each would cost more than the scan. What is
// held goes out, in the order it was held, when the room is full and at
// write_held_text(), which the holder calls before anything else is
// written on either stream, and before the program reads or writes the
// file, waits or ends; so that the text comes out byte for byte, and
// between the two streams in the order, in which it would come one piece
// at a time. Where standard output is a console (output_shows_each_line),
// each message goes out as it comes: a run ended there by Ctrl-C has shown
// every line it told. For one thread, the one that writes the messages.
#ifndef KALSTERN_PATCH_HELD_TEXT_H
#define KALSTERN_PATCH_HELD_TEXT_H

#include "patch/identifier.h"
#include "platform/files.h"

#include <cstddef>
#include <cstring>

// The room, 16 KiB (held_text_room.cpp). Holding is a part of each layer:
// held_text.cpp and the room where memory is no concern, unheld_text.cpp
// where the data segment holds the stack (MS-DOS): there each message is
// written at once, as it comes. The room holds the longest message whole.
extern char held_text_room[];
extern const std::size_t held_text_room_size;

// `length` bytes of text, held.
void hold_bytes(const char* text, std::size_t length);

// `before` (`before_length` bytes), the position as a signed decimal
// number, then `after` (`after_length` bytes), held.
void hold_number(const char* before, std::size_t before_length, file_pos position,
                 const char* after, std::size_t after_length);

// `before` (`before_length` bytes), the value as eight upper-case
// hexadecimal digits, then `after` (`after_length` bytes), held.
void hold_hex(const char* before, std::size_t before_length, identifier value, const char* after,
              std::size_t after_length);

// The same for texts that end with a 0: inline, so that the length of a
// text the caller spells out is counted when the program is built.
inline void hold_text(const char* text) {
    hold_bytes(text, std::strlen(text));
}

inline void hold_position(const char* before, file_pos position, const char* after) {
    hold_number(before, std::strlen(before), position, after, std::strlen(after));
}

inline void hold_identifier(const char* before, identifier value, const char* after) {
    hold_hex(before, std::strlen(before), value, after, std::strlen(after));
}

// Writes out what is held, as one piece.
void write_held_text();

#endif
