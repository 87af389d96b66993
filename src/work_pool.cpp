/*
 * Runs jobs on worker threads and gives them back in the order they were handed over. The owner
 * fills the slot next_job names, calls hand_over, and later take_back, which waits on that slot's
 * own semaphore, so jobs may finish in any order. Job numbers only grow, and a job's slot is its
 * number modulo `room`. Without threads, take_back works the job itself.
 */
#include "work_pool.h"

namespace {

struct worker_start {
    work_pool* pool;
    int worker;
};

// Static, since a thread may first read its entry after start_pool has returned.
worker_start starts[most_workers];

void work_on(void* started) {
    const auto* start = static_cast<worker_start*>(started);
    work_pool* pool = start->pool;
    for (;;) {
        wait_semaphore(pool->ready);
        wait_semaphore(pool->lock);
        // A worker told to stop still begins jobs already handed over; it ends only when none is
        // left to begin.
        const bool stop = pool->stopping && pool->started == pool->handed;
        const long job = pool->started;
        if (!stop) {
            ++pool->started;
        }
        post_semaphore(pool->lock);
        if (stop) {
            return;
        }
        const int slot = static_cast<int>(job % pool->room);
        pool->work(pool->owner, slot, start->worker);
        post_semaphore(pool->done[slot]);
    }
}

void free_semaphores(work_pool* pool) {
    free_semaphore(pool->ready);
    free_semaphore(pool->lock);
    for (semaphore*& s : pool->done) {
        free_semaphore(s);
        s = nullptr;
    }
    pool->ready = nullptr;
    pool->lock = nullptr;
}

bool make_semaphores(work_pool* pool, int room) {
    pool->ready = make_semaphore(0);
    pool->lock = make_semaphore(1);
    bool made = pool->ready != nullptr && pool->lock != nullptr;
    for (int i = 0; i < room && made; ++i) {
        pool->done[i] = make_semaphore(0);
        made = pool->done[i] != nullptr;
    }
    return made;
}

} // namespace

int start_pool(work_pool* pool, int workers, work_function work, void* owner) {
    *pool = work_pool{};
    pool->work = work;
    pool->owner = owner;
    pool->room = 1;
    if (workers < 2) {
        return 1;
    }
    const int wanted = workers < most_workers ? workers : most_workers;
    if (!make_semaphores(pool, wanted * jobs_per_worker)) {
        free_semaphores(pool);
        return 1;
    }
    for (int i = 0; i < wanted; ++i) {
        starts[i] = {pool, i};
        pool->threads[i] = start_thread(work_on, &starts[i]);
        if (pool->threads[i] == nullptr) {
            break;
        }
        ++pool->workers;
    }
    // A single thread is not kept: it is ended, and `room` stays 1, so each job must be taken back
    // before the next.
    if (pool->workers < 2) {
        end_pool(pool);
        pool->workers = 0;
        return 1;
    }
    // Set before any job is handed over, as workers divide by it: with 3 workers and 4 jobs each
    // it is 12, and job 14 uses slot 2.
    pool->room = pool->workers * jobs_per_worker;
    return pool->workers;
}

bool pool_has_room(const work_pool* pool) {
    return pool->handed - pool->taken < pool->room;
}

int next_job(const work_pool* pool) {
    return static_cast<int>(pool->handed % pool->room);
}

void hand_over(work_pool* pool) {
    if (pool->workers == 0) {
        ++pool->handed;
        return;
    }
    wait_semaphore(pool->lock);
    ++pool->handed;
    post_semaphore(pool->lock);
    // Posted after the count is raised, so the woken worker finds a job to begin.
    post_semaphore(pool->ready);
}

int take_back(work_pool* pool) {
    if (pool->taken == pool->handed) {
        return -1;
    }
    const int slot = static_cast<int>(pool->taken % pool->room);
    if (pool->workers > 0) {
        wait_semaphore(pool->done[slot]);
    } else {
        pool->work(pool->owner, slot, 0);
    }
    ++pool->taken;
    return slot;
}

void end_pool(work_pool* pool) {
    if (pool->lock != nullptr) {
        wait_semaphore(pool->lock);
        pool->stopping = true;
        post_semaphore(pool->lock);
    }
    // One post for each worker, since each uses up one when it ends.
    for (int i = 0; i < pool->workers; ++i) {
        post_semaphore(pool->ready);
    }
    for (int i = 0; i < pool->workers; ++i) {
        join_thread(pool->threads[i]);
    }
    pool->workers = 0;
    free_semaphores(pool);
}
