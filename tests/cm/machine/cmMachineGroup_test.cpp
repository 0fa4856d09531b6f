// Machine groups: names, the attribute comparisons that decide whether a
// machine fits, membership counts, pending marks, iteration and references.
#include "cm/machine/cmMachineGroup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/SchedStructs.h"
#include "lib/config/ZvResource.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

// m1 and m2 have identical stanzas, so a test can introduce a single difference and know what
// caused a refusal. x1 is there for its exclusive mode.
const char *const kTwoAlike =
    "machine m1 {\n  CPUS = 4\n  ADAPTERS = en0:ethernet sn0:switch:8:0.5:5\n"
    "  RESOURCES = Licenses(2)\n  CLASS = small(2)\n  FEATURE = gpu\n  START = (LoadAvg < 3)\n}\n"
    "machine m2 {\n  CPUS = 4\n  ADAPTERS = en0:ethernet sn0:switch:8:0.5:5\n"
    "  RESOURCES = Licenses(2)\n  CLASS = small(2)\n  FEATURE = gpu\n  START = (LoadAvg < 3)\n}\n"
    "machine x1 {\n  MACHINE_MODE = exclusive\n}\n";

// Provides the configuration, the cm object and helpers that build and take apart a group. A test
// normally configures first, fetches machines by name, founds a group and dissolves it at the end.
class CmMachineGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
    }
    // Runs before the fixture's members are destroyed, so process is still valid when its table is
    // deleted.
    void TearDown() override { delete process->globalCMFairShareHashtable; }

    void configure(const std::string &extra = "") { ASSERT_EQ(cfg.read(extra + kTwoAlike), 0); }
    // The registry keeps machines from test to test: without what an
    // earlier test built or set.
    static cmMachine *machine(const char *name) {
        // The name must be in the configuration already read, because the result of the cast is
        // used without a null check.
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(name));
        m->cleanAllSummary();
        m->set_enforcement(0, 0, 0, 0, 0);
        m->set_custom_metric(0);
        return m;
    }
    // A group founded with m and holding m, with the test's reference.
    static cmMachineGroup *founded(cmMachine *m) {
        // The order matters: init insists on a group without members, so the machine is added
        // after it. The test's reference is taken first and keeps the group alive when its last
        // member leaves.
        cmMachineGroup *g = new cmMachineGroup;
        g->get_ref("test");
        g->init(*m);
        g->addMachine(m);
        return g;
    }
    // The members are collected before any is removed, since delMachine changes the table being
    // walked. Each removal gives up a reference, and the last line gives up the test's own, so g
    // must not be used afterwards.
    static void dissolve(cmMachineGroup *g) {
        auto it = g->htMachines.begin();
        std::vector<cmMachine *> members;
        for (cmMachine *m = g->getFirstMachine(it); m != nullptr; m = g->getNextMachine(it))
            members.push_back(m);
        for (cmMachine *m : members) g->delMachine(m);
        g->rel_ref("test");
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
};

TEST_F(CmMachineGroupTest, FoundingNamesByConsecutiveNumberAndAddress) {
    configure();
    cmMachine *m1 = machine("m1");
    cmMachine *m2 = machine("m2");
    LogCapture log(DBG_DETAIL);
    cmMachineGroup *a = founded(m1);
    cmMachineGroup *b = founded(m2);
    // Compared with the other group and not with a fixed number, since earlier tests in the
    // process may have founded groups.
    EXPECT_EQ(b->index, a->index + 1);
    char want[96];
    snprintf(want, sizeof want, "machGroup_%d[%p]", a->index, static_cast<void *>(a));
    EXPECT_STREQ(a->getName(), want);
    EXPECT_TRUE(
        log->contains(std::string("initialize cmMachineGroup ") + want + ", initial machine m1\n"));
    // The machine gave its summaries to the group.
    EXPECT_EQ(m1->p_rlSummary, nullptr);
    EXPECT_NE(a->p_rlSummary, nullptr);
    // The one feature is the configured gpu.
    EXPECT_EQ(a->getFeatureListSummary().size(), 1u);
    dissolve(a);
    dissolve(b);
}

TEST_F(CmMachineGroupTest, EachAttributeDifferenceKeepsAMachineOut) {
    configure();
    cmMachine *m1 = machine("m1");
    cmMachine *m2 = machine("m2");
    cmMachineGroup *g = founded(m1);
    EXPECT_TRUE(g->canGroup(m2));
    // Summaries are dropped after each comparison so that the next one is worked out from the
    // machine's current attributes.
    m2->cleanAllSummary();

    // The label is the text the refusal must log. The same m2 serves all the cases, so undo has to
    // restore exactly what change altered, or the cases after it would fail for the wrong reason.
    struct Case {
        const char *label;
        std::function<void(cmMachine *)> change, undo;
    } cases[] = {
        {"getResourceListSummary()",
         [](cmMachine *m) { m->getResource("Licenses", 0)->initial = 3; },
         [](cmMachine *m) { m->getResource("Licenses", 0)->initial = 2; }},
        {"get_smt_state()", [](cmMachine *m) { m->set_smt_state(1); },
         [](cmMachine *m) { m->set_smt_state(0); }},
        {"get_real_memory()", [](cmMachine *m) { m->set_real_memory(1024); },
         [](cmMachine *m) { m->set_real_memory(0); }},
        {"get_large_page_count()", [](cmMachine *m) { m->set_large_page_count(1); },
         [](cmMachine *m) { m->set_large_page_count(0); }},
        {"check_state_avail()", [](cmMachine *m) { m->set_startd_state("Idle"); },
         [](cmMachine *m) { m->set_startd_state("Down"); }},
        {"getPoolListSummary()", [](cmMachine *m) { m->get_pool_list().insert(3); },
         [](cmMachine *m) { m->get_pool_list().clear(); }},
        {"get_rset_support_type()", [](cmMachine *m) { m->set_rset_support_type(RSET_CONS_CPUS); },
         [](cmMachine *m) { m->set_rset_support_type(RSET_NONE); }},
        {"get_machine_speed()", [](cmMachine *m) { m->set_machine_speed(std::nan("")); },
         [](cmMachine *m) { m->set_machine_speed(1.0); }},
        {"get_opsys()", [](cmMachine *m) { m->set_opsys("Other"); },
         [](cmMachine *m) { m->set_opsys(""); }},
        {"level()", [](cmMachine *m) { m->set_level("5.1"); },
         [](cmMachine *m) { m->set_level(""); }},
        {"getSTARTExpr()",
         [](cmMachine *m) { m->getCurrentRunpolicy()->set_start_expression("(LoadAvg < 4)", "1"); },
         [](cmMachine *m) {
             m->getCurrentRunpolicy()->set_start_expression("(LoadAvg < 3)", "1");
         }},
        {"getRunclassSummary()",
         [](cmMachine *m) { m->getCurrentRunpolicy()->runclassAt(0).set_state(1); },
         [](cmMachine *m) { m->getCurrentRunpolicy()->runclassAt(0).set_state(0); }},
        {"getAdapterSummary()",
         [](cmMachine *m) {
             // The first adapter is the ethernet one, so the cursor moves on to the second, sn0,
             // before the cast to a switch adapter.
             int c;
             m->getFirstAdapter(c);
             dynamic_cast<ZvSwitchAdapter *>(m->getNextAdapter(c))->setReady(false);
         },
         [](cmMachine *m) {
             int c;
             m->getFirstAdapter(c);
             dynamic_cast<ZvSwitchAdapter *>(m->getNextAdapter(c))->setReady(true);
         }},
    };
    // Each case is checked both ways: the change must keep m2 out and name the attribute in the
    // log, and undoing it must let m2 in again. The second half proves that this attribute alone
    // caused the refusal.
    for (const Case &c : cases) {
        c.change(m2);
        LogCapture log(DBG_DETAIL);
        EXPECT_FALSE(g->canGroup(m2)) << c.label;
        EXPECT_TRUE(log->contains(std::string("(\"") + c.label + "\")")) << c.label << log->text();
        m2->cleanAllSummary();
        c.undo(m2);
        EXPECT_TRUE(g->canGroup(m2)) << c.label;
        m2->cleanAllSummary();
    }
    // Copied, never compared.
    m2->set_custom_metric(77);
    EXPECT_TRUE(g->canGroup(m2));
    dissolve(g);
}

TEST_F(CmMachineGroupTest, EnforcementCountsOnlyWhenTheClusterEnforces) {
    for (bool enforced : {false, true}) {
        configure(enforced ? "ENFORCE_RESOURCE_USAGE = true\n" : "");
        cmMachine *m1 = machine("m1");
        cmMachine *m2 = machine("m2");
        m1->set_enforcement(0, 0, 0, 0, 0);
        // The machines differ in one enforcement value. That keeps m2 out when the cluster
        // enforces resource usage and is ignored otherwise, hence the expected result !enforced.
        m2->set_enforcement(0, 0, 1, 0, 0);
        cmMachineGroup *g = founded(m1);
        EXPECT_EQ(g->canGroup(m2), !enforced);
        m2->cleanAllSummary();
        dissolve(g);
    }
}

TEST_F(CmMachineGroupTest, MembershipCountsPendingMarksAndReferences) {
    configure();
    cmMachine *m1 = machine("m1");
    cmMachine *x1 = machine("x1");
    // The registry holds references of its own, so the machine's count is compared with this
    // starting value and not with a fixed number.
    int m1_refs = m1->display_ref();
    cmMachineGroup *g = founded(m1);
    // Group and member hold references to each other. Dropping the test's reference alone would
    // therefore not end the group; its members have to be removed as well.
    EXPECT_EQ(g->display_ref(), 2);  // the test's and m1's
    EXPECT_EQ(m1->getMachineGroup(), g);
    EXPECT_EQ(m1->display_ref(), m1_refs + 1);
    // Adding a member again changes neither the member count nor the references.
    g->addMachine(m1);
    EXPECT_EQ(g->countAll, 1);
    EXPECT_EQ(g->display_ref(), 2);

    // x1 has none of m1's adapters or classes and is still accepted: addMachine does not compare
    // attributes. Whoever adds a machine has to ask canGroup first.
    g->addMachine(x1);
    EXPECT_EQ(g->countAll, 2);
    EXPECT_EQ(g->countExclusive, 1);
    // A pending mark survives adding the machine again and goes away when the machine is removed.
    g->setPending(x1);
    g->addMachine(x1);
    EXPECT_TRUE(g->isPending(x1));
    EXPECT_FALSE(g->isPending(m1));
    g->delMachine(x1);
    EXPECT_EQ(g->countAll, 1);
    EXPECT_EQ(g->countExclusive, 0);
    EXPECT_FALSE(g->isPending(x1));
    EXPECT_FALSE(g->isGrouped(x1));
    EXPECT_EQ(x1->getMachineGroup(), nullptr);
    // Removing a machine that is no longer a member must not lower the counts a second time.
    g->delMachine(x1);
    EXPECT_EQ(g->countAll, 1);

    g->delMachine(m1);
    EXPECT_EQ(m1->display_ref(), m1_refs);
    // What remains is the test's reference, and releasing it below ends the group.
    EXPECT_EQ(g->display_ref(), 1);
    auto it = g->htMachines.begin();
    EXPECT_EQ(g->getFirstMachine(it), nullptr);
    g->rel_ref("test");
}

TEST_F(CmMachineGroupTest, AGroupGoneGivesBackThePlacementSamplesItHeld) {
    configure();
    cmMachineGroup *g = founded(machine("m1"));
    auto *sample = new Machine_Allocation;
    sample->get_ref("test");
    // Storing a sample in the group's map takes no reference, so the test takes one on the group's
    // behalf. When the group goes it releases that one, and the count falls from 2 to 1.
    sample->get_ref("the group's sample");
    g->sampleMachAllocs[1] = sample;
    // m1's membership holds a reference to the group, so it has to leave before the release below
    // can be the last.
    g->delMachine(machine("m1"));
    g->rel_ref("test");
    EXPECT_EQ(sample->display_ref(), 1);
    sample->rel_ref("test");
}

// The preconditions are a member for setPending, a machine without a group for canGroup, an empty
// group for init, and an earlier init for getAdapterSummary. EXPECT_DEATH runs its statement in a
// child process, so g is unchanged here and can be dissolved normally. In the patterns, __null is
// what the compiler's NULL expands to in the assertion text.
TEST_F(CmMachineGroupTest, MisuseIsAnInternalError) {
    configure();
    cmMachine *m1 = machine("m1");
    cmMachine *m2 = machine("m2");
    cmMachineGroup *g = founded(m1);
    EXPECT_DEATH(g->setPending(m2), "Assertion failed: false");
    EXPECT_DEATH(g->canGroup(m1), "getMachineGroup\\(\\)==__null");
    EXPECT_DEATH(g->init(*m2), "countAll == 0");
    cmMachineGroup empty;
    EXPECT_DEATH(empty.getAdapterSummary(), "p_adpSummary != __null");
    dissolve(g);
}

}  // namespace
