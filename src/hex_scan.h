// Reading a hexadecimal number from a command-line argument.
#ifndef KALSTERN_HEX_SCAN_H
#define KALSTERN_HEX_SCAN_H

#include <cstdint>

// Reads a number from `text` the way the format " %x" does: leading white
// space, an optional sign, an optional 0x or 0X after a leading 0, then
// hexadecimal digits in either case, up to the first other character. A
// minus sign negates in two's complement; a number too large for 32 bits
// reads as 0x7FFFFFFF, or 0x80000000 with a minus sign. Returns false, and
// leaves `number` alone, when no digit was read.
bool scan_hex(const char* text, std::uint32_t* number);

// Whether `text` is wholly a hexadecimal number: scan_hex reads a digit
// from it and leaves nothing after the number but white space.
bool is_hex_number(const char* text);

#endif
