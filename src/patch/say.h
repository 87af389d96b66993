// Console messages. Each call writes one piece of text, with a number
// formatted in between where it has one.
#ifndef KALSTERN_PATCH_SAY_H
#define KALSTERN_PATCH_SAY_H

#include "patch/identifier.h"
#include "platform/platform.h"

void say(console_stream stream, const char* text);

// Where text goes, a piece at a time: a console stream, or a buffer that
// its owner writes out later. The put_ functions write as the say_ ones
// do, there.
struct text_sink {
    void (*write)(void* context, const char* text, std::size_t length);
    void* context;
};

text_sink console_sink(console_stream stream);
void put_text(const text_sink& sink, const char* text);
void put_escaped(const text_sink& sink, const char* name, std::size_t length);
void put_json_text(const text_sink& sink, const char* name, std::size_t length, bool as_text);
void put_position(const text_sink& sink, const char* before, file_pos position, const char* after);

// A name as text that cannot start a line or move the cursor: a byte
// below 0x20, 0x7F, a byte that is no part of valid UTF-8 and, where it is
// no separator of folders, a backslash are written as \n, \t, \r, \xHH or
// \\; a C1 control, a line or paragraph separator and a bidirectional
// embedding, override or isolate as \uHHHH.
void say_escaped(console_stream stream, const char* name);

// A name the user gave, in a message: as it is, unless it holds a
// character that could start a line or move the cursor (a control; where
// names are UTF-8, a C1 control, a line or paragraph separator or a
// bidirectional control too): then the whole name as say_escaped shows
// it, so that no name can forge a line.
void say_name(console_stream stream, const char* name);

// The same for a name of `length` bytes, which may hold a 0 (\x00).
void say_escaped_bytes(console_stream stream, const char* name, std::size_t length);

// Whether the name is valid UTF-8 throughout.
bool is_utf8(const char* name, std::size_t length);

// Writes the name as the inside of a JSON string: where it is valid UTF-8
// (`as_text` false), the name as it is, with `"`, the backslash, the
// controls and the characters say_escaped shows as \uHHHH written as JSON
// escapes of the same characters; else (`as_text` true) what say_escaped
// writes of it, as a JSON string.
void say_json_text(console_stream stream, const char* name, std::size_t length, bool as_text);

// A fatal line on standard error: "FATAL ERROR!", then `before`, the name
// (as say_name shows it) and `after`.
void say_fatal(const char* before, const char* name, const char* after);

// After "Could not open NAME!": why, on a line of its own, where the system
// can tell (no such file, with the name that differs only in case where
// there is one; permission denied; no regular file); nothing otherwise.
void say_why_unopened(const char* name, file_access access);

// The same, from what the system said (`why`), and the name that differs
// only in case where there is one (else nullptr).
void put_why_unopened(const text_sink& sink, unopened_reason why, file_access access,
                      const char* other_case);

// Room for a position's digits, with its sign.
constexpr std::size_t number_room = 21;

// The position as a signed decimal number at `into` (number_room bytes at
// most); how many characters it took.
std::size_t decimal_digits(file_pos position, char* into);

// The value as eight upper-case hexadecimal digits at `into`.
void hex_digits(identifier value, char* into);

// `before`, the position as a signed decimal number, then `after`.
void say_position(console_stream stream, const char* before, file_pos position, const char* after);

// `before`, the value as eight upper-case hexadecimal digits, then `after`.
void say_identifier(console_stream stream, const char* before, identifier value, const char* after);

#endif
