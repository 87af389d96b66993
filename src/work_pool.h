// Jobs worked on several threads and handed back in the order given.
#ifndef KALSTERN_WORK_POOL_H
#define KALSTERN_WORK_POOL_H

#include "platform/platform.h"

// A platform's build may set fewer, to fit its memory.
#ifndef KALSTERN_MOST_WORKERS
#define KALSTERN_MOST_WORKERS 64
#endif
constexpr int most_workers = KALSTERN_MOST_WORKERS;
// Jobs in flight for each worker: enough that none waits while the
// slowest job of a row is worked.
constexpr int jobs_per_worker = 4;
constexpr int most_jobs = most_workers * jobs_per_worker;

// Works a job: the job's number in the pool's row (0 to most_jobs - 1),
// and the number of the worker (0 to workers - 1).
using work_function = void (*)(void* pool_owner, int job, int worker);

struct work_pool {
    work_function work;
    void* owner;
    int workers;  // threads started; 0 where the jobs are worked at hand
    int room;     // jobs in flight at most
    long handed;  // jobs handed over so far
    long taken;   // jobs taken back so far
    long started; // jobs a worker has begun
    bool stopping;
    semaphore* ready; // a job to begin, or the end
    semaphore* lock;  // over `started` and `stopping`
    semaphore* done[most_jobs];
    worker_thread* threads[most_workers];
};

// Starts up to `workers` threads (none for 1, or where the platform has
// none: then each job is worked when it is taken back). Returns how many
// work: 1 where none was started.
int start_pool(work_pool* pool, int workers, work_function work, void* owner);

// Whether another job may be handed over before one is taken back.
bool pool_has_room(const work_pool* pool);

// The slot of the next job to hand over, for its owner to fill.
int next_job(const work_pool* pool);

// Hands over the job in that slot.
void hand_over(work_pool* pool);

// Waits for the oldest job handed over, which has been worked once this
// returns; its slot, or -1 when none is out.
int take_back(work_pool* pool);

// Ends the threads: every job must have been taken back.
void end_pool(work_pool* pool);

#endif
