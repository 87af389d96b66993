// The inflater of the MS-DOS program (dos_inflater.h), as it runs in its
// own segments: zlib's inflate, built as its authors wrote it, on one
// stream, with its memory (its state and its 32 KiB window) from a room
// of fixed size in its own data segment. Linked by itself (inflater.ld),
// so that nothing of the program's can be called or read from here, nor
// the other way round. The program enters at inflater_entry with DS, ES
// and SS set to the data segment, and the function in AX.
#include "platform/dos/dos_inflater.h"

#include <cstddef>

extern "C" {
#include "zutil.h" // for inflate.h

#include "inftrees.h"

#include "inflate.h"
}

extern "C" int inflater_answer(unsigned function);

// A far call's entry: the direction of string instructions is set, as the
// compiled code expects, and the answer goes back in EAX.
asm(R"(
    .section .text.start,"ax",@progbits
    .globl inflater_entry
inflater_entry:
    cld
    movzwl %ax, %eax
    pushl %eax
    calll inflater_answer
    addl $4, %esp
    lretw
    .text
)");

extern "C" {
inflater_call the_call;
}

namespace {

z_stream the_stream;

// The inflater's memory: its state and its window, and nothing else, taken
// in turn and given back all at once.
constexpr std::size_t memory_room = (sizeof(inflate_state) + 3) / 4 * 4 + (1u << MAX_WBITS);
unsigned char memory[memory_room];
std::size_t memory_used;

voidpf take_memory(voidpf /*opaque*/, uInt items, uInt size) {
    const std::size_t bytes = (static_cast<std::size_t>(items) * size + 3) / 4 * 4;
    if (bytes > memory_room - memory_used) {
        return Z_NULL;
    }
    void* block = memory + memory_used;
    memory_used += bytes;
    return block;
}

void give_back_memory(voidpf /*opaque*/, voidpf /*block*/) {}

} // namespace

extern "C" int inflater_answer(unsigned function) {
    switch (function) {
    case inflater_start:
        memory_used = 0;
        the_stream = z_stream{};
        the_stream.zalloc = take_memory;
        the_stream.zfree = give_back_memory;
        return inflateInit2(&the_stream, the_call.window_bits);
    case inflater_reset:
        return inflateReset(&the_stream);
    case inflater_run: {
        the_stream.next_in = the_call.input;
        the_stream.avail_in = the_call.in_count;
        the_stream.next_out = the_call.output;
        the_stream.avail_out = the_call.out_room;
        const int result = inflate(&the_stream, the_call.flush);
        the_call.in_left = the_stream.avail_in;
        the_call.out_left = the_stream.avail_out;
        return result;
    }
    case inflater_end: {
        const int result = inflateEnd(&the_stream);
        memory_used = 0;
        return result;
    }
    default:
        return Z_STREAM_ERROR;
    }
}

// What the compiler expects of a C library.
extern "C" {

void* memset(void* to, int byte, size_t count) {
    void* d = to;
    asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(byte) : "memory");
    return to;
}

void* memcpy(void* to, const void* from, size_t count) {
    void* d = to;
    asm volatile("rep movsb" : "+D"(d), "+S"(from), "+c"(count) : : "memory");
    return to;
}
}
