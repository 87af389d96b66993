// new (std::nothrow) and delete for the layers with no C library, over
// the layer's own heap; the program makes nothing with the new that
// throws.
#include "platform/freestanding/heap.h"

#include <new>

const std::nothrow_t std::nothrow{};

void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return take_from_heap(&layer_heap, size);
}

void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return take_from_heap(&layer_heap, size);
}

// NOLINTNEXTLINE(misc-new-delete-overloads): only the nothrow new is made
void operator delete(void* block) noexcept {
    give_back_to_heap(&layer_heap, block);
}

void operator delete(void* block, std::size_t /*size*/) noexcept {
    give_back_to_heap(&layer_heap, block);
}

// NOLINTNEXTLINE(misc-new-delete-overloads): only the nothrow new is made
void operator delete[](void* block) noexcept {
    give_back_to_heap(&layer_heap, block);
}

void operator delete[](void* block, std::size_t /*size*/) noexcept {
    give_back_to_heap(&layer_heap, block);
}
