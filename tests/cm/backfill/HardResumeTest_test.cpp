// The resume test of a preempted step on the machines it ran on: its
// preemptor, the limits of its records and machines, exclusive use, its
// network usages on the machines' adapters, consumable resources, and a
// coscheduled job's steps in order of expected end.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/machine/cmProcessors.h"
#include "cm/step/cmJob.h"
#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvNetworkUsage.h"
#include "lib/config/ZvResource.h"
#include "lib/config/ZvResourceList.h"
#include "lib/fwork/Debug.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/sdo/Element.h"
#include "tests/cm/backfill/TopDogFixture.h"
#include "tests/platform/hxsim/SimulatorOf.h"
#include "tests/support/LogCapture.h"

namespace {

// The %s stays literal in the constant; solutionLine() fills it in, so that one text serves for
// counting the line of whichever step a test asks about.
const std::string SOLUTION = "PMPT LOG: test_schedule_with_requirements(%s) - There is solution.\n";

// Swaps the two characters of %s for the step's id, giving the exact text that LogCapture counts.
// With the placeholder missing from SOLUTION, find() would return npos and replace() would throw.
std::string solutionLine(cmStep *s) {
    std::string line = SOLUTION;
    return line.replace(line.find("%s"), 2, s->id());
}

// Drives the one-step resume test and reads its verdict and its log. A test builds a suspended
// step with preempted(), sets up the one amount or adapter it is about, and calls resume(), which
// locks, resets, tests and unlocks. The machines, the class and the steps come from the base
// fixture; SetUp() brings the machines to 4 empty slots of the class and no adapters, and
// TearDown() undoes the links that tests make between steps, the job and the global step path.
class ResumeTest : public TopDogTest {
protected:
    void SetUp() override {
        TopDogTest::SetUp();
        // A fatal failure in the base SetUp() only returns from that function, so without this
        // check the lines below would use a class and machines that may not have been built.
        if (HasFatalFailure()) return;
        small->num_init_avail.setReal(12);
        for (cmMachine *m : machines) {
            // A fresh amount has nothing counted, so the values a test adds later are the whole of
            // what the resume test sees in this amount.
            m->steps_scheduled = ResourceAmount<int>(USED_CONNOTATION);
            slots(m);
            // Tests without adapters depend on this, and withAdapters() is the way a test gets
            // some.
            ASSERT_EQ(m->adapterCount(), 0) << m->name();
        }
    }
    // The class's 4 slots on the machine, as its starters give them.
    void slots(cmMachine *m) {
        // The class record is changed under the machine's write lock, which is given back before
        // returning. The callers here run before resume() takes its own locks on the machines.
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        RunClassRec *rcr = m->get_runclass(small);
        rcr->max_count = 4;
        rcr->_count = ResourceAmount<int>(USED_CONNOTATION);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    // Order matters: the step path and the job are cleared of the fixture's steps first, and the
    // base TearDown(), which may then dispose of them, comes last.
    void TearDown() override {
        for (const std::string &key : indexed) {
            string k(key.c_str());
            process->global_steppath.dequeue(&k);
        }
        if (job != nullptr) {
            for (cmStep *s : steps) {
                // The fixture's list also holds steps that never joined the job, such as
                // preemptors, and for those no reference was taken.
                if (s->cm_job != job) continue;
                s->cm_job = nullptr;
                // Gives back the reference taken for this step in coscheduledJob(); the release
                // after the loop gives back the fixture's own. With two members that makes three
                // releases for three get_ref() calls.
                job->rel_ref("test");
            }
            job->rel_ref("test");
        }
        TopDogTest::TearDown();
    }

    // A step suspended on the machines of nodes (a machine named twice
    // holds two of the node's instances).
    cmStep *preempted(const std::string &id, const std::vector<std::vector<cmMachine *>> &nodes) {
        // The outer list is nodes and the inner one the machines of a node's instances: {{m1, m1}}
        // is one node with two instances on m1, while {{m1}, {m2}} is two nodes with one instance
        // each.
        cmStep *s = makeStep(id.c_str(), nodes);
        s->insertState(STATE_PREEMPTED);
        return s;
    }
    // The step's network usage of the given network, kind and windows.
    static void network(cmStep *s, uint64_t id, int kind, int windows = 0,
                        ZvNetworkUsage::subsystem_t sub = ZvNetworkUsage::IP) {
        auto *u = new ZvNetworkUsage;
        u->setNetworkId(id);
        u->setNetworkType(kind);
        u->setSubsystem(sub);
        u->setNumberOfWindows(static_cast<uint16_t>(windows));
        SimpleVector<ZvNetworkUsage *> usages;
        usages.insert(u);
        s->addNetworkUsages(usages);
    }

    // As the placement driver asks: the step's machines locked, the
    // requirements reset (then set touches them), the one-step test.
    bool resume(cmStep *s, bool all_consumables = true, const std::function<void()> &set = {}) {
        // Locking comes first because the reset and the test both work on the machines' amounts,
        // and the locks are held until the verdict is in.
        PreemptResourcesTracker::lockMachinesOf(s, nullptr, false);
        PreemptResourcesTracker::initializeRequirementsOnResources(s, SUSPEND, false);
        // A test that wants requirements left by steps tested earlier must add them through set;
        // added before the call, they would be wiped by the reset above.
        if (set) set();
        // The verdict is kept in a variable so that the machines are unlocked whether the step
        // fits or not.
        const bool fits = hard->do_test_schedule_with_requirements(s, SUSPEND, all_consumables);
        PreemptResourcesTracker::unlockMachinesOf(s);
        return fits;
    }

    // A job whose steps, on the given machines and with the given expected
    // ends, form one coscheduled set, in that order.
    std::vector<cmStep *> coscheduledJob(const std::vector<std::pair<cmMachine *, int>> &members) {
        job = dynamic_cast<cmJob *>(Job::createNew());
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and this function
        // returns a vector.
        EXPECT_NE(job, nullptr);
        // The fixture's own reference, held until TearDown().
        job->get_ref("test");
        std::vector<cmStep *> out;
        for (size_t k = 0; k < members.size(); k++) {
            // The position in the list becomes the last part of the id, so two members are c.1.0
            // and c.1.1, and the caller's out[0] is the first one listed, not the first to end.
            cmStep *s = preempted("c.1." + std::to_string(k), {{members[k].first}});
            // The flag is added to those already set, so the step's other flags survive. It is
            // what separates these steps from the lone step tested further down.
            s->stepVars().insert(
                ZV_VarStepVarsFlags,
                Element::allocate_int(s->stepVars().flags() | STEPVARS_FLAG_COSCHEDULE));
            s->set_expected_end_time(members[k].second);
            job->addStep(s);
            // One reference per step to match the pointer set next; TearDown() finds the steps by
            // that pointer and releases once for each.
            job->get_ref("test");
            s->cm_job = job;
            out.push_back(s);
        }
        return out;
    }

    // m1 with the adapters of an ADAPTERS value, the configuration read
    // anew; the adapters named busy* and those in busy report themselves
    // not ready.
    cmMachine *withAdapters(const std::string &adapters, std::vector<std::string> busy = {}) {
        // The classes and all three machines are written out again on each read, and just m1 gets
        // an ADAPTERS line. An empty value leaves the line out altogether, which is how a table
        // asks for a machine with no adapter.
        std::string text =
            "class default {\n}\nclass small {\n}\n"
            "machine m1 {\n  CLASS = small(4)\n" +
            (adapters.empty() ? std::string() : "  ADAPTERS = " + adapters + "\n") +
            "}\nmachine m2 {\n  CLASS = small(4)\n}\nmachine m3 {\n  CLASS = small(4)\n}\n";
        EXPECT_EQ(cfg.read(text), 0);
        cmMachine *m1 = machines[0];
        // The text states no starter limit, so it is set again here after the read, together with
        // the class slots.
        m1->max_starters = 4;
        slots(m1);
        int cursor = 0;
        for (ZvAdapter *a = m1->getFirstAdapter(cursor); a != nullptr;
             a = m1->getNextAdapter(cursor)) {
            const std::string name = a->adapterName();
            auto *sw = dynamic_cast<ZvSwitchAdapter *>(a);
            // rfind() from position 0 can match only at the start, so this is a prefix test. The
            // name alone is not enough: an adapter that is not a ZvSwitchAdapter is left as it is,
            // even if it is listed in busy.
            if (sw != nullptr && (name.rfind("busy", 0) == 0 ||
                                  std::find(busy.begin(), busy.end(), name) != busy.end()))
                sw->setReady(false);
        }
        return m1;
    }

    // Ids of the steps put on the global step path. An id is added only after its enqueue
    // succeeded, so TearDown() takes off just what was put on.
    std::vector<std::string> indexed;
    // Stays null unless coscheduledJob() ran, and TearDown() then has no job to release.
    cmJob *job = nullptr;
};

TEST_F(ResumeTest, APreemptorStillPendingOrRunningMustEndByNowAndAnyOtherStateKeepsTheStepWaiting) {
    // The time compared with now is end + fudge + 5. Ending at -5 gives exactly now and fits, the
    // boundary case; -10 with a fudge of 20 gives now + 15 and does not. For an idle or held
    // preemptor the time does not count: -600 is long past and the step still waits.
    const struct {
        const char *what;
        StepState state;
        int end;    // the preemptor's expected end, from now
        int fudge;  // its persistent top-dog fudge
        bool fits;
    } cases[] = {
        {"running, ends later", STATE_RUNNING, 100, 0, false},
        {"running, its fudge takes it past now", STATE_RUNNING, -10, 20, false},
        {"running, ended by now", STATE_RUNNING, -5, 0, true},
        {"starting, ended long ago", STATE_STARTING, -600, 0, true},
        {"idle", STATE_IDLE, -600, 0, false},
        {"held", STATE_HOLD, -600, 0, false},
    };
    int k = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string by = "p." + std::to_string(++k) + ".0";
        cmStep *p = makeStep(by.c_str(), {});
        p->insertState(c.state);
        p->set_expected_end_time(static_cast<int>(NOW) + c.end);
        p->_persistent_top_dog_fudge = c.fudge;
        cmStep *s = preempted("r." + std::to_string(k) + ".0", {{machines[0]}});
        // The link is made from both sides: the step names its preemptor in two places, and the
        // preemptor lists the step among those it preempted.
        s->preemptor = by.c_str();
        s->preemptingStepId(by.c_str());
        p->changePreemptedStepIds().insert(string(s->id()));
        string key(by.c_str());
        // The resume test has only the preemptor's id to go by, so the preemptor must be on the
        // global path to be found. Ids differ from case to case because earlier preemptors stay
        // there until TearDown().
        ASSERT_EQ(process->global_steppath.enqueue(p, &key), 1);
        indexed.push_back(by);

        // A new capture per case, so the counts below are those of this case alone.
        LogCapture log(DBG_SCHEDULE);
        EXPECT_EQ(resume(s), c.fits);
        // The end-time line is expected for a running or starting preemptor only; an idle or held
        // one is refused without it.
        const bool active = c.state != STATE_IDLE && c.state != STATE_HOLD;
        // Must equal the logged text character for character, its spelling included. The time in
        // it already has the fudge and the 5 seconds added.
        const std::string line =
            "PMPT LOG: test_schedule_with_requirements() - schedule preempted step to top dog, "
            "preemptor " +
            by + " expect end time " + std::to_string(NOW + c.end + c.fudge + 5) +
            ", current virtual sapce time " + std::to_string(NOW) + "\n";
        EXPECT_EQ(log->count(line), active ? 1u : 0u) << log->text();
        EXPECT_EQ(log->count(solutionLine(s)), c.fits ? 1u : 0u);
        // The look-up's reference is given back.
        EXPECT_EQ(refs(p), 2);
    }
}

// Limit, value and requirement of one amount against the tasks the step
// needs: one machine's usage of one or two instances, one task each.
TEST_F(ResumeTest, ALimitIsExceededOnlyWhenItIsSetAndBelowRequirementValueAndNeed) {
    // A limit of -1 means none, so a value of 1000 passes. Otherwise requirement + value + need
    // may reach the limit but not pass it: with limit 3 and value 2, one instance makes 3 and
    // fits, two make 4 and do not. Zero is a real limit and refuses even one task.
    cmMachine *m1 = machines[0];
    struct Amount {
        const char *what;
        // Both accessors return references, because the loop writes through them and later puts
        // the old state back. A lambda without its explicit reference return type would hand out a
        // copy.
        std::function<ResourceAmount<int> &(cmStep *)> amount;
        std::function<int &(cmStep *)> limit;
        // Must agree with what SetUp() and slots() give, since later cases rely on the other
        // limits being wide enough that only the one under test can refuse.
        int configured;    // the limit to put back
        const char *line;  // the failure line up to "step needs"
    };
    const Amount amounts[] = {
        {"user's tasks",
         [](cmStep *s) -> ResourceAmount<int> & { return s->user_rec->cur_total_tasks; },
         [](cmStep *s) -> int & { return s->user_rec->max_total_tasks; }, -1,
         "UserRec::cur_total_steps overbooked ("},
        {"machine's starters",
         [m1](cmStep *) -> ResourceAmount<int> & { return m1->tasks_running; },
         [m1](cmStep *) -> int & { return m1->max_starters; }, 4,
         "machine::tasks_running overbooked (mach=m1 "},
        {"machine's class slots",
         [m1](cmStep *s) -> ResourceAmount<int> & {
             return m1->get_runclass(s->class_rec)->_count;
         },
         [m1](cmStep *s) -> int & { return m1->get_runclass(s->class_rec)->max_count; }, 4,
         "mach->rcr::count overbooked (mach=m1 rcr=small "},
    };
    const struct {
        int limit, value, requirement, instances;
        bool fits;
    } cases[] = {
        {-1, 1000, 0, 2, true}, {3, 2, 0, 2, false}, {3, 2, 0, 1, true},
        {3, 1, 1, 2, false},    {0, 0, 0, 1, false}, {2, 0, 0, 2, true},
    };
    int k = 0;
    for (const Amount &a : amounts) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(a.what) + " limit " + std::to_string(c.limit) + " value " +
                         std::to_string(c.value) + " requirement " + std::to_string(c.requirement) +
                         " instances " + std::to_string(c.instances));
            // Naming m1 once or twice makes the step need one or two tasks there.
            std::vector<cmMachine *> on(c.instances, m1);
            cmStep *s = preempted("l." + std::to_string(++k) + ".0", {on});
            ResourceAmount<int> &amount = a.amount(s);
            amount = ResourceAmount<int>(USED_CONNOTATION);
            amount.increaseVirtual(c.value);
            a.limit(s) = c.limit;
            LogCapture log(DBG_SCHEDULE);
            // The requirement stands for what steps tested earlier would have claimed, and has to
            // be added after the reset inside resume().
            const bool fits = resume(s, true, [&] { amount.increaseRequirement(c.requirement); });
            EXPECT_EQ(fits, c.fits) << log->text();
            // The line shows all four numbers of the comparison. For limit 3, value 1, requirement
            // 1 and two instances it ends in "step needs 2 req=1 virt=1 max=3)".
            const std::string line =
                std::string(a.line) + "step needs " + std::to_string(c.instances) +
                " req=" + std::to_string(c.requirement) + " virt=" + std::to_string(c.value) +
                " max=" + std::to_string(c.limit) + ")\n";
            EXPECT_EQ(log->count(line), c.fits ? 0u : 1u) << log->text();
            // The records and the machine outlive the case, so a limit or value left behind would
            // decide the next one.
            a.limit(s) = a.configured;
            amount = ResourceAmount<int>(USED_CONNOTATION);
        }
    }
}

TEST_F(ResumeTest, AStepCountLimitTakesOneStep) {
    // Two instances on purpose: if the limit counted tasks, 2 + 2 would pass 3 and the first check
    // would fail. Counted as one step, 2 + 1 just reaches 3 and fits, and with the limit at 2 it
    // is refused.
    cmStep *s = preempted("l.1.0", {{machines[0], machines[0]}});
    s->class_rec->steps_running.increaseVirtual(2);
    s->class_rec->max_steps_running = 3;
    EXPECT_TRUE(resume(s));
    s->class_rec->max_steps_running = 2;
    LogCapture log(DBG_SCHEDULE);
    EXPECT_FALSE(resume(s));
    EXPECT_EQ(log->count("PMPT LOG: test_schedule_with_requirements() - ClassRec::steps_running "
                         "overbooked (step needs 1 req=0 virt=2 max=2)\n"),
              1u)
        << log->text();
    s->class_rec->max_steps_running = -1;
    s->class_rec->steps_running = ResourceAmount<int>(USED_CONNOTATION);
}

TEST_F(ResumeTest, AnExclusiveStepBesideARunningStepFindsTheMachineOverbooked) {
    cmMachine *m1 = machines[0];
    // One step counts as running on m1. That does not hinder a step that shares the machine, but
    // one that wants it alone has to wait.
    m1->runningStepCount().increaseVirtual(1);
    cmStep *shared = preempted("x.1.0", {{m1}});
    cmStep *exclusive = preempted("x.2.0", {{m1}});
    exclusive->nodeUsage(Step::NOT_SHARED);
    LogCapture log(DBG_SCHEDULE);
    EXPECT_TRUE(resume(shared));
    EXPECT_FALSE(resume(exclusive));
    EXPECT_EQ(log->count("PMPT LOG: test_schedule_with_requirements() - machine::exclusive "
                         "overbooked (mach=m1 step needs exclusive=TRUE mach needs "
                         "exclusive=FALSE req=0 virt=0 step_running_req=0 "
                         "steps_running_virtual=1)\n"),
              1u)
        << log->text();
}

TEST_F(ResumeTest, AMachineOffTheServerPathOrInUseExclusivelyRefusesTheStep) {
    cmMachine *m2 = machines[1];
    // Just the second machine is made unfit, so a refusal shows that the test goes on past a first
    // machine that fits.
    cmStep *s = preempted("o.1.0", {{machines[0], m2}});
    // Exclusive use by another step refuses even this one, which is willing to share.
    m2->exclusive_use.increaseVirtual(1);
    LogCapture log(DBG_SCHEDULE);
    EXPECT_FALSE(resume(s));
    EXPECT_EQ(log->count("machine::exclusive overbooked (mach=m2 step needs exclusive=FALSE mach "
                         "needs exclusive=FALSE req=0 virt=1 "),
              1u)
        << log->text();
    // Cleared before the next part, so that the missing server path is the sole reason left for a
    // refusal.
    m2->exclusive_use = ResourceAmount<int>(USED_CONNOTATION);
    m2->machine_flags &= ~ON_SERVERPATH;
    EXPECT_FALSE(resume(s));
    EXPECT_EQ(log->count("PMPT LOG: test_schedule_with_requirements() - machine m2 is not on "
                         "serverpath\n"),
              1u);
    m2->machine_flags |= ON_SERVERPATH;
}

// Ethernet and multilink usages: any adapter of the kind that can serve
// will do, wherever it stands in the machine's list.
TEST_F(ResumeTest, AnEthernetUsageNeedsSomeAdapterOfItsKindThatCanServe) {
    // One adapter that can serve is enough, before or after a busy one, but its kind must match: a
    // switch adapter does not help an ethernet usage, nor an ethernet adapter a multilink one. A
    // step that still holds its adapters passes even when the only one is busy.
    const struct {
        const char *what;
        const char *adapters;  // m1's; those named busy* report themselves not ready
        int kind;
        bool holds;
        bool fits;
    } cases[] = {
        {"no adapter", "", ZvNetworkUsage::ETHERNET, false, false},
        {"a switch adapter only", "sn0:switch:8", ZvNetworkUsage::ETHERNET, false, false},
        {"a free one before a busy one", "en0:ethernet busy1:ethernet:8", ZvNetworkUsage::ETHERNET,
         false, true},
        {"a busy one before a free one", "busy0:ethernet:8 en1:ethernet", ZvNetworkUsage::ETHERNET,
         false, true},
        {"only a busy one", "busy0:ethernet:8", ZvNetworkUsage::ETHERNET, false, false},
        {"only a busy one, adapters held", "busy0:ethernet:8", ZvNetworkUsage::ETHERNET, true,
         true},
        {"multilink asked, ethernet there", "en0:ethernet", ZvNetworkUsage::MULTILINK, false,
         false},
        {"multilink asked and there", "sn0:switch:8 ml0:multilink", ZvNetworkUsage::MULTILINK,
         false, true},
    };
    int k = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cmMachine *m1 = withAdapters(c.adapters);
        cmStep *s = preempted("e." + std::to_string(++k) + ".0", {{m1}});
        // With this id the usage is matched by kind rather than by a particular network, and it
        // asks for no windows.
        network(s, ZvNetworkUsage::BY_NETWORK_TYPE, c.kind);
        s->holds_adapter_resources = c.holds;
        LogCapture log(DBG_SCHEDULE);
        EXPECT_EQ(resume(s), c.fits);
        EXPECT_EQ(log->count("PMPT LOG: test_schedule_with_requirements() - ethernet/multilink "
                             "network overbooked\n"),
                  c.fits ? 0u : 1u)
            << log->text();
    }
}

// Switch windows: tasks times the usage's windows on each switch adapter
// for a usage of every switch network; the machine's own interface for the
// default network; none of it for a step that still holds its adapters.
TEST_F(ResumeTest, AStepThatHoldsItsAdapterResourcesPassesTheAdapterTests) {
    // The step has two tasks of two windows, so an adapter must offer 4: sn0 with 4 fits, one with
    // 3 does not, even if another has 8. Two windows of preempted steps lift 3 to 5, but they
    // count only in a top-dog search. A network that no adapter belongs to passes.
    const struct {
        const char *what;
        const char *adapters;
        uint64_t network;
        int kind;
        bool holds;
        bool top_dog_search;
        int preempted_free;  // windows of preempted steps no step uses, on sn0
        // Three meanings: null for a step that fits, a subject for a refusal with that log line,
        // and an empty text for a refusal whose line is not checked.
        const char *line;    // the failure line's subject, or null when it fits
    } cases[] = {
        {"windows enough", "sn0:switch:4 sn1:switch:5", 0, 0, false, false, 0, nullptr},
        {"too few windows on one", "sn0:switch:4 sn1:switch:3", 0, 0, false, false, 0,
         "mach->adapters"},
        {"too few windows, adapters held", "sn0:switch:3", 0, 0, true, false, 0, nullptr},
        {"busy adapter of network 9", "sn0:switch:8 busy1:switch:8:1:9", 9, 0, false, false, 0, ""},
        // Held adapters pass the service test, not the adapter's own report.
        {"busy adapter of network 9, held", "busy1:switch:8:1:9", 9, 0, true, false, 0, ""},
        {"no adapter of network 9", "sn0:switch:8", 9, 0, false, false, 0, nullptr},
        {"too few on network 9's first", "sn0:switch:3:1:9 sn1:switch:8:1:9", 9, 0, false, false, 0,
         "mach->adapters"},
        {"preempted windows not considered", "sn0:switch:3", 0, 0, false, false, 2,
         "mach->adapters"},
        {"preempted windows considered in a top-dog search", "sn0:switch:3", 0, 0, false, true, 2,
         nullptr},
        {"default network without the machine's own interface", "en0:ethernet", 0,
         ZvNetworkUsage::DEFAULT_HOST_INTERFACE, true, false, 0, "default network"},
        {"default network on the machine's own interface", "m1:ethernet", 0,
         ZvNetworkUsage::DEFAULT_HOST_INTERFACE, false, false, 0, nullptr},
        {"default network, its interface busy", "m1:ethernet:8", 0,
         ZvNetworkUsage::DEFAULT_HOST_INTERFACE, false, false, 0, "default network"},
        {"default network, its interface busy, adapters held", "m1:ethernet:8", 0,
         ZvNetworkUsage::DEFAULT_HOST_INTERFACE, true, false, 0, nullptr},
    };
    int k = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // m1 is listed as busy in all cases, yet the plain "m1:ethernet" entry is expected to
        // serve: withAdapters() marks only a ZvSwitchAdapter as not ready. The entry with a window
        // count is the one that turns busy.
        cmMachine *m1 = withAdapters(c.adapters, {"m1"});
        int first = 0;
        // The cast gives null when m1's first adapter is of another type, and the count is then
        // not set. In the cases with a count other than 0 the first adapter is sn0.
        if (auto *sw = dynamic_cast<ZvSwitchAdapter *>(m1->getFirstAdapter(first)))
            sw->windowIds().freePreemptedWindowCount() = c.preempted_free;
        // Two tasks of two windows each.
        cmStep *s = preempted("w." + std::to_string(++k) + ".0", {{m1, m1}});
        network(s, c.network, c.kind, 2, ZvNetworkUsage::US);
        s->holds_adapter_resources = c.holds;
        // Has to be on before resume(), as the step itself tells the test whether windows of
        // preempted steps may be counted.
        if (c.top_dog_search) s->turnOnScheduleTopDog();
        LogCapture log(DBG_SCHEDULE);
        EXPECT_EQ(resume(s), c.line == nullptr) << log->text();
        if (c.line != nullptr && *c.line != 0) {
            EXPECT_EQ(log->count("PMPT LOG: test_schedule_with_requirements() - " +
                                 std::string(c.line) + " overbooked\n"),
                      1u)
                << log->text();
        }
        int cursor = 0;
        for (ZvAdapter *a = m1->getFirstAdapter(cursor); a != nullptr;
             a = m1->getNextAdapter(cursor))
            if (auto *sw = dynamic_cast<ZvSwitchAdapter *>(a)) {
                // Counting the windows of preempted steps must end with the test, whether the step
                // fitted or not. A flag left on would let a later ordinary test count them too.
                EXPECT_FALSE(sw->windowIds().considerFlag());
            }
    }
}

// The processors a shared step's tasks were bound to must be free and not
// required by the steps tested before; a not-shared step takes the whole
// machine, whichever processors.
TEST_F(ResumeTest, AStepsBoundProcessorsMustBeFreeUnlessItTakesTheWholeMachine) {
    cmMachine *m1 = machines[0];
    auto *cpus = dynamic_cast<cmCpuManager *>(m1->getCpuManager());
    ASSERT_NE(cpus, nullptr);
    BitArray one(8, 0);
    one.set(1);
    CpuUsage in_use(one);
    // Takes processor 1 out of the machine's real resources, as a running step would. The same
    // usage is given back at the end, so both calls must name the same bits.
    cpus->decreaseRealResources(&in_use);
    const struct {
        const char *what;
        int cpu;  // the task's
        bool not_shared;
        bool fits;
    } cases[] = {
        {"its processor is free", 2, false, true},
        {"its processor is in use", 1, false, false},
        {"not shared, its processor in use", 1, true, true},
    };
    int k = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cmStep *s = preempted("u." + std::to_string(++k) + ".0", {{m1}});
        if (c.not_shared) s->nodeUsage(Step::NOT_SHARED);
        // The usage belongs to a machine within a node, so the node is found first.
        // getFirstMachine() is called for its effect on the cursor, which machineUsage() then
        // needs to be in place.
        UiList<Node>::cursor_t nc = nullptr;
        Node *n = s->getFirstNode(nc);
        Node::machine_cursor_t mc = nullptr;
        n->getFirstMachine(mc);
        BitArray bound(8, 0);
        bound.set(c.cpu);
        SimpleVector<CpuUsage *> usages;
        usages.insert(new CpuUsage(bound));
        // Records the processor the suspended task was bound to; this is what the test compares
        // with the free ones.
        n->machineUsage(mc)->assignAffinityUsages(usages);
        LogCapture log(DBG_SCHEDULE);
        EXPECT_EQ(resume(s), c.fits);
        EXPECT_EQ(log->count("PMPT LOG: test_schedule_with_requirements() - mach->cpus "
                             "overbooked\n"),
                  c.fits ? 0u : 1u);
    }
    cpus->increaseRealResources(&in_use);
}

TEST_F(ResumeTest, AUsedUpConsumableStopsTheStepOnlyWhenAllResourcesAreTestedOrItIsPreemptable) {
    cmMachine *m1 = machines[0];
    ZvResourceList &list = m1->getResourceList();
    list.addResource(string("licenses"), 1);
    ZvResource *r = list.getResource(string("licenses"), 0);
    ASSERT_NE(r, nullptr);
    // The machine's single license is now used up, so a request for one fails wherever the
    // resource is tested at all.
    r->consume(1);
    cmStep *s = preempted("c.1.0", {{m1}});
    s->addResourceReq(new ZvResourceReq("licenses", 1));
    const std::string line =
        "PMPT LOG: test_schedule_with_requirements() - mach->zvres overbooked\n";
    LogCapture log(DBG_SCHEDULE);
    // A persistent resource is looked at only when all consumables are asked for: the first call
    // passes and the second is refused. A preemptable one is tested either way.
    r->resource_type = ZvCluster::PERSISTENT;
    EXPECT_TRUE(resume(s, false));
    EXPECT_FALSE(resume(s, true));
    EXPECT_EQ(log->count(line), 1u);
    r->resource_type = ZvCluster::PREEMPTABLE;
    EXPECT_FALSE(resume(s, false));
    // Two, because the capture runs through the whole test and the earlier refusal already logged
    // the line once.
    EXPECT_EQ(log->count(line), 2u);
    r->release(1);
    // With the license back the same call fits, which shows that the shortage alone caused the
    // refusal.
    EXPECT_TRUE(resume(s, false));
}

TEST_F(ResumeTest, AUsedUpClusterResourceStopsTheStep) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    ASSERT_NE(cluster, nullptr);
    cluster->getResourceList().addResource(string("seats"), 2);
    ZvResource *r = cluster->getResourceList().getResource(string("seats"), 0);
    ASSERT_NE(r, nullptr);
    // The step spans two machines, yet one free seat out of two proves enough below: the request
    // is not multiplied by the number of nodes.
    cmStep *s = preempted("z.1.0", {{machines[0]}, {machines[1]}});
    s->addResourceReq(new ZvResourceReq("seats", 1));
    r->consume(2);
    LogCapture log(DBG_SCHEDULE);
    EXPECT_FALSE(resume(s));
    EXPECT_EQ(log->count("PMPT LOG: test_schedule_with_requirements() - zvres overbooked\n"), 1u);
    r->release(1);
    EXPECT_TRUE(resume(s));
    // Gives back the second of the two seats consumed, so the cluster's list is left with none in
    // use.
    r->release(1);
}

TEST_F(ResumeTest, ACoscheduledJobIsTestedEarliestEndFirstAndKeepsTheRequirementsOfThoseThatFit) {
    cmMachine *m1 = machines[0];
    // Room for one task only, so the order of testing decides which of the two steps fits: set[1],
    // ending at 300, takes the starter, and set[0] then needs 1 on top of a requirement of 1 and
    // exceeds the limit.
    m1->max_starters = 1;
    // Listed later-ending first: the earlier end must be tested first.
    std::vector<cmStep *> set =
        coscheduledJob({{m1, static_cast<int>(NOW) + 900}, {m1, static_cast<int>(NOW) + 300}});
    // These tests call the job-level entry directly, so the reset that resume() would do has to be
    // done here, for both members.
    for (cmStep *s : set) {
        PreemptResourcesTracker::lockMachinesOf(s, nullptr, false);
        PreemptResourcesTracker::initializeRequirementsOnResources(s, SUSPEND, false);
        PreemptResourcesTracker::unlockMachinesOf(s);
    }
    LogCapture log(DBG_SCHEDULE);
    // Both members are on m1, so locking the machines of set[0] covers the whole set.
    PreemptResourcesTracker::lockMachinesOf(set[0], nullptr, false);
    EXPECT_FALSE(hard->test_schedule_with_requirements(set[0], SUSPEND));
    PreemptResourcesTracker::unlockMachinesOf(set[0]);
    EXPECT_EQ(log->count(solutionLine(set[1])), 1u) << log->text();
    EXPECT_EQ(log->count(solutionLine(set[0])), 0u);
    EXPECT_EQ(log->count("machine::tasks_running overbooked (mach=m1 step needs 1 req=1 virt=0 "
                         "max=1)\n"),
              1u);
    // The first step's requirements stay for the caller to reset.
    EXPECT_EQ(m1->tasks_running.getAmountRequirement(), 1);
    // The class's amount shows the same: one task from the step that fitted and none from the one
    // refused.
    EXPECT_EQ(set[0]->class_rec->cur_total_tasks.getAmountRequirement(), 1);

    m1->max_starters = 2;
    PreemptResourcesTracker::lockMachinesOf(set[0], nullptr, false);
    // Without this reset the requirement of 1 left above would still count, and the second step
    // would find 1 + 1 + 1 over the limit of 2. Starting from 0, both fit and the requirement ends
    // at 2.
    PreemptResourcesTracker::initializeRequirementsOnResources(set[0], SUSPEND, false);
    EXPECT_TRUE(hard->test_schedule_with_requirements(set[0], SUSPEND));
    PreemptResourcesTracker::unlockMachinesOf(set[0]);
    EXPECT_EQ(m1->tasks_running.getAmountRequirement(), 2);
    m1->max_starters = 4;
}

TEST_F(ResumeTest, ACoscheduledJobWithoutLiveStepsFits) {
    std::vector<cmStep *> set = coscheduledJob({{machines[0], static_cast<int>(NOW)}});
    // A completed member is not tested, so there is nothing left to refuse the job. The answer is
    // yes, with no solution line logged for the step.
    set[0]->insertState(STATE_COMPLETED);
    LogCapture log(DBG_SCHEDULE);
    EXPECT_TRUE(hard->test_schedule_with_requirements(set[0], TERMINATE));
    EXPECT_EQ(log->count(solutionLine(set[0])), 0u);
}

// A step whose machines all fit, from the preemption search's side: the
// one-step test without the coschedule flag, preemptable resources only.
TEST_F(ResumeTest, ALoneStepIsTestedAloneWithItsPreemptableResources) {
    cmMachine *m1 = machines[0];
    ZvResourceList &list = m1->getResourceList();
    list.addResource(string("tokens"), 1);
    ZvResource *r = list.getResource(string("tokens"), 0);
    // The type is what lets the step through: the token is used up, but a persistent resource is
    // skipped when only preemptable ones are tested.
    r->resource_type = ZvCluster::PERSISTENT;
    r->consume(1);
    cmStep *s = preempted("a.1.0", {{m1}});
    s->addResourceReq(new ZvResourceReq("tokens", 1));
    // resume() goes straight to the one-step test, so the locking and the reset are repeated here
    // around the outer call.
    PreemptResourcesTracker::lockMachinesOf(s, nullptr, false);
    PreemptResourcesTracker::initializeRequirementsOnResources(s, TERMINATE, false);
    EXPECT_TRUE(hard->test_schedule_with_requirements(s, TERMINATE));
    PreemptResourcesTracker::unlockMachinesOf(s);
    r->release(1);
}

}  // namespace

TEST_F(ResumeTest, AHalvexStepResumesOnlyWhileItsBlocksHardwareIsFree) {
    std::unique_ptr<HxSim> sim = simulatorOf("machine 2 1 1 1\n");
    cmHxMachine machine;
    std::vector<std::string> failing_mps, failing_boards;
    // Checked before the process pointers are set, so a failure here returns without leaving them
    // aimed at this function's locals.
    ASSERT_EQ(machine.initResources(*sim, 1, failing_mps, failing_boards),
              HxManager::ZV_HX_SUCCESS);
    cmHxBlockManager manager(&machine);
    // Both pointers refer to objects on this function's stack and have to be cleared before it
    // returns.
    process->hx_machine = &machine;
    process->hx_block_manager = &manager;
    auto block = [&machine](const char *name) {
        auto *b = new cmHxBlock(name);
        // A reference held by the test for as long as it uses the block; the releases at the end
        // match it.
        b->get_ref("test");
        // Both blocks are built on the same midplane, so while one holds it the other cannot have
        // it.
        b->_MPs.push_back(machine.findMP("M0000"));
        Shape5D shape(1, 1, 1, 1);
        shape.setMidplaneNodes(machine.midplaneShape());
        b->shape(shape);
        b->state(HXV_BLOCK_INITIALIZED);
        return b;
    };
    cmHxBlock *own = block("OWN");
    cmHxBlock *other = block("OTHER");
    cmStep *s = preempted("h.1.0", {{machines[0]}});
    s->mode(Step::HALVEX);
    s->stepVars().jobClass("small");  // its stanza names no midplanes: all serve
    s->hxBlock(own);
    EXPECT_TRUE(resume(s));

    // Another block now holds the midplane.
    machine.initializeRequirementsOnResources(nullptr);
    machine.increaseRequirementsOnResourcesBy(other);
    machine.decreaseVirtualResourcesByRequirements(nullptr);
    LogCapture log(DBG_SCHEDULE);
    EXPECT_FALSE(resume(s));
    EXPECT_TRUE(log->contains(
        "PMPT LOG HX: test_schedule_with_requirements() - Halvex resources overbooked\n"))
        << log->text();

    // The step lives on until TearDown(), after the blocks are released, so it must not keep
    // pointing to one.
    s->hxBlock(nullptr);
    machine.initializeRequirementsOnResources(nullptr);
    process->hx_block_manager = nullptr;
    process->hx_machine = nullptr;
    other->rel_ref("test");
    own->rel_ref("test");
}
