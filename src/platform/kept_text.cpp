// Console text kept per thread, for the platform layers with threads: the
// layer's write_console hands a thread's text here while it is kept.
#include "platform/kept_text.h"

#include <cstdlib>
#include <cstring>
#include <new>

// The text in one buffer, each piece a stream, a length and its bytes.
struct kept_text {
    unsigned char* bytes;
    std::size_t length;
    std::size_t room;
    bool lost; // a piece could not be kept: there was no memory for it
};

namespace {

thread_local kept_text* keeping = nullptr;

struct piece_head {
    console_stream stream;
    std::size_t length;
};

constexpr std::size_t first_room = 256;

// Room for `more` bytes after the text; false where there is no memory.
bool make_room(kept_text* kept, std::size_t more) {
    if (kept->room - kept->length >= more) {
        return true;
    }
    std::size_t room = kept->room == 0 ? first_room : kept->room;
    while (room - kept->length < more) {
        if (room > static_cast<std::size_t>(-1) / 2) {
            return false;
        }
        room *= 2;
    }
    void* grown = std::realloc(kept->bytes, room);
    if (grown == nullptr) {
        return false;
    }
    kept->bytes = static_cast<unsigned char*>(grown);
    kept->room = room;
    return true;
}

} // namespace

kept_text* new_kept_text() {
    return new (std::nothrow) kept_text{};
}

void keep_console(kept_text* into) {
    keeping = into;
}

bool keep_if_kept(console_stream stream, const char* text, std::size_t length) {
    if (keeping == nullptr) {
        return false;
    }
    const piece_head head{stream, length};
    if (keeping->lost || !make_room(keeping, sizeof head + length)) {
        keeping->lost = true;
        return true;
    }
    std::memcpy(keeping->bytes + keeping->length, &head, sizeof head);
    std::memcpy(keeping->bytes + keeping->length + sizeof head, text, length);
    keeping->length += sizeof head + length;
    return true;
}

bool write_kept(kept_text* text) {
    const bool whole = !text->lost;
    for (std::size_t at = 0; whole && at < text->length;) {
        piece_head head{};
        std::memcpy(&head, text->bytes + at, sizeof head);
        write_console(head.stream, reinterpret_cast<const char*>(text->bytes) + at + sizeof head,
                      head.length);
        at += sizeof head + head.length;
    }
    drop_kept(text);
    return whole;
}

void drop_kept(kept_text* text) {
    std::free(text->bytes);
    delete text;
}

char* copy_text(const char* text) {
    return copy_bytes(text, std::strlen(text) + 1);
}

char* copy_bytes(const char* bytes, std::size_t length) {
    char* copy = new (std::nothrow) char[length];
    if (copy != nullptr) {
        std::memcpy(copy, bytes, length);
    }
    return copy;
}

void free_text(char* text) {
    delete[] text;
}
