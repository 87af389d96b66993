// The platform's threads, and what they share work by.
#ifndef KALSTERN_PLATFORM_THREADS_H
#define KALSTERN_PLATFORM_THREADS_H

#include <cstddef>

// Threads, for a survey's workers, where the platform has them: elsewhere
// start_thread and make_semaphore give nullptr and processor_count 1.
struct worker_thread;
struct semaphore;

// The most threads a survey or a look-ahead starts; a platform's build may
// set fewer, to fit its memory.
#ifndef KALSTERN_MOST_WORKERS
#define KALSTERN_MOST_WORKERS 64
#endif
constexpr int most_workers = KALSTERN_MOST_WORKERS;

// How many threads the processors run at once.
int processor_count();

// Whether the platform has threads at all (MS-DOS and the page have none).
bool has_threads();

// Starts `run(argument)` on a thread of its own; nullptr where it cannot.
worker_thread* start_thread(void (*run)(void* argument), void* argument);

// Waits for the thread's end, and frees it.
void join_thread(worker_thread* thread);

// A count that a thread waits on while it is 0; nullptr where it cannot be
// made.
semaphore* make_semaphore(unsigned initial);
void wait_semaphore(semaphore* s);
void post_semaphore(semaphore* s);
void free_semaphore(semaphore* s);

// A lock, and a condition that threads holding it wait on, for the
// survey's jobs. nullptr where they cannot be made (no memory, or no
// threads): then the survey works on its own thread, and every call
// here with nullptr does nothing.
struct thread_lock;
struct thread_condition;

thread_lock* make_lock();
void take_lock(thread_lock* lock);
void drop_lock(thread_lock* lock);
void free_lock(thread_lock* lock);

thread_condition* make_condition();
// Lets go of the lock, waits until woken, and takes the lock again; a
// waiter may also wake for no reason, and looks again.
void wait_condition(thread_condition* condition, thread_lock* lock);
// With the lock held: wakes one waiting thread, or all of them.
void wake_one(thread_condition* condition);
void wake_all(thread_condition* condition);
void free_condition(thread_condition* condition);

#endif
