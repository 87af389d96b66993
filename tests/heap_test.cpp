// The fixed heap of the layers with no C library: what is given back is
// taken again, free neighbours join, and a request larger than any free
// block is refused without harm to the blocks taken.
#include "platform/freestanding/heap.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr std::size_t room_size = 4096;

struct heap_case {
    alignas(heap_alignment) unsigned char room[room_size];
    fixed_heap heap{room, room_size, false};
};

TEST(Heap, WhatIsGivenBackIsTakenAgainMemberByMember) {
    // A long survey's pattern: a block kept for the whole run, and for each
    // member blocks taken and given back. A heap that only grows runs out.
    heap_case h;
    void* kept = take_from_heap(&h.heap, 100);
    ASSERT_NE(kept, nullptr);
    for (int member = 0; member < 1000; ++member) {
        void* reader = take_from_heap(&h.heap, 1500);
        void* window = take_from_heap(&h.heap, 2000);
        ASSERT_NE(reader, nullptr) << member;
        ASSERT_NE(window, nullptr) << member;
        std::memset(reader, 0xAA, 1500);
        std::memset(window, 0x55, 2000);
        give_back_to_heap(&h.heap, window);
        give_back_to_heap(&h.heap, reader);
    }
    give_back_to_heap(&h.heap, kept);
    // Everything given back: the whole room is one block again.
    EXPECT_NE(take_from_heap(&h.heap, room_size - 2 * heap_alignment), nullptr);
}

TEST(Heap, BlocksAreAlignedApartAndRefusedWhenNoneIsLargeEnough) {
    heap_case h;
    std::vector<unsigned char*> taken;
    for (std::size_t bytes : {1U, 7U, 8U, 9U, 300U, 0U}) {
        auto* block = static_cast<unsigned char*>(take_from_heap(&h.heap, bytes));
        ASSERT_NE(block, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % heap_alignment, 0U) << bytes;
        std::memset(block, static_cast<int>(taken.size() + 1), bytes);
        taken.push_back(block);
    }
    for (std::size_t i = 1; i < taken.size(); ++i) {
        EXPECT_GE(taken[i] - taken[i - 1], 8) << "blocks do not overlap";
    }
    EXPECT_EQ(take_from_heap(&h.heap, room_size), nullptr);
    EXPECT_EQ(take_from_heap(&h.heap, static_cast<std::size_t>(-1)), nullptr);
    // The refusals harmed none of the blocks taken.
    EXPECT_EQ(taken[4][299], 5);
    // A hole between taken blocks is filled by what fits in it.
    give_back_to_heap(&h.heap, taken[4]);
    EXPECT_EQ(take_from_heap(&h.heap, 200), taken[4]);
    give_back_to_heap(&h.heap, nullptr);
}

} // namespace
