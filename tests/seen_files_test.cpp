// The table of files a survey has judged: what it keeps as it grows, what
// it does without memory, and a thread that waits for another's judgment.
#include "survey/seen_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Memory that fails from the `fail_from`-th request on (counted from 0).
struct counted_memory {
    int asked = 0;
    int fail_from = -1;
};

void* get_counted(void* context, std::size_t bytes) {
    auto* memory = static_cast<counted_memory*>(context);
    const bool fails = memory->fail_from >= 0 && memory->asked >= memory->fail_from;
    ++memory->asked;
    return fails ? nullptr : std::malloc(bytes);
}

void put_counted(void* /*context*/, void* block) {
    std::free(block);
}

memory_hook hook_of(counted_memory* memory) {
    return {get_counted, put_counted, memory};
}

file_identity file_number(std::uint64_t n) {
    return {n % 3, n * 7919};
}

verdict verdict_of(std::uint64_t n) {
    return n % 2 == 0 ? patchable : no_vendor;
}

} // namespace

TEST(SeenFiles, EveryFileJudgedIsKnownAgainAsTheTableGrows) {
    // Enough files that the table doubles several times: each is known
    // again with its own verdict and place, and one whose read failed is
    // read again by whoever meets it.
    counted_memory memory;
    seen_files* seen = make_seen_files(hook_of(&memory));
    ASSERT_NE(seen, nullptr);
    constexpr std::uint64_t files = 40000;
    for (std::uint64_t n = 1; n <= files; ++n) {
        verdict what = no_vendor;
        file_pos at = -1;
        ASSERT_EQ(claim_seen(seen, file_number(n), &what, &at), seen_claimed) << n;
        if (n == 777) {
            forget_seen(seen, file_number(n));
        } else {
            remember_seen(seen, file_number(n), verdict_of(n), static_cast<file_pos>(n) * 10);
        }
    }
    for (std::uint64_t n = 1; n <= files; ++n) {
        verdict what = ambiguous;
        file_pos at = -2;
        const seen_answer answer = claim_seen(seen, file_number(n), &what, &at);
        if (n == 777) {
            EXPECT_EQ(answer, seen_unkept);
            continue;
        }
        ASSERT_EQ(answer, seen_judged) << n;
        EXPECT_EQ(what, verdict_of(n)) << n;
        EXPECT_EQ(at, static_cast<file_pos>(n) * 10) << n;
    }
    free_seen_files(seen);
}

TEST(SeenFiles, WithoutMemoryFilesAreReadEachTimeAndNoneIsLost) {
    // Whichever request fails, the table's or a shard's first slots or
    // their growth: what it holds is still known, and every other file is
    // read by whoever meets it.
    for (int fail_from = 0; fail_from < 80; ++fail_from) {
        SCOPED_TRACE(fail_from);
        counted_memory memory;
        memory.fail_from = fail_from;
        seen_files* seen = make_seen_files(hook_of(&memory));
        if (seen == nullptr) {
            continue;
        }
        constexpr std::uint64_t files = 20000;
        for (std::uint64_t n = 1; n <= files; ++n) {
            verdict what = no_vendor;
            file_pos at = -1;
            if (claim_seen(seen, file_number(n), &what, &at) == seen_claimed) {
                remember_seen(seen, file_number(n), verdict_of(n), static_cast<file_pos>(n));
            }
        }
        for (std::uint64_t n = 1; n <= files; ++n) {
            verdict what = ambiguous;
            file_pos at = -2;
            const seen_answer answer = claim_seen(seen, file_number(n), &what, &at);
            ASSERT_NE(answer, seen_claimed) << n << ": it was met before";
            if (answer == seen_judged) {
                EXPECT_EQ(what, verdict_of(n)) << n;
                EXPECT_EQ(at, static_cast<file_pos>(n)) << n;
            }
        }
        free_seen_files(seen);
    }
}

TEST(SeenFiles, AThreadMeetingAFileBeingJudgedWaitsForTheJudgment) {
    // The other thread takes the first one's judgment, whether it is told
    // while the table grows under it or not, or reads the file itself
    // where the first one's read failed.
    for (const bool forgotten : {false, true}) {
        SCOPED_TRACE(forgotten ? "forgotten" : "remembered");
        counted_memory memory;
        seen_files* seen = make_seen_files(hook_of(&memory));
        ASSERT_NE(seen, nullptr);
        verdict what = no_vendor;
        file_pos at = -1;
        const file_identity game = file_number(1);
        ASSERT_EQ(claim_seen(seen, game, &what, &at), seen_claimed);
        std::atomic<int> answer{-1};
        verdict other_what = no_vendor;
        file_pos other_at = -1;
        std::thread other([&] { answer = claim_seen(seen, game, &other_what, &other_at); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(answer.load(), -1) << "it did not wait";
        for (std::uint64_t n = 2; n < 10000; ++n) {
            if (claim_seen(seen, file_number(n), &what, &at) == seen_claimed) {
                remember_seen(seen, file_number(n), no_vendor, -1);
            }
        }
        if (forgotten) {
            forget_seen(seen, game);
        } else {
            remember_seen(seen, game, patchable, 5000);
        }
        for (int waited = 0; answer.load() == -1 && waited < 500; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (answer.load() == -1) {
            other.detach(); // it waits for good: the table stays for it
            FAIL() << "the waiting thread was never told";
        }
        other.join();
        if (forgotten) {
            EXPECT_EQ(answer.load(), seen_unkept);
        } else {
            EXPECT_EQ(answer.load(), seen_judged);
            EXPECT_EQ(other_what, patchable);
            EXPECT_EQ(other_at, 5000);
        }
        free_seen_files(seen);
    }
}
