// The orders a starting step's victims get by their methods, as the
// job-queue daemon's send queue records them.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cm/daemon/JobTerminateCommand.h"
#include "cm/daemon/PreemptJobOutboundTransaction.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/job/Preemption.h"
#include "tests/cm/backfill/PreemptSearchFixture.h"
#include "tests/support/LogCapture.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

struct Order {
    int code;
    std::string step;
    std::string by;  // 95: the preempting step; 133: the requester
    int value;       // 95: adapter_preemptable; 133: term_type
    bool operator==(const Order &o) const {
        return code == o.code && step == o.step && by == o.by && value == o.value;
    }
};

class CollectionOrdersTest : public PreemptSearchFixture {
protected:
    void TearDown() override {
        if (queue != nullptr) {
            queue->waitIdle(10000);
            queue->stop();
            daemon->setScheddQueue(nullptr);
        }
        PreemptSearchFixture::TearDown();
    }
    // The orders to the victim's job-queue daemon are recorded from now on.
    void capture(cmStep *victim) {
        daemon = victim->cm_machine;
        ASSERT_NE(daemon, nullptr);
        queue = std::make_unique<MachineQueue>(daemon, ZV_XactSchedd, "127.0.0.1", 1);
        queue->setCaptureSink([this](OutboundTransAction &tx) {
            Order o{tx.getCommand(), "", "", -1};
            if (auto *p = dynamic_cast<PreemptJobOutboundTransaction *>(&tx))
                o = {o.code, p->preemptStepId().c_str(), p->preemptingStepId().c_str(),
                     p->adapterPreemptable()};
            if (auto *t = dynamic_cast<JobTerminateCommand *>(&tx))
                o = {o.code, t->step()->id(), t->userName().c_str(), t->termType()};
            if (o.code != JobPreemptCmd && o.code != JobTerminateCmd) return 1;
            std::lock_guard<std::mutex> hold(mtx);
            sent.push_back(o);
            return 1;
        });
        daemon->setScheddQueue(queue.get());
    }
    std::vector<Order> orders() {
        EXPECT_EQ(queue->waitIdle(10000), 0);
        std::lock_guard<std::mutex> hold(mtx);
        return sent;
    }
    // The hand-over as the search makes it: serverpath (read), the queues
    // lock, the collection's (write) and the step's promotable lock.
    void handOver(cmStep *s, cmStep *victim) {
        JobStartPreemptCollection *c = JobStartPreemptCollection::theInstance();
        ZV_LOCK_READ(process->serverpath.lock, "serverpath");
        cm::thecm->lockQueues("test");
        c->locksem();
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        c->addStartingCMStep(s, {victim}, {}, {});
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        c->unlocksem();
        cm::thecm->unlockQueues("test");
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    }

    cmMachine *daemon = nullptr;
    std::unique_ptr<MachineQueue> queue;
    std::mutex mtx;
    std::vector<Order> sent;  // guarded by mtx
};

// The class high vacates a default step, susp suspends it: a terminate
// order from the system, or a preempt order naming the preempting step.
TEST_F(CollectionOrdersTest, EachVictimGetsTheOrderOfItsRulesMethod) {
    const struct {
        const char *cls;
        StepState state;
        Order order;
    } cases[] = {
        {"high", STATE_VACATE_PENDING, {JobTerminateCmd, "", "Zorvane", TERMINATE_BY_VACATE}},
        {"susp", STATE_PREEMPT_PENDING, {JobPreemptCmd, "", "", 0}},
    };
    int number = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cls);
        cmStep *victim = running(number++, 1, 600);
        ASSERT_NE(victim, nullptr);
        cmStep *s = idleOf(c.cls, number++, 1);
        ASSERT_NE(s, nullptr);
        if (queue == nullptr) capture(victim);
        {
            std::lock_guard<std::mutex> hold(mtx);
            sent.clear();
        }
        LogCapture log(DBG_SCHEDULE);
        handOver(s, victim);
        EXPECT_EQ(victim->state(), c.state);
        EXPECT_EQ(std::string(victim->preemptingStepId().c_str()), s->id());
        Order want = c.order;
        want.step = victim->id();
        if (want.code == JobPreemptCmd) want.by = s->id();
        EXPECT_EQ(orders(), std::vector<Order>{want});
        EXPECT_TRUE(log->contains(std::string("BF PR: step preempted ") + victim->id() +
                                  " with state = " + step_state_name(c.state) + "\n"))
            << log->text();
    }
}

}  // namespace
