// The pool of threads: jobs come back in the order handed over, each worked
// once, whether worked by a thread or at hand, however long each takes.
#include "work_pool.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

struct row {
    long numbers[most_jobs]; // the job's number, by slot
    std::atomic<int> worked[most_jobs];
    std::atomic<int> threads_seen;
};

void work(void* owner, int slot, int worker) {
    auto* r = static_cast<row*>(owner);
    // Every seventh job takes a while, so that later ones end first.
    if (r->numbers[slot] % 7 == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    r->worked[slot].fetch_add(1);
    r->threads_seen.fetch_or(1 << (worker % 30));
}

TEST(WorkPool, JobsComeBackInTheirOrderWorkedOnce) {
    for (const int workers : {1, 2, 5}) {
        SCOPED_TRACE(workers);
        auto* r = new row{};
        work_pool pool;
        const int started = start_pool(&pool, workers, work, r);
        EXPECT_EQ(started, workers == 1 ? 1 : workers);
        long next = 0;
        long expected = 0;
        constexpr long jobs = 3000;
        auto take = [&] {
            const int slot = take_back(&pool);
            ASSERT_GE(slot, 0);
            EXPECT_EQ(r->numbers[slot], expected);
            // Jobs handed over as worked already are worked at hand.
            EXPECT_EQ(r->worked[slot].exchange(0), 1) << expected;
            ++expected;
        };
        while (next < jobs) {
            const bool to_work = next % 3 != 1;
            while (!pool_has_room(&pool, false)) {
                take();
            }
            if (to_work) {
                make_working_room(&pool);
            }
            const int slot = next_job(&pool);
            r->numbers[slot] = next;
            if (!to_work) {
                r->worked[slot].store(1);
            }
            hand_over(&pool, to_work);
            if (started == 1) {
                take();
            }
            ++next;
        }
        while (expected < jobs) {
            take();
        }
        EXPECT_EQ(take_back(&pool), -1);
        end_pool(&pool);
        if (workers > 1) {
            EXPECT_GT(__builtin_popcount(static_cast<unsigned>(r->threads_seen.load())), 1);
        }
        delete r;
    }
}

} // namespace
