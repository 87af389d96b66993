// Jobs worked on several threads and handed back in the order given.
#ifndef KALSTERN_WORK_POOL_H
#define KALSTERN_WORK_POOL_H

#include "platform/platform.h"

// Jobs being worked or waiting for a worker, for each worker: enough that
// none waits while the slowest job of a row is worked.
constexpr int jobs_per_worker = 4;
constexpr int most_working = most_workers * jobs_per_worker;
// Jobs handed over and not yet taken back, worked or not: jobs worked at
// hand may run this far ahead of a slow one.
constexpr int most_jobs = most_workers > 1 ? 4096 : 4;

// Works a job: the job's slot (0 to most_jobs - 1), and the number of the
// worker (0 to workers - 1).
using work_function = void (*)(void* pool_owner, int job, int worker);

struct work_pool;

// What a worker is started with.
struct worker_start {
    work_pool* pool;
    int worker;
};

// Jobs are handed over in a ring of slots and taken back in the same
// order; those to be worked wait in `queue` for a worker.
struct work_pool {
    work_function work;
    void* owner;
    int workers;      // threads started; 0 where the jobs are worked at hand
    int slots;        // jobs out (handed over, not taken back) at most
    int most_waiting; // jobs to be worked that no worker has finished, at most
    long handed;      // jobs handed over so far: the next one's number
    long taken;       // jobs taken back so far: the oldest out's number
    long queued;      // jobs handed over to be worked by a worker so far
    long begun;       // of those, the jobs a worker has begun
    long unfinished;  // of those, the jobs no worker has finished yet
    bool stopping;
    semaphore* ready;        // a job to begin, or the end
    semaphore* finished;     // a worker has worked a job
    semaphore* lock;         // over what the workers change, and `queue`
    bool to_work[most_jobs]; // the job in the slot is worked by a worker
    bool worked[most_jobs];  // and a worker has worked it
    int queue[most_working]; // the slots of the jobs to be worked, in order
    worker_thread* threads[most_workers];
    worker_start starts[most_workers];
};

// Starts up to `workers` threads (none for 1, or where the platform has
// none: then each job is worked when it is taken back). Returns how many
// work: 1 where none was started.
int start_pool(work_pool* pool, int workers, work_function work, void* owner);

// Jobs handed over and not yet taken back.
long jobs_out(const work_pool* pool);

// Whether a slot is free for the next job; hand_over hands over no job
// where none is.
bool pool_has_room(const work_pool* pool);

// The slot of the next job to hand over, for its owner to fill.
int next_job(const work_pool* pool);

// Hands over the job in the next slot: to be worked, or (where `to_work`
// is false) worked already, to be taken back in its turn. False, and
// nothing handed over, where every slot is out: take one back first. A job
// to be worked waits here, where every worker has jobs waiting, until one
// has worked one.
bool hand_over(work_pool* pool, bool to_work);

// Waits for the oldest job handed over, which has been worked once this
// returns; its slot, or -1 when none is out.
int take_back(work_pool* pool);

// Whether the oldest job out can be taken back without waiting.
bool oldest_worked(work_pool* pool);

// Ends the threads: every job must have been taken back.
void end_pool(work_pool* pool);

#endif
