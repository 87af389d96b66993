/*
 * Serves the memory hook from global operator new and delete, without a context.
 */
#include "platform/memory.h"

#include <new>

namespace {

// Nothrow, so a failed request returns nullptr instead of throwing.
void* get_system(void* /*context*/, std::size_t bytes) {
    return ::operator new(bytes, std::nothrow);
}

void put_system(void* /*context*/, void* block) {
    ::operator delete(block);
}

} // namespace

memory_hook system_memory() {
    return {get_system, put_system, nullptr};
}
