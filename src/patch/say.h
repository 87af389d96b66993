// Console messages. Each call writes one piece of text, with a number
// formatted in between where it has one.
#ifndef KALSTERN_PATCH_SAY_H
#define KALSTERN_PATCH_SAY_H

#include "patch/identifier.h"
#include "platform/platform.h"

void say(console_stream stream, const char* text);

// A fatal line on standard error: "FATAL ERROR!", then `before`, the name
// and `after`.
void say_fatal(const char* before, const char* name, const char* after);

// `before`, the position as a signed decimal number, then `after`.
void say_position(console_stream stream, const char* before, file_pos position, const char* after);

// `before`, the value as eight upper-case hexadecimal digits, then `after`.
void say_identifier(console_stream stream, const char* before, identifier value, const char* after);

#endif
