// For the walks of the systems that expand a pattern themselves (MS-DOS,
// Windows): the last part of a path given, and whether it is a pattern.
#ifndef KALSTERN_PLATFORM_WILDCARD_H
#define KALSTERN_PLATFORM_WILDCARD_H

#include <cstddef>

// Where the last part of the `length` bytes of `path` starts: after its
// last \, / or :, or at 0.
std::size_t last_part(const char* path, std::size_t length);

// Whether the `length` bytes of `text` hold * or ?.
bool has_wildcard(const char* text, std::size_t length);

#endif
