// Threads, semaphores, locks and conditions for Windows, from XP on.
#include "platform/platform.h"

#include <new>
#include <windows.h>

// Allocated by start_thread and freed by join_thread; the new thread reads run and argument from
// it.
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
    // The thread may run at once, so run and argument are already set. The flag makes the 4 MiB a
    // reservation; without it that size would be committed up front.
    thread->handle = CreateThread(nullptr, thread_stack, thread_start, thread,
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread->handle == nullptr) {
        delete thread;
        return nullptr;
    }
    return thread;
}

// Call this once for each started thread: the record is freed here, after the wait, because the
// thread may not have read it yet.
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
    // The maximum is the largest LONG; an initial count above it turns negative, the creation
    // fails, and the caller gets null.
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

struct thread_lock {
    CRITICAL_SECTION section;
};

// XP has no condition variables: a condition is a count of the threads
// waiting, which the lock guards, and a semaphore they wait on. A wake
// releases as many as it wakes, and a thread woken takes the lock again
// before it looks.
struct thread_condition {
    HANDLE released;
    long waiting;
};

thread_lock* make_lock() {
    auto* lock = new (std::nothrow) thread_lock;
    if (lock != nullptr) {
        InitializeCriticalSection(&lock->section);
    }
    return lock;
}

// A null lock, which make_lock returns when memory runs out, is passed over and excludes nobody.
void take_lock(thread_lock* lock) {
    if (lock != nullptr) {
        EnterCriticalSection(&lock->section);
    }
}

void drop_lock(thread_lock* lock) {
    if (lock != nullptr) {
        LeaveCriticalSection(&lock->section);
    }
}

void free_lock(thread_lock* lock) {
    if (lock != nullptr) {
        DeleteCriticalSection(&lock->section);
        delete lock;
    }
}

thread_condition* make_condition() {
    auto* condition = new (std::nothrow) thread_condition;
    if (condition == nullptr) {
        return nullptr;
    }
    condition->waiting = 0;
    condition->released = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    if (condition->released == nullptr) {
        delete condition;
        return nullptr;
    }
    return condition;
}

// The caller must hold the lock exactly once: a nested hold would stay taken through the wait and
// shut out the waker. A null argument returns at once, without waiting.
void wait_condition(thread_condition* condition, thread_lock* lock) {
    if (condition == nullptr || lock == nullptr) {
        return;
    }
    // Counted before the lock is dropped, so a waker that takes the lock next sees this thread. If
    // it releases before the wait below begins, the semaphore keeps that release and the wait
    // returns immediately.
    ++condition->waiting;
    LeaveCriticalSection(&lock->section);
    WaitForSingleObject(condition->released, INFINITE);
    EnterCriticalSection(&lock->section);
}

// Call with the lock held, as waiting is changed here. The waker lowers the count, not the woken
// thread, so two calls in a row with two threads waiting release two; with nobody waiting, the
// wake is not stored.
void wake_one(thread_condition* condition) {
    if (condition != nullptr && condition->waiting > 0) {
        --condition->waiting;
        ReleaseSemaphore(condition->released, 1, nullptr);
    }
}

void wake_all(thread_condition* condition) {
    if (condition != nullptr && condition->waiting > 0) {
        // With three threads waiting this releases three and then sets the count to 0, so a later
        // wake does not release for them again.
        ReleaseSemaphore(condition->released, condition->waiting, nullptr);
        condition->waiting = 0;
    }
}

// No thread may still be waiting, since both the semaphore and the count go away here.
void free_condition(thread_condition* condition) {
    if (condition != nullptr) {
        CloseHandle(condition->released);
        delete condition;
    }
}
