#include "patch/identifier.h"

#include <cstring>

int compare(identifier value, const unsigned char* at) {
    for (int i = 0; i < identifier_size; ++i) {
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
    const unsigned char first = static_cast<unsigned char>(value & 0xFFu);
    long i = from;
    while (i < to) {
        const void* hit = std::memchr(data + i, first, static_cast<std::size_t>(to - i));
        if (hit == nullptr) {
            return to;
        }
        i = static_cast<long>(static_cast<const unsigned char*>(hit) - data);
        if (compare(value, data + i) == 1) {
            return i;
        }
        ++i;
    }
    return to;
}
