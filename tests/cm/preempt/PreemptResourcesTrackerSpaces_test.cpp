// A new virtual space takes each tracked amount of the machines and the
// cluster from the space before it (V0 from the real value): what the
// records' copy in the locking tests leaves out.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmProcessors.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvResource.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/ThreadPool.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

constexpr int SPACES = 4;

// A timeline of spaces 100 s apart. Beyond SPACES the slots of positions 1
// on are taken in reverse, so that a position's slot is not its number and
// its predecessor's slot lies apart from its own.
void setUpTimeline(int spaces = SPACES) {
    VirtualSpaces &vs = virtual_spaces();
    vs.resetForTesting();
    vs.setNumberVirtualSpaces(spaces);
    if (spaces > SPACES)
        for (int i = 1, j = spaces - 1; i < j; i++, j--) vs.vsSwap(i, j);
    for (int i = 0; i < spaces; i++) vs.setTimeAtVirtualSpace(i, 1000 + 100 * i);
}

class TrackerSpacesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        // The timeline first: the amounts the reading makes take its spaces.
        setUpTimeline();
        ASSERT_EQ(cfg.read("FLOATING_RESOURCES = Tapes(8)\nclass default {\n}\n"
                           "machine s1 {\n  RESOURCES = Scratch(20)\n"
                           "  ADAPTERS = sw0:switch:16:1:5 en0:ethernet\n}\n"),
                  0);
        m = dynamic_cast<cmMachine *>(Machine::find_machine("s1"));
        ASSERT_NE(m, nullptr);
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        m->machine_flags = 0;
        process->enqueue_serverpath(m);
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    }
    void TearDown() override {
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        process->dequeue_serverpath(m);
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        m->rel_ref("test");
        virtual_spaces().resetForTesting();
        delete process->globalCMFairShareHashtable;
    }
    ZvAdapter *adapter(int i) {
        int cursor = 0;
        ZvAdapter *a = m->getFirstAdapter(cursor);
        for (int k = 0; k < i && a != nullptr; k++) a = m->getNextAdapter(cursor);
        return a;
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    cmMachine *m = nullptr;
};

TEST_F(TrackerSpacesTest, MachineAndClusterAmountsTakeThePreviousSpaceAndV0TheRealValue) {
    ZvResource *scratch = m->getResource(string("Scratch"), 0);
    ZvResource *tapes = ZvConfig::this_cluster->getResourceList().getResource(string("Tapes"), 0);
    ASSERT_NE(scratch, nullptr);
    ASSERT_NE(tapes, nullptr);
    ZvSwitchAdapter *sw = dynamic_cast<ZvSwitchAdapter *>(adapter(0));
    ZvAdapter *en = adapter(1);
    ASSERT_NE(sw, nullptr);
    ASSERT_NE(en, nullptr);
    ZvNetworkUsage us;
    us.setSubsystem(ZvNetworkUsage::US);
    us.setInstances(1);
    us.setNumberOfWindows(2);

    // Each amount: 5 now (none on the adapters), 6 + k more in use at V1.
    struct Amount {
        const char *name;
        std::function<void(int)> use_at_v1;  // k
        std::function<long(int)> at;         // space
        std::function<long()> real;
    };
    const std::vector<Amount> amounts = {
        {"scheduled steps",
         [&](int k) {
             m->steps_scheduled.setReal(5, -1);
             m->steps_scheduled.increaseVirtual(6 + k, 1, 1);
         },
         [&](int v) { return m->steps_scheduled.getVirtual(v); },
         [&] { return m->steps_scheduled.getReal(); }},
        {"reserved",
         [&](int k) {
             m->reserved.setReal(5, -1);
             m->reserved.increaseVirtual(6 + k, 1, 1);
         },
         [&](int v) { return m->reserved.getVirtual(v); }, [&] { return m->reserved.getReal(); }},
        {"machine consumable",
         [&](int k) {
             scratch->usage().amount.setReal(5, -1);
             scratch->usage().amount.increaseVirtual(6 + k, 1, 1);
         },
         [&](int v) { return static_cast<long>(scratch->usage().amount.getVirtual(v)); },
         [&] { return static_cast<long>(scratch->usage().amount.getReal()); }},
        {"floating resource",
         [&](int k) {
             tapes->usage().amount.setReal(5, -1);
             tapes->usage().amount.increaseVirtual(6 + k, 1, 1);
         },
         [&](int v) { return static_cast<long>(tapes->usage().amount.getVirtual(v)); },
         [&] { return static_cast<long>(tapes->usage().amount.getReal()); }},
        {"adapter tasks",
         [&](int k) {
             en->initializeRequirementsOnResources();
             en->increaseRequirementsOnResources(us, 6 + k);
             en->decreaseVirtualResourcesByRequirements();
         },
         [&](int v) { return static_cast<long>(en->tasksInUse(v)); },
         [&] { return static_cast<long>(en->tasksInUse()); }},
        {"switch adapter windows",
         [&](int k) {
             sw->initializeRequirementsOnResources();
             sw->increaseRequirementsOnResources(us, 6 + k);
             sw->decreaseVirtualResourcesByRequirements();
         },
         [&](int v) { return static_cast<long>(sw->windowsInUse(v)); },
         [&] { return static_cast<long>(sw->windowsInUse()); }},
    };
    VirtualSpaces &vs = virtual_spaces();
    vs.setCurrentVirtualSpace(1);
    vs.setLastInterferingVirtualSpace(1);
    std::vector<long> v3;
    for (size_t k = 0; k < amounts.size(); k++) {
        amounts[k].use_at_v1(static_cast<int>(k));
        v3.push_back(amounts[k].at(3));
    }

    LogCapture log(DBG_TRACE | DBG_LOCKING);
    PreemptResourcesTracker::initializeVirtualResourcesFromVirtualSpace(2);
    PreemptResourcesTracker::initializeVirtualResourcesFromVirtualSpace(0);
    for (size_t k = 0; k < amounts.size(); k++) {
        SCOPED_TRACE(amounts[k].name);
        const long real = amounts[k].real();
        const long v1 = amounts[k].at(1);
        EXPECT_GT(v1, 0);
        EXPECT_EQ(amounts[k].at(0), real);
        EXPECT_EQ(amounts[k].at(2), v1);
        EXPECT_NE(amounts[k].at(0), v1);
        EXPECT_EQ(amounts[k].at(3), v3[k]);
    }
    EXPECT_TRUE(log->contains("initializeVirtualResourcesFromVirtualSpace: Entered\n"));
    EXPECT_TRUE(log->contains("initializeVirtualResourcesFromVirtualSpace: Exiting\n"));
    // Each machine under its own write lock, one at a time.
    EXPECT_TRUE(log->contains("Acquired lock for machine s1"));
    EXPECT_NE(m->machineLock().unlocked(), 0);
}

// Many machines, each with its own values at every space in its counts, its
// run class, its modules, its cores and its processor set: after the copy
// into one space every amount of every machine reads at each space what a
// model of the copy says (that space takes the one before it, the others
// keep theirs). The machine counts reach below and past how far ahead the
// walk asks for a machine's lines, so that a machine left out or taken twice
// at either end of the walk shows; processor sets of more than one word,
// and managers of several modules and cores, show a member left out. With
// a pool the machines are copied in slices at once: slices shorter and
// longer than that reach, and a last slice shorter than the others, show a
// slice's machine left out or copied by two slices. A timeline of many
// spaces keeps each amount's values on the heap, its slots out of order.
struct ManyMachinesCase {
    int machines;
    int cpus;
    int mcms;
    int threads_per_core;
    int into;  // the space copied into
    unsigned seed;
    int pool_threads = 0;  // 0: no pool
    int spaces = SPACES;
};

void PrintTo(const ManyMachinesCase &c, std::ostream *os) {
    *os << c.machines << " machines of " << c.cpus << " CPUs, " << c.mcms << " modules, "
        << c.threads_per_core << " threads a core, into V" << c.into << ", seed " << c.seed << ", "
        << c.pool_threads << " pool threads, " << c.spaces << " spaces";
}

class TrackerSpacesManyMachinesTest : public ::testing::TestWithParam<ManyMachinesCase> {
protected:
    // Addresses, so that reading the machines asks no name service.
    static std::string name(int i) { return "10.87.0." + std::to_string(i + 1); }

    void SetUp() override {
        const ManyMachinesCase &c = GetParam();
        Thread::setup();
        process = std::make_unique<cm>();
        if (c.pool_threads > 0) process->cm_thread_pool = new ThreadPool(c.pool_threads);
        setUpTimeline(c.spaces);
        std::string text = "class default {\n}\n";
        for (int i = 0; i < c.machines; i++)
            text += "machine " + name(i) + " {\n  CPUS = " + std::to_string(c.cpus) +
                    "\n  MCMS = " + std::to_string(c.mcms) +
                    "\n  THREADS_PER_CORE = " + std::to_string(c.threads_per_core) + "\n}\n";
        ASSERT_EQ(cfg.read(text), 0);
        ZV_LOCK_WRITE(process->classpath.lock, "classpath");
        ClassRec *cls = process->classpath.do_get("default");
        ZV_LOCK_RELEASE(process->classpath.lock, "classpath");
        ASSERT_NE(cls, nullptr);
        // Found before the path's lock: a failed find returns at once.
        std::vector<cmMachine *> found;
        for (int i = 0; i < c.machines; i++) {
            auto *m = dynamic_cast<cmMachine *>(Machine::find_machine(name(i).c_str()));
            ASSERT_NE(m, nullptr);
            found.push_back(m);
        }
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        for (cmMachine *m : found) {
            m->machine_flags = 0;
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            classes.push_back(m->get_runclass(cls));
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
            process->enqueue_serverpath(m);
            machines.push_back(m);
        }
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    }
    void TearDown() override {
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        for (cmMachine *m : machines) process->dequeue_serverpath(m);
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        for (cmMachine *m : machines) m->rel_ref("test");
        virtual_spaces().resetForTesting();
        delete process->globalCMFairShareHashtable;
        delete process->cm_thread_pool;
        process->cm_thread_pool = nullptr;
    }

    // Every count of machine i (its own, its run class's, its modules' and
    // its cores').
    std::vector<ResourceAmount<int> *> countsOf(int i) {
        cmMachine *m = machines[static_cast<size_t>(i)];
        std::vector<ResourceAmount<int> *> counts = {&m->runningStepCount(),
                                                     &m->tasks_running,
                                                     &m->dstg_tasks_running,
                                                     &m->exclusive_use,
                                                     &m->steps_scheduled,
                                                     &m->reserved,
                                                     &classes[static_cast<size_t>(i)]->_count};
        auto *mcms = static_cast<cmMcmManager *>(m->getMcmManager());
        for (int k = 0; k < mcms->mcmCount(); k++) counts.push_back(&mcms->mcmAt(k)->taskCount());
        auto *cores = static_cast<cmPCoreManager *>(m->getPCoreManager());
        for (int k = 0; k < cores->coreCount(); k++)
            counts.push_back(&cores->coreAt(k)->taskCount());
        return counts;
    }
    ResourceAmountDiscrete &cpusOf(int i) {
        cmMachine *m = machines[static_cast<size_t>(i)];
        return static_cast<cmCpuManager *>(m->getCpuManager())->usedCpus();
    }

    // The counts of machine i, then each bit of its processor set, at each
    // space.
    std::vector<std::vector<long>> valuesOf(int i) {
        std::vector<ResourceAmount<int> *> counts = countsOf(i);
        std::vector<std::vector<long>> out;
        VirtualSpaces &vs = virtual_spaces();
        for (int p = 0; p < GetParam().spaces; p++) {
            std::vector<long> at;
            for (ResourceAmount<int> *a : counts) at.push_back(a->getVirtual(p));
            vs.setCurrentVirtualSpace(p);
            vs.setLastInterferingVirtualSpace(p);
            BitArray set = cpusOf(i).getVirtual();
            for (int b = 0; b < set.size(); b++) at.push_back(set.isSet(b));
            out.push_back(at);
        }
        return out;
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::vector<cmMachine *> machines;
    std::vector<RunClassRec *> classes;
};

TEST_P(TrackerSpacesManyMachinesTest, EveryAmountOfEveryMachineTakesItsPredecessorsValue) {
    const ManyMachinesCase &c = GetParam();
    VirtualSpaces &vs = virtual_spaces();
    std::mt19937 random(c.seed);
    for (int i = 0; i < c.machines; i++) {
        auto *mcms = static_cast<cmMcmManager *>(machines[static_cast<size_t>(i)]->getMcmManager());
        auto *cores =
            static_cast<cmPCoreManager *>(machines[static_cast<size_t>(i)]->getPCoreManager());
        ASSERT_EQ(mcms->mcmCount(), c.mcms);
        ASSERT_EQ(cores->coreCount(), c.cpus / c.threads_per_core);
        // Values of their own at every space, the real one included.
        for (ResourceAmount<int> *a : countsOf(i)) {
            a->increaseReal(static_cast<int>(random() % 50), -1);
            for (int p = 0; p < c.spaces; p++)
                a->increaseVirtual(1 + static_cast<int>(random() % 1000), p, p);
        }
        for (int p = 0; p < c.spaces; p++) {
            BitArray used(c.cpus, 0);
            for (int b = 0; b < c.cpus; b++)
                if (random() % 2 == 0) used.set(b);
            vs.setCurrentVirtualSpace(p);
            vs.setLastInterferingVirtualSpace(p);
            cpusOf(i).increaseVirtual(used);
        }
    }
    std::vector<std::vector<std::vector<long>>> expected;
    for (int i = 0; i < c.machines; i++) {
        std::vector<std::vector<long>> model = valuesOf(i);
        const auto into = static_cast<size_t>(c.into);
        ASSERT_NE(model[into - 1], model[into]) << "machine " << i;
        model[into] = model[into - 1];
        expected.push_back(model);
    }
    vs.setCurrentVirtualSpace(1);
    vs.setLastInterferingVirtualSpace(1);

    PreemptResourcesTracker::initializeVirtualResourcesFromVirtualSpace(c.into);
    for (int i = 0; i < c.machines; i++) {
        EXPECT_NE(machines[static_cast<size_t>(i)]->machineLock().unlocked(), 0) << "machine " << i;
        const std::vector<std::vector<long>> now = valuesOf(i);
        for (int p = 0; p < c.spaces; p++)
            EXPECT_EQ(now[static_cast<size_t>(p)],
                      expected[static_cast<size_t>(i)][static_cast<size_t>(p)])
                << "machine " << i << " at V" << p;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, TrackerSpacesManyMachinesTest,
    ::testing::Values(ManyMachinesCase{21, 8, 2, 2, 2, 1}, ManyMachinesCase{1, 8, 2, 2, 1, 2},
                      ManyMachinesCase{5, 40, 3, 4, 3, 3}, ManyMachinesCase{37, 40, 4, 2, 1, 4},
                      ManyMachinesCase{37, 1, 1, 1, 3, 5}, ManyMachinesCase{21, 8, 2, 2, 2, 6, 4},
                      ManyMachinesCase{37, 40, 4, 2, 1, 7, 3},
                      ManyMachinesCase{37, 8, 2, 2, 3, 8, 8}, ManyMachinesCase{2, 8, 2, 2, 2, 9, 8},
                      ManyMachinesCase{21, 8, 2, 2, 17, 10, 0, 40},
                      ManyMachinesCase{37, 40, 4, 2, 1, 11, 3, 40},
                      ManyMachinesCase{37, 40, 4, 2, 39, 12, 3, 40}),
    [](const ::testing::TestParamInfo<ManyMachinesCase> &info) {
        const ManyMachinesCase &c = info.param;
        return std::to_string(c.machines) + "Machines" + std::to_string(c.cpus) + "Cpus" +
               std::to_string(c.mcms) + "Modules" + std::to_string(c.threads_per_core) +
               "ThreadsIntoV" + std::to_string(c.into) +
               (c.pool_threads > 0 ? "OnPoolOf" + std::to_string(c.pool_threads) : std::string()) +
               (c.spaces != SPACES ? "Of" + std::to_string(c.spaces) + "Spaces" : std::string());
    });

}  // namespace
