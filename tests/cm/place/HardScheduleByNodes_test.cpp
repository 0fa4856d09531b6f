// Node placement: the master and worker counts, the machines of the step's
// vectors, the group caches, the choice of search, the completion of a
// partial walk, and whether another network fabric can help.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/machine/cmMachineGroup.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/job/ZvResourceReq.h"
#include "tests/cm/PassLocks.h"
#include "tests/cm/place/PlacementFixture_nodes.h"
#include "tests/support/LogCapture.h"

namespace {

// Checks node placement from the outside: a step is built by hand, its machine vectors are filled,
// placeByNodes runs, and the return code, accumulator, reasons and captured log are compared with
// what is expected. Most tests fill the vectors with bits that belong to no listed machine, so the
// walk itself places nothing and only the decisions before and after it show. Setting
// process->pserverpath to null beforehand turns it into a probe, because a walk over the whole
// cluster leaves its path there. The walk tests at the end use idle machines and a map built from
// them instead, and skip if the log shows a placeholder ran.
constexpr uint64_t PLACEMENT_LOG = DBG_ALWAYS | DBG_SCHEDULE | DBG_RESERVATION | DBG_TRACE;

class ScheduleByNodesTest : public NodesPlacementFixture {
protected:
    // With the typedef, const MachinePathPtr is a constant pointer to a path, not a pointer to a
    // constant path.
    typedef cm::MachinePath *MachinePathPtr;
    void TearDown() override {
        // The flag sits on the cluster object rather than on the step, so a value set by one test
        // would otherwise carry over into the next.
        ZvConfig::this_cluster->setTopologyScheduling(0);
        NodesPlacementFixture::TearDown();
    }
    // Marks machine bits reusable for node i, as an earlier fabric left them.
    static void reusable(Accumulator *acc, int i, int machines) {
        // Sets bits 0 to machines - 1. Which machines they stand for does not matter here, since
        // the placement reports only how many are set.
        for (int b = 0; b < machines; b++) acc->stepVector_reusable[i]->set(b);
    }
    // Bits of the step's vectors that no machine on the server list has, so
    // that a walk finds nothing to check.
    static std::vector<int> bits(int n) {
        std::vector<int> out;
        for (int b = 0; b < n; b++) out.push_back(40 + b);
        return out;
    }
};

// The workers needed are the sum of the maxima, 4 + 3 = 7; a master takes one of these places and
// leaves 6.
TEST_F(ScheduleByNodesTest, AClassThatDemandsAMasterNeedsOneWorkerFewer) {
    const struct {
        bool master_class;
        int master, workers;
    } cases[] = {{false, 0, 7}, {true, 1, 6}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.master_class);
        cmStep *s = step("pn01.10.0", {{2, 4, 1}, {1, 3, 1}});
        ClassRec *cls = s->class_rec;
        // The flag is set or cleared explicitly in each round, so no case depends on what the one
        // before it left in the class record.
        if (c.master_class)
            cls->flags |= ClassRec::CLASS_MASTER_NODE;
        else
            cls->flags &= ~ClassRec::CLASS_MASTER_NODE;
        // Three distinct bits equal the sum of the minima, 2 + 1, which is just enough to get past
        // the early end for too few machines. One vector will do, because the vectors are counted
        // together.
        vector(s, 0, bits(3));
        Accumulator *acc = solution(s);
        // A leftover value that neither case expects, so the check shows that placement sets the
        // field itself instead of adding to it or keeping it.
        acc->master_needed = 5;
        placeByNodes(s, acc);
        EXPECT_EQ(acc->master_needed, c.master);
        EXPECT_EQ(acc->workers_needed, c.workers);
    }
}

TEST_F(ScheduleByNodesTest, TooFewMachinesInTheVectorsEndAtOnceUnlessTheStepScalesAcross) {
    for (bool scale_across : {false, true}) {
        SCOPED_TRACE(scale_across);
        cmStep *s = step("pn01.11.0", {{2, 2, 1}, {1, 1, 1}});
        if (scale_across) s->stepVars().scaleAcross(1);
        vector(s, 0, {40});
        // The union is {40, 41}, so 2 machines are available against 3 needed. Adding up the
        // vector sizes would give 1 + 2 = 3 and hide the shortage.
        vector(s, 1, {40, 41});  // the same machine counts once
        // A resource state left by an earlier placement starts afresh.
        auto *req = new ZvResourceReq("ConsumableMemory", 1);
        UiList<Task>::cursor_t tc = nullptr;
        nodeOf(s, 1)->getFirstTask(tc)->addResourceReq(req);
        req->set_mpl_id(1);
        req->setState(ZvResourceReq::hasEnough);
        Accumulator *acc = solution(s);
        process->pserverpath = nullptr;
        // Capturing starts only after the step and solution are built, so the counts below cover
        // the placement alone.
        LogCapture log(PLACEMENT_LOG);

        // Both rounds return -1, so the return code cannot tell them apart; the path probe and the
        // exit line in the log do.
        EXPECT_EQ(placeByNodes(s, acc), -1);
        ASSERT_NE(pass.globalResult(), nullptr);
        EXPECT_EQ(req->state(), ZvResourceReq::notSchedulingBy);
        EXPECT_EQ(pass.globalResult()->code, 717);
        EXPECT_EQ(pass.globalResult()->text,
                  "Not enough machines to start step pn01.11.0 completely, available = 2, "
                  "needed = 3\n");
        // The reasons carry the same numbers as the global result but without the word
        // "completely", so the two texts are checked separately.
        const std::string why = reasons();
        EXPECT_NE(why.find("Not enough machines to start step pn01.11.0, available = 2, "
                           "needed = 3\n"),
                  std::string::npos)
            << why;
        // Only a scale-across step goes on to walk the cluster.
        EXPECT_EQ(process->pserverpath, scale_across ? &process->serverpath : nullptr);
        EXPECT_EQ(log->count("schedule_by_nodes: Exiting(-1)\n"), scale_across ? 0u : 1u)
            << log->text();
    }
}

TEST_F(ScheduleByNodesTest, EveryGroupCacheIsEmptiedToOneEntryPerNodeRequirement) {
    auto *g = new cmMachineGroup;
    g->init(*machine(1));
    auto *stale = new Machine_Allocation;
    stale->cm_machine = machine(1);
    // One reference stands for the group's cache and the other keeps the allocation alive for the
    // test, so its count can still be examined after the group has let go.
    stale->get_ref("sample");
    stale->get_ref("test");
    // Three entries against the step's two node requirements, so the test sees the caches shrink
    // as well as being reset.
    g->sampleMachAllocs = {stale, nullptr, nullptr};
    g->byNode_isQualified = {1, 0, -1};
    ZV_LOCK_WRITE(process->globalMachineGroupPath_lock, "test");
    process->globalMachineGroupPath.insert(g->index, g, 1);
    g->get_ref("table");
    ZV_LOCK_RELEASE(process->globalMachineGroupPath_lock, "test");

    cmStep *s = step("pn01.12.0", {{1, 1, 1}, {1, 1, 1}});
    vector(s, 0, bits(2));
    placeByNodes(s, solution(s));

    // Zero means the test held the last reference; had the group kept its own, one would remain.
    EXPECT_EQ(stale->rel_ref("test"), 0);  // the group gave its reference back
    EXPECT_EQ(g->sampleMachAllocs, (std::vector<Machine_Allocation *>{nullptr, nullptr}));
    EXPECT_EQ(g->byNode_isQualified, (std::vector<int>{-255, -255}));
}

TEST_F(ScheduleByNodesTest, TheNodeTopologyChoosesTheSearch) {
    enum Path { NONE, CLUSTER, RESERVABLE };
    struct Case {
        const char *topology;  // null: the step names none
        int topology_flag;
        int whatfor;
        const char *refusal;  // null: a search ran
        Path path;            // the path the last whole-cluster walk took
    };
    // With the flag at 0 a sector requirement is ignored and the whole cluster is walked, while an
    // island request still takes effect. Names are matched with their case, so "Sector_req" is
    // refused where "sector_req" is accepted.
    const Case cases[] = {
        {nullptr, 0, 0, nullptr, CLUSTER},
        {nullptr, 1, 0, nullptr, CLUSTER},
        {"none", 1, 1, nullptr, RESERVABLE},
        {"sector_req", 0, 0, nullptr, CLUSTER},
        // The islands are walked one by one, never the whole cluster.
        {"island", 0, 0, nullptr, NONE},
        // No sector: the preference falls back to the whole cluster.
        {"sector_pref", 1, 0, nullptr, CLUSTER},
        {"sector_req", 1, 0, nullptr, NONE},
        {"Sector_req", 1, 0,
         "Step pn01.13.0 specified \"node_topology=Sector_req\", which is not a node topology "
         "this cluster knows.\n",
         NONE},
        {"", 1, 0, nullptr, CLUSTER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.topology != nullptr ? c.topology : "(none)");
        ZvConfig::this_cluster->setTopologyScheduling(c.topology_flag);
        cmStep *s = step("pn01.13.0", {{1, 1, 1}});
        if (c.topology != nullptr) s->nodeTopology(c.topology);
        vector(s, 0, bits(1));
        Accumulator *acc = solution(s);
        // Cleared in every round, or the path left by the previous case would pass for a walk in
        // this one.
        process->pserverpath = nullptr;

        int rc = placeByNodes(s, acc, c.whatfor);
        const std::string why = reasons();
        // Only a refusal has its return code and reasons checked; in the other cases the path
        // probe alone shows which search ran.
        if (c.refusal != nullptr) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(why, c.refusal);
        }
        const MachinePathPtr expected = c.path == NONE      ? nullptr
                                        : c.path == CLUSTER ? &process->serverpath
                                                            : &process->RESserverpath;
        EXPECT_EQ(process->pserverpath, expected);
    }
}

TEST_F(ScheduleByNodesTest, AnotherFabricIsWorthTryingOnlyWhileEveryNodeHasItsMinimumReusable) {
    struct Case {
        std::vector<int> reusable;  // per node requirement
        int rc;
    };
    // The test is made per node requirement, not on the total: {3, 9} has 12 reusable machines for
    // a total minimum of 6, yet node 0 is one short of its 4. {4, 2} meets both minima exactly,
    // and that is enough.
    const Case cases[] = {{{4, 2}, 1}, {{3, 9}, -1}, {{9, 1}, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.reusable));
        cmStep *s = step("pn01.14.0", {{4, 6, 1}, {2, 2, 1}});
        // Six bits match the minima 4 + 2, so the placement gets as far as the question of another
        // fabric instead of ending early.
        vector(s, 0, bits(6));
        Accumulator *acc = solution(s);
        for (int i = 0; i < 2; i++) reusable(acc, i, c.reusable[i]);
        LogCapture log(PLACEMENT_LOG);

        EXPECT_EQ(placeByNodes(s, acc), c.rc);
        EXPECT_EQ(log->count("by_nodes: Node 0 has " + std::to_string(c.reusable[0]) +
                             " reusable machines, requires 4 as minimal.\n"),
                  1u)
            << log->text();
        EXPECT_EQ(log->count("\tNo need to try next fabric.\n"), c.rc == -1 ? 1u : 0u);
        EXPECT_EQ(log->count("schedule_by_nodes: Exiting(1)\n"), c.rc == 1 ? 1u : 0u);
        // Available is 0 because no listed machine has these bits, although the vector holds six.
        // Needed is the sum of the minima, 4 + 2, not of the maxima, 6 + 2.
        EXPECT_EQ(log->count("Hard::schedule_by_nodes: Not enough machines to start step "
                             "pn01.14.0, available = 0, needed = 6\n"),
                  1u)
            << log->text();
        EXPECT_EQ(reasons(),
                  "Not enough machines to start step pn01.14.0, available = 0, "
                  "needed = 6\n");
    }
}

TEST_F(ScheduleByNodesTest, AHalvexStepWithoutABlockCannotBeHelpedByAnotherFabric) {
    cmStep *s = step("pn01.15.0", {{1, 1, 1}});
    s->mode(Step::HALVEX);
    vector(s, 0, bits(2));
    Accumulator *acc = solution(s);
    // Two reusable machines exceed the minimum of 1, which for an ordinary step would give 1; the
    // -1 below therefore comes from the mode.
    reusable(acc, 0, 2);
    LogCapture log(PLACEMENT_LOG);

    // Every node has its minimum reusable, yet no fabric brings a block.
    EXPECT_EQ(placeByNodes(s, acc), -1);
    EXPECT_EQ(log->count("HX: not enough halvex resources for step pn01.15.0\n"), 1u)
        << log->text();
    EXPECT_EQ(log->count("schedule_by_nodes: Exiting(-1)\n"), 1u);
    // The halvex message takes the place of the general shortage reason, so the latter must not
    // appear.
    EXPECT_EQ(reasons().find("Not enough machines"), std::string::npos);
}

TEST_F(ScheduleByNodesTest, VerifyCountsRunAndNonPreferredMachinesOnceAndAsksForTheMaster) {
    struct Case {
        const char *what;
        std::vector<int> minimum, run, non_pref, overlap;
        bool master_class;
        int master_needed;
        bool satisfied;
    };
    // A node is satisfied when run + non_pref - overlap reaches its minimum. In the first case
    // node 0 has 1 + 2 - 0 = 3 of 3; in the third, 2 + 2 - 2 = 2 falls short of 3. A missing
    // master counts only if the class demands one, as the last case shows.
    const Case cases[] = {
        {"run and non-preferred together", {3, 2}, {1, 2}, {2, 0}, {0, 0}, false, 0, true},
        {"one short", {3, 2}, {1, 1}, {2, 0}, {0, 0}, false, 0, false},
        {"machines counted for a later node", {3}, {2}, {2}, {2}, false, 0, false},
        {"the master still missing", {1}, {1}, {0}, {0}, true, 1, false},
        {"the master found", {1}, {1}, {0}, {0}, true, 0, true},
        {"no master asked for", {1}, {1}, {0}, {0}, false, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<NodeSpec> specs;
        for (int m : c.minimum) specs.push_back({m, m, 1});
        cmStep *s = step("pn01.18.0", specs);
        if (c.master_class)
            s->class_rec->flags |= ClassRec::CLASS_MASTER_NODE;
        else
            s->class_rec->flags &= ~ClassRec::CLASS_MASTER_NODE;
        Accumulator *acc = solution(s);
        for (size_t i = 0; i < c.minimum.size(); i++) {
            // The same machine is entered repeatedly, which works because the check counts list
            // entries and not distinct machines.
            for (int k = 0; k < c.run[i]; k++) allocate(acc->run_list[i], machine(1));
            for (int k = 0; k < c.non_pref[i]; k++) allocate(acc->non_pref_list[i], machine(2));
            acc->overlap_non_pref_number[i] = c.overlap[i];
        }
        acc->master_needed = c.master_needed;
        EXPECT_EQ(verifyIfSatisfyRequire(s, acc), c.satisfied);
    }
}

// The walk over real machines; these wait for the server-path walk and the
// minimum test, and skip while either is still a placeholder.
class ScheduleByNodesWalkTest : public ScheduleByNodesTest {
protected:
    // Fills the step's vectors by building its map over the idle machines, so those must exist
    // before the call. The preferences are set first, so that they are in place when the map is
    // built.
    cmStep *mapped(const char *id, const std::vector<NodeSpec> &specs, const char *prefs = "") {
        cmStep *s = step(id, specs);
        nodeOf(s, 0)->preferences(string(prefs));
        buildMapAsAPass(*hard, s);
        return s;
    }
    // Returns a flag instead of skipping itself, because GTEST_SKIP leaves only the function it
    // stands in. It reads the log, so it can be asked only after the placement has run.
    static bool placeholderRan(LogCapture &log) {
        return log->contains("schedule_by_serverpath: not built yet") ||
               log->contains("minimum_nodes: not built yet");
    }
};

TEST_F(ScheduleByNodesWalkTest, APartialWalkAtItsMinimumPlacesTheStep) {
    for (int i = 1; i <= 3; i++) idleMachine(i);
    // Three idle machines lie between the minimum of 2 and the maximum of 4: the step cannot be
    // filled, yet it may start.
    cmStep *s = mapped("pn01.16.0", {{2, 4, 1}});
    ASSERT_EQ(s->step_vector.size(), 1);
    ASSERT_EQ(s->step_vector[0]->count(), 3) << s->static_reasons.c_str();
    Accumulator *acc = solution(s);
    LogCapture log(PLACEMENT_LOG);

    int rc = placeByNodes(s, acc);
    if (placeholderRan(log)) GTEST_SKIP() << "the server-path walk or minimum test is not built";
    EXPECT_EQ(rc, 0) << log->text();
    // All three machines are kept; the placement does not cut back to the minimum of 2.
    EXPECT_EQ(acc->run_list_count[0], 3);
    EXPECT_EQ(acc->run_list[0].size(), 3);
    EXPECT_EQ(log->count("schedule_by_nodes: Exiting(0)\n"), 1u);
}

TEST_F(ScheduleByNodesWalkTest, APreferenceMissedByMostMachinesIsCompletedFromTheOthers) {
    for (int i = 1; i <= 4; i++) idleMachine(i);
    // Only pn02 has more than 4 CPUs, so preferred machines alone give 1 of the minimum of 3, and
    // the other three must fill up the step.
    cmStep *s = mapped("pn01.17.0", {{3, 4, 1}}, "Cpus > 4");
    // A missed preference does not take a machine out of the vector: all four remain candidates.
    ASSERT_EQ(s->step_vector[0]->count(), 4) << s->static_reasons.c_str();
    Accumulator *acc = solution(s);
    LogCapture log(PLACEMENT_LOG);

    int rc = placeByNodes(s, acc);
    if (placeholderRan(log)) GTEST_SKIP() << "the server-path walk is not built";
    EXPECT_EQ(rc, 0) << log->text();
    // Stops the test here on a mismatch, since front() on an empty list below would be undefined.
    ASSERT_EQ(acc->run_list_count[0], 4);
    EXPECT_EQ(names(acc->run_list[0]).front(), "pn02") << log->text();
    // The machines that were set aside have moved to the run list, so none is left waiting or
    // counted twice.
    EXPECT_EQ(acc->non_pref_list[0].size(), 0);
    EXPECT_EQ(log->count("AR: Hard::schedule_by_nodes: step pn01.17.0: whatfor==0: calling "
                         "preference_nodes\n"),
              1u);
}

}  // namespace
