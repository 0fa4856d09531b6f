// The release of a leaving step on its machines: consumables by kind and by
// step, the recovery lists, exclusive use and processors by the step's
// sharing, and the missing run class.
#include "cm/timed/DecrementCountWorkItem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmProcessors.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/thread/ThreadPool.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/BitArrays.h"
#include "tests/support/LogCapture.h"

namespace {

const char *const RECORDS = "user default {\n}\ngroup default {\n}\nclass default {\n}\n";

class DecrementCountWorkItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        virtual_spaces().resetForTesting();
        // A class record takes its stanza from the configuration in force.
        ASSERT_EQ(cfg.read(RECORDS), 0);
        cls_rec = std::make_unique<ClassRec>("small");
    }
    void TearDown() override {
        // Workers give back their last references after a batch answered.
        delete process->cm_thread_pool;
        process->cm_thread_pool = nullptr;
        for (cmStep *s : steps) {
            s->class_rec = nullptr;
            s->rel_ref("test");
        }
        for (cmMachine *m : held) {
            // The records name this fixture's class.
            deleteAllRecords(m->runclasspath);
            m->rel_ref("test");
        }
        delete process->globalCMFairShareHashtable;
        virtual_spaces().resetForTesting();
    }

    // Fresh machines of 8 CPUs, reported since start-up, each with the
    // preemptable "licenses" and the persistent "scratch", 8 of each.
    std::vector<cmMachine *> configure(int count) {
        // Addresses as names: the reading resolves none through the network.
        const std::string prefix = "10.84." + std::to_string(readings++) + ".";
        std::string text = RECORDS;
        for (int i = 0; i < count; i++)
            text += "machine " + prefix + std::to_string(i) + " {\n  CPUS = 8\n}\n";
        EXPECT_EQ(cfg.read(text), 0);
        std::vector<cmMachine *> out;
        for (int i = 0; i < count; i++) {
            auto *m = dynamic_cast<cmMachine *>(
                Machine::find_machine((prefix + std::to_string(i)).c_str()));
            EXPECT_NE(m, nullptr);
            if (m == nullptr) continue;
            m->machine_flags |= STARTD_RECOVERED;
            ZvResourceList &list = m->getResourceList();
            list.addResource(string("licenses"), 8);
            list.addResource(string("scratch"), 8);
            list.getResource(string("licenses"), 0)->resource_type = ZvCluster::PREEMPTABLE;
            list.getResource(string("scratch"), 0)->resource_type = ZvCluster::PERSISTENT;
            held.push_back(m);
            out.push_back(m);
        }
        return out;
    }
    cmStep *newStep(const std::string &id) {
        auto *s = new cmStep;
        s->id(id.c_str());
        s->get_ref("test");
        s->state(STATE_RUNNING);
        s->class_rec = cls_rec.get();
        steps.push_back(s);
        return s;
    }
    // A node of tasks tasks, one instance on each machine, charged as a start
    // charges it: run class, tasks and one running step, CPUs 0 .. tasks-1.
    static Node *place(cmStep *s, const std::vector<cmMachine *> &machines, ClassRec &cls,
                       int tasks = 2) {
        auto *node = new Node;
        node->addTask(new Task(Task::PARALLEL, tasks));
        for (cmMachine *m : machines) {
            Node::machine_cursor_t link = nullptr;
            NodeMachineUsage *u = node->addMachine(m, link);
            u->count(1);
            m->get_runclass(&cls)->_count.increaseReal(tasks);
            m->tasks_running.increaseReal(tasks);
            m->runningStepCount().increaseReal(1);
            SimpleVector<CpuUsage *> cpus;
            for (int t = 0; t < tasks; t++) cpus.insert(new CpuUsage(bits(8, {t})));
            u->assignAffinityUsages(cpus);
            dynamic_cast<cmCpuManager *>(m->getCpuManager())
                ->decreaseRealResources(&u->getCombinedCpuUsage());
        }
        s->addNode(node);
        return node;
    }
    static void consume(cmMachine *m, cmStep *s, uint64_t n) {
        for (const char *name : {"licenses", "scratch"})
            m->getResource(string(name), 0)->consume(n, string(s->id()));
    }
    static uint64_t held_by(cmMachine *m, const char *resource, cmStep *s) {
        return m->getResource(string(resource), 0)->consumedBy(string(s->id()));
    }
    // One item over every machine of the step's first node, run here.
    static void runItem(cmStep *s) {
        UiList<Node>::cursor_t nc = nullptr;
        Node *node = s->getFirstNode(nc);
        auto *machines = new SimpleVector<cmMachine *>;
        auto *usages = new SimpleVector<NodeMachineUsage *>;
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = node->getFirstMachine(mc); m != nullptr; m = node->getNextMachine(mc)) {
            machines->insert(dynamic_cast<cmMachine *>(m));
            usages->insert(node->machineUsage(mc));
        }
        WorkItem *item = new DecrementCountWorkItem(s, machines, usages, node);
        item->get_ref("test");
        delete item->do_work();
        item->rel_ref("test");
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    static inline int readings = 0;
    std::unique_ptr<ClassRec> cls_rec;
    std::vector<cmMachine *> held;
    std::vector<cmStep *> steps;
};

// What a step holds goes back by kind: a preemption only the preemptable
// consumables, on the cluster and each machine; the leave every kind; no
// release touches another step's holding, and a machine under two nodes of
// the step gives its holding back once.
TEST_F(DecrementCountWorkItemTest, ALeaveGivesBackEveryKindAndAPreemptionOnlyThePreemptable) {
    struct Case {
        const char *what;
        bool preempt;
        bool leave;
        uint64_t licenses, scratch;  // the step's holding after, on each machine
    };
    const Case cases[] = {
        {"preemption", true, false, 0, 1},
        {"leave", false, true, 0, 0},
        {"preemption, then leave", true, true, 0, 0},
    };
    process->cm_thread_pool = new ThreadPool(4);
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<cmMachine *> m = configure(3);
        ZvResourceList &floating = ZvConfig::this_cluster->getResourceList();
        floating.addResource(string("floats"), 8);
        floating.addResource(string("tapes"), 8);
        floating.getResource(string("floats"), 0)->resource_type = ZvCluster::PREEMPTABLE;
        floating.getResource(string("tapes"), 0)->resource_type = ZvCluster::PERSISTENT;
        cmStep *s = newStep("dc.1." + std::to_string(k));
        cmStep *other = newStep("dc.2." + std::to_string(k++));
        place(s, m, *cls_rec);
        place(s, {m[1]}, *cls_rec);
        for (cmMachine *x : m) {
            consume(x, s, 1);
            consume(x, other, 2);
        }
        for (const char *name : {"floats", "tapes"}) {
            floating.getResource(string(name), 0)->consume(1, string(s->id()));
            floating.getResource(string(name), 0)->consume(2, string(other->id()));
        }
        if (c.preempt) s->preempt_used_resources();
        if (c.leave) s->do_decrement_count_work_items(false);
        for (cmMachine *x : m) {
            EXPECT_EQ(held_by(x, "licenses", s), c.licenses) << x->name();
            EXPECT_EQ(held_by(x, "scratch", s), c.scratch) << x->name();
            EXPECT_EQ(held_by(x, "licenses", other), 2u) << x->name();
            EXPECT_EQ(held_by(x, "scratch", other), 2u) << x->name();
            EXPECT_EQ(x->getResource(string("scratch"), 0)->availableReal(), 6 - c.scratch);
        }
        if (c.preempt && !c.leave) {
            EXPECT_EQ(floating.getResource(string("floats"), 0)->consumedBy(string(s->id())), 0u);
            EXPECT_EQ(floating.getResource(string("tapes"), 0)->consumedBy(string(s->id())), 1u);
            EXPECT_EQ(floating.getResource(string("floats"), 0)->availableReal(), 6u);
        }
        floating.clear();
    }
}

// A step that a machine still counts as unaccounted since its recovery
// leaves the machine's recovery lists and gives no processors back there;
// its consumables go back whatever the lists say.
TEST_F(DecrementCountWorkItemTest, AnUnaccountedStepLeavesTheRecoveryListsAndKeepsItsCpus) {
    struct Case {
        const char *what;
        bool unaccounted;
        bool preemption;
        std::vector<int> used_after;
    };
    const Case cases[] = {
        {"on neither list", false, false, {}},
        {"unaccounted", true, false, {0, 1}},
        {"unaccounted and preemption recovery", true, true, {0, 1}},
    };
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmMachine *m = configure(1)[0];
        cmStep *s = newStep("dc.3." + std::to_string(k++));
        place(s, {m}, *cls_rec);
        consume(m, s, 1);
        if (c.unaccounted) {
            s->get_ref("list");
            m->unaccounted_recovery_steps_list.insert_last(s);
        }
        if (c.preemption) {
            s->get_ref("list");
            m->preemption_recovery_steps_list.insert_last(s);
        }
        const int refs = s->display_ref();
        LogCapture log(DBG_DETAIL | DBG_TRACE);
        runItem(s);
        const std::string id = s->id();
        EXPECT_EQ(log->contains("Removing step " + id + " from unaccounted_recovery_steps_list.\n"),
                  c.unaccounted);
        EXPECT_EQ(log->contains("Removing step " + id + " from preemption_recovery_steps_list.\n"),
                  c.preemption);
        EXPECT_EQ(log->contains("DecrementCountWorkItem::do_work: begin cpu usages\n"),
                  !c.unaccounted);
        EXPECT_EQ(log->contains("DecrementCountWorkItem::do_work: begin network\n"),
                  !c.unaccounted);
        EXPECT_TRUE(log->contains("DecrementCountWorkItem::do_work: end machine\n"));
        EXPECT_EQ(s->display_ref(), refs - (c.unaccounted ? 1 : 0) - (c.preemption ? 1 : 0));
        EXPECT_EQ(m->unaccounted_recovery_steps_list.size(), 0);
        EXPECT_EQ(m->preemption_recovery_steps_list.size(), 0);
        EXPECT_EQ(setBits(m->getCpuManager()->usedCpusBArray()), c.used_after);
        EXPECT_EQ(held_by(m, "licenses", s), 0u);
        EXPECT_EQ(held_by(m, "scratch", s), 0u);
    }
}

// Exclusive use goes back for a step that had its machines to itself, whose
// processors the machine then resets as a whole; a shared step gives back
// its own. A backfill step whose preemption gave its counts back already
// leaves the counts and the exclusive use alone, but not its processors.
TEST_F(DecrementCountWorkItemTest, SharingDecidesExclusiveUseAndHowProcessorsGoBack) {
    struct Case {
        const char *what;
        Step::node_usage_t sharing;
        bool backfill_preempted;
        int exclusive_after;
        int count_after;              // run class count and tasks
        std::vector<int> used_after;  // a shared neighbour holds CPU 7
    };
    const Case cases[] = {
        {"shared", Step::SHARED, false, 1, 0, {7}},
        {"not shared", Step::NOT_SHARED, false, 0, 0, {}},
        {"slice not shared", Step::SLICE_NOT_SHARED, false, 0, 0, {}},
        {"not shared, preempted under backfill", Step::NOT_SHARED, true, 1, 2, {}},
    };
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        delete process->the_scheduler;
        process->the_scheduler = new HoldandDefer;
        process->the_scheduler->internal_scheduler =
            c.backfill_preempted ? HARD_ALGO : HOLD_AND_DEFER_ALGO;
        cmMachine *m = configure(1)[0];
        CpuUsage neighbour(bits(8, {7}));
        dynamic_cast<cmCpuManager *>(m->getCpuManager())->decreaseRealResources(&neighbour);
        m->exclusive_use.setReal(1);
        cmStep *s = newStep("dc.4." + std::to_string(k++));
        s->nodeUsage(c.sharing);
        s->resources_preempted = c.backfill_preempted;
        place(s, {m}, *cls_rec);
        consume(m, s, 1);
        LogCapture log(DBG_SCHEDULE);
        runItem(s);
        EXPECT_EQ(m->exclusive_use.getReal(), c.exclusive_after);
        EXPECT_TRUE(log->contains(": machine " + std::string(m->name()) + ": exclusive use is " +
                                  std::to_string(c.exclusive_after) + "\n"));
        EXPECT_EQ(m->get_runclass(cls_rec.get())->_count.getReal(), c.count_after);
        EXPECT_EQ(m->tasks_running.getReal(), c.count_after);
        EXPECT_EQ(setBits(m->getCpuManager()->usedCpusBArray()), c.used_after);
        EXPECT_EQ(held_by(m, "scratch", s), 0u);
    }
}

TEST_F(DecrementCountWorkItemTest, AMissingRunClassEndsTheProcess) {
    cmMachine *m = configure(1)[0];
    cmStep *s = newStep("dc.5.0");
    place(s, {m}, *cls_rec);
    deleteAllRecords(m->runclasspath);
    // The death test's own process names its machines afresh.
    EXPECT_DEATH(
        runItem(s),
        "Server run class record not found for class small on machine 10\\.84\\.[0-9.]+, for "
        "step dc\\.5\\.0");
}

}  // namespace
