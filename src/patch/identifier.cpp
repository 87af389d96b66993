#include "patch/identifier.h"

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
