// Whether one step may preempt another by its class's rule, with which type
// and method, over coscheduled sets on both sides.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/queue/ClassRec.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/RASModule.h"
#include "lib/job/Preemption.h"
#include "lib/sdo/Element.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/support/TestConfig.h"

namespace {

// An entry reads class:type:method. In A the first entry already matches B, so its B:ALL:REMOVE is
// not reached. U spells the same word in capitals and it still matches other classes. B and C have
// no rule here.
const char *const RULES =
    "class A {\n  PREEMPT_CLASS = azavazudes:ENOUGH:SUSPEND B:ALL:REMOVE\n}\n"
    "class S {\n  PREEMPT_CLASS = B:ENOUGH:SUSPEND\n}\n"
    "class V {\n  PREEMPT_CLASS = B:ENOUGH:VACATE C:ALL:USERHOLD\n}\n"
    "class H {\n  PREEMPT_CLASS = B:ALL:SYSHOLD\n}\n"
    "class U {\n  PREEMPT_CLASS = AZAVAZUDES:ALL:VACATE\n}\n"
    "class B {\n}\nclass C {\n}\nclass default {\n}\n";

// Steps made by a test are kept in loose or jobs, so that TearDown can give back the references
// taken under "test".
class PreemptRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        ASSERT_EQ(readTestConfiguration(RULES), 0);
        process = std::make_unique<cm>();
        char folder[] = "/tmp/zv-pmpt-rules-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir = folder;
        dp(false);
    }
    void TearDown() override {
        for (cmStep *s : loose) s->rel_ref("test");
        // The back pointers set by hand in set() are cleared before the job is given back, so that
        // no step still points to its job while that goes away.
        for (cmJob *j : jobs) {
            Job::step_cursor_t link = nullptr;
            for (JobStep *s = j->getFirstJobStep(link); s != nullptr; s = j->getNextJobStep(link))
                dynamic_cast<cmStep *>(s)->cm_job = nullptr;
            j->rel_ref("test");
        }
        // The class records go after the steps, whose class_rec points into them.
        deleteClassRecords(*process);
        delete process->globalCMFairShareHashtable;
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    // A default module whose DP messages are on or off.
    void dp(bool on) {
        // Each module gets a file of its own, since a test may switch messages several times while
        // the folder stays the same.
        std::string path = dir + "/CM.RAS" + std::to_string(modules++);
        RASModule *m = new RASModule(path.c_str(), 10, 1000, "/bin/true", "sh", "w");
        m->processTraceFlags(on ? DISPATCHING_CYCLE : JOBLIFE_CYCLE);
        RASModule::setDefRASModule(m);
    }
    // Takes no reference: the caller either takes one and lists the step in loose, or adds the
    // step to a job. The coschedule flag is or-ed into the flags already there, so the others
    // survive.
    cmStep *newStep(const std::string &id, const char *klass, bool coschedule) {
        cmStep *s = new cmStep;
        s->id(id.c_str());
        s->insertState(STATE_IDLE);
        s->class_rec = process->classpath.do_get(klass);
        if (coschedule)
            s->stepVars().insert(
                ZV_VarStepVarsFlags,
                Element::allocate_int(s->stepVars().flags() | STEPVARS_FLAG_COSCHEDULE));
        return s;
    }
    // One step of the class alone, or a coscheduled set of a job of its own
    // (its first step given back) for more than one class.
    cmStep *set(const std::vector<const char *> &classes) {
        std::string base = "h." + std::to_string(++made);
        if (classes.size() == 1) {
            cmStep *s = newStep(base + ".0", classes[0], false);
            s->get_ref("test");
            loose.push_back(s);
            return s;
        }
        cmJob *job = dynamic_cast<cmJob *>(Job::createNew());
        job->get_ref("test");
        job->scheddHost("h");
        job->number(made);
        job->createId();
        jobs.push_back(job);
        cmStep *first = nullptr;
        for (size_t i = 0; i < classes.size(); i++) {
            cmStep *s = newStep(base + "." + std::to_string(i), classes[i], true);
            job->addStep(s);
            // Set here as well as through addStep, because tests walk the set from its first step
            // by cm_job.
            s->cm_job = job;
            if (first == nullptr) first = s;
        }
        return first;
    }
    // The class's rule replaced by one without entries (the record owns it).
    void emptyRule(const char *klass) {
        ClassRec *c = process->classpath.do_get(klass);
        delete c->preempt_class;
        c->preempt_class = new PreemptClassRec;
    }

    std::unique_ptr<cm> process;
    std::string dir;
    int modules = 0;
    int made = 0;
    std::vector<cmStep *> loose;
    std::vector<cmJob *> jobs;
};

// Type and method are picked separately, so the result may match no single entry. V against B and
// C meets ENOUGH:VACATE and ALL:USERHOLD, and the answer is ALL with VACATE. A with H against C
// and B is refused, because H names B but not C.
TEST_F(PreemptRulesTest, RulesOverSingleStepsAndCoscheduledSets) {
    struct Case {
        std::vector<const char *> preemptor, victim;
        int allowed, type, method;
    };
    const Case cases[] = {
        // A class never preempts itself, not even through "azavazudes".
        {{"A"}, {"A"}, 0, 0, 0},
        {{"U"}, {"U"}, 0, 0, 0},
        // The first matching entry decides.
        {{"A"}, {"B"}, 1, PREEMPT_ENOUGH, ZV_PREEMPT_SUSPEND},
        {{"A"}, {"C"}, 1, PREEMPT_ENOUGH, ZV_PREEMPT_SUSPEND},
        {{"U"}, {"C"}, 1, PREEMPT_ALL, ZV_PREEMPT_VACATE},
        {{"S"}, {"C"}, 0, 0, 0},
        {{"B"}, {"A"}, 0, 0, 0},
        // Coscheduled preemptors: every one must be allowed; the highest
        // ranked type and method win.
        {{"S", "V"}, {"B"}, 1, PREEMPT_ENOUGH, ZV_PREEMPT_VACATE},
        {{"S", "H"}, {"B"}, 1, PREEMPT_ALL, ZV_PREEMPT_SYS_HOLD},
        {{"H", "S"}, {"B"}, 1, PREEMPT_ALL, ZV_PREEMPT_SYS_HOLD},
        {{"V", "S"}, {"B"}, 1, PREEMPT_ENOUGH, ZV_PREEMPT_VACATE},
        {{"S", "B"}, {"B"}, 0, 0, 0},
        // Coscheduled victims: one class not named refuses the set.
        {{"S"}, {"B", "C"}, 0, 0, 0},
        {{"V"}, {"B", "C"}, 1, PREEMPT_ALL, ZV_PREEMPT_VACATE},
        {{"V"}, {"C", "B"}, 1, PREEMPT_ALL, ZV_PREEMPT_VACATE},
        {{"A", "V"}, {"B", "C"}, 1, PREEMPT_ALL, ZV_PREEMPT_VACATE},
        {{"A", "H"}, {"C", "B"}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        cmStep *p = set(c.preemptor);
        cmStep *v = set(c.victim);
        std::string what = std::string(p->id()) + " of " + c.preemptor[0] + " vs " + v->id();
        int type = -1, method = -1;
        // A wrong answer ends the test here, since type and method would mean nothing after it.
        ASSERT_EQ(p->getPreemptRuleForStep(v, type, method), c.allowed) << what;
        EXPECT_EQ(p->canPreemptStep(v), c.allowed) << what;
        int only_type = -1;
        EXPECT_EQ(p->getPreemptRuleForStep(v, only_type), c.allowed) << what;
        // For a refused pair the zeros in the table are fillers and are not compared.
        if (c.allowed == 0) continue;
        EXPECT_EQ(type, c.type) << what;
        EXPECT_EQ(method, c.method) << what;
        EXPECT_EQ(only_type, c.type) << what;
    }
}

TEST_F(PreemptRulesTest, ARefusedPairLeavesTheOutsAsTheyWere) {
    cmStep *p = set({"S"});
    cmStep *v = set({"C"});
    // 7 and 9 serve as marks that would show any write. The allowed pair afterwards overwrites
    // both, which proves that the outs are filled on success.
    int type = 7, method = 9;
    EXPECT_EQ(p->getPreemptRuleForSingleStep(v, type, method), 0);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(method, 9);
    cmStep *b = set({"B"});
    EXPECT_EQ(p->getPreemptRuleForSingleStep(b, type, method), 1);
    EXPECT_EQ(type, PREEMPT_ENOUGH);
    EXPECT_EQ(method, ZV_PREEMPT_SUSPEND);
}

// A step can preempt only when its class (each of its set's) has a rule
// with entries; with DP messages on, the step lacking one is named.
TEST_F(PreemptRulesTest, CanPreemptNeedsRuleEntriesAndNamesTheStepWithout) {
    // C now has a rule without entries and B has none, so the table covers both ways of being
    // unable to preempt.
    emptyRule("C");
    struct Case {
        std::vector<const char *> classes;
        bool dp;
        int result;
        int named;  // index of the step named in the RAS text; -1 none
    };
    const Case cases[] = {
        {{"A"}, true, 1, -1},          {{"B"}, true, 0, 0},
        {{"B"}, false, 0, -1},         {{"C"}, true, 0, 0},
        {{"C"}, false, 0, -1},         {{"A", "S"}, true, 1, -1},
        {{"A", "C", "B"}, true, 0, 1}, {{"A", "C", "B"}, false, 0, -1},
    };
    for (const Case &c : cases) {
        dp(c.dp);
        cmStep *s = set(c.classes);
        // This text must survive when the step can preempt or when DP messages are off; otherwise
        // the id of the step replaces it whole.
        s->extraRASMsg("before");
        EXPECT_EQ(s->canPreempt(), c.result) << s->id();
        std::string expected = "before";
        if (c.named >= 0) {
            expected = s->id();
            // set() returns the first step, whose id ends in 0, so changing the last digit gives
            // the id of another member: for A, C, B the step named is h.N.1, the first one lacking
            // entries, and not h.N.2. This works for one-digit indexes.
            expected.back() = static_cast<char>('0' + c.named);
        }
        EXPECT_EQ(std::string(s->extraRASMsg().c_str()), expected) << s->id();
    }
}

TEST_F(PreemptRulesTest, ACoscheduledSetIsPreemptableOnlyWhenEveryMemberIs) {
    struct Case {
        std::vector<int> preemptable;
        bool expected;
    };
    const Case cases[] = {
        {{1}, true}, {{0}, false}, {{1, 1, 1}, true}, {{1, 0, 1}, false}, {{0, 1}, false},
    };
    for (const Case &c : cases) {
        // The class is the same for all members, so the isPreemptable flags alone make the
        // difference between cases.
        std::vector<const char *> classes(c.preemptable.size(), "B");
        cmStep *first = set(classes);
        // A single step belongs to no job, so its flag is set directly and not through the walk
        // below.
        if (c.preemptable.size() == 1) {
            first->isPreemptable(c.preemptable[0]);
        } else {
            Job::step_cursor_t link = nullptr;
            size_t i = 0;
            for (JobStep *s = first->cm_job->getFirstJobStep(link); s != nullptr;
                 s = first->cm_job->getNextJobStep(link))
                dynamic_cast<cmStep *>(s)->isPreemptable(c.preemptable[i++]);
        }
        EXPECT_EQ(first->isStepPreemptable(), c.expected) << first->id();
    }
}

// A coscheduled step whose set has gone (no job) answers with the starting
// values.
TEST_F(PreemptRulesTest, AnEmptyCoscheduledSetAllowsWithTheStartingValues) {
    // Flagged as coscheduled but given no cm_job, so there is no member to refuse. S does not name
    // C, and the same pair without the flag is refused in the table above; here the answer is 1.
    cmStep *p = newStep("h.0.0", "S", true);
    p->get_ref("test");
    loose.push_back(p);
    cmStep *v = set({"C"});
    // Starting from -1 shows that the call itself wrote ENOUGH and SUSPEND.
    int type = -1, method = -1;
    EXPECT_EQ(p->getPreemptRuleForStep(v, type, method), 1);
    EXPECT_EQ(type, PREEMPT_ENOUGH);
    EXPECT_EQ(method, ZV_PREEMPT_SUSPEND);
    EXPECT_EQ(p->canPreempt(), 1);
    EXPECT_TRUE(p->isStepPreemptable());
}

}  // namespace
