// The platform's threads, and console text that a thread keeps.
#ifndef KALSTERN_PLATFORM_THREADS_H
#define KALSTERN_PLATFORM_THREADS_H

#include <cstddef>

// Threads, for a survey's workers, where the platform has them: elsewhere
// start_thread and make_semaphore give nullptr and processor_count 1.
struct worker_thread;
struct semaphore;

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

// Console text that a thread writes while it keeps it, to be written to
// the console later, in the order it was written.
struct kept_text;

// Empty kept text; nullptr where there is no memory or no threads.
kept_text* new_kept_text();

// From now on the calling thread's console text goes into `into` (nullptr:
// to the console again).
void keep_console(kept_text* into);

// Writes the kept text to the console, and frees it; false, and nothing
// written, where some of it could not be kept for want of memory.
bool write_kept(kept_text* text);

// Frees the kept text unwritten.
void drop_kept(kept_text* text);

// A copy of a name, for another thread to use; nullptr where there is no
// memory. free_text frees it.
char* copy_text(const char* text);
// The same for `length` bytes, NULs and all.
char* copy_bytes(const char* bytes, std::size_t length);
void free_text(char* text);

#endif
