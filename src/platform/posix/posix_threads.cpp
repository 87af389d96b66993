// Threads and semaphores for POSIX systems.
#include "platform/platform.h"

#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

struct worker_thread {
    pthread_t thread;
    void (*run)(void*);
    void* argument;
};

struct semaphore {
    sem_t count;
};

namespace {

void* thread_start(void* started) {
    auto* thread = static_cast<worker_thread*>(started);
    thread->run(thread->argument);
    return nullptr;
}

} // namespace

bool has_threads() {
    return true;
}

int processor_count() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

worker_thread* start_thread(void (*run)(void* argument), void* argument) {
    auto* thread = new (std::nothrow) worker_thread;
    if (thread == nullptr) {
        return nullptr;
    }
    thread->run = run;
    thread->argument = argument;
    if (pthread_create(&thread->thread, nullptr, thread_start, thread) != 0) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void join_thread(worker_thread* thread) {
    pthread_join(thread->thread, nullptr);
    delete thread;
}

semaphore* make_semaphore(unsigned initial) {
    auto* s = new (std::nothrow) semaphore;
    if (s == nullptr) {
        return nullptr;
    }
    if (sem_init(&s->count, 0, initial) != 0) {
        delete s;
        return nullptr;
    }
    return s;
}

void wait_semaphore(semaphore* s) {
    while (sem_wait(&s->count) != 0) {
        // Interrupted by a signal: wait on.
    }
}

void post_semaphore(semaphore* s) {
    sem_post(&s->count);
}

void free_semaphore(semaphore* s) {
    if (s != nullptr) {
        sem_destroy(&s->count);
        delete s;
    }
}
