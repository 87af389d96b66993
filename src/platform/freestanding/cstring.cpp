// The functions of <cstring> that the freestanding builds (MS-DOS,
// WebAssembly) need and that need nothing of the processor; each platform
// layer defines memcpy, memmove and memset in its own way.
#include <cstring>

extern "C" {

int memcmp(const void* a, const void* b, size_t count) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < count; ++i) {
        if (x[i] != y[i]) {
            return x[i] < y[i] ? -1 : 1;
        }
    }
    return 0;
}

void* memchr(const void* data, int byte, size_t count) {
    const auto* p = static_cast<const unsigned char*>(data);
    const auto wanted = static_cast<unsigned char>(byte);
    for (size_t i = 0; i < count; ++i) {
        if (p[i] == wanted) {
            return const_cast<unsigned char*>(p + i);
        }
    }
    return nullptr;
}

int strcmp(const char* a, const char* b) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    while (*x != '\0' && *x == *y) {
        ++x;
        ++y;
    }
    return *x == *y ? 0 : (*x < *y ? -1 : 1);
}

size_t strlen(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    return n;
}
}
