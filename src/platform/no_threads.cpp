// For platform layers without threads (MS-DOS, the page): the survey
// works on the program's one thread.
#include "platform/platform.h"

bool reads_at_positions() {
    return false;
}

long read_game_file_at(game_file* /*file*/, file_pos /*position*/, unsigned char* /*into*/,
                       long /*count*/) {
    return -1;
}

bool has_threads() {
    return false;
}

int processor_count() {
    return 1;
}

worker_thread* start_thread(void (* /*run*/)(void* argument), void* /*argument*/) {
    return nullptr;
}

void join_thread(worker_thread* /*thread*/) {}

semaphore* make_semaphore(unsigned /*initial*/) {
    return nullptr;
}

void wait_semaphore(semaphore* /*s*/) {}

void post_semaphore(semaphore* /*s*/) {}

void free_semaphore(semaphore* /*s*/) {}

thread_lock* make_lock() {
    return nullptr;
}

void take_lock(thread_lock* /*lock*/) {}

void drop_lock(thread_lock* /*lock*/) {}

void free_lock(thread_lock* /*lock*/) {}

thread_condition* make_condition() {
    return nullptr;
}

void wait_condition(thread_condition* /*condition*/, thread_lock* /*lock*/) {}

void wake_one(thread_condition* /*condition*/) {}

void wake_all(thread_condition* /*condition*/) {}

void free_condition(thread_condition* /*condition*/) {}
