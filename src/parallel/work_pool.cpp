#include "parallel/work_pool.h"

namespace {

void work_on(void* started) {
    const auto* start = static_cast<worker_start*>(started);
    work_pool* pool = start->pool;
    for (;;) {
        wait_semaphore(pool->ready);
        wait_semaphore(pool->lock);
        const bool stop = pool->stopping && pool->begun == pool->queued;
        const int slot = stop ? -1 : pool->queue[pool->begun % pool->most_waiting];
        if (!stop) {
            ++pool->begun;
        }
        post_semaphore(pool->lock);
        if (stop) {
            return;
        }
        pool->work(pool->owner, slot, start->worker);
        wait_semaphore(pool->lock);
        pool->worked[slot] = true;
        --pool->unfinished;
        post_semaphore(pool->lock);
        post_semaphore(pool->finished);
    }
}

void free_semaphores(work_pool* pool) {
    free_semaphore(pool->ready);
    free_semaphore(pool->finished);
    free_semaphore(pool->lock);
    pool->ready = nullptr;
    pool->finished = nullptr;
    pool->lock = nullptr;
}

bool make_semaphores(work_pool* pool) {
    pool->ready = make_semaphore(0);
    pool->finished = make_semaphore(0);
    pool->lock = make_semaphore(1);
    return pool->ready != nullptr && pool->finished != nullptr && pool->lock != nullptr;
}

// Whether the job in the slot has been worked, and how many jobs to be
// worked are not, as the workers leave them.
bool worked(work_pool* pool, int slot) {
    wait_semaphore(pool->lock);
    const bool done = pool->worked[slot];
    post_semaphore(pool->lock);
    return done;
}

long unfinished(work_pool* pool) {
    wait_semaphore(pool->lock);
    const long count = pool->unfinished;
    post_semaphore(pool->lock);
    return count;
}

} // namespace

int start_pool(work_pool* pool, int workers, work_function work, void* owner) {
    *pool = work_pool{};
    pool->work = work;
    pool->owner = owner;
    pool->slots = 1;
    pool->most_waiting = 1;
    if (workers < 2) {
        return 1;
    }
    const int wanted = workers < most_workers ? workers : most_workers;
    if (!make_semaphores(pool)) {
        free_semaphores(pool);
        return 1;
    }
    for (int i = 0; i < wanted; ++i) {
        pool->starts[i] = {pool, i};
        pool->threads[i] = start_thread(work_on, &pool->starts[i]);
        if (pool->threads[i] == nullptr) {
            break;
        }
        ++pool->workers;
    }
    if (pool->workers < 2) {
        end_pool(pool);
        return 1;
    }
    pool->slots = most_jobs;
    // Set before the first job is queued: the workers read it then.
    pool->most_waiting = pool->workers * jobs_per_worker;
    return pool->workers;
}

long jobs_out(const work_pool* pool) {
    return pool->handed - pool->taken;
}

bool pool_has_room(const work_pool* pool) {
    return jobs_out(pool) < pool->slots;
}

int next_job(const work_pool* pool) {
    return static_cast<int>(pool->handed % pool->slots);
}

bool hand_over(work_pool* pool, bool to_work) {
    if (!pool_has_room(pool)) {
        return false;
    }
    const int slot = next_job(pool);
    pool->to_work[slot] = to_work;
    if (pool->workers == 0 || !to_work) {
        ++pool->handed;
        return true;
    }
    // A place in the queue: a worker has finished one of the jobs waiting.
    while (unfinished(pool) >= pool->most_waiting) {
        wait_semaphore(pool->finished);
    }
    wait_semaphore(pool->lock);
    pool->worked[slot] = false;
    pool->queue[pool->queued % pool->most_waiting] = slot;
    ++pool->queued;
    ++pool->unfinished;
    post_semaphore(pool->lock);
    ++pool->handed;
    post_semaphore(pool->ready);
    return true;
}

int take_back(work_pool* pool) {
    if (pool->taken == pool->handed) {
        return -1;
    }
    const int slot = static_cast<int>(pool->taken % pool->slots);
    if (!pool->to_work[slot]) {
        // Worked already.
    } else if (pool->workers > 0) {
        // Each post tells of one job worked; this one's may have been
        // waited for already.
        while (!worked(pool, slot)) {
            wait_semaphore(pool->finished);
        }
    } else {
        pool->work(pool->owner, slot, 0);
    }
    ++pool->taken;
    return slot;
}

bool oldest_worked(work_pool* pool) {
    if (pool->taken == pool->handed) {
        return false;
    }
    const int slot = static_cast<int>(pool->taken % pool->slots);
    return !pool->to_work[slot] || pool->workers == 0 || worked(pool, slot);
}

void end_pool(work_pool* pool) {
    if (pool->lock != nullptr) {
        wait_semaphore(pool->lock);
        pool->stopping = true;
        post_semaphore(pool->lock);
    }
    for (int i = 0; i < pool->workers; ++i) {
        post_semaphore(pool->ready);
    }
    for (int i = 0; i < pool->workers; ++i) {
        join_thread(pool->threads[i]);
    }
    pool->workers = 0;
    free_semaphores(pool);
}
