// The pool of threads: jobs come back in the order handed over, each worked
// once, whether worked by a thread or at hand, however long each takes;
// also where fewer threads start than were asked for, and with two pools
// at work at once.
#include "parallel/work_pool.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

// Threads are started through this (the test is linked with --wrap for
// start_thread, by its mangled name): it fails every start after the first
// `starts_allowed`, where that is not negative.
std::atomic<int> starts_allowed{-1};

extern "C" worker_thread* __real__Z12start_threadPFvPvES_(void (*run)(void*), void* argument);
extern "C" worker_thread* __wrap__Z12start_threadPFvPvES_(void (*run)(void*), void* argument) {
    if (starts_allowed.load() == 0) {
        return nullptr;
    }
    if (starts_allowed.load() > 0) {
        --starts_allowed;
    }
    return __real__Z12start_threadPFvPvES_(run, argument);
}

namespace {

struct row {
    long numbers[most_jobs]; // the job's number, by slot
    std::atomic<int> worked[most_jobs];
    std::atomic<unsigned> workers_seen;
    std::atomic<int> worked_elsewhere; // jobs this row's work was given of another row
    row* self;
};

void work(void* owner, int slot, int worker) {
    auto* r = static_cast<row*>(owner);
    if (r->self != r) {
        return;
    }
    // Every seventh job takes a while, so that later ones end first.
    if (r->numbers[slot] % 7 == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    r->worked[slot].fetch_add(1);
    r->workers_seen.fetch_or(1u << (worker % 30));
}

// Hands `jobs` jobs to the pool, every third one worked already, and takes
// them back, checking each; the pool must be started.
struct run_of_jobs {
    work_pool* pool;
    row* r;
    int started;
    long next = 0;
    long expected = 0;

    void take() {
        const int slot = take_back(pool);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(r->numbers[slot], expected);
        // Jobs handed over as worked already are worked at hand.
        EXPECT_EQ(r->worked[slot].exchange(0), 1) << expected;
        ++expected;
    }

    void hand_one() {
        const bool to_work = next % 3 != 1;
        while (!pool_has_room(pool)) {
            take();
        }
        const int slot = next_job(pool);
        r->numbers[slot] = next;
        if (!to_work) {
            r->worked[slot].store(1);
        }
        EXPECT_TRUE(hand_over(pool, to_work));
        if (started == 1) {
            take();
        }
        ++next;
    }

    void finish() {
        while (expected < next) {
            take();
        }
        EXPECT_EQ(take_back(pool), -1);
    }
};

constexpr long jobs = 3000;

TEST(WorkPool, JobsComeBackInTheirOrderWorkedOnce) {
    for (const int workers : {1, 2, 5}) {
        SCOPED_TRACE(workers);
        auto* r = new row{};
        r->self = r;
        auto* pool = new work_pool;
        const int started = start_pool(pool, workers, work, r);
        EXPECT_EQ(started, workers);
        run_of_jobs run{pool, r, started};
        while (run.next < jobs) {
            run.hand_one();
        }
        run.finish();
        // A pool that is full takes no more.
        if (workers > 1) {
            for (long i = 0; i < most_jobs; ++i) {
                r->worked[next_job(pool)].store(1);
                r->numbers[next_job(pool)] = run.next++;
                ASSERT_TRUE(hand_over(pool, false));
            }
            EXPECT_FALSE(hand_over(pool, true));
            EXPECT_FALSE(hand_over(pool, false));
            run.finish();
        }
        end_pool(pool);
        if (workers > 1) {
            EXPECT_GT(__builtin_popcount(r->workers_seen.load()), 1);
        }
        delete pool;
        delete r;
    }
}

TEST(WorkPool, FewerThreadsThanAskedForWorkEveryJob) {
    // Three of eight threads start: three work, numbered 0 to 2. One of
    // eight: the jobs are worked at hand.
    for (const int allowed : {3, 1}) {
        SCOPED_TRACE(allowed);
        auto* r = new row{};
        r->self = r;
        auto* pool = new work_pool;
        starts_allowed = allowed;
        const int started = start_pool(pool, 8, work, r);
        starts_allowed = -1;
        EXPECT_EQ(started, allowed == 1 ? 1 : allowed);
        run_of_jobs run{pool, r, started};
        while (run.next < jobs) {
            run.hand_one();
        }
        run.finish();
        end_pool(pool);
        EXPECT_EQ(r->workers_seen.load() & ~((1u << allowed) - 1), 0u);
        delete pool;
        delete r;
    }
}

TEST(WorkPool, TwoPoolsAtWorkAtOnceKeepTheirOwnJobs) {
    auto* first = new row{};
    auto* second = new row{};
    first->self = first;
    second->self = second;
    auto* a = new work_pool;
    auto* b = new work_pool;
    const int started_a = start_pool(a, 4, work, first);
    const int started_b = start_pool(b, 4, work, second);
    run_of_jobs run_a{a, first, started_a};
    run_of_jobs run_b{b, second, started_b};
    while (run_a.next < jobs) {
        run_a.hand_one();
        run_b.hand_one();
    }
    run_a.finish();
    run_b.finish();
    end_pool(a);
    end_pool(b);
    delete a;
    delete b;
    delete first;
    delete second;
}

} // namespace
