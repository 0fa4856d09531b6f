// A step's network usages from its adapter requirements, and the release of
// its windows on a machine with the settlement of preempted windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvAdapter.h"
#include "lib/job/StepVars.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

// The network id a usage carries when its network is chosen by type alone. The name table below
// expects it with types 1 and 2, while type 0 comes with a real id or with 0.
constexpr uint64_t ALL_ONES = ~uint64_t{0};

// Returns a heap object that the tests hand to addAdapterReq and never delete themselves. The 2
// instances and 3 end points differ from the single instance of the default usage, so a copied
// field can be told from a defaulted one.
AdapterReq *req(const char *name, AdapterReq::subsystem_t sub = AdapterReq::US,
                AdapterReq::sharing_t sharing = AdapterReq::SHARED) {
    AdapterReq *r = new AdapterReq;
    r->name = name;
    r->comm = "MPI";
    r->subsystem = sub;
    r->sharing = sharing;
    r->instances = 2;
    r->endPoints = 3;
    return r;
}

// The vectors filled by buildNetworkUsage hold raw pointers that the test has to free. Clearing
// afterwards leaves no dangling entries behind.
void freeAll(SimpleVector<ZvNetworkUsage *> &v) {
    for (int i = 0; i < v.size(); i++) delete v[i];
    v.clear();
}

TEST(cmStepNetworkUsage, AStepWithoutRequirementsGetsTheDefaultUsageOnlyWhenParallel) {
    struct Case {
        Step::parallel_mode mode;
        bool mpich_flag;
        bool with_reqs;
        int usages;
    };
    // Only plain PARALLEL without the flag gives a usage. The MPICH mode and the MPICH flag each
    // suppress it on their own, and they do so even when the step has a requirement, as the fourth
    // and sixth rows show.
    const Case cases[] = {
        {Step::PARALLEL, false, false, 1}, {Step::SERIAL, false, false, 0},
        {Step::MPICH, false, false, 0},    {Step::MPICH, false, true, 0},
        {Step::PARALLEL, true, false, 0},  {Step::PARALLEL, true, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " mpich flag " << c.mpich_flag
                                        << " requirements " << c.with_reqs);
        cmStep s;
        s.id("h.1.0");
        s.mode(c.mode);
        // The new bit is or-ed into the current flags because the insert sets the flags variable
        // as a whole; inserting the bit alone would lose those already set.
        if (c.mpich_flag)
            s.stepVars().insert(ZV_VarStepVarsFlags, Element::allocate_int(s.stepVars().flags() |
                                                                           STEPVARS_FLAG_MPICHJOB));
        if (c.with_reqs) s.addAdapterReq(req("sn_all"));
        SimpleVector<ZvNetworkUsage *> out;
        LogCapture log(DBG_DETAIL);
        // The function hands back the very vector it was given, so the addresses are compared
        // rather than the contents.
        EXPECT_EQ(&cmStep::buildNetworkUsage(&s, out, 9), &out);
        ASSERT_EQ(out.size(), c.usages) << c.mode;
        // The default usage has type 3, which the release test below maps to the host interface.
        // It speaks IP and therefore asks for no windows.
        if (c.usages == 1) {
            ZvNetworkUsage *u = out[0];
            EXPECT_EQ(u->getNetworkType(), 3);
            EXPECT_EQ(u->getSubsystem(), ZvNetworkUsage::IP);
            EXPECT_STREQ(u->getProtocols().c_str(), "mpi");
            EXPECT_EQ(u->getInstances(), 1);
            EXPECT_EQ(u->getNumberOfWindows(), 0);
            EXPECT_EQ(u->getContextId(), 0);
            EXPECT_TRUE(log->contains("Step h.1.0 no adapter requirement. Build network usage, " +
                                      std::string(u->toString().c_str()) + "\n"));
        } else {
            EXPECT_FALSE(log->contains("Build network usage"));
        }
        freeAll(out);
    }
}

TEST(cmStepNetworkUsage, RequirementNamesPickTheNetwork) {
    struct Case {
        const char *name;
        uint64_t id;
        int type;
    };
    // The 42 passed to buildNetworkUsage shows up only for names that mean one particular network:
    // sn_single, and ib followed by a digit. So IB12 and ib0x give id 42 with type 0, whereas ib
    // and ibx have no digit there and fall to type 1 like ethernet. The upper-case rows show that
    // case does not matter, and sn_all yields id 0.
    const Case cases[] = {
        {"sn_all", 0, 0},     {"SN_ALL", 0, 0},
        {"sn_single", 42, 0}, {"multilink", ALL_ONES, 2},
        {"ML0", ALL_ONES, 2}, {"IB12", 42, 0},
        {"ib0x", 42, 0},      {"ib", ALL_ONES, 1},
        {"ibx", ALL_ONES, 1}, {"ethernet", ALL_ONES, 1},
    };
    cmStep s;
    s.id("h.2.0");
    s.mode(Step::PARALLEL);
    // All the names go into one step, so the order of the requirements matters: usage i must match
    // row i, and its context id is that same position.
    for (const Case &c : cases) s.addAdapterReq(req(c.name));
    SimpleVector<ZvNetworkUsage *> out;
    LogCapture log(DBG_DETAIL);
    cmStep::buildNetworkUsage(&s, out, 42);
    ASSERT_EQ(out.size(), static_cast<int>(std::size(cases)));
    for (int i = 0; i < out.size(); i++) {
        EXPECT_EQ(out[i]->getNetworkId(), cases[i].id) << cases[i].name;
        EXPECT_EQ(out[i]->getNetworkType(), cases[i].type) << cases[i].name;
        EXPECT_EQ(out[i]->getContextId(), i);
    }
    EXPECT_EQ(log->count("Step h.2.0 has adapter requirement. Build network usage, "),
              std::size(cases));
    freeAll(out);
}

TEST(cmStepNetworkUsage, SubsystemWindowsSharingAndCopiedFields) {
    cmStep s;
    s.id("h.3.0");
    s.addAdapterReq(req("sn_all", AdapterReq::US, AdapterReq::NOT_SHARED));
    AdapterReq *ip = req("sn_all", AdapterReq::IP, AdapterReq::STEP_SHARED);
    // Each amount is non-zero while its matching Spec field is 0, so the checks below can tell the
    // two apart and would notice one being copied into the other.
    ip->immediateSendBuffers = 5;
    ip->immedSendBuffSpec = 0;
    ip->collectiveGroups = 6;
    ip->collGrpsSpec = 0;
    s.addAdapterReq(ip);
    SimpleVector<ZvNetworkUsage *> out;
    cmStep::buildNetworkUsage(&s, out, 0);
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0]->getSubsystem(), ZvNetworkUsage::US);
    // A US requirement asks for one window, and the per-task figure of 2 equals the instances set
    // by req(). The IP usage further down keeps the same 2 instances but gets no window.
    EXPECT_EQ(out[0]->getNumberOfWindows(), 1);
    EXPECT_EQ(out[0]->getNumberOfWindowsPerTask(), 2);
    // Only NOT_SHARED is seen to make the usage exclusive; STEP_SHARED on the second requirement
    // does not.
    EXPECT_TRUE(out[0]->getExclusive());
    EXPECT_EQ(out[1]->getSubsystem(), ZvNetworkUsage::IP);
    EXPECT_EQ(out[1]->getNumberOfWindows(), 0);
    EXPECT_FALSE(out[1]->getExclusive());
    EXPECT_STREQ(out[1]->getProtocols().c_str(), "MPI");
    EXPECT_EQ(out[1]->getInstances(), 2);
    EXPECT_EQ(out[1]->getImmediateSendBuffers(), 5);
    EXPECT_EQ(out[1]->getImmSndBuffSpec(), 0);
    EXPECT_EQ(out[1]->getCollectiveGroups(), 6);
    EXPECT_EQ(out[1]->getCollectGrpsSpec(), 0);
    EXPECT_EQ(out[1]->getEndPoints(), 3);
    EXPECT_EQ(out[1]->getAdapterMemory(), 0);
    freeAll(out);
}

// Gives each test a machine w1 with five adapters and a step h.9.0. A test normally hands the step
// its usages with give(), books them with charge() and then calls release(), comparing the
// adapters' counters before and after. The positions in adapters follow the configuration line and
// are what the case tables refer to.
class CmStepReleaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        // The last figure of a switch entry is its network id: sw0 is on network 5 and sw1 on
        // network 7. The positions are 0 hostnet, 1 ethernet, 2 and 3 the switches, 4 multilink;
        // changing the order breaks the casts below and the expected positions.
        ASSERT_EQ(cfg.read("machine w1 {\n  ADAPTERS = w1:hostnet en0:ethernet "
                           "sw0:switch:16:1:5 sw1:switch:16:1:7 ml0:multilink\n}\n"),
                  0);
        machine = dynamic_cast<cmMachine *>(Machine::find_machine("w1"));
        ASSERT_NE(machine, nullptr);
        int cursor = 0;
        for (ZvAdapter *a = machine->getFirstAdapter(cursor); a != nullptr;
             a = machine->getNextAdapter(cursor))
            adapters.push_back(a);
        ASSERT_EQ(adapters.size(), 5u);
        sw0 = dynamic_cast<ZvSwitchAdapter *>(adapters[2]);
        sw1 = dynamic_cast<ZvSwitchAdapter *>(adapters[3]);
        step = new cmStep;
        // The step is reference counted, so it is let go with rel_ref under the same label and is
        // not deleted directly.
        step->get_ref("test");
        step->id("h.9.0");
    }
    void TearDown() override {
        step->rel_ref("test");
        if (machine != nullptr) machine->rel_ref("test");
        delete process->globalCMFairShareHashtable;
    }
    // Replaces the process's scheduler and selects HARD_ALGO, the setting under which the
    // settlement test expects a preempted step to lower the free count even though it holds no
    // windows.
    void backfill() {
        delete process->the_scheduler;
        process->the_scheduler = new HoldandDefer;
        process->the_scheduler->internal_scheduler = HARD_ALGO;
    }
    // A US usage asks for one window per instance and an IP usage for none. With the default 2
    // instances, 3 tasks take 1 * 2 * 3 = 6 windows, the figure the tests below rely on.
    static ZvNetworkUsage *usage(uint64_t id, int type, ZvNetworkUsage::subsystem_t sub,
                                 int instances = 2) {
        ZvNetworkUsage *u = new ZvNetworkUsage;
        u->setNetworkId(id);
        u->setNetworkType(type);
        u->setSubsystem(sub);
        u->setInstances(static_cast<uint16_t>(instances));
        u->setNumberOfWindows(sub == ZvNetworkUsage::US ? 1 : 0);
        u->setProtocols(string("MPI"));
        return u;
    }
    void give(std::vector<ZvNetworkUsage *> usages) {
        SimpleVector<ZvNetworkUsage *> v;
        for (ZvNetworkUsage *u : usages) v.insert(u);
        step->addNetworkUsages(v);
    }
    // Charges every usage on all five adapters, whatever network it names, so that afterwards only
    // the choice made by the release decides which counters fall.
    void charge(int tasks) {
        int cursor = 0;
        for (ZvNetworkUsage *u = step->getFirstNetworkUsage(cursor); u != nullptr;
             u = step->getNextNetworkUsage(cursor))
            for (ZvAdapter *a : adapters) a->chargeUsage(*u, tasks);
    }
    // releaseNetwork is called with the machine's write lock held, and the lock is given back only
    // once the adapters have been updated.
    void release(int tasks, bool skip) {
        ZV_MACHINE_LOCK_WRITE(machine->machineLock(), machine->name());
        step->releaseNetwork(machine, tasks, skip);
        ZV_MACHINE_LOCK_RELEASE(machine->machineLock(), machine->name());
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    cmMachine *machine = nullptr;
    std::vector<ZvAdapter *> adapters;
    ZvSwitchAdapter *sw0 = nullptr;
    ZvSwitchAdapter *sw1 = nullptr;
    cmStep *step = nullptr;
};

// Each usage goes back to the adapters its network names: the host
// interface, the first adapter of a network type, one switch network, or
// every switch adapter.
TEST_F(CmStepReleaseTest, EachUsageIsReleasedOnTheAdaptersItsNetworkNames) {
    struct Case {
        uint64_t id;
        int type;
        std::vector<int> released;  // adapter positions
    };
    // With type 0 the id decides: 7 reaches sw1 alone, 0 reaches both switches, and 99 matches no
    // adapter, so nothing is released. With the other types the type picks the adapter.
    const Case cases[] = {
        {0, 3, {0}}, {ALL_ONES, 1, {1}}, {ALL_ONES, 2, {4}},
        {7, 0, {3}}, {0, 0, {2, 3}},     {99, 0, {}},
    };
    step->holds_adapter_resources = true;
    step->turnOffUpdateWindowResources();
    for (const Case &c : cases) {
        std::vector<int> before;
        // Adapters a case does not release keep their 4 tasks for the following cases, so only the
        // difference from this starting point can be checked, not the absolute count.
        for (ZvAdapter *a : adapters) before.push_back(a->tasksInUse());
        ZvNetworkUsage *u = usage(c.id, c.type, ZvNetworkUsage::IP);
        for (ZvAdapter *a : adapters) a->chargeUsage(*u, 4);
        // Drops the usage of the case before; otherwise it would be released again along with the
        // new one.
        step->clearNetworkUsages();
        give({u});
        release(4, false);
        for (size_t i = 0; i < adapters.size(); i++) {
            bool released = std::find(c.released.begin(), c.released.end(), static_cast<int>(i)) !=
                            c.released.end();
            EXPECT_EQ(adapters[i]->tasksInUse() - before[i], released ? 0 : 4)
                << "usage " << c.id << "/" << c.type << " adapter " << i;
        }
    }
}

// With the skip flag no adapter is released, yet the free preempted window
// count is settled; without window bookkeeping the adapters are released
// and the counts stay.
TEST_F(CmStepReleaseTest, SkipReleasesNothingAndClearedBookkeepingSettlesNothing) {
    backfill();
    // The step passes through PREEMPTED before it completes, so it ends as a completed step that
    // was once preempted.
    step->state(STATE_PREEMPTED);
    step->state(STATE_COMPLETED);
    step->holds_adapter_resources = true;
    give({usage(5, 0, ZvNetworkUsage::US)});
    charge(3);
    sw0->windowIds().freePreemptedWindowCount() = 20;
    step->preemptingStepId("h.8.0");
    sw0->windowIds().setPreemptingStepUsedPreemptedWindow(string("h.8.0"), string("h.9.0"), 2);

    release(3, true);
    // The 6 windows are still in use because of the skip flag, yet the count is settled: the
    // preemptor used 2 of the 6, so 20 + 2 - 6 = 16.
    EXPECT_EQ(sw0->windowsInUse(), 6);
    EXPECT_EQ(sw0->windowIds().freePreemptedWindowCount(), 20 + 2 - 6);

    // The first release changed the count, so both figures are set again. This time the windows
    // really go back, from 6 to 0, while the count of 20 and the record of 2 must stay as they
    // are.
    sw0->windowIds().freePreemptedWindowCount() = 20;
    sw0->windowIds().setPreemptingStepUsedPreemptedWindow(string("h.8.0"), string("h.9.0"), 2);
    step->turnOffUpdateWindowResources();
    release(3, false);
    EXPECT_EQ(sw0->windowsInUse(), 0);
    EXPECT_EQ(sw0->windowIds().freePreemptedWindowCount(), 20);
    EXPECT_EQ(
        sw0->windowIds().getPreemptingUsingPreemptedWindowCount(string("h.8.0"), string("h.9.0")),
        2);
}

// The settlement of one switch adapter by what the preemptor used of the
// step (a), what the step releases (b = 6 here) and what the step used of
// steps it preempted (c).
TEST_F(CmStepReleaseTest, FreePreemptedWindowsAreSettledByTheThreeFigures) {
    struct Case {
        int a;
        int c;
        bool backfill_preempted;  // backfill, given back, windows not held
        int change;
        int preemptor_keeps;  // preemptor's record of windows of h.7.0 afterwards
        std::string line;
    };
    // With a preemptor, the count falls by what it did not use: 3 - 6 = -3, but 8 covers all 6 and
    // gives 0. With both figures, the smaller of a and c passes to the preemptor: for 3 and 5 that
    // is -3 + 5 - 3 = -1 with 3 handed on, for 9 and 5 it is 0 + 5 - 5 = 0. The log prints the
    // signed change, except in the second row, which prints the plain amount 6.
    const Case cases[] = {
        {0, 0, false, 0, 0, ""},
        {0, 0, true, -6, 0, "on network sw0, decrease 6 in free preempted window count.\n"},
        {0, 4, false, 4, 0,
         "on network sw0, increase 4 in free preempted window count, remove step h.9.0 from "
         "preempting using window list.\n"},
        {3, 0, false, -3, 0,
         "on network sw0, decrease -3 in free preempted window count, erase step h.9.0 from "
         "preemptor h.8.0 list.\n"},
        {8, 0, false, 0, 0,
         "on network sw0, decrease 0 in free preempted window count, erase step h.9.0 from "
         "preemptor h.8.0 list.\n"},
        {3, 5, false, -1, 3,
         "on network sw0, increase -1 in free preempted window count, transfer 3 window count "
         "to h.8.0\n"},
        {9, 5, false, 0, 5,
         "on network sw0, increase 0 in free preempted window count, transfer 5 window count "
         "to h.8.0\n"},
    };
    backfill();
    for (const Case &c : cases) {
        // Each row needs a step without the states, usages and preemption links of the row before.
        // The old reference goes first, and TearDown releases the last step.
        step->rel_ref("test");
        step = new cmStep;
        step->get_ref("test");
        step->id("h.9.0");
        // Set back for every row, since the second row leaves HARD_ALGO behind.
        process->the_scheduler->internal_scheduler = HOLD_AND_DEFER_ALGO;
        if (c.backfill_preempted) {
            process->the_scheduler->internal_scheduler = HARD_ALGO;
            step->state(STATE_PREEMPTED);
            step->state(STATE_COMPLETED);
        }
        step->holds_adapter_resources = !c.backfill_preempted;
        give({usage(5, 0, ZvNetworkUsage::US)});
        charge(3);
        ZvWindowIds &ids = sw0->windowIds();
        // The adapter outlives the steps, and the row with 3 and 5 leaves h.8.0 a record of 3
        // windows. Without this the next row would not start from empty records.
        for (const char *preemptor : {"h.8.0", "h.9.0"})
            ids.removePreemptingStep(string(preemptor));
        ids.freePreemptedWindowCount() = 50;
        if (c.a > 0) {
            step->preemptingStepId("h.8.0");
            ids.setPreemptingStepUsedPreemptedWindow(string("h.8.0"), string("h.9.0"), c.a);
        }
        if (c.c > 0) {
            // The link is made on both sides: the step lists h.7.0 as preempted by it, and the
            // adapter records how many of that step's windows it used.
            step->changePreemptedStepIds().insert(string("h.7.0"));
            ids.setPreemptingStepUsedPreemptedWindow(string("h.9.0"), string("h.7.0"), c.c);
        }
        LogCapture log(DBG_DETAIL);
        release(3, false);
        EXPECT_EQ(ids.freePreemptedWindowCount(), 50 + c.change) << c.a << "/" << c.c;
        // sw1 was charged too, but it is on network 7 while the usage names 5, so its count must
        // not move.
        EXPECT_EQ(sw1->windowIds().freePreemptedWindowCount(), 0);
        if (c.a > 0 || c.c > 0) {
            // After the settlement h.9.0 must be gone from the records both as a user of preempted
            // windows and as a step whose windows were used.
            EXPECT_EQ(ids.getUsingPreemptedWindowCount(string("h.9.0")), 0) << c.a << "/" << c.c;
            EXPECT_EQ(ids.getPreemptingUsingPreemptedWindowCount(string("h.8.0"), string("h.9.0")),
                      0);
        }
        EXPECT_EQ(ids.getPreemptingUsingPreemptedWindowCount(string("h.8.0"), string("h.7.0")),
                  c.preemptor_keeps)
            << c.a << "/" << c.c;
        if (!c.line.empty())
            EXPECT_TRUE(log->contains("cmStep::releaseNetwork " + c.line)) << log->text();
        else
            EXPECT_FALSE(log->contains("free preempted window count"));
        EXPECT_TRUE(
            log->contains("cmStep::releaseNetwork step(h.9.0) on machine(w1) release task num(3), "
                          "exclusive_release(0) \n"));
        EXPECT_TRUE(log->contains("cmStep::releaseNetwork protocols(MPI) network ID(5)\n"));
        // The two lines above are logged in every row, but the line for the adapter appears only
        // if the step still held its resources.
        EXPECT_EQ(log->contains(
                      "cmStep::releaseNetwork on adapter(sw0) networkID(5) release task num(3)\n"),
                  !c.backfill_preempted);
    }
}

// An adapter that takes no part in the preempted window bookkeeping keeps
// its count.
TEST_F(CmStepReleaseTest, AdaptersOutsideTheBookkeepingAreNotSettled) {
    // Only sw0 is taken out; sw1 stays in as the comparison. The usage below has network id 0, so
    // the release reaches both switches.
    sw0->windowPreemptable(false);
    give({usage(0, 0, ZvNetworkUsage::US)});
    step->holds_adapter_resources = true;
    charge(1);
    step->changePreemptedStepIds().insert(string("h.7.0"));
    for (ZvSwitchAdapter *sw : {sw0, sw1})
        sw->windowIds().setPreemptingStepUsedPreemptedWindow(string("h.9.0"), string("h.7.0"), 2);
    release(1, false);
    EXPECT_EQ(sw0->windowIds().freePreemptedWindowCount(), 0);
    EXPECT_EQ(sw0->windowIds().getUsingPreemptedWindowCount(string("h.9.0")), 2);
    // With no preemptor, the 2 windows the step had used of h.7.0 return to the free count, as in
    // the row with 0 and 4 above, and the record is emptied.
    EXPECT_EQ(sw1->windowIds().freePreemptedWindowCount(), 2);
    EXPECT_EQ(sw1->windowIds().getUsingPreemptedWindowCount(string("h.9.0")), 0);
}

}  // namespace
