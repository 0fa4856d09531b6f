// The adapter-window records of a step started or resumed by preemption:
// the preemptor's need per adapter taken from its victims' windows in
// order, the surplus turned into free preempted windows, suspended steps of
// the resume list donating or (without adapter preemption) keeping their
// windows, a terminated victim's donors handed over, and a resumed step
// giving its victims' windows back as free preempted windows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/queue/ClassRec.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvAdapter.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "tests/cm/backfill/CollectionReset.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

constexpr const char *COLLECTION = "JobStartPreemptCollection";

class WindowRecordTest : public ::testing::Test {
protected:
    void SetUp() override { Thread::setup(); }
    void TearDown() override { release(); }

    // What a configuration made: its steps, the collection's containers,
    // the class records.
    void release() {
        forgetCollection();
        for (cmStep *s : on_path) {
            string key(s->id());
            process->global_steppath.dequeue(&key);
        }
        on_path.clear();
        for (cmStep *s : steps) s->rel_ref("test");
        steps.clear();
        if (process) {
            deleteClassRecords(*process);
            delete process->globalCMFairShareHashtable;
            process->globalCMFairShareHashtable = nullptr;
        }
    }

    // One machine with switch adapter sw0 (network 5) under the support
    // type; class high preempts low by suspension and mid by vacating. A
    // second configuration lets go of what the first made.
    void configure(const char *support) {
        if (process) release();
        process = std::make_unique<cm>();
        machine_name = "w" + std::to_string(++configurations) + std::string(support);
        ASSERT_EQ(cfg.read(std::string("PREEMPTION_SUPPORT = ") + support +
                           "\nclass default {\n}\nclass low {\n}\nclass mid {\n}\n"
                           "class high {\n  PREEMPT_CLASS = low:ENOUGH:SUSPEND mid:ALL:VACATE\n}\n"
                           "machine " +
                           machine_name + " {\n  ADAPTERS = sw0:switch:64:1:5 en0:ethernet\n}\n"),
                  0);
        machine = dynamic_cast<cmMachine *>(Machine::find_machine(machine_name.c_str()));
        ASSERT_NE(machine, nullptr);
        int cursor = 0;
        adapter = dynamic_cast<ZvSwitchAdapter *>(machine->getFirstAdapter(cursor));
        ASSERT_NE(adapter, nullptr);
    }
    // A step of the class in the state with tasks on the machine, each
    // taking one window of network 5; entered into the step path.
    cmStep *step(const std::string &id, const char *cls, StepState state, int tasks) {
        auto *s = new cmStep;
        s->get_ref("test");
        steps.push_back(s);
        s->id(id.c_str());
        s->class_rec = process->classpath.do_get(cls);
        s->state(state);
        Node *node = new Node;
        node->addTask(new Task(Task::MASTER, 1));
        node->addTask(new Task(Task::PARALLEL, tasks));
        Node::machine_cursor_t link = nullptr;
        node->addMachine(machine, link)->count(1);
        s->addNode(node);
        auto *u = new ZvNetworkUsage;
        u->setNetworkId(5);
        u->setSubsystem(ZvNetworkUsage::US);
        u->setInstances(1);
        u->setNumberOfWindows(1);
        SimpleVector<ZvNetworkUsage *> v;
        v.insert(u);
        s->addNetworkUsages(v);
        string key(s->id());
        EXPECT_EQ(process->global_steppath.enqueue(s, &key), 1);
        on_path.push_back(s);
        return s;
    }
    // The step's starting container with its direct victims, each by the
    // method given.
    void starting(cmStep *s, const std::vector<std::pair<cmStep *, int>> &victims) {
        JobStartPreemptCollection *c = JobStartPreemptCollection::theInstance();
        ZV_LOCK_WRITE(c->lock, COLLECTION);
        auto *container = new StartingCMStepContainer(s, TERMINATE, 0);
        for (const auto &v : victims) {
            PreemptPendingCMStepContainer *p = c->getPreemptPendingCMStepContainer(v.first);
            p->preempt_method = v.second;
            container->directPreemptDependenceStepList.push_back(p);
        }
        c->startingCMStepContainerList.push_back(container);
        ZV_LOCK_RELEASE(c->lock, COLLECTION);
    }
    // Either record with the machine locked, as the callers hold it.
    void record(bool resume, cmStep *s, const std::vector<cmStep *> &resumed, bool include) {
        JobStartPreemptCollection *c = JobStartPreemptCollection::theInstance();
        ZV_LOCK_READ(c->lock, COLLECTION);
        ZV_MACHINE_LOCK_WRITE(machine->machineLock(), machine->name());
        if (resume)
            c->recordPreemptedResumeByPreemption(s, resumed, include);
        else
            c->recordPreemptionWindowInfo(s, resumed, include);
        ZV_MACHINE_LOCK_RELEASE(machine->machineLock(), machine->name());
        ZV_LOCK_RELEASE(c->lock, COLLECTION);
    }
    int used(cmStep *taker, cmStep *donor) {
        return adapter->windowIds().getPreemptingUsingPreemptedWindowCount(string(taker->id()),
                                                                           string(donor->id()));
    }
    static std::vector<std::string> donors(cmStep *s) {
        std::vector<std::string> out;
        for (int i = 0; i < s->preemptedStepIds().size(); i++)
            out.emplace_back(s->preemptedStepIds()[i].c_str());
        return out;
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    int configurations = 0;
    std::string machine_name;
    cmMachine *machine = nullptr;
    ZvSwitchAdapter *adapter = nullptr;
    std::vector<cmStep *> steps;
    std::vector<cmStep *> on_path;
};

// 8 windows from two suspended victims of 6: 6 from the first, 2 from the
// second, and the 4 left over become free preempted windows.
TEST_F(WindowRecordTest, TheNeedIsTakenFromTheVictimsInOrderAndTheSurplusFreed) {
    configure("full");
    cmStep *p = step("p.1.0", "high", STATE_IDLE, 8);
    cmStep *v1 = step("v.1.0", "low", STATE_RUNNING, 6);
    cmStep *v2 = step("v.2.0", "low", STATE_RUNNING, 6);
    starting(p, {{v1, ZV_PREEMPT_SUSPEND}, {v2, ZV_PREEMPT_SUSPEND}});
    adapter->windowIds().freePreemptedWindowCount() = 1;
    LogCapture log(DBG_ADAPTER);
    record(false, p, {}, true);

    EXPECT_EQ(used(p, v1), 6);
    EXPECT_EQ(used(p, v2), 2);
    EXPECT_EQ(adapter->windowIds().getPreemptedStepFreeWindows(), 5);
    EXPECT_EQ(adapter->windowIds().windowBalance(), 0);
    EXPECT_TRUE(p->usingPreemptedWindowResources());
    EXPECT_EQ(donors(p), (std::vector<std::string>{"v.1.0", "v.2.0"}));
    EXPECT_TRUE(log->contains(
        "Record Preemption:: Preemptor Step p.1.0, need 8 window count on Network sw0.\n"));
    EXPECT_TRUE(log->contains("Record Preemption:: Step v.1.0 window count used by p.1.0.\n"));
    EXPECT_TRUE(
        log->contains("Record Preemption:: Step v.1.0 free 6 window count on network sw0, "
                      "Preemptor p.1.0 used 6 from it.\n"));
    EXPECT_TRUE(
        log->contains("Record Preemption:: Step v.2.0 free 6 window count on network sw0, "
                      "Preemptor p.1.0 used 2 from it.\n"));
    EXPECT_TRUE(log->contains("Network sw0 window information.\n"));
    EXPECT_TRUE(
        log->contains("free preempted windows 5, window balance 0; step p.1.0 uses 6 windows of "
                      "step v.1.0; step p.1.0 uses 2 windows of step v.2.0\n"));
    // The donors follow the report's first line, one a line.
    const std::vector<std::string> lines = log->lines();
    const std::string head = "Step p.1.0 using follow steps window count\n";
    size_t at = 0;
    while (at < lines.size() && lines[at].find(head) == std::string::npos) at++;
    ASSERT_LT(at + 2, lines.size());
    EXPECT_NE(lines[at + 1].find("v.1.0\n"), std::string::npos);
    EXPECT_NE(lines[at + 2].find("v.2.0\n"), std::string::npos);
}

// A suspended step of the resume list donates its windows with adapter
// preemption; without it it keeps them and is no donor.
TEST_F(WindowRecordTest, AResumeListStepDonatesOnlyWithAdapterPreemption) {
    for (const char *support : {"full", "no_adapter"}) {
        SCOPED_TRACE(support);
        const bool full = std::string(support) == "full";
        configure(support);
        cmStep *p = step("p." + machine_name, "high", STATE_IDLE, 3);
        cmStep *r = step("r." + machine_name, "low", STATE_PREEMPTED, 5);
        LogCapture log(DBG_ADAPTER);
        record(false, p, {r}, false);

        EXPECT_STREQ(r->preemptingStepId().c_str(), p->id());
        EXPECT_EQ(used(p, r), full ? 3 : 0);
        EXPECT_EQ(adapter->windowIds().getPreemptedStepFreeWindows(), full ? 2 : 0);
        EXPECT_EQ(adapter->windowIds().windowBalance(), 0);
        EXPECT_EQ(p->usingPreemptedWindowResources(), full);
        EXPECT_EQ(donors(p), full ? std::vector<std::string>{r->id()} : std::vector<std::string>{});
        EXPECT_EQ(log->contains("Record Preemption:: Step " + std::string(r->id()) +
                                " window count back to preempted list, since NO_ADAPTER for "
                                "preemption\n"),
                  !full);
        EXPECT_EQ(log->contains("Record Preemption:: Step " + std::string(r->id()) +
                                " free 5 window count on network sw0,Preemptor " + p->id() +
                                " used 3 from it.\n"),
                  full);
    }
}

// Without adapter preemption a suspended victim keeps its windows: the
// preemptor uses none of them and no surplus is freed.
TEST_F(WindowRecordTest, WithoutAdapterPreemptionASuspendedVictimDonatesNothing) {
    configure("no_adapter");
    cmStep *p = step("p.1.0", "high", STATE_IDLE, 4);
    cmStep *v = step("v.1.0", "low", STATE_RUNNING, 6);
    starting(p, {{v, ZV_PREEMPT_SUSPEND}});
    LogCapture log(DBG_ADAPTER);
    record(false, p, {}, true);
    EXPECT_EQ(used(p, v), 0);
    EXPECT_EQ(adapter->windowIds().getPreemptedStepFreeWindows(), 0);
    EXPECT_EQ(adapter->windowIds().windowBalance(), 0);
    EXPECT_FALSE(p->usingPreemptedWindowResources());
    EXPECT_TRUE(donors(p).empty());
    EXPECT_EQ(log->count("Step v.1.0"), 0u);
    EXPECT_TRUE(log->contains("Step p.1.0 using follow steps window count\n"));
}

// A vacated victim that used windows of a step it preempted passes them on:
// that step's preemptor becomes the starting step, which takes over the
// victim's use of its windows and its donor.
TEST_F(WindowRecordTest, ATerminatedVictimHandsItsDonorsToTheStartingStep) {
    configure("full");
    cmStep *p = step("p.1.0", "high", STATE_IDLE, 4);
    cmStep *vt = step("vt.1.0", "mid", STATE_RUNNING, 4);
    cmStep *d = step("d.1.0", "low", STATE_PREEMPTED, 4);
    vt->turnOnUsingPreemptedWindowResources();
    vt->changePreemptedStepIds().insert(string(d->id()));
    vt->preemptingStepId(p->id());
    d->preemptingStepId(vt->id());
    adapter->windowIds().setPreemptingStepUsedPreemptedWindow(string(vt->id()), string(d->id()), 4);
    starting(p, {{vt, ZV_PREEMPT_VACATE}});
    record(false, p, {}, true);

    EXPECT_STREQ(d->preemptingStepId().c_str(), p->id());
    EXPECT_EQ(donors(p), std::vector<std::string>{"d.1.0"});
    EXPECT_TRUE(donors(vt).empty());
    EXPECT_TRUE(p->usingPreemptedWindowResources());
    EXPECT_FALSE(vt->usingPreemptedWindowResources());
    EXPECT_FALSE(vt->updateWindowResources());
    EXPECT_EQ(used(p, d), 4);
    EXPECT_EQ(used(p, vt), 0);
    EXPECT_EQ(used(vt, d), 0);
    EXPECT_EQ(adapter->windowIds().getPreemptedStepFreeWindows(), 0);
}

// A Halvex step records nothing; with the include flag a step without a
// starting container neither.
TEST_F(WindowRecordTest, AHalvexStepOrOneWithoutItsContainerRecordsNothing) {
    configure("full");
    cmStep *hx = step("hx.1.0", "high", STATE_IDLE, 4);
    hx->mode(Step::HALVEX);
    cmStep *p = step("p.1.0", "high", STATE_IDLE, 4);
    cmStep *r = step("r.1.0", "low", STATE_PREEMPTED, 4);
    LogCapture log(DBG_ADAPTER);
    record(false, hx, {r}, false);
    record(false, p, {r}, true);
    EXPECT_EQ(log->count("Record Preemption"), 0u);
    EXPECT_EQ(log->count("using follow steps"), 0u);
    EXPECT_EQ(r->preemptingStepId().length(), 0);
    EXPECT_EQ(adapter->windowIds().getPreemptedStepFreeWindows(), 0);
}

// A preempted step resumed by preemption: the resume list's windows and a
// suspended victim's become free preempted windows; a vacated victim's
// windows are no longer moved. A step that is not preempted changes nothing.
TEST_F(WindowRecordTest, AResumedStepFreesItsResumeListsAndSuspendedVictimsWindows) {
    configure("full");
    cmStep *e = step("e.1.0", "high", STATE_PREEMPTED, 4);
    cmStep *r = step("r.1.0", "low", STATE_PREEMPTED, 2);
    cmStep *vs = step("vs.1.0", "low", STATE_RUNNING, 3);
    cmStep *vt = step("vt.1.0", "mid", STATE_RUNNING, 5);
    cmStep *idle = step("i.1.0", "high", STATE_IDLE, 4);
    starting(e, {{vs, ZV_PREEMPT_SUSPEND}, {vt, ZV_PREEMPT_VACATE}});
    starting(idle, {{vs, ZV_PREEMPT_SUSPEND}});
    record(true, idle, {r}, true);
    EXPECT_EQ(adapter->windowIds().getPreemptedStepFreeWindows(), 0);

    LogCapture log(DBG_ADAPTER);
    record(true, e, {r}, true);
    EXPECT_EQ(adapter->windowIds().getPreemptedStepFreeWindows(), 2 + 3);
    EXPECT_FALSE(vt->updateWindowResources());
    EXPECT_TRUE(vs->updateWindowResources());
    EXPECT_TRUE(log->contains(
        "JobStartPreemptCollection::recordPreemptedResumeByPreemption(cmStep*, const "
        "std::vector<cmStep*>&, bool): Step vs.1.0, increase 3 window count on network sw0 "
        "machine " +
        machine_name + "\n"));
    // Without the include flag only the resume list's windows.
    record(true, e, {r}, false);
    EXPECT_EQ(adapter->windowIds().getPreemptedStepFreeWindows(), 2 + 3 + 2);
}

}  // namespace
