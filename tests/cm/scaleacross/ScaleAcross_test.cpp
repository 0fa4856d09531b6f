/*
 * Drives ScaleAcrossClusterStates, a table that keeps an arrival state for each cluster entered
 * for a step. A retry, a failure or a timeout moves clusters that are still in STATE_SENT;
 * retries, failures and the timer's expiry also post the event that wait() sleeps on. The tests
 * hold the semaphore around state changes, lookups and the two post calls, but call timeout(),
 * isPending() and wait() without it. A fake clock moves the timer, so no test waits for real
 * seconds.
 */
#include "cm/scaleacross/ScaleAcross.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "lib/config/ZvMCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvNetProcess.h"
#include "lib/sdo/Element.h"
#include "lib/thread/Clock.h"
#include "lib/thread/Event.h"
#include "lib/thread/Timer.h"
#include "tests/support/LogCapture.h"

namespace {

// Collects the clusters handed to the cluster-down handling.
struct DownRecorder : ZvNetProcess {
    // The table is never handed this object: a test only has to construct it before calling
    // timeout() for the reports to arrive here. The override notes the name and starts no thread.
    DownRecorder() : ZvNetProcess(1) {}
    void startClusterDownThread(ZvMCluster *c) override { down.push_back(c->getMyName().c_str()); }
    std::vector<std::string> down;
};

class ScaleAcrossClusterStatesTest : public ::testing::Test {
protected:
    // The test's own reference keeps the cluster alive until TearDown, whatever the table does
    // with its entry, so reference counts can still be read after clear().
    ZvMCluster *cluster(const char *name) {
        ZvMCluster *c = new ZvMCluster;
        c->init(name);
        c->get_ref("test");
        made.push_back(c);
        return c;
    }
    void TearDown() override {
        // The table gives back its references before the test gives back its own.
        table.clear();
        for (ZvMCluster *c : made) c->rel_ref("test");
    }
    // Changing a state takes the semaphore with p(), while get() below only reads and takes it
    // with pr(); both release it with v().
    void set(ZvMCluster *c, ScaleAcross::ArrivalState s) {
        lock.p();
        table.state(c, s);
        lock.v();
    }
    ScaleAcross::ArrivalState get(ZvMCluster *c) {
        lock.pr();
        ScaleAcross::ArrivalState s = table.state(c);
        lock.v();
        return s;
    }

    // Members are built in this order, and the table is given the addresses of the lock, event and
    // timer, so they must stay declared ahead of it. The clock is passed to nobody, yet advancing
    // it is what makes the timer run out.
    FakeClock clock;
    Semaphore lock{1, 0, Semaphore::SEM_DEFAULT};
    Event event;
    Timer timer;
    ScaleAcrossClusterStates table{&lock, &event, &timer, "c1.4.0"};
    std::vector<ZvMCluster *> made;
};

TEST_F(ScaleAcrossClusterStatesTest, EntriesAreAppendedOnceChangedInPlaceAndTraced) {
    LogCapture log(DBG_DETAIL);
    ZvMCluster *a = cluster("east");
    ZvMCluster *b = cluster("west");
    // Read before the first entry exists. The state of this cluster is then set twice, but the
    // count may rise only by one, as the second change reuses the entry; clear() brings it back.
    int refs = a->display_ref();
    EXPECT_EQ(get(a), ScaleAcross::STATE_NOT_FOUND);
    set(a, ScaleAcross::STATE_SENT);
    set(b, ScaleAcross::STATE_NOT_SENT);
    set(a, ScaleAcross::STATE_RECEIVED);
    ASSERT_EQ(table._clusters.size(), 2);
    EXPECT_EQ(table._clusters[0]->_cluster, a);
    EXPECT_EQ(table._clusters[1]->_cluster, b);
    EXPECT_EQ(get(a), ScaleAcross::STATE_RECEIVED);
    EXPECT_EQ(get(b), ScaleAcross::STATE_NOT_SENT);
    EXPECT_EQ(a->display_ref(), refs + 1);
    EXPECT_TRUE(log->contains("SA: ScaleAcrossStepCluster::state(c1.4.0, east) NOT_FOUND->SENT"));
    EXPECT_TRUE(log->contains("SA: ScaleAcrossStepCluster::state(c1.4.0, east) SENT->RECEIVED"));
    EXPECT_TRUE(
        log->contains("SA: ScaleAcrossStepCluster::state(c1.4.0, west) NOT_FOUND->NOT_SENT"));
    lock.p();
    table.clear();
    lock.v();
    EXPECT_EQ(table._clusters.size(), 0);
    EXPECT_EQ(a->display_ref(), refs);
}

// Clusters a and d are the ones in STATE_SENT, so they alone move and are reported, in table
// order. Cluster e had timed out before and is not reported a second time.
TEST_F(ScaleAcrossClusterStatesTest, TimeoutEndsOnlySentClustersAndMarksThemDown) {
    DownRecorder process;
    struct Case {
        const char *name;
        ScaleAcross::ArrivalState before;
        ScaleAcross::ArrivalState after;
    };
    const Case cases[] = {
        {"a", ScaleAcross::STATE_SENT, ScaleAcross::STATE_TIMEOUT},
        {"b", ScaleAcross::STATE_RECEIVED, ScaleAcross::STATE_RECEIVED},
        {"c", ScaleAcross::STATE_NOT_SENT, ScaleAcross::STATE_NOT_SENT},
        {"d", ScaleAcross::STATE_SENT, ScaleAcross::STATE_TIMEOUT},
        {"e", ScaleAcross::STATE_TIMEOUT, ScaleAcross::STATE_TIMEOUT},
    };
    std::vector<ZvMCluster *> clusters;
    for (const Case &k : cases) {
        clusters.push_back(cluster(k.name));
        set(clusters.back(), k.before);
    }
    EXPECT_TRUE(table.isPending());
    table.timeout();
    // Cluster c is still in STATE_NOT_SENT at this point, so pending means sent and unanswered,
    // not merely unfinished.
    EXPECT_FALSE(table.isPending());
    for (size_t i = 0; i < clusters.size(); i++) EXPECT_EQ(get(clusters[i]), cases[i].after) << i;
    EXPECT_EQ(process.down, (std::vector<std::string>{"a", "d"}));
}

TEST_F(ScaleAcrossClusterStatesTest, ARetryPutsTheClusterBackAndWakesTheWaiter) {
    ZvMCluster *a = cluster("east");
    set(a, ScaleAcross::STATE_SENT);
    // The thread may reach wait() before or after the retry is posted, and the test must pass
    // either way. A lost wake-up would show as a hang in join().
    std::thread waiter([this] { table.wait(); });
    lock.p();
    table.postRetry(a);
    lock.v();
    waiter.join();
    EXPECT_EQ(get(a), ScaleAcross::STATE_NOT_SENT);
    // The wait leaves the event unposted for the next one.
    EXPECT_EQ(event.isPosted(), 0);
}

// A retry or a failure moves only a sent cluster; a timed-out one stays
// without a line, any other state is logged and kept, and a cluster the
// table does not hold gets no entry. Each wakes the waiter.
TEST_F(ScaleAcrossClusterStatesTest, ARetryOrAFailureMovesOnlyASentCluster) {
    struct Case {
        bool retry;
        ScaleAcross::ArrivalState before;  // STATE_NOT_FOUND: no entry
        ScaleAcross::ArrivalState after;
        const char *line;  // the complaint, or null
    };
    const Case cases[] = {
        {true, ScaleAcross::STATE_SENT, ScaleAcross::STATE_NOT_SENT, nullptr},
        {true, ScaleAcross::STATE_TIMEOUT, ScaleAcross::STATE_TIMEOUT, nullptr},
        {true, ScaleAcross::STATE_RECEIVED, ScaleAcross::STATE_RECEIVED,
         "SA: postRetry(), wake up c1.4.0, cluster state RECEIVED is not STATE_SENT or "
         "STATE_TIMEOUT.\n"},
        {true, ScaleAcross::STATE_NOT_SENT, ScaleAcross::STATE_NOT_SENT,
         "SA: postRetry(), wake up c1.4.0, cluster state NOT_SENT is not STATE_SENT or "
         "STATE_TIMEOUT.\n"},
        {true, ScaleAcross::STATE_NOT_FOUND, ScaleAcross::STATE_NOT_FOUND,
         "SA: postRetry(), wake up c1.4.0, cluster state NOT_FOUND is not STATE_SENT or "
         "STATE_TIMEOUT.\n"},
        {false, ScaleAcross::STATE_SENT, ScaleAcross::STATE_TIMEOUT, nullptr},
        {false, ScaleAcross::STATE_TIMEOUT, ScaleAcross::STATE_TIMEOUT, nullptr},
        {false, ScaleAcross::STATE_NOT_FOUND, ScaleAcross::STATE_NOT_FOUND,
         "SA: postFailure(), wake up c1.4.0, cluster state NOT_FOUND is not STATE_SENT or "
         "STATE_TIMEOUT.\n"},
    };
    // The table is not emptied between cases, and each case makes a new cluster that is also named
    // east. Entries are therefore found by object, not by name: the fifth case must get
    // STATE_NOT_FOUND although four earlier ones named east are in the table.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.retry ? "retry from " : "failure from ") +
                     ScaleAcross::stateName(c.before));
        LogCapture log(DBG_DETAIL);
        ZvMCluster *a = cluster("east");
        if (c.before != ScaleAcross::STATE_NOT_FOUND) set(a, c.before);
        // Counted after the starting state is set, so that only an entry added by the retry or
        // failure itself would show.
        const int entries = table._clusters.size();
        // The case before left the event posted; without this reset the check below would pass
        // even if nothing was posted now.
        event.reset();
        lock.p();
        c.retry ? table.postRetry(a) : table.postFailure(a);
        lock.v();
        EXPECT_EQ(get(a), c.after);
        EXPECT_EQ(table._clusters.size(), entries);
        EXPECT_NE(event.isPosted(), 0);
        EXPECT_EQ(log->count("is not STATE_SENT or STATE_TIMEOUT"), c.line != nullptr ? 1u : 0u)
            << log->text();
        if (c.line != nullptr) {
            EXPECT_TRUE(log->contains(c.line)) << log->text();
        }
    }
    // Without a cluster the waiter is only woken.
    for (bool retry : {true, false}) {
        LogCapture log(DBG_DETAIL);
        const int entries = table._clusters.size();
        event.reset();
        lock.p();
        // The expected line ends right after the step's name, whereas the complaint about a wrong
        // state goes on with a comma and the state.
        retry ? table.postRetry(nullptr) : table.postFailure(nullptr);
        lock.v();
        EXPECT_EQ(table._clusters.size(), entries);
        EXPECT_NE(event.isPosted(), 0);
        EXPECT_TRUE(log->contains(retry ? "SA: postRetry(), wake up c1.4.0\n"
                                        : "SA: postFailure(), wake up c1.4.0\n"))
            << log->text();
    }
}

// Five seconds become 5000 ms on the fake clock: at 4999 the timer is still armed and the event
// unposted, and one more millisecond disarms it and posts.
TEST_F(ScaleAcrossClusterStatesTest, TheTimerPostsAfterItsSecondsAndLongTimeOutsAreClamped) {
    LogCapture log(DBG_DETAIL);
    table.startTimer(5);
    EXPECT_TRUE(log->contains("SA: Timer started for c1.4.0. Will timeout in 5 seconds"));
    clock.advance(4999);
    EXPECT_TRUE(table.timerArmed());
    EXPECT_EQ(event.isPosted(), 0);
    clock.advance(1);
    EXPECT_FALSE(table.timerArmed());
    EXPECT_NE(event.isPosted(), 0);

    // Seconds times 1000 would not fit in 32 bits.
    table.startTimer(INT32_MAX);
    EXPECT_TRUE(table.timerArmed());
    // INT32_MAX seconds would be 2,147,483,647,000 ms, so the timer is set to INT_MAX ms instead.
    // The clock has not moved since the start, which is why the full amount remains.
    EXPECT_EQ(timer.remaining(), INT_MAX);
    table.cancelTimer();
    EXPECT_FALSE(table.timerArmed());
}

// The clusters are made in the order a, b, c but entered as c, b, a. The result must be c, then a:
// the order of entry counts, and b is left out as merely sent.
TEST_F(ScaleAcrossClusterStatesTest, OnlyReceivedClustersAreListedInTableOrder) {
    ZvMCluster *a = cluster("a");
    ZvMCluster *b = cluster("b");
    ZvMCluster *c = cluster("c");
    set(c, ScaleAcross::STATE_RECEIVED);
    set(b, ScaleAcross::STATE_SENT);
    set(a, ScaleAcross::STATE_RECEIVED);
    SimpleVector<ZvMCluster *> out(0, 5);
    table.getReceivedClusters(out);
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0], c);
    EXPECT_EQ(out[1], a);
}

}  // namespace
