// Selection, widening to coscheduled and recurring groups, and processing of
// a visitor's step list.
#include "cm/ScanSteps.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cm/cm.h"
#include "cm/cmJob.h"
#include "cm/cmStep.h"
#include "lib/sdo/Element.h"
#include "lib/thread/Thread.h"

namespace {

// Answers check_step from a table (1 for a step not named) and records
// what it was asked and what it processed.
class Recorder : public ScanSteps {
public:
    // Looks up with find rather than operator[], so asking about a step adds nothing to the table.
    int check_step(cmStep *s) override {
        auto it = answer.find(s->id());
        return it == answer.end() ? 1 : it->second;
    }
    void process_step(cmStep *s) override { processed.push_back(s->id()); }
    std::map<std::string, int> answer;
    std::vector<std::string> processed;
};

// Reads the reference count by taking one reference and giving it back: rel_ref returns what is
// left, so the count is the same afterwards. The caller must know that the step still has another
// reference, or the probe would drop the last one.
int refs(cmStep *s) {
    s->get_ref("probe");
    return s->rel_ref("probe");
}

// Holds the jobs and finds their steps by id. The jobs carry the references that keep the steps
// alive, while byId only points at them, so a test releases its lists before TearDown lets the
// jobs go. The cm member outlives TearDown, so the jobs are released while it still exists.
class ScanStepsTest : public ::testing::Test {
protected:
    void SetUp() override { Thread::setup(); }
    void TearDown() override {
        for (cmJob *j : jobs) j->rel_ref("test");
    }

    cmJob *job(const char *host, int number) {
        cmJob *j = dynamic_cast<cmJob *>(Job::createNew());
        // This is EXPECT because ASSERT cannot be used in a function that returns a value.
        EXPECT_NE(j, nullptr);
        j->get_ref("test");
        j->scheddHost(host);
        j->number(number);
        // Host and number are set before the id is made.
        j->createId();
        jobs.push_back(j);
        return j;
    }
    // The id, state and flags are in place before the step joins its job. The coschedule flag is
    // or-ed into the flags already there, so the others are kept.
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
        // The plain visitor accepts every step, so refusals in a test take effect only in the call
        // under test. An id given twice yields two entries, each with its own reference, and an
        // unknown id makes at() throw.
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
            // Adds 1 for each entry that is this step, so a step listed twice must show two
            // references beyond the job's. This catches a dropped entry that kept its reference as
            // well as an added one that took none.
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

    // The group takes the place of its first named member. For h.2.2, h.2.3, h.2.0 the list keeps
    // h.2.2, then gets h.2.0, h.2.1 and h.2.3 in job order, and the later h.2.0 adds nothing.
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
    // One recurring step is enough to bring in the whole job.
    add(j, "h.4.1", STATE_IDLE, false)->setRecurring(1);
    // Unlike in a coscheduled group, a completed step still counts as a member here.
    add(j, "h.4.2", STATE_COMPLETED, false);
    cmJob *plain = job("h", 5);
    add(plain, "h.5.0", STATE_IDLE, false);

    {
        // The refusal of h.4.2 takes out the named h.4.1 too, and h.4.0 stays unmarked, so no
        // member may be marked before all have been accepted.
        SimpleVector<cmStep *> list = listOf({"h.5.0", "h.4.1"});
        Recorder v;
        v.answer["h.4.2"] = 0;
        v.check_for_recurring_steps(&list);
        EXPECT_EQ(ids(list), std::vector<std::string>{"h.5.0"});
        EXPECT_EQ(byId["h.4.0"]->recurring(), 0);
        expectRefsMatch(list);
        release(list);
    }
    // The job is named on both sides of h.5.0. It goes in once, at the first place, and the second
    // entry vanishes along with its reference.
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
    // The entries stay in the list although their references are gone, so release() must not be
    // called on it.
    EXPECT_EQ(list.size(), 4);
    for (auto &[id, s] : byId) EXPECT_EQ(refs(s), 1) << id;
}

TEST(ScanStepsDeathTest, SelectionWithoutAStepListOrVisitorEndsTheProcess) {
    // Each row leaves out one of the three arguments. The cm is built inside the death statement
    // and so exists only in the child process.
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
