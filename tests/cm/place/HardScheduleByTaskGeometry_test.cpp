// Task-geometry placement: rows filled strictly from the top, candidates
// for later rows promoted as the rows above fill, the master row, machines
// set aside for missing the preferences, and whether another fabric helps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/place/StepPreferences.h"
#include "tests/cm/place/PlacementFixture_nodes.h"
#include "tests/support/LogCapture.h"

namespace {

using Names = std::vector<std::string>;
constexpr uint64_t PLACEMENT_LOG = DBG_SCHEDULE | DBG_TRACE;

class ScheduleByTaskGeometryTest : public NodesPlacementFixture {
protected:
    void TearDown() override {
        for (cmMachine *m : held) m->set_master_node_exclusive(0);
        ClassRec *cls = process->classpath.do_get(CLASS);
        cls->flags &= ~ClassRec::CLASS_MASTER_NODE;
        NodesPlacementFixture::TearDown();
    }

    // A step of rows node requirements of one machine and one task each,
    // filled in their own order; every machine given in its vector, each
    // offered rows from its entry of qualified on.
    cmStep *geometryStep(const char *id, int rows, const std::vector<cmMachine *> &ms,
                         const std::vector<int> &qualified) {
        cmStep *s = step(id, std::vector<NodeSpec>(rows, NodeSpec{1, 1, 1}));
        s->taskGeometry("{(0) (1)}");
        for (int r = 0; r < rows; r++) s->task_ordering.insert(r);
        std::vector<int> bits;
        for (size_t i = 0; i < ms.size(); i++) {
            bits.push_back(ms[i]->index_number);
            s->node_qualified[ms[i]->index_number] = qualified[i];
        }
        vector(s, 0, bits);
        return s;
    }
    // The solution as the strategy starts it.
    Accumulator *start(cmStep *s) {
        Accumulator *a = solution(s);
        a->workers_needed = s->nodeCount();
        return a;
    }
    // check_all_nodes as the walk calls it, under the machine's lock.
    int offer(cmStep *s, Accumulator *a, cmMachine *m, int &to_go, StepPreferences &prefs) {
        cm::thecm->lockQueues("test");
        ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
        int rc = hard->check_all_nodes(s, a, m, to_go, 0, prefs);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        cm::thecm->unlockQueues("test");
        return rc;
    }
    int placeByGeometry(cmStep *s, Accumulator *a) {
        ZV_LOCK_READ(process->serverpath.lock, "serverpath");
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        int rc = hard->schedule_by_task_geometry(s, a, 0, 0);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("test");
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        return rc;
    }
    static std::vector<Names> rows(Accumulator *a, int n) {
        std::vector<Names> out;
        for (int i = 0; i < n; i++) out.push_back(names(a->run_list[i]));
        return out;
    }
    static Names slots(Accumulator *a, int n) {
        Names out;
        for (Slot *s = a->slot_anchor[n]; s != nullptr; s = s->next)
            out.push_back(s->cm_machine->name());
        return out;
    }
};

// Machines offered one after the other, four rows, no preferences: a
// machine fills the top row at once or waits as a later row's candidate.
TEST_F(ScheduleByTaskGeometryTest, RowsFillFromTheTopAndCandidatesMoveDownAsTheyOpen) {
    const struct {
        const char *what;
        std::vector<int> qualified;  // of pn01 .. pn0k, offered in that order
        std::vector<int> results;
        std::vector<Names> runs;
        std::vector<Names> candidates;
    } cases[] = {
        {"the top row last",
         {1, 1, 0},
         {0, 0, 0},
         {{"pn03"}, {"pn01"}, {"pn02"}, {}},
         {{}, {"pn01", "pn02"}, {"pn02"}, {}}},
        {"each machine the top row",
         {0, 1, 2, 3},
         {0, 0, 0, 1},
         {{"pn01"}, {"pn02"}, {"pn03"}, {"pn04"}},
         {{}, {}, {}, {}}},
        {"bottom up",
         {3, 2, 1, 0},
         {0, 0, 0, 1},
         {{"pn04"}, {"pn03"}, {"pn02"}, {"pn01"}},
         {{}, {"pn03"}, {"pn02"}, {"pn01"}}},
        {"never offered the rows above its own",
         {2, 2},
         {0, 0},
         {{}, {}, {}, {}},
         {{}, {}, {"pn01", "pn02"}, {"pn02"}}},
    };
    const std::vector<cmMachine *> idle = {idleMachine(1), idleMachine(2), idleMachine(3),
                                           idleMachine(4)};
    int k = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<cmMachine *> ms(idle.begin(), idle.begin() + c.qualified.size());
        const std::string id = "pn01.1." + std::to_string(k++);
        cmStep *s = geometryStep(id.c_str(), 4, ms, c.qualified);
        Accumulator *acc = start(s);
        StepPreferences prefs(s, s->theNode());
        int to_go = 4;
        LogCapture log(PLACEMENT_LOG);
        for (size_t i = 0; i < ms.size(); i++)
            EXPECT_EQ(offer(s, acc, ms[i], to_go, prefs), c.results[i]) << ms[i]->name();
        EXPECT_EQ(rows(acc, 4), c.runs);
        for (int n = 0; n < 4; n++) EXPECT_EQ(slots(acc, n), c.candidates[n]) << n;
        EXPECT_EQ(acc->taskCount(), 4 - to_go);
        if (std::string(c.what).rfind("never", 0) == 0) {
            EXPECT_FALSE(log->contains("is in [0] bit map"));
            EXPECT_FALSE(log->contains("is in [1] bit map"));
        }
    }
}

// A class that demands a master: row 0 belongs to the master, which goes to
// the front of node 0's run list, and no worker is offered node 0.
TEST_F(ScheduleByTaskGeometryTest, AMasterClassStartsAtRowOneAndOnlyTheMasterServesNodeZero) {
    cmMachine *master = idleMachine(1);
    cmMachine *w2 = idleMachine(2);
    cmMachine *w3 = idleMachine(3);
    process->classpath.do_get(CLASS)->flags |= ClassRec::CLASS_MASTER_NODE;
    const struct {
        bool with_master;
        int rc;
        size_t workers;
    } cases[] = {{true, 0, 2}, {false, -1, 2}};
    int k = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.with_master);
        master->set_master_node_exclusive(c.with_master ? 1 : 0);
        const std::string id = "pn01.2." + std::to_string(k++);
        cmStep *s = geometryStep(id.c_str(), 3, {master, w2, w3}, {0, 0, 0});
        Accumulator *acc = solution(s);
        LogCapture log(PLACEMENT_LOG);
        EXPECT_EQ(placeByGeometry(s, acc), c.rc) << log->text();
        EXPECT_EQ(names(acc->run_list[0]), c.with_master ? Names{"pn01"} : Names{});
        EXPECT_EQ(acc->run_list[1].size() + acc->run_list[2].size(), static_cast<int>(c.workers));
        EXPECT_EQ(acc->master_needed, c.with_master ? 0 : 1);
        // Without a master pn01 is a worker too: no worker is offered node 0.
        EXPECT_EQ(log->contains("is in [0] bit map"), c.with_master);
    }
}

// A machine set aside for missing the preferences serves its own row or a
// later one, never an earlier; and once placed it is not taken again.
TEST_F(ScheduleByTaskGeometryTest, ASetAsideMachineServesItsRowOrALaterOneAndOnlyOnce) {
    cmMachine *pn01 = idleMachine(1);
    cmMachine *pn02 = idleMachine(2);  // the only one with more than 4 CPUs
    cmMachine *pn03 = idleMachine(3);
    cmMachine *pn04 = idleMachine(4);

    {
        SCOPED_TRACE("set aside at row 2 of three empty rows");
        cmStep *s = geometryStep("pn01.3.0", 3, {pn03}, {2});
        Accumulator *acc = start(s);
        auto *alloc = allocate(acc->non_pref_list[0], pn03);
        acc->non_pref_node[alloc->cm_machine->index_number] = 2;
        EXPECT_EQ(hard->preference_nodes_for_tg(s, acc), -1);
        EXPECT_EQ(rows(acc, 3), (std::vector<Names>{{}, {}, {"pn03"}}));
    }
    {
        SCOPED_TRACE("the walk sets machines aside at rows 1 and 2");
        cmStep *s = geometryStep("pn01.3.1", 3, {pn02, pn03, pn04}, {0, 1, 2});
        nodeOf(s, 0)->preferences("Cpus > 4");
        Accumulator *acc = start(s);
        StepPreferences prefs(s, s->theNode());
        int to_go = 3;
        for (cmMachine *m : {pn02, pn03, pn04}) EXPECT_EQ(offer(s, acc, m, to_go, prefs), 0);
        EXPECT_EQ(names(acc->non_pref_list[0]), (Names{"pn03"}));
        EXPECT_EQ(slots(acc, 2), (Names{"pn04"}));
        EXPECT_EQ(hard->preference_nodes_for_tg(s, acc), 0);
        EXPECT_EQ(rows(acc, 3), (std::vector<Names>{{"pn02"}, {"pn03"}, {"pn04"}}));
        EXPECT_EQ(acc->taskCount(), 3);
    }
    {
        SCOPED_TRACE("a candidate set aside when its row opens");
        cmStep *s = geometryStep("pn01.3.2", 3, {pn01, pn02}, {1, 0});
        nodeOf(s, 0)->preferences("Cpus > 4");
        Accumulator *acc = start(s);
        StepPreferences prefs(s, s->theNode());
        int to_go = 3;
        LogCapture log(PLACEMENT_LOG);
        for (cmMachine *m : {pn01, pn02}) EXPECT_EQ(offer(s, acc, m, to_go, prefs), 0);
        EXPECT_TRUE(log->contains(
            "Move_top_row_down: Step pn01.3.2 has preference - machine pn01 is saved in non pref. "
            "list, list size 1, more 1, m 1\n"))
            << log->text();
        // pn01 fills row 1 from its slot; row 2 has no machine left.
        EXPECT_EQ(hard->preference_nodes_for_tg(s, acc), -1);
        EXPECT_EQ(rows(acc, 3), (std::vector<Names>{{"pn02"}, {"pn01"}, {}}));
        EXPECT_EQ(acc->non_pref_list[0].size(), 0);
    }
}

// The preference text is one expression, parsed once for the placement:
// a closing parenthesis in it cannot add a clause that every machine meets.
TEST_F(ScheduleByTaskGeometryTest, PreferencesAreParsedOnceAndCannotAddAClause) {
    cmMachine *pn02 = idleMachine(2);
    cmMachine *pn03 = idleMachine(3);
    cmStep *s = geometryStep("pn01.5.0", 2, {pn02, pn03}, {0, 0});
    nodeOf(s, 0)->preferences("Cpus > 4) || (1 == 1");
    Accumulator *acc = start(s);
    StepPreferences prefs(s, s->theNode());
    int to_go = 2;
    LogCapture log(PLACEMENT_LOG);
    for (cmMachine *m : {pn02, pn03}) EXPECT_EQ(offer(s, acc, m, to_go, prefs), 0);
    EXPECT_EQ(rows(acc, 2), (std::vector<Names>{{}, {}}));
    // Neither meets the text as written, so both wait as set aside.
    EXPECT_EQ(names(acc->non_pref_list[0]), (Names{"pn02", "pn03"}));
    EXPECT_EQ(log->count("has preferences which cannot yet be determined \n"), 1u);
}

// The walk over the server path, with no placement log on: rows name node
// requirements in any order, each counted with its own tasks, and machines
// with virtually preempted steps are offered before all others.
TEST_F(ScheduleByTaskGeometryTest, TheWalkTakesEachRowsOwnNodeAndPreemptedMachinesFirst) {
    const std::vector<cmMachine *> idle = {idleMachine(1), idleMachine(2), idleMachine(3)};
    const struct {
        const char *what;
        std::vector<int> order;   // the node requirement of each row
        size_t offered;           // pn01 .. in the vector
        int preempted;            // the machine with a virtually preempted step, or -1
        std::vector<Names> runs;  // by node requirement
        int tasks;
    } cases[] = {
        {"rows out of order, two machines", {2, 0, 1}, 2, -1, {{"pn02"}, {}, {"pn01"}}, 4},
        {"rows out of order, three machines", {1, 2, 0}, 3, -1, {{"pn03"}, {"pn01"}, {"pn02"}}, 6},
        {"the preempted machine first", {0, 1, 2}, 3, 2, {{"pn03"}, {"pn01"}, {"pn02"}}, 6},
        {"none preempted: path order", {0, 1, 2}, 3, -1, {{"pn01"}, {"pn02"}, {"pn03"}}, 6},
    };
    int k = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "pn01.6." + std::to_string(k++);
        // Node requirement i runs i + 1 tasks on its machine.
        cmStep *s = step(id.c_str(), {{1, 1, 1}, {1, 1, 2}, {1, 1, 3}});
        s->taskGeometry("{(0) (1,2) (3,4,5)}");
        for (int n : c.order) s->task_ordering.insert(n);
        std::vector<int> bits;
        for (size_t i = 0; i < c.offered; i++) {
            bits.push_back(idle[i]->index_number);
            s->node_qualified[idle[i]->index_number] = 0;
        }
        vector(s, 0, bits);
        Accumulator *acc = solution(s);
        cmMachine *preempted = c.preempted >= 0 ? idle[static_cast<size_t>(c.preempted)] : nullptr;
        auto preempt = [&](int n) {
            ZV_MACHINE_LOCK_WRITE(preempted->machineLock(), preempted->name());
            preempted->increaseVirtuallyPreemptedStepCount(n);
            ZV_MACHINE_LOCK_RELEASE(preempted->machineLock(), preempted->name());
        };
        if (preempted != nullptr) preempt(1);
        const int rc = placeByGeometry(s, acc);
        if (preempted != nullptr) preempt(-1);
        EXPECT_EQ(rc, c.offered == 3 ? 0 : -1);
        EXPECT_EQ(rows(acc, 3), c.runs);
        EXPECT_EQ(acc->taskCount(), c.tasks);
    }
}

// Whether another fabric may help: 1 when every node requirement has as
// many reusable machines as its maximum, else -1.
TEST_F(ScheduleByTaskGeometryTest, TooFewReusableMachinesMeanNoOtherFabricHelps) {
    cmMachine *pn01 = idleMachine(1);
    for (bool earlier_fabric : {false, true}) {
        SCOPED_TRACE(earlier_fabric);
        cmStep *s = geometryStep(earlier_fabric ? "pn01.4.1" : "pn01.4.0", 2, {pn01}, {0});
        Accumulator *acc = solution(s);
        // An earlier fabric found pn01 good for row 1 too.
        if (earlier_fabric) acc->stepVector_reusable[1]->set(pn01->index_number);
        LogCapture log(PLACEMENT_LOG);
        EXPECT_EQ(placeByGeometry(s, acc), earlier_fabric ? 1 : -1);
        EXPECT_EQ(names(acc->run_list[0]), (Names{"pn01"}));
        EXPECT_TRUE(log->contains("by_task_geo: Node 1 has " +
                                  std::string(earlier_fabric ? "1" : "0") +
                                  " reusable machines, requires 1 as minimal.\n"))
            << log->text();
        EXPECT_EQ(log->contains("\tNo need to try next fabric.\n"), !earlier_fabric);
    }
}

}  // namespace
