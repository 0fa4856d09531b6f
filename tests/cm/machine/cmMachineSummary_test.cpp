// A machine's summaries: what each holds, that equal machines give equal
// summaries whatever the order of their lists, and that a summary is built
// once until cleaned.
#include "cm/machine/cmMachineSummary.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "lib/config/ZvAdapterManager.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

// Each test runs against a new cm process object: it reads a configuration text, takes its machine
// from the registry by name, and compares the summaries the getters return with values written out
// by hand. Machines outlive a test in that registry, so a test takes them through fresh(), never
// as they were left.
class CmMachineSummaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
    }
    // The table goes first, while the process object still exists; the process member itself is
    // destroyed after this body.
    void TearDown() override { delete process->globalCMFairShareHashtable; }

    cmMachine *configured(const std::string &config, const char *name) {
        EXPECT_EQ(cfg.read(config), 0);
        return fresh(name);
    }
    // The registry keeps machines from test to test: without what an
    // earlier test built or set.
    static cmMachine *fresh(const char *name) {
        // A name that the registry doesn't know ends as null here, which callers must check before
        // use.
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(name));
        if (m == nullptr) return nullptr;
        // Without this a getter could return a summary built by an earlier test, and pools
        // inserted there would show up in the next pool summary.
        m->cleanAllSummary();
        m->get_pool_list().clear();
        return m;
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
};

TEST_F(CmMachineSummaryTest, ResourceListLeavesOutRdma) {
    cmMachine *m = configured(
        "machine m1 {\n  RESOURCES = RDMA(4)\n}\n"
        "machine m2 {\n  RESOURCES = Licenses(2) RDMA(1) ConsumableMemory(512)\n}\n",
        "m1");
    ASSERT_NE(m, nullptr);
    // RDMA is the only resource of m1, so its summary is an empty map, not a null pointer.
    EXPECT_TRUE(m->getResourceListSummary()->empty());
    cmMachine *m2 = fresh("m2");
    ASSERT_NE(m2, nullptr);
    ResourceListSummary_t want;
    want[string("ConsumableMemory")] = 512;
    want[string("Licenses")] = 2;
    EXPECT_EQ(*m2->getResourceListSummary(), want);
}

TEST_F(CmMachineSummaryTest, AggregateMembersCountPerNetworkByReadiness) {
    cmMachine *m = configured(
        "machine m1 {\n  ADAPTERS = en1:ethernet en0:ethernet sn0:switch:8:0.5:9\n}\n", "m1");
    ASSERT_NE(m, nullptr);
    // Two ready members share network 5, and one that is not ready has network 7. The stanza's sn0
    // adds network 9, so both kinds of switch adapter enter the same map.
    ZvAdapterManager *agg = new ZvAdapterManager(string("agg0"), string("switch"));
    ZvSwitchAdapter *a = new ZvSwitchAdapter(string("a"), string("switch"), 4, 1.0f, 5);
    ZvSwitchAdapter *b = new ZvSwitchAdapter(string("b"), string("switch"), 4, 1.0f, 5);
    ZvSwitchAdapter *c = new ZvSwitchAdapter(string("c"), string("switch"), 4, 1.0f, 7);
    c->setReady(false);
    agg->addMember(a);
    agg->addMember(b);
    agg->addMember(c);
    m->addAdapter(agg);

    // The capture has to begin before the getter is first called, as the lines are written while
    // the summary is built.
    LogCapture log(DBG_DETAIL);
    const AdapterSummary_t &sum = *m->getAdapterSummary();
    // The key is the network id, the pair counts ready and then not ready adapters: a and b make
    // {2, 0} for network 5, c makes {0, 1} for network 7.
    std::map<uint64_t, std::pair<int, int> > want = {{5, {2, 0}}, {7, {0, 1}}, {9, {1, 0}}};
    EXPECT_EQ(sum.switchSum, want);
    ASSERT_EQ(sum.nonSwitchSum.size(), 2u);
    // The stanza names en1 before en0, so this order shows that the names are sorted.
    EXPECT_STREQ(sum.nonSwitchSum[0].c_str(), "en0");
    EXPECT_STREQ(sum.nonSwitchSum[1].c_str(), "en1");
    EXPECT_TRUE(log->contains("\taggFabric agg0->c, netId = 7, isReady = F\n")) << log->text();
    EXPECT_TRUE(log->contains("\tgeneralSwitchFabric sn0, netId = 9, isReady = T\n"));
}

TEST_F(CmMachineSummaryTest, ModuleSummariesOrderByCpusThenNetworks) {
    auto mcm = [](int cpus, std::map<uint64_t, int> fabrics) {
        ZvMcmSummary s;
        s.numCpus = cpus;
        s.fabrics = fabrics;
        return s;
    };
    struct Case {
        ZvMcmSummary a, b;
        bool less;
    } cases[] = {
        {mcm(4, {{1, 2}}), mcm(4, {{1, 2}, {3, 1}}), true},
        {mcm(4, {{1, 2}, {3, 1}}), mcm(4, {{1, 2}}), false},
        {mcm(4, {{1, 1}}), mcm(4, {{1, 2}}), true},
        {mcm(4, {{2, 1}}), mcm(4, {{1, 5}}), false},
        {mcm(2, {{9, 9}}), mcm(4, {}), true},
        {mcm(4, {{1, 2}}), mcm(4, {{1, 2}}), false},
    };
    // CPUs decide first: 2 is less than 4 whatever the networks. With equal CPUs the maps compare
    // entry by entry, id before count, so {2: 1} is not less than {1: 5}, and a map that is the
    // beginning of a longer one is less.
    for (const Case &c : cases) EXPECT_EQ(c.a < c.b, c.less);
}

TEST_F(CmMachineSummaryTest, ModulesCountTheirSwitchPortsAndSort) {
    cmMachine *m = configured(
        "machine m1 {\n  CPUS = 6\n  MCMS = 2\n  ADAPTERS = sn0:switch:8:0.5:3 "
        "sn1:switch:8:0.5:3\n}\n",
        "m1");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->getMcmManager()->mcmCount(), 2);
    // getFirstAdapter sets the cursor and getNextAdapter moves on from it, so the calls must come
    // in this order.
    int cursor;
    ZvAdapter *sn0 = m->getFirstAdapter(cursor);
    ZvAdapter *sn1 = m->getNextAdapter(cursor);
    // The first module gets both ports: it sorts last.
    m->getMcmManager()->mcmAt(0)->addAdapter(sn0);
    m->getMcmManager()->mcmAt(0)->addAdapter(sn1);
    const McmMgrSummary_t &sum = *m->getMcmMgrSummary();
    ASSERT_EQ(sum.size(), 2u);
    // Six CPUs over two modules give three each, so only the networks can order them: the empty
    // map comes first, and two ports on network 3 give {3: 2}.
    EXPECT_EQ(sum[0].numCpus, 3);
    EXPECT_TRUE(sum[0].fabrics.empty());
    EXPECT_EQ(sum[1].numCpus, 3);
    EXPECT_EQ(sum[1].fabrics, (std::map<uint64_t, int>{{3, 2}}));
}

TEST_F(CmMachineSummaryTest, ListsInAnyOrderGiveEqualSummaries) {
    cmMachine *m1 = configured(
        "machine m1 {\n  FEATURE = gpu fast big\n}\nmachine m2 {\n  FEATURE = big gpu fast\n}\n",
        "m1");
    cmMachine *m2 = fresh("m2");
    ASSERT_NE(m1, nullptr);
    ASSERT_NE(m2, nullptr);
    EXPECT_EQ(*m1->getFeatureListSummary(), *m2->getFeatureListSummary());
    EXPECT_STREQ((*m1->getFeatureListSummary())[0].c_str(), "big");
    for (int p : {7, 2, 5}) m1->get_pool_list().insert(p);
    for (int p : {5, 7, 2}) m2->get_pool_list().insert(p);
    EXPECT_EQ(*m1->getPoolListSummary(), *m2->getPoolListSummary());
    EXPECT_EQ(*m1->getPoolListSummary(), (PoolListSummary_t{{2, 5, 7}}));
}

TEST_F(CmMachineSummaryTest, RunClassesWithoutPolicyAreEmptyAndWithOneByName) {
    cmMachine *bare = new cmMachine;  // the index's reference ends with the process
    EXPECT_TRUE(bare->getRunclassSummary()->empty());
    cmMachine *m = configured("machine m1 {\n  CLASS = small(2) large(1) small(4)\n}\n", "m1");
    ASSERT_NE(m, nullptr);
    // Entry 1 is large, and its state 8 becomes the first value of its pair. For small, named
    // twice, the count of 4 is the one expected.
    m->getCurrentRunpolicy()->runclassAt(1).set_state(8);
    RunclassSummary_t want;
    want[string("large")] = {8, 1};
    want[string("small")] = {0, 4};
    EXPECT_EQ(*m->getRunclassSummary(), want);
}

TEST_F(CmMachineSummaryTest, BuiltOnceUntilCleaned) {
    cmMachine *m = configured("machine m1 {\n  FEATURE = a\n}\n", "m1");
    ASSERT_NE(m, nullptr);
    LogCapture log(DBG_DETAIL);
    m->doAllSummary();
    // Equal pointers and a single log line together show that the later calls reuse what
    // doAllSummary built.
    FeatureListSummary_t *first = m->getFeatureListSummary();
    EXPECT_EQ(m->getFeatureListSummary(), first);
    EXPECT_EQ(log->count("Summary FeatureList on machine m1.\n"), 1u);
    m->cleanAllSummary();
    // Cleaning sets the pointers to null, which makes the next getter build again and log a second
    // line.
    EXPECT_EQ(m->p_flSummary, nullptr);
    EXPECT_EQ(m->p_rlSummary, nullptr);
    EXPECT_EQ(m->p_runclassSummary, nullptr);
    EXPECT_TRUE(log->contains("clean RunclassSummary"));
    m->getFeatureListSummary();
    EXPECT_EQ(log->count("Summary FeatureList on machine m1.\n"), 2u);
}

}  // namespace
