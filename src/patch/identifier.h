// The identifier values a game executable keeps: 32-bit numbers, stored in
// the file as four bytes, least significant first, at any offset.
#ifndef KALSTERN_PATCH_IDENTIFIER_H
#define KALSTERN_PATCH_IDENTIFIER_H

#include <cstdint>

using identifier = std::uint32_t;

// The vendor identifier searched for: 63 11 00 00 in the file.
constexpr identifier vendor = 0x00001163u;
// The device identifier looked for in front of the vendor and overwritten:
// 01 00 00 00 in the file.
constexpr identifier device = 0x00000001u;
// The default value written over the device identifier: 00 20 00 00.
constexpr identifier replacement = 0x00002000u;

// How many bytes an identifier takes in the file.
constexpr int identifier_size = 4;

// 1 when the four bytes at `at` hold `value`, least significant first;
// 0 otherwise. Reads no more than those four bytes, and stops at the first
// byte that differs.
int compare(identifier value, const unsigned char* at);

// The first start position in [from, to) at which compare(value, data + i)
// gives 1, or `to` when there is none. The four bytes from every position
// before `to` must be readable.
long find_identifier(identifier value, const unsigned char* data, long from, long to);

// Bit i set for each start position i in [0, count) at which
// compare(value, data + i) gives 1; count is 16 to 32, and the count + 3
// bytes from data on must be readable.
unsigned long identifier_mask(identifier value, const unsigned char* data, long count);

// The four bytes of `value` in file order.
void identifier_bytes(identifier value, unsigned char* into);

#endif
