// A coscheduled set given its solutions and taken back, the check of a
// starting step's machines, and the completion of its usage data on the
// thread pool.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cm/queue/AuxClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmJob.h"
#include "lib/config/ZvConfig.h"
#include "lib/job/AdapterReq.h"
#include "lib/sdo/Element.h"
#include "lib/thread/ThreadPool.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/StepRecords.h"
#include "tests/cm/place/PlacementFixture_nodes.h"
#include "tests/support/LogCapture.h"

namespace {

constexpr int SPACES = 4;

class AssignSetsTest : public NodesPlacementFixture {
protected:
    void SetUp() override {
        NodesPlacementFixture::SetUp();
        if (HasFatalFailure()) return;
        VirtualSpaces &vs = virtual_spaces();
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(SPACES);
        for (int i = 0; i < SPACES; i++) vs.setTimeAtVirtualSpace(i, 1000 + 100 * i);
        process->the_scheduler = hard.get();
        for (int i = 1; i <= MACHINES; i++) pn.push_back(idleMachine(i));
    }
    void TearDown() override {
        delete process->cm_thread_pool;
        process->cm_thread_pool = nullptr;
        for (cmStep *s : steps) s->setAccForJobStart(nullptr);
        if (job != nullptr) {
            for (cmStep *s : steps) s->cm_job = nullptr;
            job->rel_ref("test");
        }
        process->the_scheduler = nullptr;
        deleteAllRecords(cm::userpath);
        deleteAllRecords(cm::grouppath);
        virtual_spaces().resetForTesting();
        NodesPlacementFixture::TearDown();
    }

    // An idle step of one task per machine, one node of count machines per
    // entry, ending within V1.
    cmStep *idleStep(const char *id, const std::vector<int> &nodes) {
        std::vector<NodeSpec> specs;
        for (int count : nodes) specs.push_back({count, count, 1});
        cmStep *s = step(id, specs);
        s->insertState(STATE_IDLE);
        s->set_expected_end_time(1050);
        giveStepRecords(*process, s, "ann", "staff", CLASS);
        return s;
    }
    // A solution for s whose run list k holds the machines pn[i] of lists[k].
    Accumulator *placed(cmStep *s, const std::vector<std::vector<int>> &lists) {
        Accumulator *a = solution(s);
        for (size_t k = 0; k < lists.size(); k++)
            for (int i : lists[k]) allocate(a->run_list[k], pn[i]);
        return a;
    }
    static void askAdapter(cmStep *s) {
        auto *req = new AdapterReq;
        req->name = "sn_single";
        s->addAdapterReq(req);
    }
    // The step locks as the cycle takes them, traced for the lock-order
    // check.
    static void readToPromote(cmStep *s) NO_THREAD_SAFETY_ANALYSIS {
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
    }
    static void promote(cmStep *s) NO_THREAD_SAFETY_ANALYSIS {
        ZV_STEP_LOCK_PROMOTE(s->stepLock(), s->id());
    }
    static void release(cmStep *s) NO_THREAD_SAFETY_ANALYSIS {
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    }
    static bool unlocked(cmMachine *m) { return m->machineLock().unlocked() != 0; }
    static bool unlocked(cmStep *s) { return s->stepLock().unlocked() != 0; }

    // The machines named by the lines that hold head, then
    // tail, in any order.
    static std::set<std::string> named(LogCapture &log, const std::string &head,
                                       const std::string &tail = "") {
        std::set<std::string> out;
        for (const std::string &line : log.printer().lines()) {
            size_t at = line.find(head);
            if (at == std::string::npos || line.find(tail, at) == std::string::npos) continue;
            at += head.size();
            out.insert(line.substr(at, line.find_first_of(" \n", at) - at));
        }
        return out;
    }

    std::vector<cmMachine *> pn;
    cmJob *job = nullptr;
};

// ---- the coscheduled walks ----

TEST_F(AssignSetsTest, ASetPairsItsSolutionsWithTheLiveStepsAndUnassignVisitsEveryStep) {
    job = dynamic_cast<cmJob *>(Job::createNew());
    ASSERT_NE(job, nullptr);
    job->get_ref("test");
    std::vector<cmStep *> set;
    for (const char *id : {"pn01.5.0", "pn01.5.1", "pn01.5.2"}) {
        cmStep *s = idleStep(id, {1});
        s->stepVars().insert(ZV_VarStepVarsFlags, Element::allocate_int(s->stepVars().flags() |
                                                                        STEPVARS_FLAG_COSCHEDULE));
        job->addStep(s);
        s->cm_job = job;
        set.push_back(s);
    }
    // The middle step ran an earlier placement and has finished since.
    Accumulator *earlier = placed(set[1], {{5}});
    readToPromote(set[1]);
    hard->virtual_assign_single_step(set[1], earlier);
    release(set[1]);
    set[1]->insertState(STATE_COMPLETED);

    Accumulator *head = placed(set[0], {{0}});
    Accumulator *second = placed(set[2], {{2}});
    // The chain owns its next solution.
    second->get_ref("chain");
    head->nextAccumulator(second);
    readToPromote(set[0]);
    hard->virtual_assign_step(set[0], head);
    // Given back to the caller as it came.
    EXPECT_FALSE(unlocked(set[0]));
    EXPECT_TRUE(unlocked(set[1]));
    EXPECT_TRUE(unlocked(set[2]));
    ASSERT_EQ(set[0]->num_nodes, 1);
    EXPECT_EQ(set[0]->run_mach[0], pn[0]);
    ASSERT_EQ(set[2]->num_nodes, 1);
    EXPECT_EQ(set[2]->run_mach[0], pn[2]);
    ASSERT_EQ(set[1]->num_nodes, 1);
    EXPECT_EQ(set[1]->run_mach[0], pn[5]);
    promote(set[0]);

    hard->virtual_unassign_step(set[0]);
    for (cmStep *s : set) {
        EXPECT_EQ(s->num_nodes, 0) << s->id();
        EXPECT_EQ(nodeOf(s, 0)->machineCount(), 0) << s->id();
    }
    EXPECT_TRUE(unlocked(set[1]));
    EXPECT_TRUE(unlocked(set[2]));
    release(set[0]);
    EXPECT_TRUE(unlocked(set[0]));
}

// ---- the check of the assigned machines ----

TEST_F(AssignSetsTest, TheCheckFailsAtTheFirstMachineOffTheServerPathUnlessThisIsTheMainCluster) {
    struct Case {
        const char *what;
        bool main_cluster;
        std::vector<int> off;
        bool verified;
        const char *named;
    };
    const Case cases[] = {
        {"every machine on the path", false, {}, true, nullptr},
        {"the second node's machine left", false, {3}, false, "pn04"},
        {"two left: the first one is named", false, {3, 1}, false, "pn02"},
        {"the scale-across main cluster", true, {1, 3}, true, nullptr},
    };
    std::string config = std::string("class ") + CLASS + " {\n}\n";
    for (int i = 1; i <= MACHINES; i++) config += "machine " + name(i) + " {\n}\n";
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cluster stanza makes this cluster the scale-across main one.
        if (c.main_cluster) {
            ASSERT_EQ(cfg.read(config + "cluster central {\n  LOCAL = true\n"
                                        "  MAIN_SCALE_ACROSS_CLUSTER = true\n}\n"),
                      0);
        }
        ASSERT_NE(ZvConfig::this_cluster, nullptr);
        cmStep *s = idleStep(("pn01.6." + std::to_string(n++)).c_str(), {2, 2});
        Accumulator *a = placed(s, {{0, 1}, {2, 3}});
        readToPromote(s);
        hard->virtual_assign_single_step(s, a);
        release(s);
        for (int i : c.off) pn[i]->machine_flags &= ~ON_SERVERPATH;
        LogCapture log(DBG_SCHEDULE);
        EXPECT_EQ(hard->verify_assigned_resources(s), c.verified);
        for (int i : c.off) pn[i]->machine_flags |= ON_SERVERPATH;
        // One line at most: the check stops at the first machine.
        const std::string head = "BF PR: verify_assigned_resources: machine ";
        EXPECT_EQ(log->count(head), c.named == nullptr ? 0u : 1u) << log->text();
        if (c.named != nullptr) {
            EXPECT_EQ(named(log, head, " is not on server path\n"), std::set<std::string>{c.named});
        }
    }
}

// ---- the completion of usage data ----

// Every machine fails the adapter check (none has an adapter), so each
// work item names its first machine alone: the batches show.
TEST_F(AssignSetsTest, AllocationsAreCutIntoBatchesPerNodeOfAtLeastTheLeastPerThread) {
    struct Case {
        const char *what;
        std::vector<std::vector<int>> lists;
        int threads, least;
        std::set<std::string> firsts;
    };
    const std::vector<int> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Case cases[] = {
        {"ten on four threads: 3, 3, 3, 1", {ten}, 4, 1, {"pn01", "pn04", "pn07", "pn10"}},
        {"at least five: 5, 5", {ten}, 4, 5, {"pn01", "pn06"}},
        {"no batch spans two nodes",
         {{0, 1, 2, 3}, {4, 5, 6, 7, 8, 9}},
         4,
         1,
         {"pn01", "pn04", "pn05", "pn08"}},
        {"one thread: one batch per node",
         {{0, 1, 2, 3}, {4, 5, 6, 7, 8, 9}},
         1,
         1,
         {"pn01", "pn05"}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        process->cm_thread_pool = new ThreadPool(c.threads);
        process->min_machines_per_thread = c.least;
        std::vector<int> sizes;
        for (const std::vector<int> &l : c.lists) sizes.push_back(static_cast<int>(l.size()));
        cmStep *s = idleStep(("pn01.7." + std::to_string(n++)).c_str(), sizes);
        askAdapter(s);
        s->setAccForJobStart(placed(s, c.lists));
        {
            LogCapture log(DBG_SCHEDULE);
            EXPECT_EQ(hard->completeUsageDataForJobStart(s), -3);
            // The items are let go before the capture ends.
            delete process->cm_thread_pool;
            process->cm_thread_pool = nullptr;
            EXPECT_EQ(named(log, "completeUsageDataForJobStart is looking at mach "), c.firsts);
            EXPECT_EQ(named(log, "Machine ",
                            std::string(" does not have free adapter to run the job step ") +
                                s->id() + ".\n"),
                      c.firsts)
                << log->text();
        }
        for (cmMachine *m : pn) EXPECT_TRUE(unlocked(m)) << m->name();
    }
}

// One pool thread answers in the order the items were made; the first
// non-zero code is the answer. The first node's machine fails its resource
// set (the step binds by modules, the machine does not), the second's, with
// its processors already, has no adapter.
TEST_F(AssignSetsTest, TheAnswerIsTheFirstNonZeroCodeOfTheItems) {
    struct Case {
        const char *what;
        int with_cpus;  // node whose allocation holds its processors
        int code;
    };
    const Case cases[] = {
        {"resource set first", 1, -2},
        {"adapter first", 0, -3},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        process->cm_thread_pool = new ThreadPool(1);
        cmStep *s = idleStep(("pn01.8." + std::to_string(n++)).c_str(), {1, 1});
        askAdapter(s);
        s->rsetReq().type = RSET_MCM_AFFINITY;
        Accumulator *a = placed(s, {{0}, {1}});
        BitArray cpus(4);
        cpus.set(1);
        const std::shared_ptr<CpuUsage> held = std::make_shared<CpuUsage>(cpus);
        (*a->run_list[c.with_cpus].begin())
            ->addUsages(std::span<const std::shared_ptr<CpuUsage>>(&held, 1), 1, 0);
        s->setAccForJobStart(a);
        EXPECT_EQ(hard->completeUsageDataForJobStart(s), c.code);
        delete process->cm_thread_pool;
        process->cm_thread_pool = nullptr;
    }
}

TEST_F(AssignSetsTest, NothingToCompleteMakesNoItemAndWithoutASolutionNothingIsTouched) {
    process->cm_thread_pool = new ThreadPool(2);
    VirtualSpaces &vs = virtual_spaces();
    vs.setCurrentVirtualSpace(2);
    vs.setLastInterferingVirtualSpace(3);

    cmStep *none = idleStep("pn01.9.0", {1});
    LogCapture log(DBG_SCHEDULE | DBG_TRANSACTION | DBG_DETAIL);
    EXPECT_EQ(hard->completeUsageDataForJobStart(none), -1);

    // The step binds by no resource set, its machines neither, and it asks
    // for no adapter: nothing needs completing.
    cmStep *s = idleStep("pn01.9.1", {2, 1});
    s->setAccForJobStart(placed(s, {{0, 1}, {2}}));
    EXPECT_EQ(hard->completeUsageDataForJobStart(s), 0);
    EXPECT_FALSE(log->contains("is looking at mach")) << log->text();
    EXPECT_TRUE(log->contains("completeUsageDataForJobStart: Exiting(0).\n"));
    EXPECT_EQ(log->count("completeUsageDataForJobStart: Entered.\n"), 2u);
    EXPECT_EQ(vs.getCurrentVirtualSpace(), 2);
    EXPECT_EQ(vs.getLastInterferingVirtualSpace(), 3);
    // The step's own reach from V0 was used meanwhile.
    EXPECT_EQ(named(log, "BF PR: last interfering virtual space for ", " is V0.."),
              std::set<std::string>{"pn01.9.1"})
        << log->text();
    EXPECT_FALSE(log->contains("for pn01.9.0 end="));
}

// One host in both run lists: its write lock is taken once, not twice by
// the same thread, which would never be granted.
TEST_F(AssignSetsTest, AMachineInTwoRunListsIsLockedOnceForTheCompletion) {
    process->cm_thread_pool = new ThreadPool(2);
    cmStep *s = idleStep("pn01.10.0", {1, 1});
    askAdapter(s);
    s->setAccForJobStart(placed(s, {{0}, {0}}));
    int rc = 0;
    LogCapture log(DBG_SCHEDULE);
    std::thread starter([&] { rc = hard->completeUsageDataForJobStart(s); });
    starter.join();
    delete process->cm_thread_pool;
    process->cm_thread_pool = nullptr;
    EXPECT_EQ(rc, -3);
    // Both allocations were checked, under the one lock.
    EXPECT_EQ(log->count("completeUsageDataForJobStart is looking at mach pn01\n"), 2u);
    EXPECT_TRUE(unlocked(pn[0]));
}

}  // namespace
