// Preloaded into the program under test, to run it where no thread can be
// started, as on a system out of processes or memory for stacks.
#include <cerrno>
#include <pthread.h>

extern "C" int pthread_create(pthread_t* /*thread*/, const pthread_attr_t* /*attributes*/,
                              void* (* /*start*/)(void*), void* /*argument*/) {
    return EAGAIN;
}
