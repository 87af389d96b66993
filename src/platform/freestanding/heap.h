// A heap in a fixed room, for the layers with no C library (MS-DOS, the
// page): blocks lie one after another, each after a head that tells its
// size and whether it is free; a block is taken from the first free one
// large enough, and one given back is joined to the free ones after it,
// so that what a long survey takes and gives back, member by member, is
// taken again.
#ifndef KALSTERN_PLATFORM_FREESTANDING_HEAP_H
#define KALSTERN_PLATFORM_FREESTANDING_HEAP_H

#include <cstddef>

struct fixed_heap {
    unsigned char* room; // aligned for any object
    std::size_t size;    // a multiple of heap_alignment
    bool ready;
};

constexpr std::size_t heap_alignment = 8;

// `bytes` bytes from the heap, or nullptr where no free block is as large.
void* take_from_heap(fixed_heap* heap, std::size_t bytes);
// Gives back what take_from_heap gave (nullptr is let be).
void give_back_to_heap(fixed_heap* heap, const void* block);

// The layer's own heap, in a room of the size it chooses: the one that
// new (std::nothrow) and delete take from and give back to
// (freestanding/heap_new.cpp). Each layer defines it with constants
// alone, so nothing runs to make it.
// NOLINTNEXTLINE(bugprone-dynamic-static-initializers): a declaration only
extern fixed_heap layer_heap;

#endif
