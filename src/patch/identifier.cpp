/*
 * Turns an identifier into its bytes in file order, so that the searches, which know only bytes,
 * can look for it.
 */
#include "patch/identifier.h"

#include "patch/find_bytes.h"

int compare(identifier value, const unsigned char* at) {
    for (int i = 0; i < identifier_size; ++i) {
        // Shifting gives the same bytes whatever the processor's own order: 0x00001163 yields 63
        // at i = 0, 11 at i = 1.
        if (at[i] != ((value >> (8 * i)) & 0xFFu)) {
            return 0;
        }
    }
    return 1;
}

void identifier_bytes(identifier value, unsigned char* into) {
    for (int i = 0; i < identifier_size; ++i) {
        into[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFFu);
    }
}

long find_identifier(identifier value, const unsigned char* data, long from, long to) {
    unsigned char pattern[identifier_size];
    identifier_bytes(value, pattern);
    return find_bytes(pattern, data, from, to);
}

unsigned long identifier_mask(identifier value, const unsigned char* data, long count) {
    unsigned char pattern[identifier_size];
    identifier_bytes(value, pattern);
    // An unsigned long has at least 32 bits, enough for the largest count.
    return match_mask(pattern, data, count);
}
