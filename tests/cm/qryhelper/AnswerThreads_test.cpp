// The answering threads: every answer of a burst runs at once, none behind
// another that is still running; afterwards as many threads as kept wait,
// and the next answer runs on one of them, under its own name; every
// answer runs at a lower priority than the thread that gave it.
#include "cm/qryhelper/AnswerThreads.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "lib/thread/Thread.h"
#include "tests/support/WaitFor.h"

namespace {

int ownNiceness() {
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

// The answers given to one pool: each notes its thread and, while the gate
// is shut, waits for it.
struct Answers {
    std::mutex m;
    std::condition_variable opened;
    bool gate_open = false;
    std::set<std::thread::id> threads;
    std::set<std::string> names;  // of the threads, as each answer saw it
    std::set<int> niceness;       // of the threads, as each answer saw it
    int started = 0;
    std::atomic<int> done{0};

    static void answer(void *self) {
        auto *a = static_cast<Answers *>(self);
        {
            std::unique_lock<std::mutex> hold(a->m);
            a->threads.insert(std::this_thread::get_id());
            a->names.insert(Thread::getThread()->name());
            a->niceness.insert(ownNiceness());
            a->started++;
            a->opened.wait(hold, [a] { return a->gate_open; });
        }
        a->done.fetch_add(1);
    }
    int startedCount() {
        std::lock_guard<std::mutex> hold(m);
        return started;
    }
    void open() {
        std::lock_guard<std::mutex> hold(m);
        gate_open = true;
        opened.notify_all();
    }
};

// Lets every answer given so far end before they go, whatever failed.
struct Drain {
    Answers &answers;
    int given = 0;
    ~Drain() {
        answers.open();
        waitFor([this] { return answers.done.load() == given; });
    }
};

struct Case {
    int keep;
    int burst;
};

class AnswerThreadsTest : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { Thread::setup(); }
};

TEST_P(AnswerThreadsTest, ABurstRunsAtOnceAndTheKeptThreadsTakeTheNext) {
    const Case c = GetParam();
    const int giver = ownNiceness();
    const std::set<int> lowered{std::min(giver + 10, 19)};
    // Its waiting threads outlive the test: never destroyed, as in the helper.
    auto *pool = new AnswerThreads(c.keep);
    Answers burst;
    Drain drain_burst{burst};
    for (int i = 0; i < c.burst; i++, drain_burst.given++)
        ASSERT_EQ(pool->run(&Answers::answer, &burst, "test answers"), 0);
    // Every one runs while the others still hold their threads.
    ASSERT_TRUE(waitFor([&] { return burst.startedCount() == c.burst; }));
    EXPECT_EQ(static_cast<int>(burst.threads.size()), c.burst);
    EXPECT_EQ(pool->waiting(), 0);
    burst.open();
    ASSERT_TRUE(waitFor([&] { return burst.done.load() == c.burst; }));
    const int kept = std::min(c.keep, c.burst);
    ASSERT_TRUE(waitFor([&] { return pool->waiting() == kept; }));

    Answers next;
    Drain drain_next{next, 1};
    next.open();
    ASSERT_EQ(pool->run(&Answers::answer, &next, "the next answer"), 0);
    ASSERT_TRUE(waitFor([&] { return next.done.load() == 1; }));
    ASSERT_EQ(next.threads.size(), 1u);
    EXPECT_EQ(burst.threads.count(*next.threads.begin()), 1u);
    EXPECT_EQ(burst.names, std::set<std::string>{"test answers"});
    EXPECT_EQ(next.names, std::set<std::string>{"the next answer"});
    // A kept thread keeps its lower priority; the giver keeps its own.
    EXPECT_EQ(burst.niceness, lowered);
    EXPECT_EQ(next.niceness, lowered);
    EXPECT_EQ(ownNiceness(), giver);
    EXPECT_TRUE(waitFor([&] { return pool->waiting() == kept; }));
}

INSTANTIATE_TEST_SUITE_P(Bursts, AnswerThreadsTest,
                         ::testing::Values(Case{1, 1}, Case{2, 6}, Case{4, 3}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return "keep" + std::to_string(info.param.keep) + "burst" +
                                    std::to_string(info.param.burst);
                         });

}  // namespace
