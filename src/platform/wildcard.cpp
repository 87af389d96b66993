/*
 * Plain scans over counted bytes, so the text needs no NUL at its end.
 */
#include "platform/wildcard.h"

std::size_t last_part(const char* path, std::size_t length) {
    std::size_t start = length;
    // Scans backwards: `C:*.EXE` gives 2, `C:\` its full length, 3.
    while (start > 0 && path[start - 1] != '\\' && path[start - 1] != '/' &&
           path[start - 1] != ':') {
        --start;
    }
    return start;
}

bool has_wildcard(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '*' || text[i] == '?') {
            return true;
        }
    }
    return false;
}
