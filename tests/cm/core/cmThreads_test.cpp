// The central manager's thread start-up: the pool's size and the listeners'
// reports of their openings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <thread>

#include "cm/core/cm.h"
#include "lib/fwork/Printer.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/Thread.h"
#include "tests/support/LogCapture.h"

namespace {

struct PoolCase {
    const char *env;
    long cpus;
    int threads;
};

std::ostream &operator<<(std::ostream &out, const PoolCase &c) {
    return out << "env " << (c.env != nullptr ? c.env : "unset") << ", " << c.cpus << " processors";
}

class cmThreadPoolSize : public ::testing::TestWithParam<PoolCase> {};

TEST_P(cmThreadPoolSize, FollowsTheVariableElseTheProcessorsUpToEight) {
    EXPECT_EQ(cm::threadPoolSize(GetParam().env, GetParam().cpus), GetParam().threads);
}

INSTANTIATE_TEST_SUITE_P(Cases, cmThreadPoolSize,
                         ::testing::Values(PoolCase{nullptr, 4, 4}, PoolCase{"0", 4, 4},
                                           PoolCase{"-3", 4, 4}, PoolCase{"", 4, 4},
                                           PoolCase{"many", 2, 2}, PoolCase{nullptr, 8, 8},
                                           PoolCase{nullptr, 9, 8}, PoolCase{nullptr, 16, 8},
                                           PoolCase{"20", 4, 20}, PoolCase{"1", 16, 1},
                                           PoolCase{nullptr, -1, 1}));

class cmListenerReports : public ::testing::Test {
protected:
    // One process object for the life of the test program, as in the daemon.
    void SetUp() override {
        Thread::setup();
        static cm *shared = new cm;
        process = shared;
    }

    // The start-up form: held for read by the three listeners.
    void startUpWaits() { process->listening_count = new Semaphore(0, 3); }

    cm *process = nullptr;
};

TEST_F(cmListenerReports, EachOpeningReleasesOneHoldAndALaterOneNone) {
    LogCapture log(DBG_LOCKING);
    startUpWaits();
    Semaphore *count = process->listening_count;
    for (int held = 2; held >= 0; --held) {
        std::thread listener([&] { process->handleOpenReturn(0); });
        listener.join();
        EXPECT_EQ(count->sharedCount(), held);
    }
    EXPECT_TRUE(count->unlocked());
    // A listener that opens once start-up stopped waiting takes nothing.
    process->handleOpenReturn(0);
    EXPECT_TRUE(count->unlocked());
    EXPECT_EQ(log->count("Releasing lock on listening_count"), 3u);

    delete count;
    process->listening_count = nullptr;
    process->handleOpenReturn(0);
    EXPECT_EQ(log->count("Releasing lock on listening_count"), 3u);
}

// The start-up thread shuts down for a failed listener: shutdown waits for
// the listeners, so it must not run on the failing one.
TEST_F(cmListenerReports, AFailureWhileStartUpWaitsReturnsToTheListener) {
    EXPECT_EXIT(
        {
            PrinterToStderr err;
            Printer::setDefPrinter(&err);
            startUpWaits();
            process->handleOpenReturn(-EADDRINUSE);
            std::fprintf(stderr, "returned with %d holds\n",
                         process->listening_count->sharedCount());
            _exit(7);
        },
        ::testing::ExitedWithCode(7),
        "A listening socket could not be opened: Address already in use(.|\n)*returned with 2 "
        "holds");
}

TEST_F(cmListenerReports, AFailureNobodyWaitsForEndsTheProcessNonZero) {
    EXPECT_EXIT(
        {
            process->handleOpenReturn(-EADDRINUSE);
            for (;;) pause();
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
