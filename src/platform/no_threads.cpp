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

kept_text* new_kept_text() {
    return nullptr;
}

void keep_console(kept_text* /*into*/) {}

bool write_kept(kept_text* /*text*/) {
    return true;
}

void drop_kept(kept_text* /*text*/) {}

char* copy_text(const char* /*text*/) {
    return nullptr;
}

char* copy_bytes(const char* /*bytes*/, std::size_t /*length*/) {
    return nullptr;
}

void free_text(char* /*text*/) {}
