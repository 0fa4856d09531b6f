// The stand-in lock history: a bounded ring of the latest operations, each
// with lock, thread, state, mode, time, function, line and name, and its dump.
#include "lib/thread/LockLog.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <string>
#include <thread>

#include "lib/thread/Semaphore.h"
#include "lib/thread/Thread.h"
#include "tests/lib/thread/TraceLines.h"
#include "tests/support/LogCapture.h"

namespace {
// Set up during static initialization, before any test runs, so the thread running the tests is
// the origin and its records carry thread number 0.
Thread *const origin = Thread::setup();

// The history and its capacity are shared by the whole process. Each test therefore starts from an
// empty history, and TearDown puts back the capacity found, whatever the test set.
class LockLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = lockHistoryCapacity();
        clearLockHistory();
    }
    void TearDown() override { setLockHistoryCapacity(saved); }
    int saved = 0;
};
}  // namespace

TEST_F(LockLogTest, RecordsEveryField) {
    Semaphore sem;
    struct timeval before, after;
    gettimeofday(&before, nullptr);
    loglock(&sem, LOCK_HOLD, 33, "void f()", 77, "Lock for Step a.1.0");
    gettimeofday(&after, nullptr);
    auto h = lockHistory();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].lock_id, sem.getid());
    EXPECT_EQ(h[0].lock, static_cast<const void *>(&sem));
    EXPECT_EQ(h[0].thread, 0);
    EXPECT_EQ(h[0].state, LOCK_HOLD);
    EXPECT_EQ(h[0].mode, 33);
    EXPECT_STREQ(h[0].function, "void f()");
    EXPECT_EQ(h[0].line, 77);
    EXPECT_STREQ(h[0].name, "Lock for Step a.1.0");
    // The time must lie between two clock readings taken around the call; only whole seconds are
    // compared.
    EXPECT_GE(h[0].time.tv_sec, before.tv_sec);
    EXPECT_LE(h[0].time.tv_sec, after.tv_sec);
}

TEST_F(LockLogTest, KeepsOnlyTheLatestRecordsOldestFirst) {
    setLockHistoryCapacity(4);
    Semaphore sem;
    for (int i = 0; i < 10; ++i) loglock(&sem, LOCK_REQUEST, 1, "void f()", i, "x");
    auto h = lockHistory();
    ASSERT_EQ(h.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(h[i].line, 6 + i);
    EXPECT_EQ(h[3].sequence, h[0].sequence + 3);
}

TEST_F(LockLogTest, LongTextsAreCut) {
    Semaphore sem;
    std::string f(400, 'f'), n(300, 'n');
    loglock(&sem, LOCK_RELEASE, 2, f.c_str(), 1, n.c_str());
    auto h = lockHistory();
    ASSERT_EQ(h.size(), 1u);
    // Texts longer than a record's room are cut, not refused: 400 characters become 255 for the
    // function, and 300 become 127 for the name.
    EXPECT_EQ(std::string(h[0].function), f.substr(0, 255));
    EXPECT_EQ(std::string(h[0].name), n.substr(0, 127));
}

TEST_F(LockLogTest, ThreadsAreNamedByTheirNumbers) {
    Semaphore sem;
    int number = -1;
    std::thread t([&] {
        number = Thread::getThread()->number();
        loglock(&sem, LOCK_REQUEST, 0, "void g()", 3, "y");
    });
    // number is a plain int, so it may be read here only after join().
    t.join();
    auto h = lockHistory();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].thread, number);
    EXPECT_GE(number, 1);
}

TEST_F(LockLogTest, DumpWritesEveryRecordBetweenHeadAndEnd) {
    LogCapture log;
    Semaphore sem;
    loglock(&sem, LOCK_REQUEST, 1, "void cm::lockQueues(const char*)", 10, "Queues lock in x");
    loglock(&sem, LOCK_HOLD, 1, "void cm::lockQueues(const char*)", 10, "Queues lock in x");
    dumpLockHistory();
    auto lines = bodies(log.printer());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "LOCK HISTORY: 2 lock operations, oldest first\n");
    // Compared from the state name on; the thread, which stands earlier in the line, is checked on
    // its own below.
    EXPECT_NE(lines[1].find(" LOCK_REQUEST mode 1 void cm::lockQueues(const char*) line 10 name "
                            "Queues lock in x\n"),
              std::string::npos);
    EXPECT_NE(lines[2].find(" LOCK_HOLD mode 1 "), std::string::npos);
    EXPECT_NE(lines[1].find("thread 0 "), std::string::npos);
    EXPECT_EQ(lines[3], "LOCK HISTORY: end\n");
    EXPECT_STREQ(lock_state_name(LOCK_REQ_XMOTE), "LOCK_REQ_XMOTE");
    EXPECT_STREQ(lock_state_name(LOCK_RELEASE), "LOCK_RELEASE");
}

TEST_F(LockLogTest, ConcurrentRecordingLosesNothing) {
    // Eight threads with 500 records each make 4000, well below this capacity. The ring drops none
    // of them, so a smaller count would mean a lost record.
    setLockHistoryCapacity(10000);
    Semaphore sem;
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&] {
            for (int k = 0; k < 500; ++k) loglock(&sem, LOCK_HOLD, 0, "void h()", k, "z");
        });
    for (auto &t : ts) t.join();
    auto h = lockHistory();
    ASSERT_EQ(h.size(), 4000u);
    // Steps of exactly one show that no two threads were given the same sequence number and that
    // the history is in sequence order.
    for (size_t i = 1; i < h.size(); ++i) EXPECT_EQ(h[i].sequence, h[i - 1].sequence + 1);
}
