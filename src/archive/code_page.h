// Text as the disks and archives of MS-DOS hold it: CP437, the code page
// they were written in, and UTF-16, the long names' code, both turned into
// UTF-8.
#ifndef KALSTERN_ARCHIVE_CODE_PAGE_H
#define KALSTERN_ARCHIVE_CODE_PAGE_H

#include <cstdint>

// The character a byte of CP437 stands for.
std::uint32_t cp437_character(unsigned char byte);

// Room for the UTF-8 of one character.
constexpr long utf8_room = 4;

// Puts a character (at most 0x10FFFF) as UTF-8 into `to`, which has
// utf8_room bytes; how many bytes it took.
long put_utf8(char* to, std::uint32_t code);

// The character UTF-16 units begin with, from `units[0]` and, where that
// starts a surrogate pair, `units[1]` (`left` says how many there are);
// `*taken` tells how many units it took. A lone surrogate stands for
// U+FFFD.
std::uint32_t utf16_character(const std::uint16_t* units, long left, long* taken);

#endif
