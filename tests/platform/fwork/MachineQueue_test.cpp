/*
 * Queues transactions on a MachineQueue and checks how often each is sent, in what order, when it
 * is given up, and that it is deleted exactly once. An Order writes what the queue does with it
 * into a Seen, which outlives it. Sending goes either to a capture sink, whose result of 1 or 0
 * stands for success or failure, or over loopback to a peer that records what it read. The sender
 * runs on its own thread, so the tests wait with waitIdle or stop before they compare the results.
 */
#include "lib/fwork/MachineQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/TransAction.h"
#include "lib/fwork/TransActionCounter.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "tests/peers/FakePeer.h"
#include "tests/peers/HoldingSchedd.h"
#include "tests/support/LogCapture.h"

namespace {

// What one transaction saw; written on the sender thread.
struct Seen {
    // Guards reinit_counts only; the other members are atomic.
    std::mutex mtx;
    // The argument of each reInit call in turn, the number of attempts made so far.
    std::vector<int> reinit_counts;
    std::atomic<int> deleted{0};
    std::atomic<int> failed_calls{0};
    std::atomic<int> dequeued{0};
    std::atomic<int> version_seen{0};
    std::atomic<int> ack{0};
};

// Sends one int of body and reads the acknowledgement.
class Order : public RemoteOutboundTransaction {
public:
    // The limit counts resends, not attempts: 2 allows three attempts. The answer is what reInit
    // returns after a failed one.
    Order(Seen &seen, int code, int limit, int answer = RETRY)
        : RemoteOutboundTransaction(code, SockStream), seen(seen), answer(answer) {
        setRetries(limit);
        origin(ZV_XactCM);
        destination(ZV_XactSchedd);
    }
    ~Order() override { ++seen.deleted; }
    void do_command() override {
        seen.version_seen = remoteVersion();
        // Derived from the code so that a peer's record tells which transaction it came from: code
        // 131 sends 1310.
        int body = getCommand() * 10;
        int ack = 0;
        // Each step runs only if the one before it succeeded, so errorCode is 1 when the
        // acknowledgement has arrived and 0 after any failure.
        errorCode = stream->route(body) > 0 && stream->endofrecord(TRUE) && receive_ack(ack) > 0;
        seen.ack = ack;
    }
    int reInit(int attempts) override {
        std::lock_guard<std::mutex> hold(seen.mtx);
        seen.reinit_counts.push_back(attempts);
        return answer;
    }
    void transactionFailed() override { ++seen.failed_calls; }
    void dequeued() override { ++seen.dequeued; }

    Seen &seen;
    const int answer;
};

class MachineQueueTest : public ::testing::Test {
protected:
    void SetUp() override { Thread::setup(); }
    // Copies under the lock, since the sender thread may still be adding to the list.
    std::vector<int> reinits(Seen &s) {
        std::lock_guard<std::mutex> hold(s.mtx);
        return s.reinit_counts;
    }
    Machine peer{"schedd.example"};
};

TEST_F(MachineQueueTest, AFailingTransactionIsRetriedToItsLimitThenGivenUp) {
    LogCapture log(DBG_ALWAYS);
    Seen seen;
    std::atomic<int> attempts{0};
    MachineQueue q(&peer, ZV_XactSchedd, "localhost", 9605);
    q.setRetryDelay(0);
    q.setCaptureSink([&](OutboundTransAction &) {
        ++attempts;
        return 0;
    });
    ASSERT_EQ(q.enqueue(new Order(seen, 131, 2)), 1);
    ASSERT_EQ(q.waitIdle(10000), 0);
    EXPECT_EQ(attempts, 3);
    // The last failure is also reported to reInit, although no resend is left: one first attempt
    // and two resends give 1, 2, 3, with a single transactionFailed.
    EXPECT_EQ(reinits(seen), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(seen.failed_calls, 1);
    EXPECT_EQ(seen.dequeued, 1);
    EXPECT_EQ(seen.deleted, 1);
    EXPECT_EQ(log->count(std::string("Giving up transaction ") + command_name(131) +
                         " to localhost port 9605 after 3 attempts.\n"),
              1u);
}

TEST_F(MachineQueueTest, ReInitDecidesWhetherToSendAgain) {
    struct Case {
        int answer;
        int attempts;
    };
    // The limit of 3 would allow four attempts. DEQUEUE and REMOVE both end after the first, and
    // RETRY uses all four.
    for (Case c : {Case{OutboundTransAction::DEQUEUE, 1}, Case{OutboundTransAction::REMOVE, 1},
                   Case{OutboundTransAction::RETRY, 4}}) {
        Seen seen;
        std::atomic<int> attempts{0};
        MachineQueue q(&peer, ZV_XactSchedd, "localhost", 9605);
        q.setRetryDelay(0);
        q.setCaptureSink([&](OutboundTransAction &) {
            ++attempts;
            return 0;
        });
        q.enqueue(new Order(seen, 7, 3, c.answer));
        ASSERT_EQ(q.waitIdle(10000), 0);
        EXPECT_EQ(attempts, c.attempts) << "answer " << c.answer;
        EXPECT_EQ(seen.deleted, 1);
    }
}

TEST_F(MachineQueueTest, ASuccessfulResendEndsTheTransaction) {
    Seen seen;
    std::atomic<int> attempts{0};
    MachineQueue q(&peer, ZV_XactSchedd, "localhost", 9605);
    q.setRetryDelay(0);
    // Fails the first attempt and accepts the second, so reInit is called once, with 1, and the
    // remaining resends are not used.
    q.setCaptureSink([&](OutboundTransAction &) { return ++attempts == 2 ? 1 : 0; });
    q.enqueue(new Order(seen, 7, 5));
    ASSERT_EQ(q.waitIdle(10000), 0);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(reinits(seen), (std::vector<int>{1}));
    EXPECT_EQ(seen.failed_calls, 0);
    EXPECT_EQ(seen.deleted, 1);
}

TEST_F(MachineQueueTest, TransactionsGoOutInQueueOrderThroughTheDefaultSink) {
    std::mutex mtx;
    std::vector<int> codes;
    // Applies to queues that have no sink of their own, such as the one below.
    MachineQueue::setDefaultCaptureSink([&](OutboundTransAction &tx) {
        std::lock_guard<std::mutex> hold(mtx);
        codes.push_back(tx.getCommand());
        return 1;
    });
    Seen seen;
    {
        // The block ends the queue, and with it its use of the sink, before the sink is taken away
        // and codes is read without the lock.
        MachineQueue q(&peer, ZV_XactSchedd, "localhost", 9605);
        // Neither rising nor falling, so a queue that sorted by code would be noticed.
        for (int code : {3, 4, 5, 2}) q.enqueue(new Order(seen, code, 0));
        ASSERT_EQ(q.waitIdle(10000), 0);
    }
    // The sink refers to locals of this test and would otherwise serve later queues after they are
    // gone.
    MachineQueue::setDefaultCaptureSink(nullptr);
    EXPECT_EQ(codes, (std::vector<int>{3, 4, 5, 2}));
    EXPECT_EQ(seen.deleted, 4);
}

TEST_F(MachineQueueTest, StopGivesUpWhatIsQueuedAndRefusesMore) {
    Seen seen;
    MachineQueue q(&peer, ZV_XactSchedd, "localhost", 9605);
    q.setRetryDelay(60 * 60 * 1000);  // the first one waits for its resend until stop
    std::atomic<int> attempts{0};
    q.setCaptureSink([&](OutboundTransAction &) {
        ++attempts;
        return 0;
    });
    q.enqueue(new Order(seen, 7, 5));
    q.enqueue(new Order(seen, 8, 5));
    q.stop();
    EXPECT_EQ(seen.deleted, 2);
    EXPECT_EQ(seen.failed_calls, 2);
    EXPECT_EQ(q.pending(), 0);
    Order *late = new Order(seen, 9, 0);
    // The test's own reference keeps the object alive through the refused enqueue. A count of 1
    // afterwards shows that the queue holds none, and rel_ref then gives up the last.
    late->get_ref();
    EXPECT_EQ(q.enqueue(late), 0);
    EXPECT_EQ(late->display_ref(), 1);
    late->rel_ref();
    // The stop may come before the sender has tried anything, so only an upper bound can be
    // checked.
    EXPECT_LE(attempts, 2);
}

TEST_F(MachineQueueTest, ADeadPortIsRetriedToTheLimitAndGivenUp) {
    LogCapture log(DBG_ALWAYS);
    int port;
    {
        // Port 0 lets the system choose a free port. The socket ends with the block, which leaves
        // a port number where nobody listens.
        ZvSocket s;
        ASSERT_EQ(s.listenInet(AF_INET, "127.0.0.1", 0), 0);
        port = s.port();
    }
    TransActionCounter *counter = peer.getCounter();
    // The counter belongs to the machine and not to the queue, so the test compares the
    // difference: three attempts, three failed connections.
    int failed0 = counter->getData(TransActionCounter::FAILED_CONNECTIONS);
    Seen seen;
    MachineQueue q(&peer, ZV_XactSchedd, "127.0.0.1", port);
    q.setRetryDelay(0);
    q.enqueue(new Order(seen, 2, 2));
    ASSERT_EQ(q.waitIdle(30000), 0);
    EXPECT_EQ(reinits(seen), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(seen.failed_calls, 1);
    EXPECT_EQ(seen.deleted, 1);
    EXPECT_EQ(counter->getData(TransActionCounter::FAILED_CONNECTIONS) - failed0, 3);
    EXPECT_EQ(log->count("Cannot connect to 127.0.0.1 port " + std::to_string(port) +
                         " for transaction MachFailureCmd"),
              3u);
}

TEST_F(MachineQueueTest, ATransactionReachesAPeerWithItsHeader) {
    FakePeer fake(17);
    ASSERT_TRUE(fake.ok());
    // The version that do_command sees through remoteVersion() comes from the machine, not from
    // the peer's answer.
    peer.setLastKnownVersion(200);
    Seen seen;
    MachineQueue q(&peer, ZV_XactSchedd, "127.0.0.1", fake.port());
    q.enqueue(new Order(seen, 131, 0));
    ASSERT_EQ(q.waitIdle(30000), 0);
    ASSERT_TRUE(fake.waitFor(1));
    FakePeer::Received r = fake.received()[0];
    EXPECT_EQ(r.version, ZV_PROTOCOL_VERSION);
    // The low byte, 0x83, is the command code 131.
    EXPECT_EQ(r.word, 0x32000083);
    EXPECT_EQ(r.body, 1310);
    EXPECT_EQ(seen.ack, 17);
    EXPECT_EQ(seen.version_seen, 200);
    EXPECT_TRUE(reinits(seen).empty());
    EXPECT_EQ(seen.deleted, 1);
}

// A peer that holds its answer to the first transaction until opened, so
// that the transactions queued meanwhile find the first one done; it serves
// several transactions per connection or one.
class GatedPeer : public LoopbackPeer<int> {
public:
    explicit GatedPeer(bool several) {
        if (several)
            startSeveral([this](ZvStream &s) { return serve(s); });
        else
            start([this](ZvStream &s) { serve(s); });
    }
    // The stop must happen here and not be left to the base class: the serving functions use the
    // gate members, which are destroyed before the base destructor runs.
    ~GatedPeer() { stop(); }
    void open() {
        std::lock_guard<std::mutex> hold(gate_mtx);
        opened = true;
        gate.notify_all();
    }
    std::vector<int> bodies() { return records(); }

private:
    bool serve(ZvStream &s) {
        int version = 0, word = 0, body = 0;
        if (s.route(version) <= 0 || s.route(word) <= 0 || s.route(body) <= 0 || !s.skiprecord())
            return false;
        // Recorded before the wait, so a transaction counts as read even while its answer is held
        // back.
        record(body);
        std::unique_lock<std::mutex> hold(gate_mtx);
        // Ten seconds bound the wait, so a test that fails before open() cannot hang the peer's
        // thread.
        if (!gate.wait_for(hold, std::chrono::seconds(10), [this] { return opened; })) return false;
        // The answer goes out without the lock, so a slow write does not keep others from the
        // gate.
        hold.unlock();
        return reply(s, 1);
    }
    std::mutex gate_mtx;
    std::condition_variable gate;
    bool opened = false;  // guarded by gate_mtx
};

TEST_F(MachineQueueTest, AKeptConnectionCarriesWhatWasQueuedMeanwhile) {
    struct Case {
        const char *name;
        bool keep;
        bool peer_serves_several;
        int connections;  // for four transactions; -1: not fixed
        int resends;      // -1: not fixed
    };
    const Case cases[] = {
        {"a connection per transaction", false, true, 4, 0},
        {"one kept connection", true, true, 1, 0},
        // Each transaction after the first finds the kept connection closed,
        // before it is sent or by its missing answer, and goes out on a new
        // one.
        {"a peer that closes after each", true, false, -1, -1},
    };
    for (const Case &c : cases) {
        GatedPeer fake(c.peer_serves_several);
        ASSERT_TRUE(fake.ok());
        // A machine for each case brings its own counter, so the connections are compared
        // directly, without a starting value.
        Machine machine("peer.example");
        TransActionCounter *counter = machine.getCounter();
        Seen seen;
        MachineQueue q(&machine, ZV_XactSchedd, "127.0.0.1", fake.port());
        q.keepConnection(c.keep);
        q.setRetryDelay(0);
        // The peer holds its first answer until open(), so the later three are queued while the
        // first is still under way. The limit of 5 leaves room for resends when a kept connection
        // turns out to be closed.
        for (int code : {3, 4, 5, 2}) q.enqueue(new Order(seen, code, 5));
        fake.open();
        ASSERT_EQ(q.waitIdle(30000), 0) << c.name;
        // Each body was read once and in queue order, even in the case where transactions may be
        // sent again.
        EXPECT_EQ(fake.bodies(), (std::vector<int>{30, 40, 50, 20})) << c.name;
        EXPECT_EQ(seen.failed_calls, 0) << c.name;
        EXPECT_EQ(seen.deleted, 4) << c.name;
        if (c.connections >= 0) {
            EXPECT_EQ(counter->getData(TransActionCounter::TOTAL_CONNECTIONS), c.connections)
                << c.name;
        }
        if (c.resends >= 0) {
            EXPECT_EQ(static_cast<int>(reinits(seen).size()), c.resends) << c.name;
        }
    }
}

// A peer that reads a transaction and never answers it: once the stall
// time-out passes the attempt fails, reInit decides (resend or give up),
// the connection is closed, and what follows goes out on a fresh one; the
// late answer written on the old connection is never read as another's.
TEST_F(MachineQueueTest, AnAnswerThatStallsFailsTheAttemptAndClosesItsConnection) {
    struct Case {
        const char *name;
        int reinit_answer;
        std::vector<int> codes;  // in the order the peer read them
        int failed_calls;
    };
    // In the first row reInit ends transaction 131 after one attempt, which counts as a failed
    // call. In the second it is sent again and succeeds, ahead of transaction 4, which was queued
    // behind it.
    const Case cases[] = {
        {"given up", OutboundTransAction::DEQUEUE, {131, 4}, 1},
        {"resent", OutboundTransAction::RETRY, {131, 131, 4}, 0},
    };
    ShortStall stall(1000);
    for (const Case &c : cases) {
        LogCapture log(DBG_ALWAYS);
        HoldingSchedd fake(7);
        ASSERT_TRUE(fake.ok());
        Seen first, next;
        MachineQueue q(&peer, ZV_XactSchedd, "127.0.0.1", fake.port());
        q.keepConnection(true);
        q.setRetryDelay(0);
        q.enqueue(new Order(first, 131, 5, c.reinit_answer));
        // Makes sure the peer has read the first order, so that the second is queued while the
        // first still waits for its answer.
        ASSERT_TRUE(fake.waitForOrders(1)) << c.name;
        // Queued while the first waits for its answer: a kept connection
        // would carry it next.
        q.enqueue(new Order(next, 4, 5));
        ASSERT_EQ(q.waitIdle(10000), 0) << c.name;

        EXPECT_EQ(reinits(first), (std::vector<int>{1})) << c.name;
        EXPECT_EQ(first.failed_calls, c.failed_calls) << c.name;
        EXPECT_TRUE(reinits(next).empty()) << c.name;
        EXPECT_EQ(next.ack, 1) << c.name;
        std::vector<HoldingSchedd::Order> got = fake.orders();
        std::vector<int> codes;
        for (size_t i = 0; i < got.size(); i++) {
            codes.push_back(got[i].code);
            // Compares two truths: the first order must be on connection 1, and each later order
            // must not be.
            EXPECT_EQ(got[i].connection == 1, i == 0) << c.name << " order " << i;
        }
        EXPECT_EQ(codes, c.codes) << c.name;
        ASSERT_TRUE(fake.waitForHeldEnd()) << c.name;
        EXPECT_TRUE(fake.heldClosed()) << c.name;
        EXPECT_EQ(log->count(std::string("Closed the connection of transaction ") +
                             command_name(131) + " to 127.0.0.1 port " +
                             std::to_string(fake.port()) + ": it stalled for 1000 ms.\n"),
                  1u)
            << c.name;
    }
}

// A local transaction: records the order it ran in and fails when told to.
class LocalWork : public OutboundTransAction {
public:
    LocalWork(std::vector<int> &ran, std::mutex &mtx, int n, bool fails)
        : OutboundTransAction(206, SockStream), ran(ran), mtx(mtx), n(n), fails(fails) {}
    void do_command() override {
        std::lock_guard<std::mutex> hold(mtx);
        // A negative entry would mean that the transaction was given a stream, so the expected 1,
        // 2, 3 checks both the order and the missing stream.
        ran.push_back(stream == nullptr ? n : -n);
        if (fails) errorCode = 0;
    }
    int reInit(int) override {
        ++reinits;
        // Answers RETRY so that a queue that asked would have leave to run the work again, which
        // would then show in both lists of results.
        return RETRY;
    }

    std::vector<int> &ran;
    std::mutex &mtx;
    const int n;
    const bool fails;
    // Static because the queue deletes the objects before the test looks at the count.
    static std::atomic<int> reinits;
};
std::atomic<int> LocalWork::reinits{0};

// A local queue runs its transactions here, in order, without a stream and
// without the default sink, and never runs one again.
TEST_F(MachineQueueTest, ALocalQueueRunsEachTransactionOnceInOrder) {
    std::atomic<int> captured{0};
    MachineQueue::setDefaultCaptureSink([&](OutboundTransAction &) {
        ++captured;
        return 1;
    });
    std::vector<int> ran;
    std::mutex mtx;
    // Left over from an earlier run if the test is repeated in one process, so it starts again
    // from 0.
    LocalWork::reinits = 0;
    {
        MachineQueue q(&peer);
        // The second one fails, yet it must appear once only and the third must still run after
        // it.
        for (int n : {1, 2, 3}) ASSERT_EQ(q.enqueue(new LocalWork(ran, mtx, n, n == 2)), 1);
        ASSERT_EQ(q.waitIdle(10000), 0);
    }
    MachineQueue::setDefaultCaptureSink(nullptr);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(captured, 0);
    EXPECT_EQ(LocalWork::reinits, 0);
}

}  // namespace
