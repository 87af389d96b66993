// Threads and semaphores for Windows, from XP on.
#include "platform/platform.h"

#include <new>
#include <windows.h>

struct worker_thread {
    HANDLE handle;
    void (*run)(void*);
    void* argument;
};

struct semaphore {
    HANDLE handle;
};

namespace {

// Room for the scan's block and an archive member's reading, with some
// to spare.
constexpr SIZE_T thread_stack = 4u << 20;

DWORD WINAPI thread_start(void* started) {
    auto* thread = static_cast<worker_thread*>(started);
    thread->run(thread->argument);
    return 0;
}

} // namespace

bool has_threads() {
    return true;
}

int processor_count() {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return system.dwNumberOfProcessors > 0 ? static_cast<int>(system.dwNumberOfProcessors) : 1;
}

worker_thread* start_thread(void (*run)(void* argument), void* argument) {
    auto* thread = new (std::nothrow) worker_thread;
    if (thread == nullptr) {
        return nullptr;
    }
    thread->run = run;
    thread->argument = argument;
    thread->handle = CreateThread(nullptr, thread_stack, thread_start, thread,
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread->handle == nullptr) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void join_thread(worker_thread* thread) {
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    delete thread;
}

semaphore* make_semaphore(unsigned initial) {
    auto* s = new (std::nothrow) semaphore;
    if (s == nullptr) {
        return nullptr;
    }
    s->handle = CreateSemaphoreW(nullptr, static_cast<LONG>(initial), 0x7FFFFFFF, nullptr);
    if (s->handle == nullptr) {
        delete s;
        return nullptr;
    }
    return s;
}

void wait_semaphore(semaphore* s) {
    WaitForSingleObject(s->handle, INFINITE);
}

void post_semaphore(semaphore* s) {
    ReleaseSemaphore(s->handle, 1, nullptr);
}

void free_semaphore(semaphore* s) {
    if (s != nullptr) {
        CloseHandle(s->handle);
        delete s;
    }
}
