// Whether a step's processor binding can be met on a machine: the kinds of
// request and machine, the CPU, core and module paths, and the results a
// user sees.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmProcessors.h"
#include "cm/step/cmStep.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

// Six machines that differ in RSET_SUPPORT, CPUs, modules and ConsumableCpus, which a1 has and a2
// lacks. n1 names no support, and a1 spells its value in lower case. Keep f1 last: a test finds
// its module count as the last "MCMS = 1" in this text.
const char *const CONFIG =
    "machine u1 {\n  RSET_SUPPORT = RSET_USER_DEFINED\n}\n"
    "machine c1 {\n  RSET_SUPPORT = RSET_CONSUMABLE_CPUS\n  CPUS = 8\n}\n"
    "machine a1 {\n  RSET_SUPPORT = rset_mcm_affinity\n  CPUS = 6\n  MCMS = 1\n"
    "  RESOURCES = ConsumableCpus(6)\n}\n"
    "machine a2 {\n  RSET_SUPPORT = RSET_MCM_AFFINITY\n  CPUS = 6\n  MCMS = 2\n}\n"
    "machine n1 {\n  CPUS = 4\n}\n"
    "machine f1 {\n  RSET_SUPPORT = RSET_MCM_AFFINITY\n  CPUS = 4\n  MCMS = 1\n}\n";

// Keeps the module requirement the machine asks with.
class RecordingMcmManager : public McmManager {
public:
    // Static because the machine creates its manager through the registered allocator, which
    // leaves a test no pointer to it. It holds the request of the latest call.
    static McmReq asked;
    int check_usage(const McmReq &req, int, int, SimpleVector<RSetUsage *> &, ZvMcm *, int,
                    int &rc_usage, int &pref) override {
        asked = req;
        // The count 1, the preference 3 and the return code 17 differ, so a test can tell that the
        // machine hands on each in its own place.
        rc_usage = 1;
        pref = 3;
        return 17;
    }
};
McmReq RecordingMcmManager::asked;

// The largest 32-bit int, the instance count expected where a request is accepted without CPUs
// limiting it.
const int UNLIMITED = 2147483647;

// Tests call check() on a machine from CONFIG and read the outcome in ins, pref, got and
// last_usages, and recorded refusals in result. The fixture owns the references taken by machine()
// and the usages handed out by check(), and gives both back in TearDown.
class CmMachineRSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(cfg.read(CONFIG), 0);
        VirtualSpaces &vs = virtual_spaces();
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(2);
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(1);
        // Registers the address of a member. Assigning a fresh value to result keeps that address
        // valid, and TearDown clears it before the fixture goes away.
        StepScheduleResult::setCurrent(&result);
    }
    void TearDown() override {
        StepScheduleResult::setCurrent(nullptr);
        for (RSetUsage *u : all_usages) delete u;
        // A machine fetched twice is in held twice and gives back two references; clearing its
        // CPUs a second time changes nothing.
        for (cmMachine *m : held) {
            m->getCpuManager()->usedCpus().reset();
            m->rel_ref("test");
        }
        virtual_spaces().resetForTesting();
        delete process->globalCMFairShareHashtable;
    }
    cmMachine *machine(const char *name) {
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(name));
        if (m != nullptr) held.push_back(m);
        return m;
    }
    // CPUs 0 .. n - 1 in use now and in the timeline.
    static void use(cmMachine *m, int n) {
        // n must not exceed get_cpus(), the number of places in bits.
        BitArray bits(m->get_cpus(), 0);
        for (int i = 0; i < n; i++) bits.set(i);
        m->getCpuManager()->usedCpus().increaseReal(bits);
    }
    int check(cmMachine *m, const RSetReq &req, int min, int max,
              ZvAdapter::_can_service_when timing = ZvAdapter::NOW) {
        SimpleVector<RSetUsage *> usages(0, 4);
        // No test expects -7, so a path that returns without setting the outputs shows up.
        ins = -7;
        pref = -7;
        int rc = m->checkRSetUsage(req, min, max, usages, timing, ins, pref);
        got = usages.size();
        for (int i = 0; i < usages.size(); i++) all_usages.push_back(usages[i]);
        // The pointers outlive the local vector: all_usages keeps them for TearDown, and
        // last_usages is its tail, for example entries 2 and 3 when two usages follow two earlier
        // ones.
        last_usages.assign(all_usages.end() - got, all_usages.end());
        return rc;
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    StepScheduleResult result;
    std::vector<cmMachine *> held;
    std::vector<RSetUsage *> all_usages, last_usages;
    int ins = 0, pref = 0, got = 0;
};

// An accepted request answers 0 with either UNLIMITED or the 2 instances asked for; a refused one
// answers -2 with 0 instances and a recorded code. Without a core request, kind none is bounded by
// CPUs on n1 and on a1, which has ConsumableCpus, but not on a2.
TEST_F(CmMachineRSetTest, RequestAndMachineKindsDecideThePath) {
    struct Case {
        const char *what;
        const char *machine;
        RSetSupportType type;
        int core_type;
        int rc;
        int ins;
        int code;  // recorded machine result; 0 for none
    };
    const Case cases[] = {
        {"none on user-defined", "u1", RSET_NONE, 0, 0, UNLIMITED, 0},
        {"user-defined on user-defined", "u1", RSET_USER_DEFINED, 0, 0, UNLIMITED, 0},
        {"user-defined elsewhere", "c1", RSET_USER_DEFINED, 0, -2, 0, 723},
        {"consumable CPUs on a module machine", "a1", RSET_CONS_CPUS, 0, -2, 0, 723},
        {"core request on a consumable-CPU machine", "c1", RSET_CONS_CPUS, 1, -2, 0, 818},
        {"core request of kind none there too", "n1", RSET_NONE, 1, -2, 0, 818},
        {"none on a plain machine takes the CPU path", "n1", RSET_NONE, 0, 0, 2, 0},
        {"core request of kind none on a module machine", "a1", RSET_NONE, 1, 0, 2, 0},
        {"none on a module machine without cores", "a2", RSET_NONE, 0, 0, UNLIMITED, 0},
        {"none on a module machine with ConsumableCpus", "a1", RSET_NONE, 0, 0, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // n1 is refused with 818 in one row and accepted in the next, so an old record must not
        // remain.
        result = StepScheduleResult();
        cmMachine *m = machine(c.machine);
        ASSERT_NE(m, nullptr);
        RSetReq req;
        req.type = c.type;
        req.pcoreReq.coreType = c.core_type;
        EXPECT_EQ(check(m, req, 1, 2), c.rc);
        EXPECT_EQ(ins, c.ins);
        const StepScheduleResult::MachineResult *r = result.machineResult(c.machine);
        EXPECT_EQ(r != nullptr ? r->code : 0, c.code);
    }
    result = StepScheduleResult();
    RSetReq cores;
    cores.pcoreReq.coreType = 1;
    check(machine("n1"), cores, 1, 2);
    const StepScheduleResult::MachineResult *r = result.machineResult("n1");
    ASSERT_NE(r, nullptr);
    // The number needed is the minimum of 1, not the maximum of 2.
    EXPECT_EQ(r->text,
              "This machine cannot not meet the Task Affinity request of this step. The number of "
              "tasks meeting the requirement = 0, needed = 1 .\n");
    result = StepScheduleResult();
    RSetReq req;
    req.type = RSET_USER_DEFINED;
    check(machine("c1"), req, 1, 1);
    ASSERT_NE(result.machineResult("c1"), nullptr);
    EXPECT_EQ(result.machineResult("c1")->text,
              "This step cannot run on this machine since the step's rset request type "
              "RSET_USER_DEFINED does not match with this machine's rset support type "
              "RSET_CONSUMABLE_CPUS\n");
}

// c1 has 8 CPUs with 3 in use. The 5 free ones hold two instances of 2 CPUs with one left over,
// although up to 4 are asked for. IDEAL ignores the use, so 8 / 2 gives all 4.
TEST_F(CmMachineRSetTest, CpuPathGivesEachInstanceItsOwnFreeCpus) {
    cmMachine *m = machine("c1");
    use(m, 3);
    RSetReq req;
    req.type = RSET_CONS_CPUS;
    req.cpusPerTask = 2;
    EXPECT_EQ(check(m, req, 1, 4), 0);
    EXPECT_EQ(ins, 2);
    ASSERT_EQ(got, 2);
    BitArray seen(8, 0);
    for (RSetUsage *u : last_usages) {
        EXPECT_EQ(u->getCpuUsage()->cpuBArray.count(), 2);
        // Tested before seen takes in this usage's own CPUs, which would make the two meet.
        EXPECT_FALSE(u->getCpuUsage()->cpuBArray.meets(seen));
        EXPECT_FALSE(u->getCpuUsage()->cpuBArray.isSet(0));
        seen |= u->getCpuUsage()->cpuBArray;
    }
    // More than the free CPUs hold: none now, all of them when nothing
    // counts as used.
    EXPECT_EQ(check(m, req, 3, 4), -1);
    EXPECT_EQ(ins, 0);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(check(m, req, 3, 4, ZvAdapter::IDEAL), 0);
    EXPECT_EQ(ins, 4);
}

// a1 has 6 CPUs. With none used, 6 / 2 gives 3 instances, so a minimum of 4 fails with -1; with 5
// used, the same minimum fails with -2. With 2 used, 4 / 2 gives 2, enough for a minimum of 2 but
// not of 3, and FUTURE takes the used CPUs into account too.
TEST_F(CmMachineRSetTest, ModulePathCountsTheMachinesFreeCpusFirst) {
    struct Case {
        int used;
        ZvAdapter::_can_service_when timing;
        int min_ins;
        int rc;
        int ins;
    };
    // Two CPUs a task (the cores asked for, without SMT) on six CPUs.
    const Case cases[] = {
        {0, ZvAdapter::NOW, 4, -1, 0}, {5, ZvAdapter::NOW, 4, -2, 0},
        {0, ZvAdapter::NOW, 3, 0, 3},  {5, ZvAdapter::IDEAL, 3, 0, 3},
        {2, ZvAdapter::NOW, 2, 0, 2},  {2, ZvAdapter::FUTURE, 3, -1, 0},
    };
    cmMachine *m = machine("a1");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.used * 100 + c.min_ins * 10 + c.timing);
        // The rows share one machine, so CPUs marked by the row before would otherwise still
        // count.
        m->getCpuManager()->usedCpus().reset();
        use(m, c.used);
        RSetReq req;
        req.type = RSET_MCM_AFFINITY;
        req.pcoreReq.pcoreCnt = 2;
        EXPECT_EQ(check(m, req, c.min_ins, 3, c.timing), c.rc);
        EXPECT_EQ(ins, c.ins);
        EXPECT_EQ(got, c.ins);
    }
}

// The step has a host list, so a refusal adds its text to the step. The same refusal again is
// logged a second time but adds no second text.
TEST_F(CmMachineRSetTest, ModuleRefusalsReachAStepWithAHostListOnce) {
    cmStep step;
    step.addHostList("a2");
    RSetReq req;
    req.type = RSET_MCM_AFFINITY;
    req.step = &step;
    req.pcoreReq.coreType = 1;
    req.pcoreReq.pcoreCnt = 1;
    cmMachine *a2 = machine("a2");
    LogCapture log(DBG_SCHEDULE);
    for (int pass = 0; pass < 2; pass++) {
        EXPECT_EQ(check(a2, req, 2, 2), -2);
        EXPECT_EQ(ins, 0);
    }
    const char *consumable =
        "The \" processor core affinity \"  requirement of this job step cannot be satisfied on "
        "this machine because of  the following reason : \" ConsumableCpus is not configured on "
        "machine a2 \".  The resource requirement can be satisfied for only 0 of the 2 tasks "
        "requested.\n";
    string messages;
    step.getMessages(messages);
    EXPECT_EQ(std::string(messages.c_str()), consumable);
    ASSERT_NE(result.machineResult("a2"), nullptr);
    EXPECT_EQ(result.machineResult("a2")->code, 799);
    EXPECT_EQ(log->count(std::string(consumable) + ".\n"), 2u);

    // Without SMT the cores asked for must carry the parallel threads.
    req.pcoreReq.coreType = 0;
    req.pcoreReq.pcoreCnt = 2;
    req.pcoreReq.parallelThreads = 4;
    // Two CPUs cannot carry four threads. The host list names a2 and not a1, yet a1's text reaches
    // the step too, so having a list is what counts.
    EXPECT_EQ(check(machine("a1"), req, 1, 1), -2);
    EXPECT_EQ(check(machine("a1"), req, 1, 1), -2);
    step.getMessages(messages);
    EXPECT_EQ(std::string(messages.c_str()),
              std::string(consumable) +
                  "Machine a1 has 2 cpu required, Not enough cpus to bind 4 Parallel Threads.\n");

    // A step without a host list gains no text.
    cmStep quiet;
    req.step = &quiet;
    check(machine("a1"), req, 1, 1);
    quiet.getMessages(messages);
    EXPECT_EQ(messages.length(), 0);
}

// Two adapter instances turn sniAffinity to MCM_SNI_NONE, and under MCM_ACCUMULATE a memory
// affinity of MCM_MEM_NONE rises to MCM_MEM_PREF. One instance changes nothing, MCM_MEM_REQ is not
// lowered, and MCM_DISTRIBUTE raises MCM_MEM_NONE even without an adapter.
TEST_F(CmMachineRSetTest, ModuleRequirementIsAdjustedForManyAdapterInstances) {
    // A rebuilt module count makes the machine's modules anew, here the
    // recording kind; the next reading rebuilds them as before.
    McmManager::registerAlloc([]() -> McmManager * { return new RecordingMcmManager; });
    std::string changed(CONFIG);
    // The last match belongs to f1, while the first would be a1's. The 8 is the length of the text
    // replaced.
    changed.replace(changed.rfind("MCMS = 1"), 8, "MCMS = 2");
    ASSERT_EQ(cfg.read(changed), 0);
    // Put back right after the reading, so that managers made later are of the usual kind while f1
    // keeps its recording one.
    McmManager::registerAlloc(cmMcmManager::allocMcmMgr);
    struct Case {
        int instances;  // 0: no adapter requirement
        AffinityOption_t mem, sni, distribution;
        AffinityOption_t want_mem, want_sni;
    };
    const Case cases[] = {
        {1, MCM_MEM_NONE, MCM_SNI_REQ, MCM_ACCUMULATE, MCM_MEM_NONE, MCM_SNI_REQ},
        {2, MCM_MEM_NONE, MCM_SNI_REQ, MCM_ACCUMULATE, MCM_MEM_PREF, MCM_SNI_NONE},
        {2, MCM_MEM_NONE, MCM_SNI_PREF, MCM_NOT_SET, MCM_MEM_NONE, MCM_SNI_NONE},
        {2, MCM_MEM_REQ, MCM_SNI_REQ, MCM_DISTRIBUTE, MCM_MEM_REQ, MCM_SNI_NONE},
        {0, MCM_MEM_NONE, MCM_SNI_NONE, MCM_DISTRIBUTE, MCM_MEM_PREF, MCM_SNI_NONE},
    };
    cmMachine *m = machine("f1");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.instances * 100 + c.mem * 10 + c.sni);
        AdapterReq adapter;
        adapter.instances = c.instances;
        RSetReq req;
        req.type = RSET_MCM_AFFINITY;
        req.mcmReq.adapter = c.instances > 0 ? &adapter : nullptr;
        req.mcmReq.memAffinity = c.mem;
        req.mcmReq.sniAffinity = c.sni;
        req.mcmReq.taskDistribution = c.distribution;
        EXPECT_EQ(check(m, req, 1, 1), 17);
        EXPECT_EQ(ins, 1);
        EXPECT_EQ(pref, 3);
        EXPECT_EQ(RecordingMcmManager::asked.memAffinity, c.want_mem);
        EXPECT_EQ(RecordingMcmManager::asked.sniAffinity, c.want_sni);
        EXPECT_EQ(RecordingMcmManager::asked.taskDistribution, c.distribution);
        // The step's own requirement stays as it was.
        EXPECT_EQ(req.mcmReq.memAffinity, c.mem);
    }
}

}  // namespace
