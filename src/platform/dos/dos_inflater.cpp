// The program's side of the MS-DOS inflater (dos_inflater.h): zlib's
// inflate functions for the rest of the program, which hand the bytes to
// the inflater in its own segments and take back what it unpacked, and
// the inflater's memory from DOS. One stream at a time: the program reads
// one archive's member at a time.
#include "platform/dos/dos_inflater.h"

#include "platform/dos/dos_system.h"
#include "platform/inflater.h"

#include <cstddef>
#include <zlib.h>

// The inflater's image, as inflater.ld linked it (the build names its
// file); it lies in the program's memory at paragraph _inflater_paragraph
// of the code segment (kalstern.ld).
asm(".section .inflater,\"a\",@progbits\n"
    "    .incbin \"" KALSTERN_INFLATER_IMAGE "\"\n"
    "    .text\n");

extern "C" {
// Its value is a paragraph, not an address.
extern char _inflater_paragraph[];

// Where the inflater runs: the far address of its entry, its data
// segment and the top of its stack.
std::uint16_t dos_inflater_entry[2];
std::uint16_t dos_inflater_data;
std::uint16_t dos_inflater_stack;

// Calls the inflater with `function` in AX, on its own stack, with DS and
// ES set to its data segment, and gives its answer. What the compiled code
// keeps in registers across a call is kept.
int dos_call_inflater(unsigned function);
}

asm(R"(
    .text
    .globl dos_call_inflater
dos_call_inflater:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax
    movw dos_inflater_entry, %di
    movw dos_inflater_entry+2, %cx
    movw dos_inflater_data, %dx
    movw dos_inflater_stack, %bx
    pushw %ds
    movw %ss, %si
    movl %esp, %ebp
    movw %dx, %ss
    movzwl %bx, %esp
    pushw %si
    pushl %ebp
    movw %dx, %ds
    movw %dx, %es
    pushw %cx
    pushw %di
    movw %sp, %bp
    lcallw *(%bp)
    addw $4, %sp
    popl %ebp
    popw %si
    movw %si, %ss
    movl %ebp, %esp
    popw %ds
    pushw %ds
    popw %es
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
)");

namespace {

constexpr unsigned short allocate_memory = 0x4800;

std::uint16_t code_segment() {
    std::uint16_t cs = 0;
    asm("movw %%cs, %0" : "=r"(cs));
    return cs;
}

// Copies `count` bytes from `from` to `offset` in `segment`.
void copy_to_far(std::uint16_t segment, std::uint16_t offset, const void* from, unsigned count) {
    asm volatile("pushw %%es\n\tmovw %w3, %%es\n\trep movsb\n\tpopw %%es"
                 : "+D"(offset), "+S"(from), "+c"(count)
                 : "r"(segment)
                 : "memory");
}

// Copies `count` bytes from `offset` in `segment` to `to`.
void copy_from_far(void* to, std::uint16_t segment, std::uint16_t offset, unsigned count) {
    asm volatile("pushw %%ds\n\tmovw %w3, %%ds\n\trep movsb\n\tpopw %%ds"
                 : "+D"(to), "+S"(offset), "+c"(count)
                 : "r"(segment)
                 : "memory");
}

// Copies `count` bytes from offset 0 in `from` to offset 0 in `to`.
void copy_far_to_far(std::uint16_t to, std::uint16_t from, unsigned count) {
    std::uint16_t offset = 0;
    std::uint16_t back = 0;
    asm volatile("pushw %%ds\n\tpushw %%es\n\tmovw %w3, %%es\n\tmovw %w4, %%ds\n\t"
                 "rep movsb\n\tpopw %%es\n\tpopw %%ds"
                 : "+D"(offset), "+S"(back), "+c"(count)
                 : "r"(to), "r"(from)
                 : "memory");
}

// Fills `count` bytes from `offset` in `segment` with `byte`.
void fill_far(std::uint16_t segment, std::uint16_t offset, unsigned char byte, unsigned count) {
    asm volatile("pushw %%es\n\tmovw %w3, %%es\n\trep stosb\n\tpopw %%es"
                 : "+D"(offset), "+c"(count)
                 : "a"(byte), "r"(segment)
                 : "memory");
}

enum inflater_state { untried, ready, refused };
inflater_state state = untried;
inflater_head head;

// Asks DOS for the inflater's data segment and fills it from the image:
// its first contents, zeros, and the painted stack.
bool prepare() {
    const auto image = static_cast<std::uint16_t>(
        code_segment() +
        static_cast<std::uint16_t>(reinterpret_cast<uintptr_t>(_inflater_paragraph)));
    copy_from_far(&head, image, 0, sizeof head);
    registers r{allocate_memory, static_cast<unsigned short>((head.stack_top + 15u) / 16u), 0, 0};
    if (!call_dos(&r)) {
        return false;
    }
    const std::uint16_t data = r.ax;
    copy_far_to_far(data, static_cast<std::uint16_t>(image + head.data_image), head.data_bytes);
    fill_far(data, head.data_bytes, 0, head.stack_bottom - head.data_bytes);
    fill_far(data, head.stack_bottom, inflater_stack_paint, head.stack_top - head.stack_bottom);
    dos_inflater_entry[0] = head.entry;
    dos_inflater_entry[1] = image;
    dos_inflater_data = data;
    dos_inflater_stack = head.stack_top;
    return true;
}

bool inflater_ready() {
    if (state == untried) {
        state = prepare() ? ready : refused;
    }
    return state == ready;
}

// The words of the call that go both ways.
constexpr unsigned call_words = offsetof(inflater_call, input);

int call_with(inflater_call* words, unsigned function) {
    copy_to_far(dos_inflater_data, head.call, words, call_words);
    const int answer = dos_call_inflater(function);
    copy_from_far(words, dos_inflater_data, head.call, call_words);
    return answer;
}

} // namespace

const char* inflater_missing() {
    return inflater_ready() ? nullptr : "a ZIP archive, not opened: too little memory";
}

long inflater_stack_never_used() {
    if (state != ready) {
        return -1;
    }
    long never_used = 0;
    unsigned char byte = inflater_stack_paint;
    while (byte == inflater_stack_paint && head.stack_bottom + never_used < head.stack_top) {
        copy_from_far(&byte, dos_inflater_data,
                      static_cast<std::uint16_t>(head.stack_bottom + never_used), 1);
        never_used += byte == inflater_stack_paint ? 1 : 0;
    }
    return never_used;
}

// zlib's functions that the member reader (src/archive/zip_member.cpp)
// calls, on the inflater's one stream. The caller's allocator is not
// used: the inflater has its own memory.
extern "C" {

int inflateInit2_(z_streamp strm, int windowBits, const char* /*version*/, int /*stream_size*/) {
    if (!inflater_ready()) {
        return Z_MEM_ERROR;
    }
    strm->msg = Z_NULL;
    strm->total_in = 0;
    strm->total_out = 0;
    inflater_call words{};
    words.window_bits = windowBits;
    return call_with(&words, inflater_start);
}

int inflateReset(z_streamp strm) {
    strm->total_in = 0;
    strm->total_out = 0;
    inflater_call words{};
    return call_with(&words, inflater_reset);
}

int inflate(z_streamp strm, int flush) {
    inflater_call words{};
    words.flush = flush;
    words.in_count = strm->avail_in < inflater_room ? strm->avail_in : inflater_room;
    words.out_room = strm->avail_out < inflater_room ? strm->avail_out : inflater_room;
    copy_to_far(dos_inflater_data,
                static_cast<std::uint16_t>(head.call + offsetof(inflater_call, input)),
                strm->next_in, words.in_count);
    const std::uint32_t given = words.in_count;
    const std::uint32_t room = words.out_room;
    const int answer = call_with(&words, inflater_run);
    const std::uint32_t taken = given - words.in_left;
    const std::uint32_t made = room - words.out_left;
    copy_from_far(strm->next_out, dos_inflater_data,
                  static_cast<std::uint16_t>(head.call + offsetof(inflater_call, output)), made);
    strm->next_in += taken;
    strm->avail_in -= taken;
    strm->total_in += taken;
    strm->next_out += made;
    strm->avail_out -= made;
    strm->total_out += made;
    return answer;
}

int inflateEnd(z_streamp /*strm*/) {
    if (state != ready) {
        return Z_STREAM_ERROR;
    }
    inflater_call words{};
    return call_with(&words, inflater_end);
}
}
