// The tracker's work items over machines with adapters, processors and
// consumable resources: what each kind moves, the adapters a network usage
// selects, the key tables, the real phase on a machine that has not
// reported, and batches cut into slices on several pool threads.
#include "cm/timed/PreemptResourcesTrackerWorkItem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmProcessors.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmStep.h"
#include "cm/timed/DecrementCountWorkItem.h"
#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvResource.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/StepRecords.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/BitArrays.h"
#include "tests/support/LogCapture.h"

namespace {

// The values index KIND_NAMES, so both lists must keep the same order. INC and DEC speak of what
// is left free for the apply kinds: DEC_VIRT and DEC_REAL raise the amounts in use by the
// requirement, INC_VIRT lowers them. For the requirement kinds INC_REQ adds and DEC_REQ takes
// away.
enum Kind { INIT, INC_REQ, DEC_REQ, INC_VIRT, DEC_VIRT, DEC_REAL };
const char *const KIND_NAMES[] = {"init", "inc-req", "dec-req", "inc-virt", "dec-virt", "dec-real"};

typedef std::vector<cmMachine *> Machines;
typedef std::vector<NodeMachineUsage *> Usages;

// The changes of the totals over machines, summed over a batch's results.
struct Merged {
    // Each work item reports changes for its own slice only, so the sums over the results are what
    // can be compared between different cuts.
    std::vector<int> idle;
    std::map<std::string, std::vector<int>> islands, nodes, inits;
};

// Adds position by position and first grows the target with zeros where it is shorter: {1, 2} and
// {1, 1, 1} give {2, 3, 1}. A shorter source leaves the rest of the target as it was.
void addInto(std::vector<int> &to, const std::vector<int> &from) {
    if (to.size() < from.size()) to.resize(from.size(), 0);
    for (size_t k = 0; k < from.size(); k++) to[k] += from[k];
}

// Accepts any map whose keys convert to std::string. A name not yet in the target starts as an
// empty vector, which the overload above then grows.
template <class Map>
void addInto(std::map<std::string, std::vector<int>> &to, const Map &from) {
    for (const auto &[name, v] : from) addInto(to[name], v);
}

// One step with one node spread over the machines t1 to t16, together with the means to run a
// batch of items on them. A charge takes a fixed order: INIT clears the requirements, INC_REQ
// builds them from the step, and an apply kind moves the amounts in use by them. The tests read
// single amounts or compare the whole state as text through snapshot.
class TrackerItemsTest : public ::testing::Test {
protected:
    static constexpr int MACHINES = 16;
    static constexpr int SPACES = 4;
    // Two task instances on each machine make its tasks 2, its Memory 2 * 5 = 10 and its Scratch
    // 1, as Scratch is asked for by the node and not by the task.
    static constexpr int INITIATORS = 2;  // per instance of the node
    static constexpr int MEMORY = 5;      // per task instance
    static constexpr int SCRATCH = 1;     // per node on a machine

    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        // The machines must be configured before they can be looked up by name below. The vector
        // is still empty at this point, so the reading has no older resources to clear.
        readConfig(false);
        VirtualSpaces &vs = virtual_spaces();
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(SPACES);
        for (int i = 0; i < SPACES; i++) vs.setTimeAtVirtualSpace(i, 1000 + 100 * i);
        // Of the spaces 0 to 3 the virtual items then change 1 and 2. Spaces 0 and 3 stay outside
        // on either side and show that a change does not spread.
        vs.setCurrentVirtualSpace(1);
        vs.setLastInterferingVirtualSpace(2);
        for (int i = 1; i <= MACHINES; i++) {
            cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(name(i).c_str()));
            ASSERT_NE(m, nullptr);
            // These pointers are kept through all later readings of the configuration, so the
            // tests rely on a reading to update the same machine objects.
            machines.push_back(m);
        }
        resetMachines();
        process->the_scheduler = new Hard;
        step = new cmStep;
        step->get_ref("test");
        step->id("c1.7.0");
        giveStepRecords(*process, step, "ann", "staff", "small");
        node = new Node;
        Task *task = new Task(Task::UNSPECIFIED, INITIATORS);
        task->addResourceReq(new ZvResourceReq("Memory", MEMORY));
        node->addTask(task);
        node->addResourceReq(new ZvResourceReq("Scratch", SCRATCH));
        step->addNode(node);
        for (int i = 0; i < MACHINES; i++) {
            Node::machine_cursor_t link = nullptr;
            NodeMachineUsage *u = node->addMachine(machines[i], link);
            SimpleVector<CpuUsage *> cpus;
            // Machine i uses CPU i % 8 for the step, so neighbours differ: t1 has CPU 0, t8 has
            // CPU 7 and t9 has CPU 0 again. A charge that mixed up two neighbouring machines would
            // show.
            cpus.insert(new CpuUsage(bits(8, {i % 8})));
            u->assignAffinityUsages(cpus);
            // Keeps usages[i] the usage of machines[i]; batch cuts both vectors with the same
            // index.
            usages.push_back(u);
        }
        ZvConfig::this_cluster->initializeResourceReqState(node, 0);
        // Network 7 is that of sw0, so the step reaches this one adapter on each machine unless a
        // test adds a usage.
        network(ZvNetworkUsage::BY_NETWORK_ID, 7);
    }
    void TearDown() override {
        for (cmMachine *m : machines) {
            // A parked step is held by a reference of the recovery list. It is given back here,
            // before the fixture drops its own reference to the step.
            clearRecoveryList(m);
            // The run class records go before the class records further down, because they refer
            // to a class.
            deleteAllRecords(m->runclasspath);
        }
        step->rel_ref("test");
        deleteAllRecords(cm::userpath);
        deleteAllRecords(cm::grouppath);
        deleteClassRecords(*process);
        virtual_spaces().resetForTesting();
        delete process->globalCMFairShareHashtable;
    }

    static std::string name(int i) { return "t" + std::to_string(i); }

    // Every machine: its own host interface, a second ethernet adapter and
    // two switch adapters on networks 7 and 9; 8 CPUs; two consumables.
    // main: this cluster is the scale-across main cluster.
    void readConfig(bool adapter_preemption, bool main = false) {
        std::ostringstream text;
        text << "SCHEDULE_BY_RESOURCES = Memory Scratch\n";
        if (adapter_preemption) text << "PREEMPTION_SUPPORT = FULL\n";
        if (main)
            text << "cluster central {\n    LOCAL = true\n    MAIN_SCALE_ACROSS_CLUSTER = true\n"
                 << "    ALLOW_SCALE_ACROSS_JOBS = true\n}\n"
                 << "cluster east {\n    ALLOW_SCALE_ACROSS_JOBS = true\n}\n";
        text << "class default {\n}\nclass small {\n}\n";
        for (int i = 1; i <= MACHINES; i++)
            text << "machine " << name(i) << " {\n  CLASS = small(4)\n  CPUS = 8\n"
                 << "  ADAPTERS = " << name(i) << ":ethernet e2:ethernet sw0:switch:8:1:7"
                 << " sw1:switch:8:1:9\n  RESOURCES = Memory(100) Scratch(10)\n}\n";
        // The lists are emptied before the reading fills them, so that amounts charged by an
        // earlier test case do not stay behind.
        for (cmMachine *m : machines) m->getResourceList().clear();
        // A failed ASSERT here ends only this helper; the caller goes on with the test.
        ASSERT_EQ(cfg.read(text.str()), 0);
    }
    static void clearRecoveryList(cmMachine *m) {
        // Each step is taken off the list before its reference is dropped, so the list does not
        // keep a pointer to a step that may be gone.
        for (Step *s = m->unaccounted_recovery_steps_list.delete_first(); s != nullptr;
             s = m->unaccounted_recovery_steps_list.delete_first())
            static_cast<cmStep *>(s)->rel_ref("test");
    }
    // Fresh amounts: the reading makes adapters and resources anew.
    void resetMachines(bool adapter_preemption = false, bool main = false) {
        // The reading comes first because it replaces adapters and resources. Pointers to those
        // taken before a call are stale afterwards, so tests look them up again, and settings such
        // as a resource's type have to be made after it.
        readConfig(adapter_preemption, main);
        for (cmMachine *m : machines) {
            for (ResourceAmount<int> *a : {&m->tasks_running, &m->dstg_tasks_running,
                                           &m->exclusive_use, &m->runningStepCount()})
                *a = ResourceAmount<int>(USED_CONNOTATION);
            deleteAllRecords(m->runclasspath);
            clearRecoveryList(m);
            m->max_starters = 4;
            // The flags are assigned as a whole. This drops STEP_ASSIGNED from an earlier case and
            // marks the machine as having reported, without which a real charge would park the
            // step.
            m->machine_flags = ON_SERVERPATH | STARTD_RECOVERED;
            // Taking away the count's own value gives 0 from either side: a count of -1 left by a
            // virtual charge becomes -1 - (-1) = 0.
            m->decreaseVirtuallyPreemptedStepCount(m->virtually_preempted_step_count);
            cpu(m)->resetResources();
            dynamic_cast<cmMcmManager *>(m->getMcmManager())->resetResources();
        }
    }
    // The step's only network usage.
    void network(int type, uint64_t id) {
        // Each call adds one more usage to the step and leaves those already there. The test of an
        // adapter reached by two usages builds on that.
        auto *u = new ZvNetworkUsage;
        u->setNetworkType(type);
        u->setNetworkId(id);
        u->setSubsystem(ZvNetworkUsage::US);
        u->setNumberOfWindows(1);
        SimpleVector<ZvNetworkUsage *> list;
        list.insert(u);
        step->addNetworkUsages(list);
    }

    static cmCpuManager *cpu(cmMachine *m) {
        return dynamic_cast<cmCpuManager *>(m->getCpuManager());
    }
    // Gives null for a name the machine does not have. The callers use the result unchecked, so
    // they must ask for one of the configured names: the machine's own, e2, sw0 or sw1.
    static ZvAdapter *adapter(cmMachine *m, const char *name) {
        int c = 0;
        for (ZvAdapter *a = m->getFirstAdapter(c); a != nullptr; a = m->getNextAdapter(c))
            if (std::string(a->adapterName()) == name) return a;
        return nullptr;
    }
    static ZvResource *resource(cmMachine *m, const char *name) {
        return m->getResourceList().getResource(name, 0);
    }
    // The CPUs in use at one virtual space.
    static std::vector<int> cpusAt(cmMachine *m, int space) {
        // The virtual CPUs are read for the range from the current to the last interfering space,
        // which is global state. Setting both ends to one space narrows the answer to it, and the
        // old range is put back for the items that follow. It must not be called while a batch is
        // running, since the pool's items use the same range.
        VirtualSpaces &vs = virtual_spaces();
        int c = vs.getCurrentVirtualSpace(), l = vs.getLastInterferingVirtualSpace();
        vs.setCurrentVirtualSpace(space);
        vs.setLastInterferingVirtualSpace(space);
        std::vector<int> set = setBits(cpu(m)->usedCpus().getVirtual());
        vs.setCurrentVirtualSpace(c);
        vs.setLastInterferingVirtualSpace(l);
        return set;
    }

    WorkItem *make(Kind kind, Machines *ms, Usages *us, _backfill_preempt_method method,
                   const TrackerKeyTable &tab, int v0) {
        // The caller builds both lists for every kind. The requirement items take both over; for
        // the other kinds the usages are not needed and are deleted here, so the caller has
        // nothing left to free.
        switch (kind) {
            case INIT:
                delete us;
                return new InitializeRequirementsWorkItem(step, ms, method);
            case INC_REQ:
                return new IncreaseRequirementsByStepWorkItem(step, ms, us, method, node);
            case DEC_REQ:
                return new DecreaseRequirementsByStepWorkItem(step, ms, us, method, node);
            case INC_VIRT:
                delete us;
                return new IncreaseVirtualWorkItem(step, ms, method, tab, v0);
            case DEC_VIRT:
                delete us;
                return new DecreaseVirtualWorkItem(step, ms, method, tab, v0);
            case DEC_REAL:
                delete us;
                // The flag is taken from the cluster in force when the item is made, so the
                // configuration has to be read before the batch.
                return new DecreaseRealWorkItem(step, ms, method,
                                                ZvConfig::this_cluster->isScaleAcrossMain());
        }
        return nullptr;
    }
    // One batch of kind over the first count machines, in slices of per,
    // on the pool; the apply kinds' results are summed into merged and
    // their keys into keys.
    void batch(ThreadPool &pool, Kind kind, _backfill_preempt_method method, int per,
               int count = MACHINES, const TrackerKeyTable *tab = nullptr, int v0 = 1,
               Merged *merged = nullptr, std::vector<std::string> *keys = nullptr) {
        // Stands in for a missing key table. It is declared before the items and lives to the end
        // of the function, so it is still there while pool threads read it.
        TrackerKeyTable none(19, 0.75f);
        UiList<WorkItem> items;
        // The last slice takes what is left: 16 machines in slices of 9 give 9 and 7. A slice size
        // larger than count gives one slice, and it must be above zero or the loop would not move
        // on.
        for (int first = 0; first < count; first += per) {
            auto *ms = new Machines;
            auto *us = new Usages;
            for (int i = first; i < first + per && i < count; i++) {
                ms->push_back(machines[i]);
                us->push_back(usages[i]);
            }
            WorkItem *w = make(kind, ms, us, method, *(tab != nullptr ? tab : &none), v0);
            // This reference keeps the item alive after the pool has finished with it, until the
            // list is emptied at the end.
            w->get_ref("test");
            items.insert_last(w);
        }
        auto *rq = new ResultQueue;
        rq->get_ref("test");
        int n = pool.processWork(items, rq);
        // Waits for the results of the whole batch. Only then are the machines' amounts settled,
        // so that the caller can read them from this thread.
        rq->waitForCount(n);
        for (ResultItem *r = rq->pop(); r != nullptr; r = rq->pop()) {
            // Results of another type carry no totals or keys and give null here; they are only
            // released. The order in which the slices finish does not matter to the sums, but it
            // does to the order of the keys.
            auto *res = dynamic_cast<PreemptResourcesTrackerResultItem *>(r);
            if (res != nullptr && merged != nullptr) {
                addInto(merged->idle, res->adj_num_idle_machines);
                addInto(merged->islands, res->adj_island_num_idle_machines);
                addInto(merged->nodes, res->adj_class_num_node_avail);
                addInto(merged->inits, res->adj_class_num_init_avail);
            }
            if (res != nullptr && keys != nullptr)
                for (auto it = res->mach_adapter_tab.begin(); it != res->mach_adapter_tab.end();
                     ++it)
                    keys->push_back(it.key().c_str());
            r->rel_ref("test");
        }
        for (WorkItem *w = items.delete_first(); w != nullptr; w = items.delete_first())
            w->rel_ref("test");
        rq->rel_ref("test");
    }

    // Every amount of every machine the items may change, as text.
    std::string snapshot() {
        // The machines are written in their fixed order, so two texts are equal whenever the
        // amounts are, whichever thread did the work. It reads the spaces through cpusAt and so
        // belongs between batches, not beside one.
        std::ostringstream out;
        for (cmMachine *m : machines) {
            out << m->name() << " " << std::string(string(m->tasks_running).c_str()) << "|"
                << string(m->dstg_tasks_running).c_str() << "|" << string(m->exclusive_use).c_str()
                << "|" << string(m->runningStepCount()).c_str() << "|vp "
                << m->virtually_preempted_step_count << "|flags " << m->machine_flags << "|parked "
                << m->unaccounted_recovery_steps_list.size();
            // The level is the cursor of the walk: locate_first sets it and locate_next moves on
            // from it.
            BT_Path::Level level;
            for (RunClassRec *rec = m->runclasspath.locate_first(level); rec != nullptr;
                 rec = m->runclasspath.locate_next(level))
                out << "|class " << string(rec->_count).c_str();
            int c = 0;
            for (ZvAdapter *a = m->getFirstAdapter(c); a != nullptr; a = m->getNextAdapter(c)) {
                out << "|" << a->adapterName() << " " << a->tasksInUse() << "/"
                    << a->tasksRequired();
                for (int v = 0; v < SPACES; v++) out << "," << a->tasksInUse(v);
                // Windows exist on switch adapters only; for the ethernet adapters the cast gives
                // null and the task counts alone are written.
                if (auto *sw = dynamic_cast<ZvSwitchAdapter *>(a)) {
                    out << " w" << sw->windowsInUse() << "/" << sw->windowsRequired();
                    for (int v = 0; v < SPACES; v++) out << "," << sw->windowsInUse(v);
                }
            }
            for (const char *r : {"Memory", "Scratch"})
                out << "|" << r << " " << string(resource(m, r)->usage().amount).c_str() << " "
                    << resource(m, r)->consumedBy(step->id());
            out << "|cpus";
            for (int b : setBits(cpu(m)->usedCpusBArray())) out << " " << b;
            for (int v = 0; v < SPACES; v++) {
                out << ";";
                for (int b : cpusAt(m, v)) out << " " << b;
            }
            out << "\n";
        }
        return out.str();
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    Machines machines;
    // Runs parallel to machines, with the same index for the same machine.
    Usages usages;
    cmStep *step = nullptr;
    Node *node = nullptr;
};

// Applies the same step with each method, once virtually and once for real, and checks each sort
// of amount on the first machine. Tasks and Memory move in every case; adapters, processors and
// Scratch only where the table says so.
TEST_F(TrackerItemsTest, TheMethodAndTheSharingDecideWhatTheItemsMove) {
    struct Case {
        _backfill_preempt_method method;
        Step::node_usage_t sharing;
        bool adapter_preemption;
        bool adapters;    // requirement and virtual items reach the adapters
        bool processors;  // the processor bookkeeping changes
        bool persistent;  // the persistent consumable changes too
    };
    // Adapters are left out for the two suspending methods unless adapter preemption is
    // configured, as the first two rows show. Processors move for a shared step only. The
    // persistent consumable moves with TERMINATE and ASSIGN_STEP.
    const Case cases[] = {
        {SUSPEND, Step::SHARED, false, false, true, false},
        {SUSPEND, Step::SHARED, true, true, true, false},
        {TERMINATE, Step::NOT_SHARED, false, true, false, true},
        {ASSIGN_STEP, Step::SLICE_NOT_SHARED, false, true, false, true},
        {ASSIGN_SUSPENDED_STEP, Step::SHARED, false, false, true, false},
    };
    ThreadPool pool(1);
    const int n = INITIATORS;
    for (const Case &c : cases) {
        // The two apply kinds are alternatives, each started from fresh amounts with its own reset
        // and requirement.
        for (Kind apply : {DEC_VIRT, DEC_REAL}) {
            SCOPED_TRACE(std::string(PreemptResourcesTracker::toString(c.method)) + " " +
                         std::to_string(c.sharing) + (c.adapter_preemption ? " pmpt " : " ") +
                         KIND_NAMES[apply]);
            resetMachines(c.adapter_preemption);
            step->nodeUsage(c.sharing);
            for (cmMachine *each : machines)
                resource(each, "Scratch")->resource_type = ZvCluster::PERSISTENT;
            cmMachine *m = machines[0];
            ZvAdapter *sw0 = adapter(m, "sw0");
            // Left over from an earlier operation: the reset must clear them.
            sw0->increaseRequirementsOnResources(ZvNetworkUsage(), 5);
            // CPU 7 is not the step's own CPU on this machine, so a requirement that survived the
            // reset would show up in the CPU lists below.
            CpuUsage stale(bits(8, {7}));
            cpu(m)->increaseRequirementsOnResources(&stale);
            resource(m, "Memory")->increaseRequirementsOnResources(40);

            batch(pool, INIT, c.method, MACHINES);
            EXPECT_EQ(sw0->tasksRequired(), 0) << "the reset reaches adapters whatever the method";
            EXPECT_EQ(resource(m, "Memory")->requirement(), 0u);
            batch(pool, INC_REQ, c.method, MACHINES);
            EXPECT_EQ(sw0->tasksRequired(), c.adapters ? n : 0);
            batch(pool, apply, c.method, MACHINES);

            // The first machine has index 0 and so CPU 0 % 8 = 0.
            const std::vector<int> own{0};
            const std::vector<int> cpus = c.processors ? own : std::vector<int>{};
            // Memory is preemptable and moves whatever the method.
            const uint64_t memory = n * MEMORY;
            // Scratch is asked for once by the node on a machine, so it is not multiplied by the
            // two task instances: 1 against 2 * 5 = 10 for Memory.
            const uint64_t scratch = c.persistent ? SCRATCH : 0;
            if (apply == DEC_VIRT) {
                for (int v = 0; v < SPACES; v++) {
                    SCOPED_TRACE(v);
                    // The range runs from the current space 1 to the last interfering space 2,
                    // both included.
                    const bool in = v == 1 || v == 2;
                    EXPECT_EQ(m->tasks_running.getVirtual(v), in ? n : 0);
                    EXPECT_EQ(sw0->tasksInUse(v), in && c.adapters ? n : 0);
                    EXPECT_EQ(cpusAt(m, v), in ? cpus : std::vector<int>{});
                    EXPECT_EQ(resource(m, "Memory")->usage().amount.getVirtual(v),
                              in ? memory : 0u);
                    EXPECT_EQ(resource(m, "Scratch")->usage().amount.getVirtual(v),
                              in ? scratch : 0u);
                }
                EXPECT_EQ(m->tasks_running.getReal(), 0);
                // The batch passes its default v0 of 1, and a virtual charge takes it off the
                // count: 0 - 1 = -1. The real amount in the line before stays at 0.
                EXPECT_EQ(m->virtually_preempted_step_count, -1);
            } else {
                EXPECT_EQ(m->tasks_running.getReal(), n);
                EXPECT_EQ(setBits(cpu(m)->usedCpusBArray()), cpus);
                EXPECT_EQ(sw0->tasksInUse(), c.adapters ? n : 0);
                EXPECT_EQ(resource(m, "Memory")->consumedBy(step->id()), memory);
                EXPECT_EQ(resource(m, "Scratch")->consumedBy(step->id()), scratch);
                // ASSIGN_SUSPENDED_STEP does not set the flag, although it places a step too.
                EXPECT_EQ((m->machine_flags & STEP_ASSIGNED) != 0, c.method == ASSIGN_STEP);
                // The reset marked the machine as having reported, so the step is charged in full
                // and not parked.
                EXPECT_EQ(m->unaccounted_recovery_steps_list.size(), 0);
            }
        }
    }
}

// The first ethernet adapter, t1, is the host interface named after the machine.
TEST_F(TrackerItemsTest, ANetworkUsageSelectsItsAdaptersOfTheMachine) {
    struct Case {
        int type;
        uint64_t id;
        std::vector<std::string> adapters;
    };
    // Asking by network type takes one adapter, the first in configured order: t1 and not e2, sw0
    // and not sw1. ALL_SWITCH_NETWORKS takes both switch adapters, a network number just those on
    // it, and a number no adapter has gives an empty list without an error.
    const Case cases[] = {
        {ZvNetworkUsage::DEFAULT_HOST_INTERFACE, 0, {"t1"}},
        {ZvNetworkUsage::BY_NETWORK_ID, ZvNetworkUsage::ALL_SWITCH_NETWORKS, {"sw0", "sw1"}},
        {ZvNetworkUsage::ETHERNET, ZvNetworkUsage::BY_NETWORK_TYPE, {"t1"}},
        {ZvNetworkUsage::BY_NETWORK_ID, ZvNetworkUsage::BY_NETWORK_TYPE, {"sw0"}},
        {ZvNetworkUsage::MULTILINK, ZvNetworkUsage::BY_NETWORK_TYPE, {}},
        {ZvNetworkUsage::BY_NETWORK_ID, 9, {"sw1"}},
        {ZvNetworkUsage::BY_NETWORK_ID, 8, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.id));
        std::vector<std::string> got;
        ZvNetworkUsage u;
        u.setNetworkType(c.type);
        u.setNetworkId(c.id);
        for (ZvAdapter *a : PreemptResourcesTrackerWorkItem::selectAdapters(machines[0], u))
            got.push_back(a->adapterName());
        EXPECT_EQ(got, c.adapters);
    }
}

// The table holds what an earlier item has charged already. A machine's own amounts and each of
// its adapters have separate keys, so one can be skipped while the other is still charged.
TEST_F(TrackerItemsTest, KeysAppliedBeforeAreSkippedByTheVirtualItems) {
    struct Case {
        Kind kind;
        int v0;
    };
    for (const Case &c : {Case{DEC_VIRT, 1}, Case{INC_VIRT, 1}, Case{DEC_VIRT, 0}}) {
        SCOPED_TRACE(std::string(KIND_NAMES[c.kind]) + " v0=" + std::to_string(c.v0));
        resetMachines();
        ThreadPool pool(1);
        TrackerKeyTable tab(19, 0.75f);
        // t1 is marked for the machine alone, t2 for its adapter alone, and t3 not at all, so the
        // three machines cover both halves of the check.
        tab.insert("t1", true, 1);
        tab.insert("t2:sw0", true, 1);
        batch(pool, INIT, TERMINATE, 3, 3);
        batch(pool, INC_REQ, TERMINATE, 3, 3);
        std::vector<std::string> keys;
        batch(pool, c.kind, TERMINATE, 3, 3, &tab, c.v0, nullptr, &keys);
        // A virtual charge raises the use and giving back lowers it. INC_VIRT starts from zero
        // here, so its amounts become -2.
        const int sign = c.kind == DEC_VIRT ? 1 : -1;
        cmMachine *t1 = machines[0], *t2 = machines[1];
        EXPECT_EQ(t1->tasks_running.getVirtual(1), 0);
        EXPECT_EQ(t1->virtually_preempted_step_count, 0);
        EXPECT_EQ(adapter(t1, "sw0")->tasksInUse(1), sign * INITIATORS);
        EXPECT_EQ(t2->tasks_running.getVirtual(1), sign * INITIATORS);
        // The count moves against the use and by v0, not by the number of tasks: -1 for DEC_VIRT
        // and 1 for INC_VIRT with v0 = 1, and 0 with v0 = 0, although the tasks still move.
        EXPECT_EQ(t2->virtually_preempted_step_count, -sign * c.v0);
        EXPECT_EQ(adapter(t2, "sw0")->tasksInUse(1), 0);
        // The result lists only the keys newly applied. The order of a key table is not relied on,
        // so they are sorted first.
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, (std::vector<std::string>{"t1:sw0", "t2", "t3", "t3:sw0"}));
    }
}

// A second usage reaching every switch adapter: sw0 is then reached by two
// usages, sw1 by one. The requirement counts each usage; the reset and the
// real charge reach each adapter of a machine once, and every adapter.
TEST_F(TrackerItemsTest, TheResetAndTheRealChargeReachAnAdapterOfTwoUsagesOnce) {
    network(ZvNetworkUsage::BY_NETWORK_ID, ZvNetworkUsage::ALL_SWITCH_NETWORKS);
    ThreadPool pool(1);
    const int n = INITIATORS;
    // A left-over requirement of 5 on both adapters shows whether the reset reaches each of them;
    // any rest would add to the figures below.
    for (cmMachine *m : machines)
        for (const char *name : {"sw0", "sw1"})
            adapter(m, name)->increaseRequirementsOnResources(ZvNetworkUsage(), 5);
    batch(pool, INIT, TERMINATE, 4);
    batch(pool, INC_REQ, TERMINATE, 4);
    batch(pool, DEC_REAL, TERMINATE, 4);
    for (cmMachine *m : machines) {
        SCOPED_TRACE(m->name());
        // Two usages with 2 tasks each require 4 on sw0, and one usage requires 2 on sw1.
        EXPECT_EQ(adapter(m, "sw0")->tasksRequired(), 2 * n);
        EXPECT_EQ(adapter(m, "sw1")->tasksRequired(), n);
        // The real charge moves the whole requirement of an adapter. Done once for each usage it
        // would put 2 * 4 = 8 on sw0 instead of 4.
        EXPECT_EQ(adapter(m, "sw0")->tasksInUse(), 2 * n);
        EXPECT_EQ(adapter(m, "sw1")->tasksInUse(), n);
    }
}

TEST_F(TrackerItemsTest, TheRealItemParksTheStepOnAMachineThatHasNotReported) {
    ThreadPool pool(1);
    cmMachine *quiet = machines[0], *heard = machines[1];
    // Cleared after SetUp, whose reset marked every machine as having reported. The second machine
    // keeps the mark and serves as the comparison.
    quiet->machine_flags &= ~STARTD_RECOVERED;
    batch(pool, INIT, ASSIGN_STEP, 2, 2);
    batch(pool, INC_REQ, ASSIGN_STEP, 2, 2);
    LogCapture log(DBG_DETAIL);
    Merged merged;
    batch(pool, DEC_REAL, ASSIGN_STEP, 2, 2, nullptr, 0, &merged);
    EXPECT_TRUE(log->contains("Adding step c1.7.0 to unaccounted_recovery_steps_list.\n"))
        << log->text();
    // Tasks, consumables and the assignment mark are charged on both machines. Processors and
    // adapters are charged only on the one that has reported; on the other the step is put on the
    // recovery list.
    for (cmMachine *m : {quiet, heard}) {
        SCOPED_TRACE(m->name());
        const bool parked = m == quiet;
        EXPECT_NE(m->machine_flags & STEP_ASSIGNED, 0u);
        EXPECT_EQ(m->tasks_running.getReal(), INITIATORS);
        EXPECT_EQ(resource(m, "Memory")->consumedBy(step->id()), uint64_t{INITIATORS * MEMORY});
        EXPECT_EQ(m->unaccounted_recovery_steps_list.size(), parked ? 1 : 0);
        EXPECT_EQ(cpu(m)->usedCpusBArray().none(), parked);
        EXPECT_EQ(adapter(m, "sw0")->tasksInUse(), parked ? 0 : INITIATORS);
    }
    // Both machines stop being idle now and at every space to the last
    // interfering one.
    EXPECT_EQ(merged.idle, (std::vector<int>{2, 2, 2, 2}));
}

TEST_F(TrackerItemsTest, OnTheScaleAcrossMainClusterTheRealItemOnlyMarksAnAssignment) {
    ThreadPool pool(1);
    for (_backfill_preempt_method method : {ASSIGN_STEP, TERMINATE}) {
        SCOPED_TRACE(PreemptResourcesTracker::toString(method));
        // The second argument configures this cluster as the scale-across main one. The reset for
        // each method also removes the mark left by the one before.
        resetMachines(false, true);
        ASSERT_TRUE(ZvConfig::this_cluster->isScaleAcrossMain());
        batch(pool, INIT, method, 2, 2);
        batch(pool, INC_REQ, method, 2, 2);
        batch(pool, DEC_REAL, method, 2, 2);
        cmMachine *m = machines[0];
        // The mark is set even here, but the amounts below stay at zero although the requirement
        // was built before.
        EXPECT_EQ((m->machine_flags & STEP_ASSIGNED) != 0, method == ASSIGN_STEP);
        EXPECT_EQ(m->tasks_running.getReal(), 0);
        EXPECT_EQ(resource(m, "Memory")->consumedBy(step->id()), 0u);
        EXPECT_TRUE(cpu(m)->usedCpusBArray().none());
        EXPECT_EQ(adapter(m, "sw0")->tasksInUse(), 0);
    }
}

// Each batch kind, cut into slices on several threads, leaves every
// machine and the merged totals as one item on one thread does.
// The reset clears what an earlier operation left on every machine of its
// slice, whether the slice is shorter or longer than the walk's look-ahead.
TEST_F(TrackerItemsTest, TheResetClearsEveryMachineOfASliceOfAnyLength) {
    step->nodeUsage(Step::SHARED);
    ThreadPool pool(2);
    // The cuts end at different machines: 7 gives slices of 7, 7 and 2, 8 gives two equal ones, 9
    // gives 9 and 7. The lengths 1 and 16 are the extremes, one machine for each item and all in
    // one.
    for (int per : {1, 7, 8, 9, MACHINES}) {
        SCOPED_TRACE(per);
        resetMachines();
        for (cmMachine *m : machines) {
            m->tasks_running.increaseRequirement(3);
            m->runningStepCount().increaseRequirement(1);
            CpuUsage stale(bits(8, {5}));
            cpu(m)->increaseRequirementsOnResources(&stale);
            resource(m, "Memory")->increaseRequirementsOnResources(40);
        }
        // Makes sure the requirement is there before the reset, on the last machine too. Without
        // it the zeros below would prove nothing.
        ASSERT_TRUE(cpu(machines.back())->usedCpus().getAmountRequirement().isSet(5));
        ASSERT_EQ(machines.back()->tasks_running.getAmountRequirement(), 3);
        batch(pool, INIT, TERMINATE, per);
        for (cmMachine *m : machines) {
            SCOPED_TRACE(m->name());
            EXPECT_EQ(m->tasks_running.getAmountRequirement(), 0);
            EXPECT_EQ(m->runningStepCount().getAmountRequirement(), 0);
            EXPECT_EQ(setBits(cpu(m)->usedCpus().getAmountRequirement()), std::vector<int>{});
            EXPECT_EQ(resource(m, "Memory")->requirement(), 0u);
        }
    }
}

// The whole real charge of the node's machines, cut into slices longer and
// shorter than its walks' look-ahead, charges every machine its own tasks
// and CPU, as on one thread.
TEST_F(TrackerItemsTest, TheWholeChargeTakesEveryMachineOfLongAndShortSlices) {
    step->nodeUsage(Step::SHARED);
    // Lets the tracker cut the 16 machines among several threads; a higher minimum could keep them
    // in fewer slices.
    process->min_machines_per_thread = 1;
    // Charges the step through the tracker itself, with no INIT or INC_REQ batch before it. The
    // machines are locked for the charge and unlocked before the state is read. The pool belongs
    // to the process here, so each run replaces it.
    auto run = [&](int threads) {
        resetMachines();
        delete process->cm_thread_pool;
        process->cm_thread_pool = new ThreadPool(threads);
        PreemptResourcesTracker::lockMachinesOfStep(step, false);
        PreemptResourcesTracker::decreaseRealResourcesBy(step, TERMINATE, false);
        PreemptResourcesTracker::unlockMachinesOfStep(step, false);
        return snapshot();
    };
    // One thread: the node's 16 machines are one slice.
    const std::string one = run(1);
    // Checks the single-thread run against known values first. The comparison of runs alone would
    // also hold if each of them left out the same machine.
    for (int i = 0; i < MACHINES; i++) {
        SCOPED_TRACE(machines[i]->name());
        EXPECT_EQ(machines[i]->tasks_running.getReal(), INITIATORS);
        EXPECT_EQ(machines[i]->runningStepCount().getReal(), 1);
        EXPECT_EQ(setBits(cpu(machines[i])->usedCpusBArray()), std::vector<int>{i % 8});
    }
    for (int threads : {2, 4, 8}) EXPECT_EQ(run(threads), one) << threads;
    // The pointer is cleared after the delete so that the process does not keep the address of a
    // pool that is gone.
    delete process->cm_thread_pool;
    process->cm_thread_pool = nullptr;
}

TEST_F(TrackerItemsTest, ABatchInSlicesOnSeveralThreadsEqualsOneItem) {
    // Every kind in turn, each from the amounts the one before left.
    const Kind chain[] = {INIT, INC_REQ, DEC_VIRT, INC_VIRT, DEC_REQ, INC_REQ, DEC_REAL};
    // The state after one kind of the chain: the machines as text and the totals that this batch
    // alone reported.
    struct After {
        std::string machines;
        Merged merged;
    };
    auto run = [&](int threads, int min_per_thread) {
        resetMachines();
        ThreadPool pool(threads);
        // The slice length comes from the function the release of a step is tested beside, so the
        // cuts follow its rule for threads and minimum size.
        int per = DecrementCountWorkItem::machinesPerItem(MACHINES, threads, min_per_thread);
        std::vector<After> out;
        // DEC_VIRT and INC_VIRT charge and give back the same requirement. DEC_REQ then removes
        // it, so INC_REQ has to build it again before DEC_REAL has something to charge.
        for (Kind k : chain) {
            After a;
            batch(pool, k, TERMINATE, per, MACHINES, nullptr, 1, &a.merged);
            // Taken after every kind and not only at the end, because a later kind could cancel an
            // error, as INC_VIRT undoes DEC_VIRT.
            a.machines = snapshot();
            out.push_back(a);
        }
        return out;
    };
    // The reference uses one thread with a minimum of all 16 machines. The loops then vary threads
    // and minimum apart from each other, including one thread again.
    const std::vector<After> one = run(1, MACHINES);
    for (int threads : {1, 2, 4, 8}) {
        for (int min_per_thread : {1, 50}) {
            const std::vector<After> got = run(threads, min_per_thread);
            for (size_t k = 0; k < got.size(); k++) {
                SCOPED_TRACE(std::string(KIND_NAMES[chain[k]]) + " threads=" +
                             std::to_string(threads) + " min=" + std::to_string(min_per_thread));
                EXPECT_EQ(got[k].machines, one[k].machines);
                EXPECT_EQ(got[k].merged.idle, one[k].merged.idle);
                EXPECT_EQ(got[k].merged.islands, one[k].merged.islands);
                EXPECT_EQ(got[k].merged.nodes, one[k].merged.nodes);
                EXPECT_EQ(got[k].merged.inits, one[k].merged.inits);
            }
        }
    }
    // The chain moved something at every step.
    for (size_t k = 1; k < one.size(); k++) EXPECT_NE(one[k].machines, one[k - 1].machines) << k;
}

}  // namespace
