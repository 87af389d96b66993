// Memory that a part of the program asks for while it runs (the survey's
// jobs, records, listings and readers): through one hook, so that a test
// can make any request fail.
#ifndef KALSTERN_PLATFORM_MEMORY_H
#define KALSTERN_PLATFORM_MEMORY_H

#include <cstddef>

struct memory_hook {
    // `bytes` bytes, aligned for any object; nullptr where there are none.
    void* (*get)(void* context, std::size_t bytes);
    // Gives back what `get` gave (nullptr is let be).
    void (*put)(void* context, void* block);
    void* context;
};

// The program's own memory: the heap, or a freestanding layer's arena.
memory_hook system_memory();

inline void* get_memory(const memory_hook& memory, std::size_t bytes) {
    return memory.get(memory.context, bytes);
}

inline void put_memory(const memory_hook& memory, void* block) {
    if (block != nullptr) {
        memory.put(memory.context, block);
    }
}

#endif
