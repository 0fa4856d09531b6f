// The tracker's dumps: the amount text, the inventory's frame, the recount
// of each machine against its counts, and the step list.
#include <gtest/gtest.h>

#include <string>

#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "lib/util/ResourceAmountUnsigned.h"
#include "tests/cm/place/PlacementFixture_timeline.h"
#include "tests/support/LogCapture.h"

namespace {

// Checks the tracker's text dumps, and the result of its recount, against counts set by hand.
// SetUp enters the machines and the step in the process's global paths, where the dumps find them,
// and TearDown takes them out before the base fixture is torn down. A test that enters a further
// step must remove it itself before releasing it.
class TrackerInventoryTest : public PlacementTimelineTest {
protected:
    void SetUp() override {
        PlacementTimelineTest::SetUp();
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        for (cmMachine *m : machines) {
            m->machine_flags = 0;
            process->enqueue_serverpath(m);
        }
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        string key(step->id());
        // The path is keyed by step id, so TearDown rebuilds the same key to remove the entry.
        ASSERT_EQ(process->global_steppath.enqueue(step, &key), 1);
    }
    void TearDown() override {
        string key(step->id());
        process->global_steppath.dequeue(&key);
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        for (cmMachine *m : machines) process->dequeue_serverpath(m);
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        PlacementTimelineTest::TearDown();
    }
    // s running 3 initiators on m1 from each of nodes nodes.
    void run(cmStep *s, int nodes) {
        s->insertState(STATE_RUNNING);
        // Each turn adds a separate node on the same machine, so two nodes put 3 + 3 = 6 tasks on
        // m1.
        for (int k = 0; k < nodes; k++) {
            Node *n = new Node;
            n->addTask(new Task(Task::UNSPECIFIED, 3));
            s->addNode(n);
            Node::machine_cursor_t link = nullptr;
            n->addMachine(machines[0], link);
        }
    }
};

TEST_F(TrackerInventoryTest, AnAmountIsItsRealValueThenOneValuePerSpace) {
    virtual_spaces().setNumberVirtualSpaces(2);
    ResourceAmount<int> a(USED_CONNOTATION);
    // With -1 the real value is set and no virtual space follows; the next line then adds 1 to
    // space 0 alone, giving 3, 1, 0.
    a.setReal(3, -1);
    a.increaseVirtual(1, 0, 0);
    // With 1 each number is padded to two places and followed by a comma and a space; with 0 the
    // numbers are joined by bare commas.
    EXPECT_EQ(std::string(PreemptResourcesTracker::resourceAmountToString(a, 1).c_str()),
              " 3,  1,  0");
    EXPECT_EQ(std::string(PreemptResourcesTracker::resourceAmountToString(a, 0).c_str()), "3,1,0");
    ResourceAmountUnsigned<unsigned long, long> big;
    // This value is 6 above the largest signed 64-bit number, so printing it as signed would show
    // a negative one. The 0 carries it into space 0 as well.
    big.setReal(9223372036854775813UL, 0);
    EXPECT_EQ(std::string(PreemptResourcesTracker::resourceAmountToString(big).c_str()),
              "9223372036854775813, 9223372036854775813,  0");
}

TEST_F(TrackerInventoryTest, TheInventoryOpensWithItsStartAndEndsWithTheRange) {
    // Sets the real value and space 0, which gives the row 2, 2, 0, 0, 0 expected below: the real
    // value, then spaces 0 to 3.
    machines[0]->tasks_running.setReal(2, 0);
    LogCapture log(DBG_ALWAYS);
    PreemptResourcesTracker::printInventory();
    const std::string text = log->text();
    // The first line with the inventory's prefix has to be the START line.
    EXPECT_EQ(text.find("BF PR: inventory, START\n"), text.find("BF PR: inventory"));
    EXPECT_TRUE(log->contains("BF PR: inventory, ClassRec ::name                      = [small]\n"))
        << text;
    EXPECT_TRUE(
        log->contains("BF PR: inventory,          ::tasks_running   (r,v0,v1) =  2,  2,  "
                      "0,  0,  0\n"))
        << text;
    EXPECT_TRUE(log->contains("BF PR: inventory, V1: TIME = 1100 vsMap[1] = 1\n")) << text;
    EXPECT_TRUE(log->contains("BF PR: inventory, virtual space = V0..3\n")) << text;
    for (cmMachine *m : machines) EXPECT_TRUE(unlocked(m)) << m->name();
}

TEST_F(TrackerInventoryTest, TheAnalysisRecountsEachMachineFromItsSteps) {
    struct Case {
        const char *name;
        int nodes;
        bool preempted;
        int tasks;  // m1's count
        bool mismatch;
    };
    // The recount is 3 tasks per node: 3 for one node, 6 for two, and 0 for a preempted step. Only
    // the altered row stores a different count, 5 against 3.
    const Case cases[] = {
        {"agrees", 1, false, 3, false},
        {"altered", 1, false, 5, true},
        {"preempted step not counted", 1, true, 0, false},
        {"two nodes counted twice", 2, false, 6, false},
    };
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cmStep *s = new cmStep;
        s->get_ref("test");
        s->id(("c1.9." + std::to_string(k++)).c_str());
        run(s, c.nodes);
        s->resources_preempted = c.preempted;
        string key(s->id());
        ASSERT_EQ(process->global_steppath.enqueue(s, &key), 1);
        machines[0]->tasks_running.setReal(c.tasks, -1);
        // A step counts once per node here. This count is kept in agreement in every row, so the
        // result depends on the tasks alone.
        machines[0]->runningStepCount().setReal(c.preempted ? 0 : c.nodes, -1);
        LogCapture log(DBG_ALWAYS);
        EXPECT_EQ(PreemptResourcesTracker::printAnalysis(), c.mismatch);
        EXPECT_EQ(log->contains("BF PR: ERROR!!! tasks_running mismatch!\n"), c.mismatch)
            << log->text();
        EXPECT_TRUE(log->contains("BF PR: Analysis for machine m1:\n"));
        // Removed on each turn so that the next recount does not include this step, and before its
        // reference is released.
        process->global_steppath.dequeue(&key);
        s->rel_ref("test");
    }
}

TEST_F(TrackerInventoryTest, TheStepListNamesEachStepsPartInTheCollection) {
    run(step, 1);
    JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
    auto *starting = new StartingCMStepContainer(step, TERMINATE, 0);
    ZV_LOCK_WRITE(collection->lock, "JobStartPreemptCollection");
    // Listed directly instead of through insertStartingCMStepContainer, so the test keeps
    // ownership and deletes the container once it is off the list.
    collection->startingCMStepContainerList.push_back(starting);
    ZV_LOCK_RELEASE(collection->lock, "JobStartPreemptCollection");
    LogCapture log(DBG_ALWAYS);
    PreemptResourcesTracker::printGlobalStepPath();
    ZV_LOCK_WRITE(collection->lock, "JobStartPreemptCollection");
    collection->startingCMStepContainerList.remove(starting);
    ZV_LOCK_RELEASE(collection->lock, "JobStartPreemptCollection");
    delete starting;
    // The same step is dumped twice into one log: marked (s) while its container is listed, then
    // (r) when just its running state is left.
    PreemptResourcesTracker::printGlobalStepPath();
    const std::string text = log->text();
    EXPECT_TRUE(log->contains("BF PR: global_step_path:\n")) << text;
    EXPECT_TRUE(log->contains("BF PR:   - c1.7.0(s) ")) << text;
    EXPECT_TRUE(log->contains("BF PR:   - c1.7.0(r) ")) << text;
    EXPECT_TRUE(log->contains("BF PR: end of global_step_path\n")) << text;
}

}  // namespace
