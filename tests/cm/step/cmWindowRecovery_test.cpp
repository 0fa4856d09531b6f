// The free preempted window counts and the preemptors' window records
// reckoned again for steps taken over after a restart.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvAdapter.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

// Fixture that configures machines, builds steps by hand and reads back the window counts.
// Whatever the helpers create is noted in held, steps or indexed, and TearDown undoes it from
// those lists, so a test releases by hand only the references that the code under test took.
class CmWindowRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
    }
    // Index entries go first, while the steps they lead to still hold their test reference. The
    // process object outlives this body, since its unique_ptr is a member destroyed only after
    // TearDown returns.
    void TearDown() override {
        for (string &key : indexed) process->global_steppath.dequeue(&key);
        for (cmStep *s : steps) s->rel_ref("test");
        for (cmMachine *m : held) m->rel_ref("test");
        delete process->globalCMFairShareHashtable;
    }

    // Machines with a switch adapter on network 5, one on network 7 and an
    // ethernet one, all reported since start-up.
    std::vector<cmMachine *> configure(int count, const char *support = "full") {
        std::string text = "PREEMPTION_SUPPORT = " + std::string(support) + "\n";
        // Every call gets its own prefix (w0_, w1_ and so on), so a test that configures in a loop
        // starts each case on new machines, with no counts left from the case before.
        std::string prefix = "w" + std::to_string(readings++) + "_";
        for (int i = 1; i <= count; i++)
            text += "machine " + prefix + std::to_string(i) +
                    " {\n  CPUS = 8\n  ADAPTERS = sw0:switch:16:1:5 sw1:switch:16:1:7 "
                    "en0:ethernet\n}\n";
        EXPECT_EQ(cfg.read(text), 0);
        std::vector<cmMachine *> out;
        for (int i = 1; i <= count; i++) {
            cmMachine *m = dynamic_cast<cmMachine *>(
                Machine::find_machine((prefix + std::to_string(i)).c_str()));
            EXPECT_NE(m, nullptr);
            // Marks the machine as having reported. A test that wants a waiting machine clears
            // this flag again.
            m->machine_flags |= STARTD_RECOVERED;
            held.push_back(m);
            out.push_back(m);
        }
        return out;
    }
    // The step takes one reference, which TearDown gives back. Pass index only for steps that the
    // recovery must find by their id, such as a preemptor or a preempted victim; the step on which
    // recovery is called does not need it.
    cmStep *newStep(const std::string &id, Step::state_code state, bool index = false) {
        cmStep *s = new cmStep;
        s->id(id.c_str());
        s->get_ref("test");
        s->state(state);
        steps.push_back(s);
        if (index) {
            indexed.push_back(string(id.c_str()));
            EXPECT_EQ(process->global_steppath.enqueue(s, &indexed.back()), 1);
        }
        return s;
    }
    // A node of the given parallel tasks (and a master task) per instance,
    // one instance on each machine.
    static void place(cmStep *s, const std::vector<cmMachine *> &machines, int tasks) {
        // Each call adds one more node, so placing a step twice on the same machine makes recovery
        // meet that machine through two nodes. With addUsage on US, the windows per machine equal
        // the parallel tasks: the master task adds none.
        Node *node = new Node;
        node->addTask(new Task(Task::MASTER, 1));
        node->addTask(new Task(Task::PARALLEL, tasks));
        for (cmMachine *m : machines) {
            Node::machine_cursor_t link = nullptr;
            node->addMachine(m, link)->count(1);
        }
        s->addNode(node);
    }
    // One window per task on switch network 5 (US), or none (IP).
    static void addUsage(cmStep *s, ZvNetworkUsage::subsystem_t sub, uint64_t network = 5) {
        ZvNetworkUsage *u = new ZvNetworkUsage;
        u->setNetworkId(network);
        u->setSubsystem(sub);
        u->setInstances(1);
        u->setNumberOfWindows(sub == ZvNetworkUsage::US ? 1 : 0);
        SimpleVector<ZvNetworkUsage *> v;
        v.insert(u);
        s->addNetworkUsages(v);
    }
    // The index follows the order of the ADAPTERS line in configure: 0 is the adapter on network
    // 5, 1 the one on network 7.
    static ZvSwitchAdapter *sw(cmMachine *m, int i) {
        int cursor = 0;
        ZvAdapter *a = m->getFirstAdapter(cursor);
        for (int k = 0; k < i; k++) a = m->getNextAdapter(cursor);
        return dynamic_cast<ZvSwitchAdapter *>(a);
    }
    static int freeCount(cmMachine *m, int i = 0) {
        return sw(m, i)->windowIds().freePreemptedWindowCount();
    }
    // Reads the first switch adapter only: the windows recorded as used by the preemptor out of
    // those the preempted step gave up.
    static int used(cmMachine *m, const char *preemptor, const char *preempted) {
        return sw(m, 0)->windowIds().getPreemptingUsingPreemptedWindowCount(string(preemptor),
                                                                            string(preempted));
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::vector<cmMachine *> held;
    std::vector<cmStep *> steps;
    std::vector<string> indexed;
    int readings = 0;
};

// A preempted step of 2 windows on network 5 and its preemptor, reckoned
// by either form on a machine that has reported.
TEST_F(CmWindowRecoveryTest, PreemptedStepAgainstItsPreemptor) {
    struct Case {
        const char *name;
        const char *support;
        ZvNetworkUsage::subsystem_t usage;
        // Tasks of each preemptor node on the machine; none: the preemptor
        // is gone.
        std::vector<int> preemptor_nodes;
        // Windows the preemptor already uses of other preempted steps.
        int already_used;
        int free_after;
        int recorded;
    };
    // The preempted step holds 2 windows. A preemptor needing 1 leaves 2 - 1 = 1 free with 1
    // recorded; one needing 3 can take only the 2 there are, leaving 0 free. In the last case the
    // two nodes need 2 and 1 is already covered, so 1 is recorded and 1 is free. Subtracting the
    // used window once per node would bring the need to 0 and free both.
    const Case cases[] = {
        {"windows stay with the step", "no_adapter", ZvNetworkUsage::US, {}, 0, 0, 0},
        {"preemptor gone: all windows free", "full", ZvNetworkUsage::US, {}, 0, 2, 0},
        {"IP only: skipped", "full", ZvNetworkUsage::IP, {}, 0, 0, 0},
        {"preemptor needs more than the step holds", "full", ZvNetworkUsage::US, {3}, 0, 0, 2},
        {"preemptor needs one", "full", ZvNetworkUsage::US, {1}, 0, 1, 1},
        // Two nodes bring the preemptor to the adapter twice; what it
        // already uses counts once.
        {"already used counts once per adapter", "full", ZvNetworkUsage::US, {1, 1}, 1, 1, 1},
    };
    int k = 0;
    for (const Case &c : cases) {
        for (bool full : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (full ? ", full form" : ", machine form"));
            std::vector<cmMachine *> m = configure(1, c.support);
            // The counter moves on for each form as well as each case, so step ids never repeat
            // across the loop.
            std::string base = "r" + std::to_string(k++);
            cmStep *step = newStep(base + ".1.0", STATE_PREEMPTED);
            place(step, m, 2);
            addUsage(step, c.usage);
            std::string pid = base + ".2.0";
            // Set even when no preemptor is created, so that the id leads to no step in the index.
            step->preemptingStepId(pid.c_str());
            if (!c.preemptor_nodes.empty()) {
                cmStep *preemptor = newStep(pid, STATE_RUNNING, true);
                for (int tasks : c.preemptor_nodes) place(preemptor, m, tasks);
                addUsage(preemptor, ZvNetworkUsage::US);
                // Booked against another step's id, so it lowers what the preemptor still needs
                // without showing in the recorded count checked below.
                if (c.already_used > 0)
                    sw(m[0], 0)->windowIds().setPreemptingStepUsedPreemptedWindow(
                        string(pid.c_str()), string("other.1.0"), c.already_used);
            }
            // Must exist before the recovery call, whose messages it collects.
            LogCapture log(DBG_DETAIL);
            if (full)
                step->recoveryStepWindowResources();
            else
                step->recoveryStepWindowResourcesOnMachine(m[0]);
            EXPECT_EQ(freeCount(m[0], 0), c.free_after);
            // The usage names network 5 alone, so the adapter on network 7 must stay untouched.
            EXPECT_EQ(freeCount(m[0], 1), 0);
            EXPECT_EQ(used(m[0], pid.c_str(), step->id()), c.recorded);
            if (c.free_after > 0) {
                EXPECT_TRUE(log->contains("Step " + base + ".1.0 free " +
                                          std::to_string(c.free_after) + " window"));
            }
        }
    }
}

// A running step holding others preempted frees what its own windows
// exceed theirs by.
TEST_F(CmWindowRecoveryTest, HolderOfPreemptedSteps) {
    struct Case {
        int own_tasks;
        std::vector<int> victim_tasks;
        int free_after;
    };
    // Own windows less the sum of the victims': 4 - 1 = 3, and 2 - (1 + 1) = 0. With 2 against 3
    // the difference would be -1, and the count stays at 0.
    const Case cases[] = {{4, {}, 4}, {4, {1}, 3}, {2, {1, 1}, 0}, {2, {3}, 0}};
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(k);
        std::vector<cmMachine *> m = configure(1);
        std::string base = "q" + std::to_string(k++);
        cmStep *holder = newStep(base + ".1.0", STATE_RUNNING);
        place(holder, m, c.own_tasks);
        addUsage(holder, ZvNetworkUsage::US);
        int v = 2;
        for (int tasks : c.victim_tasks) {
            cmStep *victim =
                newStep(base + "." + std::to_string(v++) + ".0", STATE_PREEMPTED, true);
            place(victim, m, tasks);
            addUsage(victim, ZvNetworkUsage::US);
            holder->changePreemptedStepIds().insert(string(victim->id()));
        }
        // An id with no step behind it: it must neither stop the reckoning nor change the result.
        holder->changePreemptedStepIds().insert(string("gone.1.0"));
        holder->recoveryStepWindowResourcesOnMachine(m[0]);
        EXPECT_EQ(freeCount(m[0]), c.free_after);
    }
}

// Machines that have not reported wait, with the step queued on them once,
// and are reckoned at their first report.
TEST_F(CmWindowRecoveryTest, UnreportedMachinesWaitForTheirFirstReport) {
    std::vector<cmMachine *> m = configure(2);
    m[1]->machine_flags &= ~STARTD_RECOVERED;
    cmStep *step = newStep("u.1.0", STATE_PREEMPT_PENDING);
    place(step, m, 2);
    // The second machine now carries two nodes, 2 + 1 = 3 windows, which also tests that it queues
    // the step only once.
    place(step, {m[1]}, 1);
    // Network 0 makes the usage count on both switch adapters, as the checks on index 0 and 1
    // show.
    addUsage(step, ZvNetworkUsage::US, 0);
    // Read before recovery, so that the reference held for the queue entry shows up as exactly one
    // more.
    int refs = step->display_ref();

    LogCapture log(DBG_DETAIL);
    step->recoveryStepWindowResources();
    EXPECT_EQ(freeCount(m[0], 0), 2);
    EXPECT_EQ(freeCount(m[0], 1), 2);
    EXPECT_EQ(freeCount(m[1], 0), 0);
    EXPECT_EQ(m[0]->preemption_recovery_steps_list.size(), 0);
    // Fatal on failure, because the next check reads the first element of this list.
    ASSERT_EQ(m[1]->preemption_recovery_steps_list.size(), 1);
    EXPECT_EQ(m[1]->preemption_recovery_steps_list.first(), step);
    EXPECT_EQ(step->display_ref(), refs + 1);
    EXPECT_EQ(log->count("Adding step u.1.0 to preemption_recovery_steps_list.\n"), 1u);

    m[1]->machine_flags |= STARTD_RECOVERED;
    ZV_MACHINE_LOCK_WRITE(m[1]->machineLock(), m[1]->name());
    step->recoveryStepWindowResourcesOnMachine(m[1]);
    ZV_MACHINE_LOCK_RELEASE(m[1]->machineLock(), m[1]->name());
    // Both nodes' windows, on both switch networks.
    EXPECT_EQ(freeCount(m[1], 0), 3);
    EXPECT_EQ(freeCount(m[1], 1), 3);
    // The form for one machine leaves the other alone: a second reckoning there would have raised
    // its 2.
    EXPECT_EQ(freeCount(m[0], 0), 2);

    ZV_MACHINE_LOCK_WRITE(m[1]->machineLock(), m[1]->name());
    // Recovery on the machine leaves the queue entry in place, so the test removes it and then
    // gives back the reference that came with it. The one from newStep is left to TearDown.
    m[1]->preemption_recovery_steps_list.delete_first();
    ZV_MACHINE_LOCK_RELEASE(m[1]->machineLock(), m[1]->name());
    step->rel_ref("test");
}

}  // namespace
