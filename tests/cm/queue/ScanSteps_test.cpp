// Selection, widening to coscheduled and recurring groups, and processing of
// a visitor's step list.
// Terminating one step and removing the steps of a removed reservation.
#include "cm/queue/ScanSteps.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/daemon/JobTerminateCommand.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/job/Preemption.h"
#include "lib/sdo/Element.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmAdmissionFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// Answers check_step from a table (1 for a step not named) and records
// what it was asked and what it processed.
class Recorder : public ScanSteps {
public:
    int check_step(cmStep *s) override {
        auto it = answer.find(s->id());
        return it == answer.end() ? 1 : it->second;
    }
    void process_step(cmStep *s) override { processed.push_back(s->id()); }
    std::map<std::string, int> answer;
    std::vector<std::string> processed;
};

int refs(cmStep *s) {
    s->get_ref("probe");
    return s->rel_ref("probe");
}

class ScanStepsTest : public ::testing::Test {
protected:
    void SetUp() override { Thread::setup(); }
    void TearDown() override {
        for (cmJob *j : jobs) j->rel_ref("test");
    }

    cmJob *job(const char *host, int number) {
        cmJob *j = dynamic_cast<cmJob *>(Job::createNew());
        EXPECT_NE(j, nullptr);
        j->get_ref("test");
        j->scheddHost(host);
        j->number(number);
        j->createId();
        jobs.push_back(j);
        return j;
    }
    cmStep *add(cmJob *j, const char *id, Step::state_code state, bool coschedule) {
        auto *s = new cmStep;
        s->id(id);
        s->insertState(state);
        if (coschedule)
            s->stepVars().insert(
                ZV_VarStepVarsFlags,
                Element::allocate_int(s->stepVars().flags() | STEPVARS_FLAG_COSCHEDULE));
        j->addStep(s);
        byId[id] = s;
        return s;
    }
    // The list as update_step_list fills it, with a visitor accepting all.
    SimpleVector<cmStep *> listOf(const std::vector<std::string> &ids) {
        SimpleVector<cmStep *> list;
        ScanSteps all;
        for (const std::string &id : ids) ScanSteps::update_step_list(byId.at(id), &list, &all);
        return list;
    }
    static std::vector<std::string> ids(SimpleVector<cmStep *> &list) {
        std::vector<std::string> out;
        for (int i = 0; i < list.size(); i++) out.push_back(list[i]->id());
        return out;
    }
    static void release(SimpleVector<cmStep *> &list) {
        for (int i = 0; i < list.size(); i++) list[i]->rel_ref("test");
        list.clear();
    }
    // Every step's references are the job's one plus one per list entry.
    void expectRefsMatch(SimpleVector<cmStep *> &list) {
        for (auto &[id, s] : byId) {
            int entries = 0;
            for (int i = 0; i < list.size(); i++) entries += list[i] == s;
            EXPECT_EQ(refs(s), 1 + entries) << id;
        }
    }

    cm process;
    std::vector<cmJob *> jobs;
    std::map<std::string, cmStep *> byId;
};

TEST_F(ScanStepsTest, SelectionTakesAReferenceOnlyForAcceptedSteps) {
    cmJob *j = job("h", 1);
    cmStep *a = add(j, "h.1.0", STATE_IDLE, false);
    cmStep *b = add(j, "h.1.1", STATE_IDLE, false);
    Recorder v;
    v.answer["h.1.1"] = 0;
    SimpleVector<cmStep *> list;
    ScanSteps::update_step_list(a, &list, &v);
    ScanSteps::update_step_list(b, &list, &v);
    EXPECT_EQ(ids(list), std::vector<std::string>{"h.1.0"});
    expectRefsMatch(list);
    release(list);
}

TEST_F(ScanStepsTest, ACoscheduledGroupGoesInWholeInJobOrderOrNotAtAll) {
    cmJob *j = job("h", 2);
    add(j, "h.2.0", STATE_IDLE, true);
    add(j, "h.2.1", STATE_RUNNING, true);
    add(j, "h.2.2", STATE_IDLE, false);
    add(j, "h.2.3", STATE_IDLE, true);
    add(j, "h.2.4", STATE_COMPLETED, true);  // no longer of the group
    cmJob *other = job("h", 3);
    add(other, "h.3.0", STATE_IDLE, true);

    const struct {
        const char *name;
        std::vector<std::string> in;
        std::map<std::string, int> answer;
        std::vector<std::string> out;
    } cases[] = {
        {"one member names the group", {"h.2.1"}, {}, {"h.2.0", "h.2.1", "h.2.3"}},
        {"a refused member drops the group", {"h.2.1"}, {{"h.2.3", 0}}, {}},
        {"an answer other than 1 refuses", {"h.2.1"}, {{"h.2.0", 2}}, {}},
        {"a group named twice goes in once",
         {"h.2.2", "h.2.3", "h.2.0"},
         {},
         {"h.2.2", "h.2.0", "h.2.1", "h.2.3"}},
        {"other steps and groups keep their place",
         {"h.3.0", "h.2.2", "h.2.1"},
         {{"h.2.3", 0}},
         {"h.3.0", "h.2.2"}},
        {"no coscheduled step leaves the list as it is", {"h.2.2"}, {}, {"h.2.2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SimpleVector<cmStep *> list = listOf(c.in);
        Recorder v;
        v.answer = c.answer;
        v.check_for_coschedule_steps(&list);
        EXPECT_EQ(ids(list), c.out);
        expectRefsMatch(list);
        release(list);
    }
}

TEST_F(ScanStepsTest, ARecurringJobGoesInWholeAndEveryMemberIsMarkedRecurring) {
    cmJob *j = job("h", 4);
    add(j, "h.4.0", STATE_IDLE, false);
    add(j, "h.4.1", STATE_IDLE, false)->setRecurring(1);
    add(j, "h.4.2", STATE_COMPLETED, false);
    cmJob *plain = job("h", 5);
    add(plain, "h.5.0", STATE_IDLE, false);

    {
        SimpleVector<cmStep *> list = listOf({"h.5.0", "h.4.1"});
        Recorder v;
        v.answer["h.4.2"] = 0;
        v.check_for_recurring_steps(&list);
        EXPECT_EQ(ids(list), std::vector<std::string>{"h.5.0"});
        EXPECT_EQ(byId["h.4.0"]->recurring(), 0);
        expectRefsMatch(list);
        release(list);
    }
    SimpleVector<cmStep *> list = listOf({"h.4.1", "h.5.0", "h.4.1"});
    Recorder v;
    v.check_for_recurring_steps(&list);
    EXPECT_EQ(ids(list), (std::vector<std::string>{"h.4.0", "h.4.1", "h.4.2", "h.5.0"}));
    for (const char *id : {"h.4.0", "h.4.1", "h.4.2"}) EXPECT_EQ(byId[id]->recurring(), 1) << id;
    EXPECT_EQ(byId["h.5.0"]->recurring(), 0);
    expectRefsMatch(list);
    release(list);
}

TEST_F(ScanStepsTest, ProcessingSkipsTerminatedAndNowRefusedStepsAndReleasesEveryReference) {
    cmJob *j = job("h", 6);
    add(j, "h.6.0", STATE_IDLE, false);
    add(j, "h.6.1", STATE_TERMINATED, false);
    add(j, "h.6.2", STATE_RUNNING, false);
    add(j, "h.6.3", STATE_HOLD, false);
    SimpleVector<cmStep *> list = listOf({"h.6.0", "h.6.1", "h.6.2", "h.6.3"});
    Recorder v;
    v.answer["h.6.2"] = 0;  // refused when asked again
    v.process_step_list(&list);
    EXPECT_EQ(v.processed, (std::vector<std::string>{"h.6.0", "h.6.3"}));
    EXPECT_EQ(list.size(), 4);
    for (auto &[id, s] : byId) EXPECT_EQ(refs(s), 1) << id;
}

// What node1's job-queue daemon was handed.
struct Order {
    int code;
    std::string step;
    std::string by;  // 133: the requester
    int how;         // 133: term_type
};

// Steps of one job of node1, admitted and filed; the daemon's send queue
// records the orders.
class ScanStepsEndTest : public AdmissionFixture {
protected:
    void SetUp() override {
        log = std::make_unique<LogCapture>(DBG_ALWAYS | DBG_DETAIL | DBG_RESERVATION);
        AdmissionFixture::SetUp();
        delete process->the_scheduler;
        process->the_scheduler = new HoldandDefer;
        schedd = dynamic_cast<cmMachine *>(Machine::find_machine("node1"));
        ASSERT_NE(schedd, nullptr);
        queue = std::make_unique<MachineQueue>(schedd, ZV_XactSchedd, "127.0.0.1", 1);
        queue->setCaptureSink([this](OutboundTransAction &tx) {
            Order o{tx.getCommand(), "", "", -1};
            if (auto *t = dynamic_cast<JobTerminateCommand *>(&tx))
                o = {o.code, t->step()->id(), t->userName().c_str(), t->termType()};
            if (o.code != JobTerminateCmd && o.code != JobNotRunCmd) return 1;
            std::lock_guard<std::mutex> hold(mtx);
            sent.push_back(o);
            return 1;
        });
        schedd->setScheddQueue(queue.get());
        job = dynamic_cast<cmJob *>(Job::createNew());
        job->get_ref("test");
        job->scheddHost("node1");
        job->number(1);
        job->createId();
    }
    void TearDown() override {
        queue->waitIdle(10000);
        queue->stop();
        schedd->setScheddQueue(nullptr);
        cm::thecm->lockQueues("test");
        for (cmStep *s : steps) {
            s->stepLock().p();
            cm::thecm->dequeue_step(s);
            s->stepLock().v();
            s->cm_job = nullptr;
        }
        cm::thecm->unlockQueues("test");
        job->rel_ref("test");
        schedd->rel_ref("test");
        AdmissionFixture::TearDown();
        log.reset();
    }

    // A step of the job, filed where its state says.
    cmStep *filed(Step::state_code state = STATE_IDLE) {
        cmStep *s = step("ann", "default", 0, 0);
        s->insertState(state);
        schedd->get_ref("test");
        job->addStep(s);
        s->cm_job = job;
        job->job_new();
        s->cmStepFlags(cmStep::ACTIVE_STEP, true);
        enter(s);
        return s;
    }
    std::vector<Order> orders() {
        EXPECT_EQ(queue->waitIdle(10000), 0);
        std::lock_guard<std::mutex> hold(mtx);
        return sent;
    }
    SimpleVector<cmStep *> listOf(const std::vector<cmStep *> &in) {
        SimpleVector<cmStep *> list;
        ScanSteps all;
        for (cmStep *s : in) ScanSteps::update_step_list(s, &list, &all);
        return list;
    }

    std::unique_ptr<LogCapture> log;
    cmMachine *schedd = nullptr;
    std::unique_ptr<MachineQueue> queue;
    cmJob *job = nullptr;
    std::mutex mtx;
    std::vector<Order> sent;  // guarded by mtx
};

// The text names the requester; a distributed step is only forwarded,
// which without a release directory does nothing.
TEST_F(ScanStepsEndTest, TerminatingRemovesTheStepForTheNamedRequesterOrForwardsIt) {
    cmStep *a = filed();
    cmStep *far = filed();
    a->preemptor = "user";
    far->stepVars().setDistribute();
    ScanSteps visitor;
    cm::thecm->lockQueues("test");
    visitor.terminate_step(a, "carl", "zvcancel");
    visitor.terminate_step(far, "carl", "zvcancel");
    cm::thecm->unlockQueues("test");

    EXPECT_EQ(a->state(), STATE_REMOVE_PENDING);
    EXPECT_EQ(far->state(), STATE_IDLE);
    EXPECT_STREQ(a->preemptor.c_str(), "");
    EXPECT_TRUE((*log)->contains("RELEASEDIR is empty.\n")) << (*log)->text();
    std::vector<Order> got = orders();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, JobTerminateCmd);
    EXPECT_EQ(got[0].step, a->id());
    EXPECT_EQ(got[0].by, "carl");
    EXPECT_EQ(got[0].how, TERMINATE_BY_REMOVE);
}

// Under the external scheduler an idle interactive first step alone is
// cancelled with a message; in every other case the visitor processes the
// list, widened to whole coscheduled groups.
TEST_F(ScanStepsEndTest, AReservationsStepsAreCancelledOnlyForAnIdleInteractiveFirstStep) {
    const struct {
        const char *name;
        algo_type kind;
        Job::step_type_t type;
        Step::state_code first;
        bool cancelled;
    } cases[] = {
        {"external, idle interactive", API_ALGO, Job::INTERACTIVE, STATE_IDLE, true},
        {"default kind", HOLD_AND_DEFER_ALGO, Job::INTERACTIVE, STATE_IDLE, false},
        {"batch job", API_ALGO, Job::BATCH, STATE_IDLE, false},
        {"first step no longer idle", API_ALGO, Job::INTERACTIVE, STATE_REMOVE_PENDING, false},
    };
    size_t n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        process->the_scheduler->internal_scheduler = c.kind;
        job->step_type(c.type);
        cmStep *first = filed(c.first);
        cmStep *second = filed();
        Recorder visitor;
        // The admission's eligibility orders hold their steps until sent.
        ASSERT_EQ(queue->waitIdle(10000), 0);
        int first_refs = refs(first), second_refs = refs(second);
        SimpleVector<cmStep *> list = listOf({first, second});
        cm::thecm->lockQueues("test");
        visitor.remove_step(&list);
        cm::thecm->unlockQueues("test");

        // A cancelled step may have moved queue; each list reference is
        // back all the same.
        if (!c.cancelled) {
            EXPECT_EQ(refs(first), first_refs);
        }
        EXPECT_EQ(refs(second), second_refs);
        string text;
        first->getMessages(text);
        EXPECT_EQ(std::string(text.c_str())
                      .find("The job step was canceled by the external scheduler at: "),
                  c.cancelled ? 0u : std::string::npos)
            << text.c_str();
        EXPECT_EQ(first->state(), c.cancelled ? STATE_NOTRUN : c.first);
        EXPECT_EQ(second->state(), STATE_IDLE);
        if (c.cancelled) {
            EXPECT_TRUE(visitor.processed.empty());
            std::vector<Order> got = orders();
            ASSERT_EQ(got.size(), ++n);
            EXPECT_EQ(got.back().code, JobNotRunCmd);
        } else {
            EXPECT_EQ(visitor.processed, (std::vector<std::string>{first->id(), second->id()}));
        }
    }
    EXPECT_EQ(orders().size(), n);

    Recorder visitor;
    SimpleVector<cmStep *> none;
    visitor.remove_step(&none);
    EXPECT_TRUE((*log)->contains("No steps to be removed from the reservation. \n"));
}

TEST(ScanStepsDeathTest, SelectionWithoutAStepListOrVisitorEndsTheProcess) {
    const struct {
        bool step, list, visitor;
    } cases[] = {{false, true, true}, {true, false, true}, {true, true, false}};
    for (const auto &c : cases) {
        EXPECT_DEATH(
            {
                cm process;
                cmStep s;
                SimpleVector<cmStep *> list;
                ScanSteps v;
                ScanSteps::update_step_list(c.step ? &s : nullptr, c.list ? &list : nullptr,
                                            c.visitor ? &v : nullptr);
            },
            "Invalid entry to update_step_list \\(");
    }
}

}  // namespace
