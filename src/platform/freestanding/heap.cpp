/*
 * First-fit allocation over one fixed room, with the bookkeeping kept in the room itself. Taking a
 * block walks the heads from the start and splits off what is left over; giving one back marks its
 * head free and then merges free neighbours across the whole heap. Both walks rely on heads and
 * sizes adding up exactly to the heap's size.
 */
#include "platform/freestanding/heap.h"

#include <cstdint>

namespace {

struct block_head {
    std::uint32_t size; // of the block after the head, in bytes
    std::uint32_t free;
};
constexpr std::size_t head_size = sizeof(block_head);
static_assert(head_size % heap_alignment == 0, "blocks stay aligned");

block_head* head_at(fixed_heap* heap, std::size_t at) {
    return reinterpret_cast<block_head*>(heap->room + at);
}

// Joins each free block to the free ones right after it.
void join_free(fixed_heap* heap) {
    for (std::size_t at = 0; at < heap->size;) {
        block_head* head = head_at(heap, at);
        std::size_t next = at + head_size + head->size;
        while (head->free != 0 && next < heap->size && head_at(heap, next)->free != 0) {
            head->size =
                static_cast<std::uint32_t>(head->size + head_size + head_at(heap, next)->size);
            // Worked out again from the grown size, so a whole run of free blocks merges in one
            // pass.
            next = at + head_size + head->size;
        }
        at = next;
    }
}

} // namespace

void* take_from_heap(fixed_heap* heap, std::size_t size) {
    if (!heap->ready) {
        *head_at(heap, 0) = {static_cast<std::uint32_t>(heap->size - head_size), 1};
        heap->ready = true;
    }
    // Keeps the rounding below from wrapping round to a tiny size.
    if (size > heap->size) {
        return nullptr;
    }
    // Rounded up to keep the next head aligned: 13 becomes 16.
    const std::size_t bytes = (size + heap_alignment - 1) / heap_alignment * heap_alignment;
    for (std::size_t at = 0; at < heap->size;) {
        block_head* head = head_at(heap, at);
        if (head->free != 0 && head->size >= bytes) {
            // What is left over, where a block fits in it, stays free.
            if (head->size >= bytes + head_size + heap_alignment) {
                *head_at(heap, at + head_size + bytes) = {
                    static_cast<std::uint32_t>(head->size - bytes - head_size), 1};
                // Shrunk only after the leftover's head is written, which needs the old size: 40
                // bytes asked for 16 leave 16.
                head->size = static_cast<std::uint32_t>(bytes);
            }
            head->free = 0;
            return heap->room + at + head_size;
        }
        at += head_size + head->size;
    }
    return nullptr;
}

void give_back_to_heap(fixed_heap* heap, const void* block) {
    if (block == nullptr) {
        return;
    }
    const auto at = static_cast<std::size_t>(static_cast<const unsigned char*>(block) - heap->room);
    // `block` must be exactly the pointer handed out, since its head lies just before it.
    head_at(heap, at - head_size)->free = 1;
    join_free(heap);
}
