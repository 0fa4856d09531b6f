/*
 * Runs outbound and inbound transactions over a connected socket pair, with both ends in one
 * thread. One side writes a small record, which waits in the socket until the other side reads it,
 * so each write must come before its read. The tests follow reference counts, acknowledgements,
 * stream status, repeated attempts and the header that precedes a command's body.
 */
#include "lib/fwork/TransAction.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "lib/config/Machine.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/ZvStream.h"
#include "tests/support/LogCapture.h"

namespace {

// Two record streams over the ends of one connection.
struct StreamPair {
    // Destroying one stream leaves the other with a closed peer, which the test of a failed
    // acknowledgement uses.
    StreamPair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        a = std::make_unique<ZvStream>(new FileDesc(fds[0]));
        b = std::make_unique<ZvStream>(new FileDesc(fds[1]));
    }
    std::unique_ptr<ZvStream> a, b;
};

class Out : public OutboundTransAction {
public:
    explicit Out(int code = 131) : OutboundTransAction(code, SockStream) {}
    void do_command() override {}
    using OutboundTransAction::receive_ack;
    // Sets the stream directly, so that receive_ack can be tested without running a whole command.
    // The stream must outlive its use here.
    void on(ZvStream &s) { stream = &s; }
};

class In : public InboundTransAction {
public:
    In(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}

protected:
    void act() override {}
};

// Reports its own deletion through a flag that lives outside the object, since the object cannot
// be asked once it is gone.
class Counted : public Out {
public:
    explicit Counted(bool *gone) : gone(gone) {}
    ~Counted() override { *gone = true; }
    bool *gone;
};

TEST(TransActionTest, RouteWordCarriesSenderReceiverAndCode) {
    Out tx(131);
    // origin and destination return the value they replace, hence the initial ZV_XactIgnore here
    // and ZV_XactSchedd on the later call with 0x12.
    EXPECT_EQ(tx.origin(ZV_XactCM), static_cast<unsigned>(ZV_XactIgnore));
    EXPECT_EQ(tx.destination(ZV_XactSchedd), static_cast<unsigned>(ZV_XactIgnore));
    EXPECT_EQ(tx.routeFlag(), 0x32000083);
    EXPECT_EQ(tx.destination(0x12), static_cast<unsigned>(ZV_XactSchedd));
    EXPECT_EQ(tx.routeFlag(), 0x32000083);  // only the low 4 bits of the destination
    EXPECT_EQ(tx.getCommand(), 131);
}

TEST(TransActionTest, LastReleaseDeletesAndReturnsZero) {
    bool gone = false;
    Counted *tx = new Counted(&gone);
    EXPECT_EQ(tx->get_ref("a"), 1);
    EXPECT_EQ(tx->get_ref("b"), 2);
    EXPECT_EQ(tx->display_ref(), 2);
    EXPECT_EQ(tx->rel_ref("b"), 1);
    EXPECT_FALSE(gone);
    // This release deletes tx, so only the flag may be looked at from here on.
    EXPECT_EQ(tx->rel_ref("a"), 0);
    EXPECT_TRUE(gone);
}

TEST(TransActionTest, ReleaseBelowZeroAborts) {
    // The block runs in a child process, so the abort does not end the test program. No reference
    // was taken, so the release would bring the count to -1.
    EXPECT_DEATH(
        {
            bool gone = false;
            Counted *tx = new Counted(&gone);
            tx->rel_ref();
        },
        "");
}

TEST(TransActionTest, InboundAckIsOneIntAndAnImmediateEndOfRecord) {
    LogCapture log(DBG_STREAM);
    StreamPair p;
    Machine peer("peer");
    In in(*p.a, &peer);
    EXPECT_EQ(in.getErrorCode(), 1);
    EXPECT_GT(in.send_ack(7), 0);
    // Sending an acknowledgement leaves a single stream trace line, the one for the end of the
    // record.
    EXPECT_EQ(log->lines().size(), 1u);
    EXPECT_NE(log->lines()[0].find("bool_t NetStream::endofrecord(bool_t), fd = "),
              std::string::npos);

    Out out;
    out.on(*p.b);
    int ack = 0;
    EXPECT_GT(out.receive_ack(ack), 0);
    EXPECT_EQ(ack, 7);
    // After reading the int, receive_ack also skips to the end of the record.
    EXPECT_NE(log->lines().back().find("bool_t NetStream::skiprecord(), fd = "), std::string::npos);
}

TEST(TransActionTest, AckWithoutArgumentIsOne) {
    StreamPair p;
    Machine peer("peer");
    In in(*p.a, &peer);
    EXPECT_GT(in.send_ack(), 0);
    // Reading directly with route needs the stream switched to decoding first; the tests that use
    // receive_ack do not do this themselves.
    p.b->decode();
    int ack = 0;
    EXPECT_GT(p.b->route(ack), 0);
    EXPECT_EQ(ack, 1);
}

TEST(TransActionTest, ReceiveAckFromAClosedPeerFailsAndKeepsTheValue) {
    StreamPair p;
    p.a.reset();
    Out out;
    out.on(*p.b);
    int ack = 42;
    // The result is 0 and the caller's variable is left as it was, so the variable alone does not
    // reveal the failure.
    EXPECT_EQ(out.receive_ack(ack), 0);
    EXPECT_EQ(ack, 42);
    EXPECT_EQ(out.receive_ack(), 0);
}

TEST(TransActionTest, ReceiveAckWithoutArgumentTreatsARefusalAsFailure) {
    struct Case {
        int ack;
        bool ok;
    };
    // Only the negative value counts as a refusal: 0 is accepted like 1 and 5, and -1 fails
    // although it was received correctly.
    for (Case c : {Case{1, true}, Case{0, true}, Case{5, true}, Case{-1, false}}) {
        StreamPair p;
        Machine peer("peer");
        In in(*p.a, &peer);
        ASSERT_GT(in.send_ack(c.ack), 0);
        Out out;
        out.on(*p.b);
        EXPECT_EQ(out.receive_ack() > 0, c.ok) << "ack " << c.ack;
    }
}

TEST(TransActionTest, StreamStatusIsZeroAfterAFailureElseTheConnection) {
    StreamPair p;
    Machine peer("peer");
    struct Failing : In {
        using In::In;
        void act() override { errorCode = 0; }
    } failing(*p.a, &peer);
    In good(*p.a, &peer);
    EXPECT_EQ(good.getStreamStatus(), 1);
    // The failing transaction's request: an empty record.
    p.b->encode();
    // The record has to be sent before execute, because no other thread could supply it while
    // execute waits for its request.
    ASSERT_NE(p.b->endofrecord(TRUE), 0);
    failing.execute();
    EXPECT_EQ(failing.getStreamStatus(), 0);
    // No error was set on the good transaction, so its status drops to 0 because of the lost
    // connection alone.
    p.a->disconnect();
    EXPECT_EQ(good.getStreamStatus(), 0);
}

TEST(TransActionTest, InboundRouteFlagAndVersionComeFromTheStream) {
    StreamPair p;
    Machine peer("peer");
    // Set on the stream before the transaction is built, which then reports them as its own.
    p.a->routeFlag(0x13000027);
    p.a->setCommonVersion(200);
    In in(*p.a, &peer);
    EXPECT_EQ(in.routeFlag(), 0x13000027);
    EXPECT_EQ(in.remoteVersion(), 200);
    EXPECT_EQ(in.validateFailure(), 1);
    EXPECT_EQ(in.commandFilter(), 0);
}

// do_command asks for more attempts until it has run `runs` times.
class Attempts : public Out {
public:
    explicit Attempts(int runs) : runs(runs) {}
    void do_command() override {
        ++done;
        // Noted during the run, because the test needs to know what the command itself sees.
        held_control = Thread::holdsControl();
        // The request holds for one more run only. With runs = 3 it is made after the first and
        // second runs and not after the third.
        if (done < runs) attemptAgain();
    }
    void log_trans_start() override { ++starts; }
    void log_trans_end() override { ++ends; }
    int runs, done = 0, starts = 0, ends = 0;
    int held_control = 0;
};

TEST(TransActionTest, ExecuteRepeatsUntilDoneWithTheDefaultThreadControl) {
    Thread::setup();
    Attempts tx(3);
    tx.execute();
    EXPECT_EQ(tx.done, 3);
    // Start and end are logged once for the whole transaction, not once per attempt.
    EXPECT_EQ(tx.starts, 1);
    EXPECT_EQ(tx.ends, 1);
    EXPECT_TRUE(tx.held_control);
    // Control belongs to the thread and not to tx, so it is given up here before the next test.
    Thread::loseControl();
}

TEST(TransActionTest, ExecuteCommandWritesTheHeaderBeforeTheBody) {
    StreamPair p;
    struct Body : Out {
        void do_command() override {
            int v = 99;
            // errorCode carries the body's outcome, and ending the record here sends header and
            // body together.
            errorCode = stream->route(v) && stream->endofrecord(TRUE);
        }
    } tx;
    tx.origin(ZV_XactCM);
    tx.destination(ZV_XactSchedd);
    EXPECT_NE(tx.executeCommand(*p.a), 0);
    EXPECT_EQ(p.a->routeFlag(), 0x32000083);
    p.b->decode();
    int version = 0, word = 0, body = 0;
    // The reads must follow the order of writing: version, route word, body. A single decode is
    // enough because all three are in one record.
    ASSERT_GT(p.b->route(version), 0);
    ASSERT_GT(p.b->route(word), 0);
    ASSERT_GT(p.b->route(body), 0);
    EXPECT_EQ(version, ZV_PROTOCOL_VERSION);
    EXPECT_EQ(word, 0x32000083);
    EXPECT_EQ(body, 99);
    Thread::loseControl();
}

TEST(TransActionTest, EndOfTransactionOnlyEndsTheRecordWithoutControl) {
    Thread::setup();
    StreamPair p;
    EOTCmd eot;
    EXPECT_EQ(eot.getCommand(), 0);
    // Control is taken first so that the check below shows that executeCommand gives it up.
    Thread::gainControl();
    EXPECT_NE(eot.executeCommand(*p.a), 0);
    EXPECT_FALSE(Thread::holdsControl());
    p.b->decode();
    // Starting from -1 ensures that the 0 expected below was read from the stream.
    int version = 0, word = -1;
    ASSERT_GT(p.b->route(version), 0);
    ASSERT_GT(p.b->route(word), 0);
    EXPECT_EQ(word, 0);
    EXPECT_NE(p.b->skiprecord(), 0);
}

TEST(TransActionTest, OutboundDefaults) {
    Out tx;
    EXPECT_EQ(tx.reInit(1), OutboundTransAction::RETRY);
    EXPECT_EQ(tx.enableRoute(nullptr), 1);
    EXPECT_EQ(tx.specificationVector(), nullptr);
    EXPECT_EQ(tx.remoteVersion(), ZV_PROTOCOL_VERSION);
    EXPECT_EQ(tx.retryLimit(), OutboundTransAction::DEFAULT_RETRY_LIMIT);
    struct Remote : RemoteOutboundTransaction {
        Remote() : RemoteOutboundTransaction(104, SockStream) {}
        void do_command() override {}
    } remote;
    // An explicit count replaces the default limit checked above.
    remote.setRetries(6);
    EXPECT_EQ(remote.retryLimit(), 6);
}

}  // namespace
