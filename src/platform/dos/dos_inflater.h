// zlib's inflate for the MS-DOS program, out of the program's two
// segments: its code runs in a segment of its own where the program
// carries it (its image, linked by inflater.ld); its data, its memory and
// its stack lie in a data segment that DOS gives (function 48h) when the
// first archive is met, filled from the image. The program enters it
// through a far call that switches DS, ES and SS to that segment, and the
// two sides trade bytes through the inflater_call there. Both sides are
// built from this header: dos_inflater.cpp in the program, which gives the
// rest of the program zlib's inflate functions, and
// dos_inflater_segment.cpp in the inflater.
#ifndef KALSTERN_PLATFORM_DOS_INFLATER_H
#define KALSTERN_PLATFORM_DOS_INFLATER_H

#include <cstdint>

// The head of the inflater's image, at offset 0 of its code segment
// (inflater.ld writes it): where its parts lie.
struct inflater_head {
    std::uint16_t entry;        // the entry's offset in the code segment
    std::uint16_t data_image;   // the data's first contents: paragraphs from the image's start
    std::uint16_t data_bytes;   // how many bytes those are, from offset 0 of the data segment on
    std::uint16_t stack_bottom; // .bss ends and the stack's room starts: zeroed up to here
    std::uint16_t stack_top;    // the stack's room ends, and with it the data segment
    std::uint16_t call;         // the offset of the inflater_call
};

// What the program asks of the inflater, in AX: zlib's function of the
// same name on its one stream.
enum inflater_function : std::uint16_t {
    inflater_start, // inflateInit2, with window_bits
    inflater_reset, // inflateReset
    inflater_run,   // inflate, from `input` into `output`
    inflater_end,   // inflateEnd
};

// The bytes that go in and out of one call at most.
constexpr std::uint32_t inflater_room = 4096;

// The call's words and bytes, in the inflater's data segment: the fields
// up to `input` go both ways with each call.
struct inflater_call {
    std::int32_t window_bits; // given to inflater_start
    std::int32_t flush;       // given to inflater_run
    std::uint32_t in_count;   // bytes given in `input`
    std::uint32_t out_room;   // room given in `output`
    std::uint32_t in_left;    // after inflater_run: of `in_count`, not taken
    std::uint32_t out_left;   // and of `out_room`, not filled
    unsigned char input[inflater_room];
    unsigned char output[inflater_room];
};

// The inflater's stack is painted with this before each first use, so
// that the test build can tell how deep it went.
constexpr unsigned char inflater_stack_paint = 0xA5;

// On the program's side: how many bytes of its stack's room the inflater
// never reached, for the test build; -1 where it never ran.
long inflater_stack_never_used();

#endif
