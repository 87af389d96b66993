// Console text kept per thread, for the platform layers with threads: the
// layer's write_console hands a thread's text here while it is kept.
#include "platform/kept_text.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

struct kept_text {
    struct piece {
        console_stream stream;
        std::size_t length;
    };
    std::string text;
    std::vector<piece> pieces;
};

namespace {

thread_local kept_text* keeping = nullptr;

} // namespace

kept_text* new_kept_text() {
    return new (std::nothrow) kept_text;
}

void keep_console(kept_text* into) {
    keeping = into;
}

bool keep_if_kept(console_stream stream, const char* text, std::size_t length) {
    if (keeping == nullptr) {
        return false;
    }
    keeping->text.append(text, length);
    keeping->pieces.push_back({stream, length});
    return true;
}

void write_kept(kept_text* text) {
    std::size_t at = 0;
    for (const kept_text::piece& p : text->pieces) {
        write_console(p.stream, text->text.data() + at, p.length);
        at += p.length;
    }
    delete text;
}

void drop_kept(kept_text* text) {
    delete text;
}

char* copy_text(const char* text) {
    const std::size_t length = std::strlen(text) + 1;
    char* copy = new (std::nothrow) char[length];
    if (copy != nullptr) {
        std::memcpy(copy, text, length);
    }
    return copy;
}

void free_text(char* text) {
    delete[] text;
}
