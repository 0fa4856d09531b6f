// The run scheduler request: an administrator of a cluster whose
// negotiation thread runs on demand gets one pass; anyone else is refused
// and no pass is asked for.
#include "cm/request/RunSchedulerCommand.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "cm/core/cm.h"
#include "lib/config/CmdParms.h"
#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/sdo/Element.h"
#include "lib/thread/Thread.h"
#include "tests/peers/InboundPair.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

std::string myName() {
    return getpwuid(getuid())->pw_name;
}

class RunSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        log = std::make_unique<LogCapture>(DBG_ALWAYS | DBG_SCHEDULE);
        process = std::make_unique<cm>();
    }
    void TearDown() override {
        if (peer != nullptr) peer->rel_ref("test");
        process.reset();
        log.reset();
    }
    void configure(const std::string &admins) {
        ASSERT_EQ(readTestConfiguration("ZORVA_ADMIN = " + admins + "\nmachine node1 {\n}\n"), 0);
        peer = Machine::find_machine("node1");
        ASSERT_NE(peer, nullptr);
    }
    PairReply request(CmdParms &p) {
        return serveOverPair<RunSchedulerInboundTransaction>(
            peer, ZV_XactCommand, RunSchedulerCmd,
            [&](ZvStream &s) { return Element::route(s, &p); });
    }

    std::unique_ptr<LogCapture> log;
    std::unique_ptr<cm> process;
    Machine *peer = nullptr;
};

TEST_F(RunSchedulerTest, TheReplyAndThePassFollowTheRequesterAndTheDelay) {
    struct {
        const char *name;
        bool administrator;
        int max_delay;
        const char *claimed;  // the requester the record names; "" none
        int ack;
        const char *line;
    } cases[] = {
        {"an administrator, on demand", true, 0, "", 0, "Posting event to do negotiation.\n"},
        {"an administrator, on an interval", true, 30, "", -4,
         "Negotiator interval must be zero to issue RunScheduler command\n"},
        {"no administrator", false, 0, "", -7,
         "has no permissions to issue RunScheduler command\n"},
        // An unverified requester is nobody's administrator.
        {"a record naming another requester", true, 0, "somebody-else", -7,
         "Error found processing RunSchedulerCommand.\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.administrator ? myName() : "someone");
        process->MaxCMInterval = c.max_delay;
        process->cm_event.reset();
        (*log)->clear();
        CmdParms p(CmdParms::CMD_FROM_USER);
        p.name = c.claimed;
        PairReply r = request(p);
        ASSERT_TRUE(r.replied);
        EXPECT_EQ(r.ack, c.ack);
        EXPECT_TRUE((*log)->contains(c.line)) << (*log)->text();
        EXPECT_EQ(process->cm_event.isPosted() != 0, c.ack == 0);
        peer->rel_ref("test");
        peer = nullptr;
    }
}

// The event stays posted until the pass takes it: a second request before
// that asks for no second pass.
TEST_F(RunSchedulerTest, TwoRequestsBeforeThePassGiveOnePass) {
    configure(myName());
    process->MaxCMInterval = 0;
    process->cm_event.reset();
    CmdParms p(CmdParms::CMD_FROM_USER);
    EXPECT_EQ(request(p).ack, 0);
    EXPECT_EQ(request(p).ack, 0);
    EXPECT_EQ((*log)->count("Posting event to do negotiation.\n"), 2u);
    EXPECT_NE(process->cm_event.isPosted(), 0);
}

}  // namespace
