// An execution daemon's step-limit report: answered 1 for a step the
// central manager holds and the sender runs, 0 otherwise; a known step's
// limit goes back to the execution daemon of its first machine.
#include "cm/daemon/CollectorCmdStepLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/ThreadPool.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/FakeStartd.h"
#include "tests/peers/InboundLoopback.h"
#include "tests/peers/InboundPair.h"
#include "tests/support/LogCapture.h"

namespace {

// Each test registers steps by hand, plays a report in from one of two machines and then looks at
// three places: the answer, the log and the orders that reached the fake execution daemon.
class StepLimitTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_TRUE(startd.ok());
        // The fake is already listening here, because its port goes into the configuration text.
        // Orders to localhost then arrive at the fake.
        ASSERT_EQ(cfg.read("STARTD_STREAM_PORT = " + std::to_string(startd.port()) +
                           "\nmachine localhost {\n}\nmachine sl_other {\n}\n"),
                  0);
        for (const char *n : {"localhost", "sl_other"}) {
            cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(n));
            ASSERT_NE(m, nullptr);
            // Kept so that TearDown can give back one reference for each machine found.
            held.push_back(m);
        }
    }
    void TearDown() override {
        // The queues must run dry before they are dropped, since an order still on its way would
        // outlive the steps and machines released below.
        for (auto &q : process->verify_queues) EXPECT_EQ(q->waitIdle(10000), 0);
        process->verify_queues.clear();
        for (cmStep *s : steps) {
            string key(s->id());
            // Taken out of the step path before the test's reference goes, so the path does not
            // keep an entry for a step the test has let go.
            process->global_steppath.dequeue(&key);
            s->rel_ref("test");
        }
        // Both are reached through process, so they have to be deleted before it is reset.
        delete process->cm_thread_pool;
        delete process->globalCMFairShareHashtable;
        process.reset();
        for (cmMachine *m : held) m->rel_ref("test");
    }

    // A step the central manager holds, running on the machines given.
    cmStep *known(const char *id, std::vector<cmMachine *> on) {
        // The step is entered in global_steppath under its id, where the transaction looks it up.
        // The test keeps a reference of its own, so the pointers in steps stay good until
        // TearDown.
        cmStep *s = new cmStep;
        s->id(id);
        s->get_ref("test");
        // With {local, other} the step gets two slots, two nodes and local as its first machine.
        // An empty list leaves the machine fields as the constructor set them, which gives a step
        // that runs nowhere.
        if (!on.empty()) {
            s->run_mach_slots = static_cast<int>(on.size());
            s->run_mach = new cmMachine *[on.size()]();
            std::copy(on.begin(), on.end(), s->run_mach);
            s->num_nodes = static_cast<int>(on.size());
            s->first_run_mach = on.front();
        }
        string key(id);
        EXPECT_EQ(process->global_steppath.enqueue(s, &key), 1);
        steps.push_back(s);
        return s;
    }
    // Sends the report from the machine and reads the answer.
    static PairReply report(Machine *from, const char *id, int type) {
        // route() needs a variable to work on, hence the copy. The step id goes first and the type
        // second, the order in which the transaction reads them.
        string step(id);
        return serveOverPair<StepLimitInboundTransaction>(
            from, ZV_XactStartd, StepLimitCmd,
            [&](ZvStream &d) { return d.route(step) > 0 && d.route(type) > 0; });
    }

    // Before the fake, whose thread logs, and gone after it.
    LogCapture log{DBG_ALWAYS};
    FakeStartd startd;
    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::vector<cmMachine *> held;
    std::vector<cmStep *> steps;
};

// Each accepted case has a step to itself, so a soft mark found at the end can come from one
// report only. Type 2 is the hard limit and type 3 the soft one.
TEST_F(StepLimitTest, AKnownStepsLimitGoesBackToItsFirstMachine) {
    cmMachine *local = held[0];
    cmMachine *other = held[1];
    known("sl.1.0", {local, other});
    known("sl.2.0", {local});
    cmStep *soft = known("sl.3.0", {local});
    cmStep *odd = known("sl.4.0", {local});
    known("sl.5.0", {local});
    known("sl.6.0", {});
    const struct {
        const char *name;
        Machine *from;
        const char *step;
        int type;
        int ack;
        const char *logged;
    } cases[] = {
        {"unknown step", local, "sl.9.0", 2, 0, "Step sl.9.0 not found by StepLimit command.\n"},
        {"sender runs no part of it", other, "sl.5.0", 2, 0,
         "StepLimit: sl_other does not run step sl.5.0; the report is refused.\n"},
        {"step left its machines", local, "sl.6.0", 2, 0,
         "StepLimit: localhost does not run step sl.6.0; the report is refused.\n"},
        {"hard, from its second machine", other, "sl.1.0", 2, 1,
         "Step sl.1.0 exceeded the Hard Wall Clock limit\n"},
        {"hard", local, "sl.2.0", 2, 1, "Step sl.2.0 exceeded the Hard Wall Clock limit\n"},
        {"soft", local, "sl.3.0", 3, 1, "Step sl.3.0 exceeded the Soft Wall Clock limit\n"},
        {"any other type is soft", local, "sl.4.0", 9, 1,
         "Step sl.4.0 exceeded the Soft Wall Clock limit\n"},
    };
    // The log is not emptied between cases. That is harmless because each expected line names a
    // different step.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PairReply r = report(c.from, c.step, c.type);
        // A refused report is answered too, with 0; silence would be a failure here.
        ASSERT_TRUE(r.replied);
        EXPECT_EQ(r.ack, c.ack);
        EXPECT_TRUE(log->contains(c.logged)) << log->text();
    }
    // Four of the seven cases are accepted. The queues are then waited on as well, so that a fifth
    // order, wrongly sent for a refused report, would show in the list.
    ASSERT_TRUE(startd.waitFor(4));
    for (auto &q : process->verify_queues) EXPECT_EQ(q->waitIdle(10000), 0);
    // The report on sl.1.0 came from sl_other, yet its order is here because localhost is that
    // step's first machine. Type 9 for sl.4.0 goes out as 3.
    EXPECT_EQ(startd.limits(), (std::vector<FakeStartd::Limit>{
                                   {"sl.1.0", 2}, {"sl.2.0", 2}, {"sl.3.0", 3}, {"sl.4.0", 3}}));
    // A hard limit leaves the soft mark alone: sl.1.0 and sl.2.0 stay at 0.
    EXPECT_EQ(steps[0]->softWallClockLimitExpired(), 0);
    EXPECT_EQ(steps[1]->softWallClockLimitExpired(), 0);
    EXPECT_EQ(soft->softWallClockLimitExpired(), 1);
    EXPECT_EQ(odd->softWallClockLimitExpired(), 1);
}

// A report cut off before the end of its record gets no answer, marks
// nothing and sends no order.
TEST_F(StepLimitTest, ACutOffReportChangesNothing) {
    // Type 3 is used because a report that was acted on would set the soft mark, which makes a
    // wrongly handled one visible.
    cmStep *soft = known("sl.7.0", {held[0]});
    InboundResult r = serveOneInbound<StepLimitInboundTransaction>(
        held[0], ZV_XactStartd, StepLimitCmd,
        [](NetStream &s) {
            string id("sl.7.0");
            int type = 3;
            return s.route(id) > 0 && s.route(type) > 0;
        },
        true);
    ASSERT_TRUE(r.served);
    EXPECT_TRUE(r.answer.empty());
    EXPECT_EQ(soft->softWallClockLimitExpired(), 0);
    // An empty list proves something only once the queues have nothing left to send.
    for (auto &q : process->verify_queues) EXPECT_EQ(q->waitIdle(10000), 0);
    EXPECT_TRUE(startd.limits().empty());
    EXPECT_EQ(log->count("The request of transaction StepLimitCmd (90) was cut off before the end "
                         "of its record; it is not answered.\n"),
              1u)
        << log->text();
}

}  // namespace
