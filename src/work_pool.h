// Jobs worked on several threads and handed back in the order given.
#ifndef KALSTERN_WORK_POOL_H
#define KALSTERN_WORK_POOL_H

#include "platform/platform.h"

// A platform's build may set fewer, to fit its memory.
#ifndef KALSTERN_MOST_WORKERS
#define KALSTERN_MOST_WORKERS 64
#endif
constexpr int most_workers = KALSTERN_MOST_WORKERS;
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

struct work_pool {
    work_function work;
    void* owner;
    int workers;      // threads started; 0 where the jobs are worked at hand
    int room;         // jobs handed over and not taken back, at most
    int working_room; // of those, jobs to be worked by a worker
    long handed;      // jobs handed over so far
    long taken;       // jobs taken back so far
    long working;     // jobs to be worked handed over and not taken back
    long running;     // jobs to be worked handed over and not yet worked
    long queued;      // jobs handed over to be worked
    long started;     // of those, the jobs a worker has begun
    bool stopping;
    semaphore* ready;        // a job to begin, or the end
    semaphore* finished;     // a worker has worked a job
    semaphore* lock;         // over what the workers change, and `queue`
    bool to_work[most_jobs]; // the job in the slot is worked by a worker
    bool worked[most_jobs];  // and a worker has worked it
    int queue[most_working]; // the slots of the jobs to be worked, in order
    worker_thread* threads[most_workers];
};

// Starts up to `workers` threads (none for 1, or where the platform has
// none: then each job is worked when it is taken back). Returns how many
// work: 1 where none was started.
int start_pool(work_pool* pool, int workers, work_function work, void* owner);

// Whether another job may be handed over before one is taken back; one to
// be worked (`to_work`), or one worked already.
bool pool_has_room(const work_pool* pool, bool to_work);

// Waits, where all the workers have jobs waiting, until one has worked
// one: then another job to be worked may be handed over, even before the
// oldest is taken back (as long as pool_has_room(pool, false)).
void make_working_room(work_pool* pool);

// The slot of the next job to hand over, for its owner to fill.
int next_job(const work_pool* pool);

// Hands over the job in that slot: to be worked, or (where `to_work` is
// false) worked already, to be taken back in its turn.
void hand_over(work_pool* pool, bool to_work);

// Waits for the oldest job handed over, which has been worked once this
// returns; its slot, or -1 when none is out.
int take_back(work_pool* pool);

// Ends the threads: every job must have been taken back.
void end_pool(work_pool* pool);

#endif
