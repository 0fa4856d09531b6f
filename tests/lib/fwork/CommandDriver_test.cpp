#include "lib/fwork/CommandDriver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <new>
#include <stdexcept>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/fwork/ZvStream.h"
#include "tests/support/LogCapture.h"

namespace {

// What the transactions of one test did.
struct Record {
    int runs = 0;
    int deleted = 0;
    bool held_control = false;
    TransAction *kept = nullptr;
};
Record rec;

// Behaviour chosen per class by its parameters: how often to run, whether
// the filter refuses, the error code it ends with, whether it keeps a
// reference of its own.
template <int Runs, bool Refuse, int Error, bool Keep>
class Tx : public InboundTransAction {
public:
    Tx(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}
    ~Tx() override { ++rec.deleted; }
    int commandFilter() override { return Refuse ? 1 : 0; }

protected:
    void act() override {
        ++rec.runs;
        rec.held_control = Thread::holdsControl();
        if (rec.runs < Runs) attemptAgain();
        errorCode = Error;
        if (Keep && rec.kept == nullptr) {
            get_ref();
            rec.kept = this;
        }
    }
};

class CommandDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        rec = Record();
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        stream = std::make_unique<ZvStream>(new FileDesc(fds[0]));
        other = std::make_unique<FileDesc>(fds[1]);
        sendRequests(1);
    }
    // Empty request records from the peer, one per transaction run: each
    // transaction reads its request to the end of its record first.
    void sendRequests(int n) {
        const unsigned char empty[4] = {0x80, 0, 0, 0};
        for (int i = 0; i < n; i++)
            ASSERT_EQ(other->write(reinterpret_cast<const char *>(empty), 4), 4);
    }
    static int count(Machine &m, TransActionCounter::countType t) {
        return m.getCounter()->getData(t);
    }
    int total() { return count(peer, TransActionCounter::TOTAL_IN_TRANSACTIONS); }
    int failed() { return count(peer, TransActionCounter::FAILED_IN_TRANSACTIONS); }

    Machine peer{"peer.example"};
    std::unique_ptr<ZvStream> stream;
    std::unique_ptr<FileDesc> other;
};

TEST_F(CommandDriverTest, RunsOnceLogsTheReferenceCountsAndReleases) {
    LogCapture log(DBG_REFCOUNT);
    using Good = Tx<1, false, 1, false>;
    EXPECT_EQ(CommandDriver<Good>::run(*stream, &peer, nullptr), 1);
    EXPECT_EQ(rec.runs, 1);
    EXPECT_EQ(rec.deleted, 1);
    EXPECT_TRUE(rec.held_control);
    EXPECT_FALSE(Thread::holdsControl());
    ASSERT_EQ(log->lines().size(), 2u);
    EXPECT_NE(log->lines()[0].find("CommandDriver<CMD>::run("), std::string::npos);
    EXPECT_NE(log->lines()[0].find("[with CMD = "), std::string::npos);
    EXPECT_NE(log->lines()[0].find("reference count incremented to 1\n"), std::string::npos);
    EXPECT_NE(log->lines()[1].find("CommandDriver<CMD>::run("), std::string::npos);
    EXPECT_NE(log->lines()[1].find("reference count decremented to 0\n"), std::string::npos);
    EXPECT_EQ(total(), 1);
    EXPECT_EQ(failed(), 0);
}

TEST_F(CommandDriverTest, ARefusingFilterLogsOnceAndNeverRuns) {
    LogCapture log(DBG_FILTER);
    using Refused = Tx<1, true, 1, false>;
    Thread::gainControl();
    EXPECT_EQ(CommandDriver<Refused>::run(*stream, &peer, nullptr), 1);
    EXPECT_EQ(rec.runs, 0);
    EXPECT_EQ(rec.deleted, 1);
    EXPECT_EQ(log->count(": Filter prevented transaction from executing.\n"), 1u);
    EXPECT_EQ(total(), 1);
    EXPECT_EQ(failed(), 0);
    // The filter path leaves the thread control alone.
    EXPECT_TRUE(Thread::holdsControl());
    Thread::loseControl();
}

TEST_F(CommandDriverTest, AskingForTwoMoreAttemptsRunsThreeTimes) {
    using Thrice = Tx<3, false, 1, false>;
    EXPECT_EQ(CommandDriver<Thrice>::run(*stream, &peer, nullptr), 1);
    EXPECT_EQ(rec.runs, 3);
    EXPECT_FALSE(Thread::holdsControl());
}

TEST_F(CommandDriverTest, AFailedTransactionIsCountedAndReportsZero) {
    using Failing = Tx<1, false, 0, false>;
    EXPECT_EQ(CommandDriver<Failing>::run(*stream, &peer, nullptr), 0);
    EXPECT_EQ(total(), 1);
    EXPECT_EQ(failed(), 1);
}

TEST_F(CommandDriverTest, ALostConnectionReportsZeroWithoutAFailure) {
    // The connection goes once the request was read.
    struct Drops : InboundTransAction {
        using InboundTransAction::InboundTransAction;
        void act() override { stream->disconnect(); }
    };
    EXPECT_EQ(CommandDriver<Drops>::run(*stream, &peer, nullptr), 0);
    EXPECT_EQ(failed(), 0);
}

// A request whose record the peer cut off: the transaction does not act,
// one line says so, and the driver counts a failure.
TEST_F(CommandDriverTest, ACutOffRequestIsNotActedOn) {
    LogCapture log(DBG_ALWAYS);
    using Good = Tx<1, false, 1, false>;
    // After the empty request of the set-up, one announcing 8 bytes that
    // never come.
    CommandDriver<Good>::run(*stream, &peer, nullptr);
    const unsigned char cut[8] = {0x80, 0, 0, 8, 0, 0, 0, 1};
    ASSERT_EQ(other->write(reinterpret_cast<const char *>(cut), 8), 8);
    other.reset();
    stream->routeFlag(zv_route_word(ZV_XactSchedd, ZV_XactCM, JobCompletedCmd));
    EXPECT_EQ(CommandDriver<Good>::run(*stream, &peer, nullptr), 0);
    EXPECT_EQ(rec.runs, 1);
    EXPECT_EQ(total(), 2);
    EXPECT_EQ(failed(), 1);
    EXPECT_EQ(log->count(": The request of transaction JobCompletedCmd (10) was cut off before "
                         "the end of its record; it is not answered.\n"),
              1u);
}

TEST_F(CommandDriverTest, AKeptReferenceOutlivesTheDriver) {
    LogCapture log(DBG_REFCOUNT);
    using Keeper = Tx<1, false, 1, true>;
    EXPECT_EQ(CommandDriver<Keeper>::run(*stream, &peer, nullptr), 1);
    EXPECT_EQ(rec.deleted, 0);
    EXPECT_NE(log->lines()[1].find("decremented to 1\n"), std::string::npos);
    ASSERT_NE(rec.kept, nullptr);
    EXPECT_EQ(rec.kept->rel_ref(), 0);
    EXPECT_EQ(rec.deleted, 1);
}

// A handler that throws still has its transaction released; the exception
// reaches the caller, which counts the failure.
TEST_F(CommandDriverTest, AThrowingTransactionIsReleasedAndTheExceptionPassesOn) {
    struct Throws : InboundTransAction {
        Throws(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}
        ~Throws() override { ++rec.deleted; }
        void act() override {
            ++rec.runs;
            throw std::runtime_error("handler failed");
        }
    };
    LogCapture log(DBG_REFCOUNT);
    EXPECT_THROW(CommandDriver<Throws>::run(*stream, &peer, nullptr), std::runtime_error);
    EXPECT_EQ(rec.runs, 1);
    EXPECT_EQ(rec.deleted, 1);
    EXPECT_EQ(log->count("reference count decremented to 0\n"), 1u);
    EXPECT_EQ(total(), 1);
    Thread::loseControl();
}

// The counts belong to the machine object: a machine made later, even in the
// storage of one that is gone, starts from nothing.
TEST_F(CommandDriverTest, CountsBelongToTheMachineObject) {
    using Failing = Tx<1, false, 0, false>;
    alignas(Machine) unsigned char storage[sizeof(Machine)];
    sendRequests(1);
    for (int round = 0; round < 2; round++) {
        Machine *m = new (storage) Machine("short.lived.example");
        EXPECT_EQ(count(*m, TransActionCounter::TOTAL_IN_TRANSACTIONS), 0) << round;
        EXPECT_EQ(count(*m, TransActionCounter::FAILED_IN_TRANSACTIONS), 0) << round;
        EXPECT_EQ(CommandDriver<Failing>::run(*stream, m, nullptr), 0);
        EXPECT_EQ(count(*m, TransActionCounter::TOTAL_IN_TRANSACTIONS), 1) << round;
        EXPECT_EQ(count(*m, TransActionCounter::FAILED_IN_TRANSACTIONS), 1) << round;
        m->~Machine();
    }
    EXPECT_EQ(total(), 0);
}

TEST_F(CommandDriverTest, TheParameterReachesTheTransaction) {
    static void *seen = nullptr;
    struct Parm : InboundTransAction {
        using InboundTransAction::InboundTransAction;
        void act() override { seen = getParm(); }
    };
    int token = 0;
    CommandDriver<Parm>::run(*stream, &peer, &token);
    EXPECT_EQ(seen, &token);
}

}  // namespace
