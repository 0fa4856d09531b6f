// The lock-tracing convention: byte-exact trace lines for every
// family, the lock history records and their order, the cut of composed
// names, and no formatting at all while the categories are off.
#include "lib/thread/LockTrace.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "lib/thread/Thread.h"
#include "tests/lib/thread/TraceLines.h"
#include "tests/support/LogCapture.h"

// These tests take and release locks across threads, open gates and release
// on others' behalf: the compiler's lock analysis cannot follow them.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// This runs during static initialization, before main and so before gtest starts a test. The
// history test relies on it: it expects its records to carry thread 0, the origin thread.
Thread *const origin = Thread::setup();

// The attribute sits on a separate declaration because GCC does not take it after the declarator
// of a definition. With it the compiler checks each call's arguments against the format, so a
// missing line argument in an expected text shows up as a format warning.
std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Builds the expected texts. vsnprintf stops at 2047 characters plus the terminator, so a longer
// expectation would be cut silently and then fail to match the traced line. The buffer is copied
// into the returned string, so nothing points into this frame afterwards.
std::string fmt(const char *format, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

// Remembers, at each v, how many lines and history records existed, so a
// test sees whether the release line came before or after the release.
class ObservedSemaphore : public Semaphore {
public:
    explicit ObservedSemaphore(PrinterToBuffer &p) : printer(p) {}
    using Semaphore::v;
    // The counts are taken before the base class gives the lock back, so whatever the macro writes
    // after the release is left out. Each call overwrites the counts of the one before: a test
    // must read them before its next release, or expect the totals of the last one.
    int v() override {
        lines_at_v = printer.lines().size();
        history_at_v = lockHistory().size();
        return Semaphore::v();
    }
    // Held by reference, so the LogCapture that owns the printer has to be declared before the
    // semaphore in a test and thus be destroyed after it.
    PrinterToBuffer &printer;
    size_t lines_at_v = 0;
    size_t history_at_v = 0;
};

class LockTraceTest : public ::testing::Test {
protected:
    // The history outlives a single test, and the tests compare its whole content by index and
    // size. Without this, records left by an earlier test would shift every expected position.
    void SetUp() override { clearLockHistory(); }
};

}  // namespace

TEST_F(LockTraceTest, GenericWriteReadAndReleaseLines) {
    LogCapture log(DBG_LOCKING);
    Semaphore sem;
    // __PRETTY_FUNCTION__ is taken in the test body itself because the macros expand there and
    // report the same string. Moving either the macros or this line into a helper or a lambda
    // would give two different names.
    const char *f = __PRETTY_FUNCTION__;
    // __LINE__ + 1 stands for the source line directly below, so each of these captures must stay
    // right above its macro call. A blank line, a comment or a statement put between the two makes
    // the expected position wrong.
    int l1 = __LINE__ + 1;
    ZV_LOCK_WRITE(sem, ZvLockName("Queues lock in %s", "cm::negotiate"));
    int l2 = __LINE__ + 1;
    ZV_LOCK_RELEASE(sem, ZvLockName("Queues lock in %s", "cm::negotiate"));
    int l3 = __LINE__ + 1;
    ZV_LOCK_READ(sem, "global_steppath");
    int l4 = __LINE__ + 1;
    ZV_LOCK_RELEASE(sem, "global_steppath");
    // The state in each text shows when it was read: the attempt line has the state before the
    // lock is taken (Unlocked), the grant line the state after it, and the release line the state
    // while the lock is still held (Exclusive Lock, or Shared Lock with 1 reader).
    std::vector<std::string> want = {
        fmt("LOCK: (%s, %d) Attempting to lock Queues lock in cm::negotiate for write.  "
            "Current state is Unlocked, 0 shared locks\n",
            f, l1),
        fmt("%s, %d : Got Queues lock in cm::negotiate write lock.  state = Exclusive Lock, "
            "0 shared locks\n",
            f, l1),
        fmt("LOCK: (%s, %d) Releasing lock on Queues lock in cm::negotiate.  state = Exclusive "
            "Lock, 0 shared locks\n",
            f, l2),
        fmt("LOCK: (%s, %d) Attempting to lock global_steppath for read.  Current state is "
            "Unlocked, 0 shared locks\n",
            f, l3),
        fmt("%s, %d : Got global_steppath read lock.  state = Shared Lock, 1 shared locks\n", f,
            l3),
        fmt("LOCK: (%s, %d) Releasing lock on global_steppath.  state = Shared Lock, 1 shared "
            "locks\n",
            f, l4),
    };
    // The vectors are compared whole, so a missing, extra or reordered line fails just as a
    // changed character does.
    EXPECT_EQ(bodies(log.printer()), want);
    EXPECT_TRUE(sem.unlocked());
}

TEST_F(LockTraceTest, ReleaseLineComesBeforeTheReleaseForNamedLocks) {
    // Both categories are on because the test counts both kinds of output at the moment of
    // release: trace lines for one, history records for the other.
    LogCapture log(DBG_LOCKING | DBG_LOCKLOG);
    ObservedSemaphore sem(log.printer());
    ZV_LOCK_WRITE(sem, "MachineSync");
    ZV_LOCK_RELEASE(sem, "MachineSync");
    EXPECT_EQ(sem.lines_at_v, 3u);    // attempt, got, releasing
    EXPECT_EQ(sem.history_at_v, 3u);  // request, hold, release
}

TEST_F(LockTraceTest, HistoryRecordsRequestGrantAndReleaseWithModeWords) {
    LogCapture log(DBG_LOCKLOG);
    Semaphore sem;
    const char *f = __PRETTY_FUNCTION__;
    int l1 = __LINE__ + 1;
    ZV_LOCK_READ_PROMOTABLE(sem, "serverpath");
    int l2 = __LINE__ + 1;
    // The promotion needs the promotable read taken just above. The same semaphore then goes down
    // again and is released, so the later write and read start from a free lock.
    ZV_LOCK_PROMOTE(sem, "serverpath");
    int l3 = __LINE__ + 1;
    ZV_LOCK_DEMOTE(sem, "serverpath");
    int l4 = __LINE__ + 1;
    ZV_LOCK_RELEASE(sem, "serverpath");
    int l5 = __LINE__ + 1;
    ZV_LOCK_WRITE(sem, "interval timer synch");
    int l6 = __LINE__ + 1;
    // The caller chooses the mode that goes into the release record: LOCK_MODE_TIMER_RELEASE is
    // expected as 18, where a plain release is recorded as 2.
    ZV_LOCK_RELEASE_MODE(sem, "interval timer synch", LOCK_MODE_TIMER_RELEASE);
    // One capture serves two statements: the read is expected at l7 and its release at l7 + 1, so
    // the two must stay on consecutive source lines.
    int l7 = __LINE__ + 1;
    ZV_LOCK_READ(sem, "Get Enable");
    ZV_LOCK_RELEASE(sem, "Get Enable");
    struct Want {
        LockState state;
        int mode;
        int line;
        const char *name;
    };
    // A request and its grant are two records with the same mode and source line, while a release
    // is one. Promotion and demotion both use LOCK_REQ_XMOTE, so only the mode tells them apart:
    // 33 after going up to write, 32 after coming back to a promotable read. That makes 2 + 2 + 2
    // + 1 + 2 + 1 + 2 + 1 = 13 records.
    std::vector<Want> want = {
        {LOCK_REQUEST, 32, l1, "serverpath"},       {LOCK_HOLD, 32, l1, "serverpath"},
        {LOCK_REQ_XMOTE, 33, l2, "serverpath"},     {LOCK_HOLD, 33, l2, "serverpath"},
        {LOCK_REQ_XMOTE, 32, l3, "serverpath"},     {LOCK_HOLD, 32, l3, "serverpath"},
        {LOCK_RELEASE, 2, l4, "serverpath"},        {LOCK_REQUEST, 1, l5, "interval timer synch"},
        {LOCK_HOLD, 1, l5, "interval timer synch"}, {LOCK_RELEASE, 18, l6, "interval timer synch"},
        {LOCK_REQUEST, 0, l7, "Get Enable"},        {LOCK_HOLD, 0, l7, "Get Enable"},
        {LOCK_RELEASE, 2, l7 + 1, "Get Enable"},
    };
    auto got = lockHistory();
    // This has to be an ASSERT: the loop below indexes got by the size of want and would run past
    // its end if records were missing.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].state, want[i].state);
        EXPECT_EQ(got[i].mode, want[i].mode);
        EXPECT_EQ(got[i].line, want[i].line);
        // Names and functions are compared as text, so the test does not depend on which copy of a
        // string the record points to.
        EXPECT_STREQ(got[i].name, want[i].name);
        EXPECT_STREQ(got[i].function, f);
        EXPECT_EQ(got[i].lock_id, sem.getid());
        EXPECT_EQ(got[i].lock, static_cast<const void *>(&sem));
        EXPECT_EQ(got[i].thread, 0);  // the origin thread
    }
    EXPECT_TRUE(log->lines().empty());  // DBG_LOCKING is off
}

// The step family prints the semaphore's value instead of a state text: 1 while the lock is free
// and 0 while it is held, for read and write alike. Grant lines name neither the step nor the
// source line, so they can be matched to a step only through the attempt line before them.
TEST_F(LockTraceTest, StepForms) {
    LogCapture log(DBG_LOCKING | DBG_LOCKLOG);
    Semaphore sem;
    const char *f = __PRETTY_FUNCTION__;
    const char *id = "node1.42.0";
    int l1 = __LINE__ + 1;
    ZV_STEP_LOCK_WRITE(sem, id);
    int l2 = __LINE__ + 1;
    // A demotion writes a single trace line with no grant line after it, yet it still leaves two
    // history records, the request and the hold. A promotion writes two lines and two records.
    ZV_STEP_LOCK_DEMOTE(sem, id);
    int l3 = __LINE__ + 1;
    ZV_STEP_LOCK_PROMOTE(sem, id);
    int l4 = __LINE__ + 1;
    ZV_STEP_LOCK_RELEASE(sem, id);
    int l5 = __LINE__ + 1;
    ZV_STEP_LOCK_READ(sem, id);
    int l6 = __LINE__ + 1;
    ZV_STEP_LOCK_RELEASE(sem, id);
    int l7 = __LINE__ + 1;
    ZV_STEP_LOCK_READ_PROMOTABLE(sem, id);
    ZV_STEP_LOCK_RELEASE(sem, id);
    int l9 = __LINE__ + 1;
    // From here on the release directly below is expected at l9 + 1, as with l7 above, so neither
    // pair may be split.
    ZV_STEP_LOCK_WRITE_DEMOTABLE(sem, id);
    ZV_STEP_LOCK_RELEASE(sem, id);
    std::vector<std::string> want = {
        fmt("%s-%d: Attempting to lock Step %s for write, value = 1\n", f, l1, id),
        fmt("%s: Got Step write lock, value = 0\n", f),
        fmt("%s-%d: Demoting lock on Step %s to read, value = 0\n", f, l2, id),
        fmt("%s-%d: Attempting to promote lock on Step %s to write, value = 0\n", f, l3, id),
        fmt("%s: Promoted to Step write lock, value = 0\n", f),
        fmt("%s-%d: Releasing lock on Step %s , value = 0\n", f, l4, id),
        fmt("%s-%d: Attempting to lock Step %s for read, value = 1\n", f, l5, id),
        fmt("%s: Got Step read lock, value = 0\n", f),
        fmt("%s-%d: Releasing lock on Step %s , value = 0\n", f, l6, id),
        fmt("%s-%d: Attempting to lock Step %s for read_to_promote, value = 1\n", f, l7, id),
        fmt("%s: Got promotable Step read lock, value = 0\n", f),
        fmt("%s-%d: Releasing lock on Step %s , value = 0\n", f, l7 + 1, id),
        fmt("%s-%d: Attempting to lock Step %s for write_to_demote, value = 1\n", f, l9, id),
        fmt("%s: Got demotable step write lock, value = 0\n", f),
        fmt("%s-%d: Releasing lock on Step %s , value = 0\n", f, l9 + 1, id),
    };
    EXPECT_EQ(bodies(log.printer()), want);
    auto h = lockHistory();
    // Write, demotion and promotion give two records each and the release one, so the first group
    // fills h[0] to h[6]. The plain read with its release takes h[7] to h[9], the promotable read
    // h[10] to h[12] and the demotable write h[13] to h[15]. The fixed indexes below depend on
    // this count, and a lock form added above shifts them.
    ASSERT_EQ(h.size(), 16u);
    for (const auto &r : h) EXPECT_STREQ(r.name, "Lock for Step node1.42.0");
    EXPECT_EQ(h[2].state, LOCK_REQ_XMOTE);  // the demotion
    EXPECT_EQ(h[2].mode, 32);
    EXPECT_EQ(h[3].state, LOCK_HOLD);
    EXPECT_EQ(h[4].state, LOCK_REQ_XMOTE);  // the promotion
    EXPECT_EQ(h[4].mode, 33);
    EXPECT_EQ(h[6].state, LOCK_RELEASE);
    EXPECT_EQ(h[6].mode, 2);
    EXPECT_EQ(h[10].mode, 32);  // promotable read
    EXPECT_EQ(h[13].mode, 1);   // demotable write
}

// These families print no source line, so no positions are captured here. One semaphore serves
// them all because each lock is released before the next is taken, which is why every attempt line
// shows value = 1.
TEST_F(LockTraceTest, JobStepListReservationAndFairShareForms) {
    LogCapture log(DBG_LOCKING | DBG_LOCKLOG);
    Semaphore sem;
    const char *f = __PRETTY_FUNCTION__;
    ZV_JOB_LOCK_READ(sem, "node1.42");
    ZV_JOB_LOCK_RELEASE(sem, "node1.42");
    ZV_JOB_STEPLIST_LOCK_READ(sem, "node1.42");
    ZV_JOB_STEPLIST_LOCK_RELEASE(sem, "node1.42");
    ZV_JOB_STEPLIST_LOCK_WRITE(sem, "node1.42");
    ZV_JOB_STEPLIST_LOCK_RELEASE(sem, "node1.42");
    ZV_RES_LOCK_WRITE(sem, "node1.7.r");
    ZV_RES_LOCK_RELEASE(sem, "node1.7.r");
    ZV_RES_LOCK_READ(sem, "node1.7.r");
    ZV_RES_LOCK_RELEASE(sem, "node1.7.r");
    ZV_FAIRSHARE_TABLE_LOCK_WRITE(sem, "fs");
    ZV_FAIRSHARE_TABLE_LOCK_RELEASE(sem, "fs");
    ZV_FAIRSHARE_TABLE_LOCK_READ(sem, "fs");
    ZV_FAIRSHARE_TABLE_LOCK_RELEASE(sem, "fs");
    ZV_FAIRSHARE_DATA_LOCK_WRITE(sem, "USER_alice");
    ZV_FAIRSHARE_DATA_LOCK_RELEASE(sem, "USER_alice");
    std::vector<std::string> want = {
        fmt("%s: Attempting to lock Job node1.42 for read, value = 1\n", f),
        fmt("%s: Got Job read lock, value = 0\n", f),
        fmt("%s: Releasing lock on Job node1.42 , value = 0\n", f),
        fmt("%s: Attempting to lock Step list lock on Job node1.42 for read, value = 1\n", f),
        fmt("%s: Got Job's Step list read lock, value = 0\n", f),
        fmt("%s: Releasing Step list lock on Job node1.42 , value = 0\n", f),
        fmt("%s: Attempting to lock Step list lock on Job node1.42 for write, value = 1\n", f),
        fmt("%s: Got Job's Step list write lock, value = 0\n", f),
        fmt("%s: Releasing Step list lock on Job node1.42 , value = 0\n", f),
        fmt("RES: %s: Attempting to lock Reservation node1.7.r for write, value = 1\n", f),
        fmt("RES: %s: Got Reservation write lock, value = 0\n", f),
        fmt("RES: %s: Releasing lock on Reservation node1.7.r , value = 0\n", f),
        fmt("RES: %s: Attempting to lock Reservation node1.7.r for read, value = 1\n", f),
        fmt("RES: %s: Got Reservation read lock, value = 0\n", f),
        fmt("RES: %s: Releasing lock on Reservation node1.7.r , value = 0\n", f),
        fmt("FAIRSHARE: %s: Attempting to lock FairShareHashtable fs for write, value = 1\n", f),
        fmt("FAIRSHARE: %s: Got FairShareHashtable write lock, value = 0\n", f),
        fmt("FAIRSHARE: %s: Releasing lock on FairShareHashtable fs , value = 0\n", f),
        fmt("FAIRSHARE: %s: Attempting to lock FairShareHashtable fs for read, value = 1\n", f),
        fmt("FAIRSHARE: %s: Got FairShareHashtable read lock, value = 0\n", f),
        fmt("FAIRSHARE: %s: Releasing lock on FairShareHashtable fs , value = 0\n", f),
        fmt("FAIRSHARE: %s: Attempting to lock FairShareData USER_alice for write, value = 1\n", f),
        fmt("FAIRSHARE: %s: Got FairShareData write lock, value = 0\n", f),
        fmt("FAIRSHARE: %s: Releasing lock on FairShareData USER_alice , value = 0\n", f),
    };
    EXPECT_EQ(bodies(log.printer()), want);
    std::vector<std::string> names;
    // Runs of equal names are folded into one entry. Eight lock and release pairs leave 3 records
    // each, 24 in all, and they fold to five names because the read and write forms of a family
    // share a name. Locks of one family must stay next to each other above, or its name would
    // appear twice.
    for (const auto &r : lockHistory())
        if (names.empty() || names.back() != r.name) names.push_back(r.name);
    std::vector<std::string> want_names = {
        "Lock for Job node1.42", "Lock Step list lock for Job node1.42",
        "Lock for Reservation node1.7.r", "Lock for FairShareHashtable fs",
        "Lock for FairShareData USER_alice"};
    EXPECT_EQ(names, want_names);
}

TEST_F(LockTraceTest, MachineFormsWriteTheReleaseLineAfterTheRelease) {
    LogCapture log(DBG_LOCKING | DBG_LOCKLOG);
    ObservedSemaphore sem(log.printer());
    const char *f = __PRETTY_FUNCTION__;
    ZV_MACHINE_LOCK_WRITE(sem, "node7.example.com");
    ZV_MACHINE_LOCK_RELEASE(sem, "node7.example.com");
    EXPECT_EQ(sem.lines_at_v, 2u);    // the release line is not there yet
    EXPECT_EQ(sem.history_at_v, 3u);  // but the history's release record is
    ZV_MACHINE_LOCK_READ(sem, "node7.example.com");
    ZV_MACHINE_LOCK_RELEASE(sem, "node7.example.com");
    // Only the address of this variable matters: it becomes the %p in the group's lines and in its
    // history name.
    int group = 0;
    ZV_MACHINE_GROUP_LOCK_WRITE(sem, &group);
    ZV_MACHINE_GROUP_LOCK_RELEASE(sem, &group);
    // The two machine pairs have written 6 lines by now, and the group adds its request, grant and
    // release lines before v runs, giving 9. With the machine form's order it would be 8.
    EXPECT_EQ(sem.lines_at_v, 9u);  // the group's release line comes first
    ZV_MACHINE_GROUP_LOCK_READ(sem, &group);
    ZV_MACHINE_GROUP_LOCK_RELEASE(sem, &group);
    // The pointer is converted to a void pointer because %p takes one and the expected texts pass
    // it through a variable argument list, where no conversion happens.
    const void *g = &group;
    std::vector<std::string> want = {
        fmt("%s: Requesting lock for machine node7.example.com.\n", f),
        fmt("%s: Acquired lock for machine node7.example.com.\n", f),
        fmt("%s: Released lock for machine node7.example.com.\n", f),
        fmt("%s: Requesting shared lock for machine node7.example.com.\n", f),
        fmt("%s: Acquired shared lock for machine node7.example.com.\n", f),
        fmt("%s: Released lock for machine node7.example.com.\n", f),
        fmt("%s: Requesting lock for machine group %p.\n", f, g),
        fmt("%s: Acquired lock for machine group %p.\n", f, g),
        fmt("%s: Released lock for machine group %p.\n", f, g),
        fmt("%s: Requesting shared lock for machine group %p.\n", f, g),
        fmt("%s: Acquired shared lock for machine group %p.\n", f, g),
        fmt("%s: Released lock for machine group %p.\n", f, g),
    };
    EXPECT_EQ(bodies(log.printer()), want);
    auto h = lockHistory();
    // Four pairs at 3 records each make 12. The two machine pairs occupy h[0] to h[5], so h[6] is
    // the first record of the group.
    ASSERT_EQ(h.size(), 12u);
    EXPECT_STREQ(h[0].name, "lock for machine node7.example.com");
    EXPECT_EQ(std::string(h[6].name), fmt("lock for machine group %p", g));
}

TEST_F(LockTraceTest, ConfigurationForms) {
    LogCapture log(DBG_LOCKING | DBG_LOCKLOG);
    SemaphoreConfig config;
    const char *f = __PRETTY_FUNCTION__;
    ZV_CONFIG_LOCK_READ(config);
    ZV_CONFIG_LOCK_RELEASE(config);
    ZV_CONFIG_LOCK_WRITE(config);
    ZV_CONFIG_LOCK_RELEASE(config);
    // The shared count appears in the read grant and in the unlock lines, but not in the attempts
    // or the write grant. After each release the count is 0 and the state Unlocked, since this
    // thread was the only holder.
    std::vector<std::string> want = {
        fmt("LOCK: %s: Attempting to lock Configuration for read, (Current state is Unlocked)\n",
            f),
        fmt("%s: Got Configuration read lock, (Current state is Shared Lock, shared locks = 1)\n",
            f),
        // Written after the release: the state is the one after it.
        fmt("LOCK: %s: Unlocked Configuration, (Current state is Unlocked, remaining shared "
            "locks = 0)\n",
            f),
        fmt("LOCK: %s: Attempting to lock Configuration for write, (Current state is Unlocked)\n",
            f),
        fmt("%s: Got Configuration write lock, (Current state is Exclusive Lock)\n", f),
        fmt("LOCK: %s: Unlocked Configuration, (Current state is Unlocked, remaining shared "
            "locks = 0)\n",
            f),
    };
    EXPECT_EQ(bodies(log.printer()), want);
    for (const auto &r : lockHistory()) EXPECT_STREQ(r.name, "Configuration Lock");
}

TEST_F(LockTraceTest, SteppathNullObjectAndListeningCountLines) {
    LogCapture log(DBG_LOCKING);
    const char *f = __PRETTY_FUNCTION__;
    int found = 0;
    // The macro's argument is a statement that it runs between its two lines. The assignment shows
    // that the statement is really carried out and not just traced.
    ZV_GLOBAL_STEPPATH_FIND(found = 7);
    EXPECT_EQ(found, 7);
    // This variant writes the same two texts without the final newline, so the expected entries
    // for it end right after global_steppath.
    ZV_GLOBAL_STEPPATH_FIND_NO_NEWLINE(found = 8);
    // Each pair of macros shares a line: the lines name the caller's line.
    int l = __LINE__ + 2;
    // clang-format off
    ZV_NULL_STEP_EXCLUSIVE(); ZV_NULL_STEP_SHARED(); ZV_NULL_STEP_RELEASE();
    ZV_NULL_JOB_SHARED(); ZV_NULL_JOB_STEPLIST_SHARED();
    // clang-format on
    Semaphore listening_count(0, 3);
    ZV_LISTENING_COUNT_INITIALIZED(listening_count, 3);
    std::vector<std::string> want = {
        fmt("%s: Attempting to acquire read lock for global_steppath\n", f),
        fmt("%s: Acquired, and released read lock for global_steppath\n", f),
        fmt("%s: Attempting to acquire read lock for global_steppath", f),
        fmt("%s: Acquired, and released read lock for global_steppath", f),
        fmt("%s: Attempt to lock null Step exclusive at line %d\n", f, l),
        fmt("%s: Attempt to lock null Step shared at line %d\n", f, l),
        fmt("%s: Attempt to release lock on null Step at line %d\n", f, l),
        fmt("%s: Attempt to lock null Job shared at line %d\n", f, l + 1),
        fmt("%s: Attempt to lock null Job's Step list shared at line %d\n", f, l + 1),
        fmt("LOCK: (%s) Initialized lock listening_count as held for read by 3 readers.  Current "
            "state is Shared Lock, 3 shared locks\n",
            f),
    };
    EXPECT_EQ(bodies(log.printer()), want);
}

// A name composed from a 200-character caller name is cut to 127 characters,
// in the trace line and in the history alike.
TEST_F(LockTraceTest, ComposedNameIsCutAt127Characters) {
    LogCapture log(DBG_LOCKING | DBG_LOCKLOG);
    Semaphore sem;
    std::string caller(200, 'c');
    // "Queues lock in " has 15 characters, so 112 of the 200 c's remain in the 127. The
    // expectation is cut with substr and not with the code under test, so the two are worked out
    // independently.
    std::string name = ("Queues lock in " + caller).substr(0, 127);
    ASSERT_EQ(name.size(), 127u);
    const char *f = __PRETTY_FUNCTION__;
    int l = __LINE__ + 1;
    ZV_LOCK_WRITE(sem, ZvLockName("Queues lock in %s", caller.c_str()));
    ZV_LOCK_RELEASE(sem, ZvLockName("Queues lock in %s", caller.c_str()));
    auto lines = bodies(log.printer());
    ASSERT_EQ(lines.size(), 3u);
    // The cut applies to the name alone: the rest of the sentence, from " for write" on, must
    // still follow it in full.
    EXPECT_EQ(lines[0], fmt("LOCK: (%s, %d) Attempting to lock %s for write.  Current state is "
                            "Unlocked, 0 shared locks\n",
                            f, l, name.c_str()));
    auto h = lockHistory();
    ASSERT_EQ(h.size(), 3u);
    for (const auto &r : h) EXPECT_EQ(std::string(r.name), name);

    // The step's history name is cut the same way; the trace line shows the
    // whole identifier, which is no lock name.
    clearLockHistory();
    log->clear();
    ZV_STEP_LOCK_WRITE(sem, caller.c_str());
    ZV_STEP_LOCK_RELEASE(sem, caller.c_str());
    EXPECT_NE(log->text().find(caller), std::string::npos);
    // Here the fixed part "Lock for Step " is 14 characters long, so 113 of the c's fit into the
    // history name, although the trace line holds all 200.
    for (const auto &r : lockHistory())
        EXPECT_EQ(std::string(r.name), ("Lock for Step " + caller).substr(0, 127));

    // compose writes into a buffer the caller supplies, which must have ZvLockName::SIZE
    // characters, and its result can be used directly as the text. The prefix takes 22 characters
    // here and leaves room for 105 c's.
    char buf[ZvLockName::SIZE];
    EXPECT_EQ(std::string(ZvLockName::compose(buf, "MachineNumber lock in %s", caller.c_str())),
              ("MachineNumber lock in " + caller).substr(0, 127));
}

// With the categories off nothing is formatted: no line, no state text, no
// composed name.
TEST_F(LockTraceTest, NothingIsFormattedWhileTracingIsOff) {
    LogCapture log(DBG_ALWAYS);
    Semaphore sem;
    SemaphoreConfig config;
    // Both counters keep running through the whole process and earlier tests may have raised them,
    // so the checks compare with these starting values and not with zero.
    uint64_t lines = LockTrace::linesBuilt();
    uint64_t names = ZvLockName::formatCount();
    ZV_LOCK_WRITE(sem, ZvLockName("Queues lock in %s", "x"));
    ZV_LOCK_RELEASE(sem, ZvLockName("Queues lock in %s", "x"));
    ZV_STEP_LOCK_READ(sem, "s.1.0");
    ZV_STEP_LOCK_RELEASE(sem, "s.1.0");
    ZV_MACHINE_LOCK_WRITE(sem, "m");
    ZV_MACHINE_LOCK_RELEASE(sem, "m");
    ZV_CONFIG_LOCK_READ(config);
    ZV_CONFIG_LOCK_RELEASE(config);
    ZV_GLOBAL_STEPPATH_FIND((void)0);
    ZV_NULL_STEP_SHARED();
    EXPECT_EQ(LockTrace::linesBuilt(), lines);
    EXPECT_EQ(ZvLockName::formatCount(), names);
    EXPECT_TRUE(log->lines().empty());
    EXPECT_TRUE(lockHistory().empty());

    // History alone needs the names, but builds no line.
    log->setEnabled(DBG_LOCKLOG);
    ZV_LOCK_WRITE(sem, ZvLockName("Queues lock in %s", "x"));
    ZV_LOCK_RELEASE(sem, ZvLockName("Queues lock in %s", "x"));
    EXPECT_EQ(LockTrace::linesBuilt(), lines);
    // Two formatted names serve three records: the write formats its name once for both the
    // request and the hold, and the release formats its own.
    EXPECT_EQ(ZvLockName::formatCount(), names + 2);
    EXPECT_EQ(lockHistory().size(), 3u);
}

// Untraced, the generic read and release still take and give back the lock:
// readers share it, a release drops one hold, the last leaves it free.
TEST_F(LockTraceTest, UntracedReadAndReleaseTakeAndGiveBackTheLock) {
    LogCapture log(DBG_ALWAYS);
    Semaphore sem;
    // The untraced macro is still an expression with the lock call's result, 0 for success. ASSERT
    // is used because every later count assumes that this first hold exists.
    ASSERT_EQ(ZV_LOCK_READ(sem, "untraced"), 0);
    EXPECT_TRUE(sem.lockedShared());
    EXPECT_EQ(sem.sharedCount(), 1);
    std::thread other([&] {
        EXPECT_EQ(ZV_LOCK_READ(sem, "untraced"), 0);
        // The count of 2 is certain, not a matter of timing: the main thread keeps its read hold
        // and waits in join until this thread has released its own.
        EXPECT_EQ(sem.sharedCount(), 2);
        EXPECT_EQ(ZV_LOCK_RELEASE(sem, "untraced"), 0);
    });
    other.join();
    EXPECT_EQ(sem.sharedCount(), 1);
    EXPECT_EQ(ZV_LOCK_RELEASE(sem, "untraced"), 0);
    EXPECT_TRUE(sem.unlocked());
    EXPECT_EQ(ZV_LOCK_RELEASE(sem, "untraced"), -1);  // a free lock refuses
    EXPECT_TRUE(log->lines().empty());
    EXPECT_TRUE(lockHistory().empty());
}

// A refused promotion takes nothing and writes no grant line.
TEST_F(LockTraceTest, RefusedPromotionWritesNoGrant) {
    LogCapture log(DBG_LOCKING);
    Semaphore sem;
    const char *f = __PRETTY_FUNCTION__;
    int l = __LINE__ + 1;
    // The lock is free, so there is no read hold to promote and the call gives -1. The attempt
    // line comes before the refusal and shows value = 1. The macro is called inside EXPECT_EQ, so
    // the check has to stay on one source line for l to match.
    EXPECT_EQ(ZV_STEP_LOCK_PROMOTE(sem, "s.1.0"), -1);
    EXPECT_EQ(bodies(log.printer()),
              std::vector<std::string>{fmt(
                  "%s-%d: Attempting to promote lock on Step s.1.0 to write, value = 1\n", f, l)});
    EXPECT_TRUE(sem.unlocked());
}

// Traces from several threads: every line is whole, and each thread's
// attempt comes before its grant and its release.
TEST_F(LockTraceTest, LinesFromSeveralThreadsStayWhole) {
    LogCapture log(DBG_LOCKING);
    Semaphore sem;
    std::vector<std::thread> ts;
    // The threads compete for one write lock, so their attempt lines can fall between another
    // thread's grant and release. For that reason neither the order across threads nor the printed
    // values are compared, only the total and the shape of the lines.
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&] {
            for (int k = 0; k < 50; ++k) {
                ZV_STEP_LOCK_WRITE(sem, "s.1.0");
                ZV_STEP_LOCK_RELEASE(sem, "s.1.0");
            }
        });
    // All threads must have ended before the lines are read. Otherwise the count could be short,
    // and the lambdas would still be using sem, which they captured by reference.
    for (auto &t : ts) t.join();
    auto lines = bodies(log.printer());
    // Four threads with 50 rounds and 3 lines a round (attempt, grant, release) give 600 lines; a
    // lost or split line changes the total.
    ASSERT_EQ(lines.size(), 4u * 50u * 3u);
    for (const auto &l : lines) {
        EXPECT_EQ(l.back(), '\n');
        // The first newline must also be the last character. Two lines run together would have an
        // earlier newline, and a line broken off would have none at its end.
        EXPECT_EQ(l.find('\n'), l.size() - 1);
    }
}
