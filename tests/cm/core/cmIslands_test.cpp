// Machine islands: the stanza's island name, islands shared by name and
// made on first use, the largest island and the idle counts, and the
// island's server path beside the global one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/core/cmIsland.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/ThreadPool.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/cmTestConfig.h"

namespace {

struct MachineCase {
    std::string island;  // "" for none
    int tasks_real;
    int tasks_at_0;
};

class CmIslandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        VirtualSpaces &vs = virtual_spaces();
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(2);
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(1);
    }
    void TearDown() override {
        while (cmMachine *m = process->serverpath.first()) {
            m->machine_flags |= ON_SERVERPATH;
            process->dequeue_serverpath(m);
        }
        delete process->cm_thread_pool;
        delete process->globalCMFairShareHashtable;
        process.reset();
        for (cmMachine *m : held) m->rel_ref("test");
        virtual_spaces().resetForTesting();
    }

    // Machines m1..mN, each with its case's island and running tasks.
    void configure(const std::vector<MachineCase> &cases) {
        std::string text;
        for (size_t i = 0; i < cases.size(); i++) {
            text += "machine m" + std::to_string(i + 1) + " {\n";
            if (!cases[i].island.empty()) text += "  ISLAND = " + cases[i].island + "\n";
            text += "}\n";
        }
        ASSERT_EQ(cfg.read(text), 0);
        for (size_t i = 0; i < cases.size(); i++) {
            std::string name = "m" + std::to_string(i + 1);
            cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(name.c_str()));
            ASSERT_NE(m, nullptr);
            m->machine_flags &= ~(ON_SERVERPATH | SERVERPATH_CHANGE);
            m->tasks_running.setReal(0);
            m->tasks_running.increaseReal(cases[i].tasks_real, -1);
            m->tasks_running.increaseVirtual(cases[i].tasks_at_0, 0, 0);
            held.push_back(m);
        }
    }
    void enqueue(cmMachine *m) {
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        process->enqueue_serverpath(m);
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    }
    void dequeue(cmMachine *m) {
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        process->dequeue_serverpath(m);
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    }
    cmIsland *island(const char *name) {
        for (int i = 0; i < process->island_list.size(); i++)
            if (process->island_list[i]->_island_name == string(name))
                return process->island_list[i];
        return nullptr;
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::vector<cmMachine *> held;
};

// Islands are shared by exact name, made in order of first use; a machine
// counts as idle for real and at position 0 separately.
TEST_F(CmIslandsTest, MachinesShareIslandsByNameAndCountIdleOnes) {
    configure({
        {"north", 0, 0},  // idle now and at position 0
        {"north", 1, 0},  // busy now, idle at position 0
        {"North", 0, 2},  // another island: names compare exactly
        {"", 0, 0},       // no island
        {"north", 0, 1},  // idle now, busy at position 0
    });
    EXPECT_EQ(held[0]->get_island(), string("north"));
    EXPECT_EQ(held[3]->get_island().length(), 0);
    for (cmMachine *m : held) enqueue(m);

    ASSERT_EQ(process->island_list.size(), 2);
    EXPECT_EQ(process->island_list[0]->_island_name, string("north"));
    EXPECT_EQ(process->island_list[1]->_island_name, string("North"));
    cmIsland *north = island("north");
    cmIsland *other = island("North");
    EXPECT_EQ(held[0]->cm_island, north);
    EXPECT_EQ(held[1]->cm_island, north);
    EXPECT_EQ(held[4]->cm_island, north);
    EXPECT_EQ(held[2]->cm_island, other);
    EXPECT_EQ(held[3]->cm_island, nullptr);
    EXPECT_EQ(north->_island_serverpath.count(), 3);
    EXPECT_EQ(other->_island_serverpath.count(), 1);
    EXPECT_EQ(process->serverpath.count(), 5);
    EXPECT_EQ(process->greatest_island_size, 3);

    EXPECT_EQ(north->_num_idle_machines_avail.getReal(), 2);
    EXPECT_EQ(north->_num_idle_machines_avail.getVirtual(0), 2);
    EXPECT_EQ(north->_num_idle_machines_avail.getVirtual(1), 0);
    EXPECT_EQ(other->_num_idle_machines_avail.getReal(), 1);
    EXPECT_EQ(other->_num_idle_machines_avail.getVirtual(0), 0);
}

// A machine without island name changes neither the islands nor the
// largest size.
TEST_F(CmIslandsTest, MachineWithoutIslandNameStaysOutside) {
    configure({{"", 0, 0}});
    process->greatest_island_size = 7;
    held[0]->cm_island = reinterpret_cast<cmIsland *>(held[0]);  // stale pointer
    ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
    process->add_machine_to_island(held[0]);
    ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    EXPECT_EQ(held[0]->cm_island, nullptr);
    EXPECT_EQ(process->island_list.size(), 0);
    EXPECT_EQ(process->greatest_island_size, 7);
}

// Leaving the server path leaves the island's path too; coming back puts
// the machine into the island it kept, without counting it again.
TEST_F(CmIslandsTest, LeavingAndRejoiningKeepsTheIsland) {
    configure({{"north", 0, 0}, {"north", 0, 0}});
    enqueue(held[0]);
    enqueue(held[1]);
    cmIsland *north = island("north");
    ASSERT_NE(north, nullptr);
    dequeue(held[0]);
    EXPECT_EQ(north->_island_serverpath.count(), 1);
    EXPECT_EQ(held[0]->cm_island, north);
    enqueue(held[0]);
    EXPECT_EQ(north->_island_serverpath.count(), 2);
    EXPECT_EQ(process->island_list.size(), 1);
    EXPECT_EQ(north->_num_idle_machines_avail.getReal(), 2);
}

TEST_F(CmIslandsTest, InconsistentIslandEntriesEndTheProcess) {
    configure({{"north", 0, 0}});
    cmMachine *m = held[0];
    EXPECT_DEATH(
        {
            enqueue(m);
            process->serverpath.dequeue(m);
            m->machine_flags &= ~ON_SERVERPATH;
            enqueue(m);
        },
        "Machine m1 already on server list for island north.");
    EXPECT_DEATH(
        {
            enqueue(m);
            m->cm_island->_island_serverpath.dequeue(m);
            dequeue(m);
        },
        "Machine m1 not found in server list for island north.");
}

}  // namespace
