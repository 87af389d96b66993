// Threads, semaphores, locks and conditions for POSIX systems.
#include "platform/platform.h"

#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

// The new thread reads `run` and `argument` through a pointer to this record, so it has to stay
// allocated until the thread has ended; join_thread frees it only then.
struct worker_thread {
    pthread_t thread;
    void (*run)(void*);
    void* argument;
};

struct semaphore {
    sem_t count;
};

namespace {

// Gives `run` the signature pthread_create wants. It leaves the `thread` field alone, since
// pthread_create may not have stored it yet when this begins.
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
    // sysconf gives -1 where it cannot tell, which counts as one processor.
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

worker_thread* start_thread(void (*run)(void* argument), void* argument) {
    auto* thread = new (std::nothrow) worker_thread;
    if (thread == nullptr) {
        return nullptr;
    }
    // Both are set before pthread_create, as the thread may run before that call returns.
    thread->run = run;
    thread->argument = argument;
    if (pthread_create(&thread->thread, nullptr, thread_start, thread) != 0) {
        delete thread;
        return nullptr;
    }
    return thread;
}

// Called once for each started thread, and not with nullptr: the record is gone afterwards.
void join_thread(worker_thread* thread) {
    pthread_join(thread->thread, nullptr);
    delete thread;
}

semaphore* make_semaphore(unsigned initial) {
    auto* s = new (std::nothrow) semaphore;
    if (s == nullptr) {
        return nullptr;
    }
    // The 0 keeps the semaphore to the threads of this process.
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

// Takes nullptr, unlike wait_semaphore and post_semaphore. No thread may still be waiting on it.
void free_semaphore(semaphore* s) {
    if (s != nullptr) {
        sem_destroy(&s->count);
        delete s;
    }
}

struct thread_lock {
    pthread_mutex_t mutex;
};

struct thread_condition {
    pthread_cond_t condition;
};

thread_lock* make_lock() {
    auto* lock = new (std::nothrow) thread_lock;
    // Where the allocation failed, the test is skipped and the nullptr in `lock` is returned
    // below.
    if (lock != nullptr && pthread_mutex_init(&lock->mutex, nullptr) != 0) {
        delete lock;
        return nullptr;
    }
    return lock;
}

void take_lock(thread_lock* lock) {
    if (lock != nullptr) {
        pthread_mutex_lock(&lock->mutex);
    }
}

void drop_lock(thread_lock* lock) {
    if (lock != nullptr) {
        pthread_mutex_unlock(&lock->mutex);
    }
}

void free_lock(thread_lock* lock) {
    if (lock != nullptr) {
        pthread_mutex_destroy(&lock->mutex);
        delete lock;
    }
}

thread_condition* make_condition() {
    auto* condition = new (std::nothrow) thread_condition;
    if (condition != nullptr && pthread_cond_init(&condition->condition, nullptr) != 0) {
        delete condition;
        return nullptr;
    }
    return condition;
}

// The caller holds the lock and tests what it waits for in a loop, as nothing here tells a real
// wake from a spurious one. With either pointer nullptr it returns at once, without waiting.
void wait_condition(thread_condition* condition, thread_lock* lock) {
    if (condition != nullptr && lock != nullptr) {
        pthread_cond_wait(&condition->condition, &lock->mutex);
    }
}

void wake_one(thread_condition* condition) {
    if (condition != nullptr) {
        pthread_cond_signal(&condition->condition);
    }
}

void wake_all(thread_condition* condition) {
    if (condition != nullptr) {
        pthread_cond_broadcast(&condition->condition);
    }
}

// No thread may be waiting on the condition by now.
void free_condition(thread_condition* condition) {
    if (condition != nullptr) {
        pthread_cond_destroy(&condition->condition);
        delete condition;
    }
}
