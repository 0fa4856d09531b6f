// The preempt and resume request: an administrator's preemption by each
// method, the interactive steps a vacate method removes instead, the
// resume, and the refusals before and after the reply.
#include "cm/request/PreemptJobCommand.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/config/ZvPreemptParms.h"
#include "lib/job/Preemption.h"
#include "tests/cm/request/JobOrdersFixture.h"

namespace {

class PreemptJobTest : public JobControlTest {
protected:
    PairReply preempt(ZvPreemptParms &p) {
        return serve<PreemptJobInboundTransaction>(JobPreemptCmd, p);
    }
    using Record = std::unique_ptr<ZvPreemptParms>;
    static Record of(std::initializer_list<cmStep *> steps, int type, int method) {
        Record p = std::make_unique<ZvPreemptParms>();
        p->preempt_type = type;
        p->preempt_method = method;
        for (cmStep *s : steps) p->step_list.insert(string(s->id()));
        return p;
    }
};

// A vacate of a running batch step ends it by vacate; an interactive step
// of the same request is removed instead, and its message says why.
TEST_F(PreemptJobTest, AVacateRemovesTheInteractiveStepAndVacatesTheBatchStep) {
    cmStep *batch = running(newJob());
    cmStep *shell = running(newJob(Job::INTERACTIVE));
    Record p = of({batch, shell}, PREEMPT_STEP, ZV_PREEMPT_VACATE);
    PairReply r = preempt(*p);
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.ack, 0);
    EXPECT_EQ(orders(), (std::vector<JobOrder>{
                            {JobTerminateCmd, batch->id(), myName(), TERMINATE_BY_VACATE},
                            {JobTerminateCmd, shell->id(), myName(), TERMINATE_BY_REMOVE}}));
    std::string line = std::string("Interactive step ") + shell->id() +
                       " can not be preempted by a vacate method, the step will be removed.\n";
    EXPECT_TRUE((*log)->contains(line)) << (*log)->text();
    string text;
    EXPECT_EQ(std::string(shell->getMessages(text).c_str()), line);
    EXPECT_EQ(stateOf(batch), STATE_VACATE_PENDING);
    EXPECT_EQ(stateOf(shell), STATE_REMOVE_PENDING);
    EXPECT_EQ(batch->preemptor, "user");
}

// A suspension is the central manager's own: the step is preempted at once
// and its daemon told, with the requester as the preempting step.
TEST_F(PreemptJobTest, ASuspendPreemptsTheStepAndAResumeReleasesIt) {
    cmStep *s = running(newJob());
    Record p = of({s}, PREEMPT_STEP, ZV_PREEMPT_SUSPEND);
    EXPECT_EQ(preempt(*p).ack, 0);
    EXPECT_EQ(orders(), (std::vector<JobOrder>{{JobPreemptCmd, s->id(), "user " + myName(), 0}}));
    EXPECT_EQ(stateOf(s), STATE_PREEMPT_PENDING);

    // A step not preempted yet is not resumed.
    Record resume = of({s}, RESUME_STEP, ZV_PREEMPT_SUSPEND);
    EXPECT_EQ(preempt(*resume).ack, 0);
    EXPECT_TRUE((*log)->contains(std::string("Step ") + s->id() +
                                 " found not preempted by Resume command.\n"));
    EXPECT_EQ(stateOf(s), STATE_PREEMPT_PENDING);
    EXPECT_EQ(orders().size(), 1u);
}

// A step the scheduler preempted becomes the requester's; a resume then
// gives it back to the scheduler, which resumes it in a later pass.
TEST_F(PreemptJobTest, ASystemPreemptedStepBecomesUserPreemptedUntilResumed) {
    cmStep *s = running(newJob());
    cm::thecm->lockQueues("test");
    s->stepLock().p();
    cm::thecm->dequeue_step(s);
    s->state(STATE_PREEMPTED);
    cm::thecm->enqueue_step(s);
    s->stepLock().v();
    cm::thecm->unlockQueues("test");
    ASSERT_EQ(process->systempreemptedpath.count(), 1);

    Record p = of({s}, PREEMPT_STEP, ZV_PREEMPT_VACATE);
    EXPECT_EQ(preempt(*p).ack, 0);
    EXPECT_EQ(process->systempreemptedpath.count(), 0);
    EXPECT_EQ(process->userpreemptedpath.count(), 1);
    EXPECT_EQ(std::string(s->preemptingStepId().c_str()), "user " + myName());
    EXPECT_TRUE(orders().empty());

    Record resume = of({s}, RESUME_STEP, ZV_PREEMPT_SUSPEND);
    EXPECT_EQ(preempt(*resume).ack, 0);
    EXPECT_EQ(process->userpreemptedpath.count(), 0);
    EXPECT_EQ(process->systempreemptedpath.count(), 1);
    EXPECT_EQ(std::string(s->preemptingStepId().c_str()), "user-initiated-unpreempted");
}

// The backfill and external schedulers refuse to suspend a step that
// cannot be suspended; the hold-and-defer scheduler selects it.
TEST_F(PreemptJobTest, OnlyTheBackfillSchedulerRefusesAStepThatCannotBeSuspended) {
    struct {
        algo_type kind;
        bool refused;
    } cases[] = {{HARD_ALGO, true}, {HOLD_AND_DEFER_ALGO, false}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.kind);
        useScheduler(c.kind);
        cmStep *s = running(newJob());
        s->isPreemptable(1);
        s->_is_suspendable = false;
        (*log)->clear();
        Record p = of({s}, PREEMPT_STEP, ZV_PREEMPT_SUSPEND);
        EXPECT_EQ(preempt(*p).ack, 0);
        EXPECT_EQ((*log)->contains(std::string("Step ") + s->id() + " is not suspendable"),
                  c.refused);
        EXPECT_EQ(stateOf(s), c.refused ? STATE_RUNNING : STATE_PREEMPT_PENDING);
    }
}

// Refused before anything is selected: an unverified requester and a
// request that names no step.
TEST_F(PreemptJobTest, RefusalsAnswerMinusOneAndChangeNothing) {
    cmStep *s = running(newJob());
    struct {
        const char *name;
        Record p;
        const char *line;
    } cases[] = {
        {"another requester", of({s}, PREEMPT_STEP, ZV_PREEMPT_VACATE),
         "Error found processing Preempt command\n"},
        {"no list", of({}, PREEMPT_STEP, ZV_PREEMPT_VACATE), "Unknown preempt command type.\n"},
    };
    cases[0].p->name = "somebody-else";
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        PairReply r = preempt(*c.p);
        ASSERT_TRUE(r.replied);
        EXPECT_EQ(r.ack, -1);
        EXPECT_TRUE((*log)->contains(c.line)) << (*log)->text();
    }
    EXPECT_EQ(stateOf(s), STATE_RUNNING);
    EXPECT_TRUE(orders().empty());
}

class PreemptByAUserTest : public PreemptJobTest {
protected:
    std::string admins() override { return "boss"; }
};

TEST_F(PreemptByAUserTest, ARequesterWhoIsNoAdministratorGetsMinusOne) {
    cmStep *s = running(newJob());
    Record p = of({s}, PREEMPT_STEP, ZV_PREEMPT_VACATE);
    EXPECT_EQ(preempt(*p).ack, -1);
    EXPECT_TRUE((*log)->contains("Zorvane administrator must issue PREEMPT command\n"));
    EXPECT_EQ(stateOf(s), STATE_RUNNING);
    EXPECT_TRUE(orders().empty());
}

// A named step wins over the lists.
TEST_F(PreemptJobTest, AStepNameReplacesTheLists) {
    cmStep *named = running(newJob());
    cmStep *listed = running(newJob());
    Record p = of({listed}, PREEMPT_STEP, ZV_PREEMPT_VACATE);
    p->step_name = named->id();
    EXPECT_EQ(preempt(*p).ack, 0);
    EXPECT_EQ(
        orders(),
        (std::vector<JobOrder>{{JobTerminateCmd, named->id(), myName(), TERMINATE_BY_VACATE}}));
    EXPECT_EQ(stateOf(listed), STATE_RUNNING);
}

}  // namespace
