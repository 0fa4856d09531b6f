// Processor bookkeeping of a machine: CPU sets over the virtual spaces,
// module and core counts, and the scheduling test against requirements.
#include "cm/machine/cmProcessors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/BitArrays.h"

namespace {

// Three positions in use; the last interfering one is position 1, so
// position 2 lies beyond it.
class Timeline : public ::testing::Test {
protected:
    // The virtual spaces are one object shared by the whole program, so they are reset before each
    // test and again after it.
    void SetUp() override {
        VirtualSpaces &vs = virtual_spaces();
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(3);
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(1);
    }
    void TearDown() override { virtual_spaces().resetForTesting(); }

    // Narrows the range to the one position, so that getVirtual gives that position's set alone,
    // then puts both bounds back. Without that, later charges in the test would reach the wrong
    // positions.
    static BitArray positionSet(cmCpuManager &m, int position) {
        VirtualSpaces &vs = virtual_spaces();
        int c = vs.getCurrentVirtualSpace(), l = vs.getLastInterferingVirtualSpace();
        vs.setCurrentVirtualSpace(position);
        vs.setLastInterferingVirtualSpace(position);
        BitArray set = m.usedCpus().getVirtual();
        vs.setCurrentVirtualSpace(c);
        vs.setLastInterferingVirtualSpace(l);
        return set;
    }
};

TEST_F(Timeline, GivingBackAWiderUsageGrowsEverySetFirst) {
    cmCpuManager m;
    m.setCpus(16);
    CpuUsage taken(bits(16, {3}));
    m.decreaseRealResources(&taken);
    // Two positions wider than the machine's 16. Neither CPU 0 nor 17 was taken, so giving them
    // back clears nothing and CPU 3 stays in use.
    CpuUsage back(bits(18, {0, 17}));
    m.increaseRealResources(&back);
    EXPECT_EQ(m.usedCpusBArray().size(), 18);
    EXPECT_EQ(setBits(m.usedCpusBArray()), std::vector<int>{3});
    // Growth reaches all three positions, the one beyond the last interfering space too, unlike
    // the charge of no CPU tested further down.
    for (int p = 0; p < 3; ++p) EXPECT_EQ(positionSet(m, p).size(), 18) << "position " << p;
    EXPECT_EQ(m.usedCpus().getAmountRequirement().size(), 18);
    EXPECT_EQ(m.lastCpuGivenBack(), 17);
}

TEST_F(Timeline, TakeThenGiveBackRestoresTheSetsAndLeavesLaterSpacesAlone) {
    cmCpuManager m;
    m.setCpus(16);
    CpuUsage first(bits(16, {1, 2}));
    m.decreaseRealResources(&first);
    CpuUsage second(bits(16, {2, 9}));
    m.decreaseRealResources(&second);
    // Both usages together; CPU 2 is in each of them but is a single bit.
    EXPECT_EQ(setBits(positionSet(m, 1)), (std::vector<int>{1, 2, 9}));
    EXPECT_TRUE(positionSet(m, 2).none()) << "beyond the last interfering space";
    m.increaseRealResources(&second);
    // The sets hold bits and no counts, so giving back {2, 9} frees CPU 2 even though the first
    // usage, which also named it, is still charged.
    EXPECT_EQ(setBits(m.usedCpusBArray()), (std::vector<int>{1}));
    EXPECT_EQ(setBits(positionSet(m, 0)), (std::vector<int>{1}));
    EXPECT_EQ(setBits(positionSet(m, 1)), (std::vector<int>{1}));
}

// The charge of a step without CPU affinity: its requirement holds no CPU.
// The sets keep their CPUs; one wider than the machine's widens the real
// set and the positions to the last interfering one, as any charge does.
TEST_F(Timeline, AChargeOfNoCpuKeepsTheSetsCpusAndWidensThemAsAnyCharge) {
    // Narrower than the machine's 16, equal to it, and wider.
    for (int width : {8, 16, 18}) {
        SCOPED_TRACE(width);
        cmCpuManager m;
        m.setCpus(16);
        CpuUsage taken(bits(16, {3}));
        m.decreaseRealResources(&taken);
        // Starts the requirements from nothing, so that only the empty usage added next is
        // charged.
        m.initializeRequirementsOnResources();
        CpuUsage none(BitArray(width, 0));
        m.increaseRequirementsOnResources(&none);
        // Charges the gathered requirements to the real set, where decreaseRealResources would
        // take a usage directly.
        m.decreaseRealResourcesByRequirements();
        const int wide = std::max(width, 16);
        EXPECT_EQ(m.usedCpusBArray().size(), wide);
        EXPECT_EQ(setBits(m.usedCpusBArray()), std::vector<int>{3});
        for (int p = 0; p < 2; ++p) {
            EXPECT_EQ(positionSet(m, p).size(), wide) << p;
            EXPECT_EQ(setBits(positionSet(m, p)), std::vector<int>{3}) << p;
        }
        // The charge stops at position 1, so this set keeps its 16 even when the others grow to
        // 18.
        EXPECT_EQ(positionSet(m, 2).size(), 16) << "beyond the last interfering space";
        m.increaseRealResourcesByRequirements();
        EXPECT_EQ(setBits(m.usedCpusBArray()), std::vector<int>{3});
    }
}

// Three sets are compared pair by pair. In the fourth case the usage's CPU 4 is free, yet the test
// fails because CPU 1 is both in use and required.
TEST_F(Timeline, ScheduleTestFailsOnAnyOverlapOfUseRequirementAndUsage) {
    struct Case {
        std::vector<int> used, required, usage;
        bool schedulable;
    } cases[] = {
        {{}, {}, {4}, true},    {{1}, {}, {4}, true},
        {{4}, {}, {4}, false},   // the usage's CPU is in use
        {{1}, {1}, {4}, false},  // a suspended step needs a CPU in use
        {{}, {4}, {4}, false},   // the usage takes a required CPU
    };
    for (const Case &c : cases) {
        cmCpuManager m;
        m.setCpus(8);
        BitArray used(8, 0), req(8, 0), use(8, 0);
        for (int b : c.used) used.set(b);
        for (int b : c.required) req.set(b);
        for (int b : c.usage) use.set(b);
        CpuUsage in_use(used), required(req), usage(use);
        // Use and requirement are charged to the manager; the usage is only asked about and
        // changes no set.
        m.decreaseRealResources(&in_use);
        m.increaseRequirementsOnResources(&required);
        EXPECT_EQ(m.test_schedule_with_requirements(&usage), c.schedulable)
            << "used " << c.used.size() << " required " << c.required.size();
    }
}

TEST_F(Timeline, RequirementsBlockOnlyFromTheCurrentSpace) {
    cmCpuManager m;
    m.setCpus(8);
    CpuUsage req(bits(8, {5}));
    m.increaseRequirementsOnResources(&req);
    // Copies the required CPU 5 into the virtual sets only, so the real set stays empty, and the
    // opposite call takes it out again.
    m.decreaseVirtualResourcesByRequirements();
    EXPECT_EQ(setBits(positionSet(m, 1)), std::vector<int>{5});
    EXPECT_TRUE(m.usedCpusBArray().none());
    m.increaseVirtualResourcesByRequirements();
    EXPECT_TRUE(positionSet(m, 1).none());
}

class ModulesAndCores : public Timeline {
protected:
    void SetUp() override {
        Timeline::SetUp();
        Thread::setup();
        process = std::make_unique<cm>();
    }
    // The table is deleted while the process object is alive; the virtual spaces are reset last.
    void TearDown() override {
        delete process->globalCMFairShareHashtable;
        Timeline::TearDown();
    }
    // Eight CPUs in two modules, with two threads to a core, make four cores. CPU 1 is on the
    // first module and CPU 6 on the second, and CPUs 2 and 3 are core 1.
    cmMachine *machine(const std::string &cluster_wide) {
        EXPECT_EQ(cfg.read(cluster_wide + "machine p1 {\n  CPUS = 8\n  MCMS = 2\n  "
                                          "THREADS_PER_CORE = 2\n}\n"),
                  0);
        return dynamic_cast<cmMachine *>(Machine::find_machine("p1"));
    }
    std::unique_ptr<cm> process;
    cmTestConfig cfg;
};

TEST_F(ModulesAndCores, ModuleCountsTasksOfUsagesThatMeetItsCpus) {
    cmMachine *m = machine("SCHEDULE_BY_RESOURCES = ConsumableCpus\n");
    ASSERT_NE(m, nullptr);
    auto *mcms = static_cast<cmMcmManager *>(m->getMcmManager());
    ASSERT_EQ(mcms->mcmCount(), 2);
    CpuUsage on_first(bits(8, {1})), on_second(bits(8, {6}));
    // The same usage charged three times counts as three tasks: a module counts charges, not CPUs.
    for (int t = 0; t < 3; ++t) mcms->decreaseRealResources(&on_first);
    mcms->decreaseRealResources(&on_second);
    // A null usage is accepted and counts on no module, as the totals of 3 and 1 show.
    mcms->decreaseRealResources(nullptr);
    EXPECT_STREQ(static_cast<string>(*mcms->mcmAt(0)).c_str(), "Tasks Running = 3");
    EXPECT_STREQ(static_cast<string>(*mcms->mcmAt(1)).c_str(), "Tasks Running = 1");
    mcms->increaseRealResources(&on_first);
    EXPECT_STREQ(static_cast<string>(*mcms->mcmAt(0)).c_str(), "Tasks Running = 2");
    m->rel_ref("test");
}

TEST_F(ModulesAndCores, WithoutConsumableCpusAModuleShowsTheUsedCpusOnIt) {
    // The name is matched by case, so this spelling doesn't turn on scheduling by consumable CPUs,
    // and a module then shows CPU numbers instead of a task count.
    cmMachine *m = machine("SCHEDULE_BY_RESOURCES = consumablecpus\n");
    ASSERT_NE(m, nullptr);
    auto *cpus = static_cast<cmCpuManager *>(m->getCpuManager());
    CpuUsage used(bits(8, {0, 1, 2, 6}));
    cpus->decreaseRealResources(&used);
    auto *mcms = static_cast<cmMcmManager *>(m->getMcmManager());
    // Used CPUs 0, 1, 2 and 6 are split by module, and neighbours are written as a range.
    EXPECT_STREQ(static_cast<string>(*mcms->mcmAt(0)).c_str(), "0-2");
    EXPECT_STREQ(static_cast<string>(*mcms->mcmAt(1)).c_str(), "6");
    m->rel_ref("test");
}

TEST_F(ModulesAndCores, CoresCountOnlyWholeCoreAffinityStepsOnTheCoresMet) {
    cmMachine *m = machine("");
    ASSERT_NE(m, nullptr);
    auto *cores = static_cast<cmPCoreManager *>(m->getPCoreManager());
    ASSERT_EQ(cores->coreCount(), 4);
    struct Case {
        int core_type, cpus_per_core;
        // Only a core type of 1 with no CPUs per core is counted; type 0 is not, nor is type 1
        // with 2 CPUs per core.
        int counted;
    } cases[] = {{0, 0, 0}, {1, 0, 1}, {1, 2, 0}};
    CpuUsage usage(bits(8, {2, 3}));  // core 1 only
    for (const Case &c : cases) {
        PCoreReq req;
        req.coreType = c.core_type;
        req.cpusPerCore = c.cpus_per_core;
        cores->decreaseRealResources(&usage, &req);
        // A null usage meets no core, so the count below comes from the first call alone.
        cores->decreaseRealResources(nullptr, &req);
        EXPECT_EQ(cores->coreAt(1)->taskCount().getReal(), c.counted) << c.core_type;
        EXPECT_EQ(cores->coreAt(0)->taskCount().getReal(), 0);
        // Giving back with the same requirement applies the same rule, so the cases that were
        // never counted end at 0 and not below it.
        cores->increaseRealResources(&usage, &req);
        EXPECT_EQ(cores->coreAt(1)->taskCount().getReal(), 0);
    }
    m->rel_ref("test");
}

}  // namespace
