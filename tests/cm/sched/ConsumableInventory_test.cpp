// The consumable resource inventories of the debug log: the scheduling-by
// mark, the available amount, the floating-resource lists, and the operator
// details that only the backfill kind's dispatching-cycle events get.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/core/cmIsland.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/ClassRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/RASModule.h"
#include "lib/thread/LockTrace.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

// Everything but the SCHEDULER_TYPE line, which configure() puts in front. Only licenses is
// scheduled by, and it matches the resource Licenses despite the different case; Tapes, Memory and
// Scratch therefore carry the "NOT scheduling by" mark in the log.
const char *const RESOURCES =
    "SCHEDULE_BY_RESOURCES = licenses\n"
    "FLOATING_RESOURCES = Licenses(10) Tapes(2)\n"
    "class default {\n}\n"
    "machine inv1 {\n  RESOURCES = Memory(100) Scratch(50)\n}\n";

// Sets up a manager, one machine with two resources and two floating cluster resources, then lets
// each test compare the two outputs of an inventory: the debug log through LogCapture, and the
// operator details through detail(). A test calls configure() first, since the machine and the
// message that holds the details exist only after it, and dp() where event settings matter.
class InventoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        // An array and not a pointer to a literal, because mkdtemp writes the final name over the
        // X characters.
        char folder[] = "/tmp/zv-inventory-XXXXXX";
        dir = mkdtemp(folder) != nullptr ? folder : "";
    }
    void TearDown() override {
        delete process->initRASMsg;
        process->initRASMsg = nullptr;
        // Null when configure() never found a machine or when the test has already given the
        // reference back.
        if (m != nullptr) m->rel_ref("test");
        deleteClassRecords(*process);
        delete process->globalCMFairShareHashtable;
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    void configure(const std::string &kind) {
        ASSERT_EQ(cfg.read("SCHEDULER_TYPE = " + kind + "\n" + RESOURCES), 0);
        m = dynamic_cast<cmMachine *>(Machine::find_machine("inv1"));
        ASSERT_NE(m, nullptr);
        // A new message per configuration, so details of an earlier case cannot show up in a later
        // one. The previous one must be deleted before configure() is called again.
        process->initRASMsg = new RASMsg;
    }
    // A default module whose dispatching-cycle events are on or off.
    void dp(bool on) {
        // The counter gives each module of a test its own file name in the temporary directory.
        std::string path = dir + "/CM.RAS" + std::to_string(modules++);
        RASModule *r = new RASModule(path.c_str(), 10, 1000, "/bin/true", "sh", "w");
        // Off still turns on another category, so the module is active in both cases and just the
        // dispatching events differ.
        r->processTraceFlags(on ? DISPATCHING_CYCLE : JOBLIFE_CYCLE);
        RASModule::setDefRASModule(r);
    }
    // A message without details reads as an empty string, so tests can compare with "" and need no
    // null check.
    std::string detail() const {
        const char *d = process->initRASMsg->_msg.detail;
        return d != nullptr ? d : "";
    }
    ZvResource *clusterResource(const char *name) {
        return ZvConfig::this_cluster->getResourceList().getResource(name, 0);
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    cmMachine *m = nullptr;
    std::string dir;
    int modules = 0;
};

TEST_F(InventoryTest, ClusterResourcesShowMarkAvailableAndUsage) {
    configure("BACKFILL");
    // Over-used: more in use than the total.
    clusterResource("Tapes")->consume(3, "c1.1.0");
    HoldandDefer hold;
    // The inventory reads its floating-resource lists from the manager's scheduler. This one is a
    // local, so the pointer is cleared again below before the object goes out of scope.
    process->the_scheduler = &hold;
    LogCapture log(DBG_CONSUMABLE);
    Scheduler::consumableResourceInventoryForCluster(0);
    process->the_scheduler = nullptr;
    EXPECT_EQ(log->count("CONS| Consumable Resource inventory for cluster:\n"), 1u) << log->text();
    EXPECT_EQ(log->count("CONS| \tLicenses:  avail=10, total=10  \n"), 1u) << log->text();
    // 2 in total less 3 in use would be -1; the listing stops at 0.
    EXPECT_EQ(log->count("CONS| \tTapes:  avail=0, total=2 (NOT scheduling by)\n"), 1u);
    EXPECT_EQ(log->count("CONS| c1.1.0(3) \n"), 1u);
    // The sizes of the three lists are written even when the lists are empty.
    EXPECT_EQ(log->count("Current reservation_FR_list.size(0) \n"), 1u);
    EXPECT_EQ(log->count("Current step_FR_list.size(0) \n"), 1u);
    EXPECT_EQ(log->count("Current preemptor_step_FR_list.size(0) \n"), 1u);
}

TEST_F(InventoryTest, MachineInventoryUsesTheLargestAmountInUse) {
    configure("");
    // The machine's lock is held over both the change and the listing, so the inventory runs with
    // it already taken.
    ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
    m->getResource("Scratch", 0)->consume(20, "inv1.1.0");
    LogCapture log(DBG_DETAIL);
    Scheduler::consumableResourceInventoryForMachine(m);
    ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    EXPECT_EQ(log->count("CONS| Consumable Resource inventory for machine inv1: \n"), 1u)
        << log->text();
    EXPECT_EQ(log->count("CONS| \tMemory:  avail=100, total=100 (NOT scheduling by)\n"), 1u);
    // 50 in total less the 20 consumed above leaves 30.
    EXPECT_EQ(log->count("CONS| \tScratch:  avail=30, total=50 (NOT scheduling by)\n"), 1u);
    // Only a resource in use shows who holds it.
    EXPECT_EQ(log->count("CONS| inv1.1.0(20) \n"), 1u);
    // The heading, one line for each of the two resources, and one holder line for Scratch.
    EXPECT_EQ(log->lines().size(), 4u) << log->text();
}

TEST_F(InventoryTest, FloatingResourceListsNameTheirMembers) {
    configure("BACKFILL");
    // Declared before the reservation and the steps, so it is destroyed after them.
    Hard hard;
    process->the_scheduler = &hard;
    cmReservation res("inv1.r.1");
    cmStep started, preemptor;
    started.id("inv1.2.0");
    preemptor.id("inv1.3.0");
    // Each list changes under its own lock, as step and reservation starts
    // change them.
    ZV_LOCK_WRITE(hard.reservation_FR_list_lock, "reservation_FR_list");
    hard.reservation_FR_list.insert_last(&res);
    ZV_LOCK_RELEASE(hard.reservation_FR_list_lock, "reservation_FR_list");
    ZV_LOCK_WRITE(hard.step_FR_list_lock, "step_FR_list");
    hard.step_FR_list.insert_last(&started);
    ZV_LOCK_RELEASE(hard.step_FR_list_lock, "step_FR_list");
    ZV_LOCK_WRITE(hard.preemptor_step_FR_list_lock, "preemptor_step_FR_list");
    hard.preemptor_step_FR_list.insert_last(&preemptor);
    ZV_LOCK_RELEASE(hard.preemptor_step_FR_list_lock, "preemptor_step_FR_list");
    LogCapture log(DBG_CONSUMABLE);
    // Called with none of the list locks held, since the inventory may take them itself. The
    // argument 1 leaves out the operator details but not the log lines.
    Scheduler::consumableResourceInventoryForCluster(1);
    // The lists are emptied while their members still exist: the reservation and steps are locals
    // that die before the scheduler, which would otherwise be left with pointers to dead objects.
    ZV_LOCK_WRITE(hard.reservation_FR_list_lock, "reservation_FR_list");
    hard.reservation_FR_list.destroy();
    ZV_LOCK_RELEASE(hard.reservation_FR_list_lock, "reservation_FR_list");
    ZV_LOCK_WRITE(hard.step_FR_list_lock, "step_FR_list");
    hard.step_FR_list.destroy();
    ZV_LOCK_RELEASE(hard.step_FR_list_lock, "step_FR_list");
    ZV_LOCK_WRITE(hard.preemptor_step_FR_list_lock, "preemptor_step_FR_list");
    hard.preemptor_step_FR_list.destroy();
    ZV_LOCK_RELEASE(hard.preemptor_step_FR_list_lock, "preemptor_step_FR_list");
    process->the_scheduler = nullptr;
    EXPECT_EQ(log->count("Current reservation_FR_list.size(1) \n"), 1u) << log->text();
    EXPECT_EQ(log->count("reservationFRlist name(inv1.r.1) \n"), 1u);
    EXPECT_EQ(log->count("stepFRlist name(inv1.2.0) \n"), 1u);
    EXPECT_EQ(log->count("preemptor_stepFRlist name(inv1.3.0) \n"), 1u);
    EXPECT_EQ(log->count("Current preemptor_step_FR_list.size(1) \n"), 1u);
}

TEST_F(InventoryTest, OperatorDetailsOnlyUnderBackfillWithDispatchingEvents) {
    struct Case {
        const char *kind;
        bool dp_on;
        int arg;
        bool details;
    };
    // The first row meets all three conditions: backfill kind, dispatching events on, argument 0.
    // Each other row breaks exactly one of them, so a wrong result points to the condition at
    // fault.
    const Case cases[] = {
        {"BACKFILL", true, 0, true},
        {"BACKFILL", true, 1, false},
        {"BACKFILL", false, 0, false},
        {"", true, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.dp_on ? " dp" : " no dp") + " arg " +
                     std::to_string(c.arg));
        configure(c.kind);
        dp(c.dp_on);
        LogCapture log(DBG_CONSUMABLE);
        Scheduler::consumableResourceInventoryForCluster(c.arg);
        // The number of > signs gives the depth: one for the heading, two for a resource, three
        // for its values. Nothing is consumed in this test, so Tapes has its full 2 available.
        if (c.details)
            EXPECT_EQ(detail(),
                      ">:Cluster Consumable Resource inventory"
                      ">>:Licenses>>>:avail:10>>>:total:10"
                      ">>:Tapes>>>:avail:2>>>:total:2");
        else
            EXPECT_EQ(detail(), "");
        // The log listing does not depend on the three conditions; every case writes it once.
        EXPECT_EQ(log->count("CONS| Consumable Resource inventory for cluster:\n"), 1u);
        // The message and the machine reference are given up before the next configure()
        // overwrites both pointers. Setting them to null also keeps TearDown from releasing them
        // twice.
        delete process->initRASMsg;
        process->initRASMsg = nullptr;
        m->rel_ref("test");
        m = nullptr;
    }
    // The default module is static and outlives the fixture, so the one from the last case is
    // replaced.
    RASModule::setDefRASModule(
        new RASModule((dir + "/CM.RAS.off").c_str(), 10, 1000, "/bin/true", "sh", "w"));
}

TEST_F(InventoryTest, NothingIsWrittenOrLockedWhenTheCategoriesAreOff) {
    configure("BACKFILL");
    dp(true);
    Hard hard;
    process->the_scheduler = &hard;
    // Held locks would block an inventory that took them.
    ZV_LOCK_WRITE(hard.step_FR_list_lock, "step_FR_list");
    ZV_LOCK_WRITE(process->classpath.lock, "classpath");
    // The categories that make the inventories write in the other tests, DBG_CONSUMABLE and
    // DBG_DETAIL, are left out here.
    LogCapture log(DBG_SCHEDULE | DBG_MACHINE | DBG_ADAPTER);
    Scheduler::consumableResourceInventoryForCluster(0);
    Scheduler::consumableResourceInventoryForMachine(m);
    ZV_LOCK_RELEASE(process->classpath.lock, "classpath");
    ZV_LOCK_RELEASE(hard.step_FR_list_lock, "step_FR_list");
    process->the_scheduler = nullptr;
    EXPECT_EQ(log->lines().size(), 0u) << log->text();
    // Kind, events and argument would all allow operator details, so their absence shows that the
    // log categories decide over them too.
    EXPECT_EQ(detail(), "");
}

TEST_F(InventoryTest, ClassListingFollowsTheClusterInventory) {
    configure("BACKFILL");
    dp(true);
    // The configuration has no class batch; the record comes from this call and is removed by
    // deleteClassRecords in TearDown.
    ClassRec *c = process->classpath.do_get("batch");
    c->num_node_avail.setReal(3);
    c->num_init_avail.setReal(7);
    LogCapture log(DBG_SCHEDULE);
    Scheduler::printResourceInventoryForCluster();
    EXPECT_EQ(log->count("ZV: Resource inventory: \n"), 1u) << log->text();
    EXPECT_EQ(log->count("\t\tClass (batch):  # of node(s) 3, # of init(s) 7\n"), 1u);
    // The cluster inventory's categories are off: it adds nothing.
    EXPECT_EQ(detail(), ">:Class inventory>>:Class:batch>>>:Avail Node:3>>>:Avail initiator:7");
    RASModule::setDefRASModule(
        new RASModule((dir + "/CM.RAS.off").c_str(), 10, 1000, "/bin/true", "sh", "w"));
}

TEST_F(InventoryTest, MachineListingShowsCountsAndAdapters) {
    configure("");
    LogCapture log(DBG_CONSUMABLE);
    // The counters are set directly, with no step running, which is why the line below shows 4
    // tasks beside 0 steps. An exclusive use of 1 is printed as T.
    m->tasks_running.setReal(4);
    m->exclusive_use.setReal(1);
    ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
    Scheduler::printResourceInventoryForMachine(m);
    ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    // Put back to 0 before TearDown gives up the machine.
    m->tasks_running.setReal(0);
    m->exclusive_use.setReal(0);
    EXPECT_EQ(log->count("Running steps = 0, Running tasks/dstg = 4/0, exclusiveUse = T\n"), 1u)
        << log->text();
    EXPECT_EQ(log->count("CONS| Consumable Resource inventory for machine inv1: \n"), 1u);
    EXPECT_EQ(log->count("adapter list size"), 0u);
}

TEST_F(InventoryTest, IslandListingNamesEachIslandWithItsMachines) {
    configure("BACKFILL");
    {
        // Without islands not even the heading is written. The inner scope ends this capture
        // before the second one starts.
        LogCapture log(DBG_MACHINE);
        Scheduler::printResourceInventoryForAllIslands();
        EXPECT_EQ(log->lines().size(), 0u) << log->text();
    }
    auto *east = new cmIsland("east");
    auto *west = new cmIsland("west");
    process->island_list.insert(east);
    process->island_list.insert(west);
    // The machine is queued under east alone, which gives the totals 1 and 0 expected below.
    east->_island_serverpath.enqueue(m, m);
    east->_num_idle_machines_avail.setReal(1);
    LogCapture log(DBG_MACHINE);
    Scheduler::printResourceInventoryForAllIslands();
    std::vector<std::string> lines = log->lines();
    ASSERT_EQ(lines.size(), 3u) << log->text();
    EXPECT_NE(lines[0].find("Island inventory:\n"), std::string::npos);
    // Takes the counter's own text form, so the test does not depend on how an idle count is
    // formatted.
    string idle = east->_num_idle_machines_avail;
    EXPECT_NE(lines[1].find(std::string("\t\teast: Total: 1    Idle: ") + idle.c_str() + "\n"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("\t\twest: Total: 0    Idle: "), std::string::npos) << lines[2];
}

}  // namespace
