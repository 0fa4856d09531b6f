// The node placement's cluster with a simulated Halvex machine: the model
// built from a simulator description, its block manager and Halvex manager
// on the central manager, and Halvex steps asking for a block by name, size
// or shape.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/halvex/cmHxManager.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/job/Job.h"
#include "lib/util/VirtualSpaces.h"
#include "platform/hxsim/HxSim.h"
#include "tests/cm/place/PlacementFixture_nodes.h"

class HalvexPlacementFixture : public NodesPlacementFixture {
protected:
    // Halvex on, block reuse as reuse() says, minimum block size 32.
    std::string extraConfig() const override {
        return std::string("HX_ENABLED = true\nHX_MIN_BLOCK_SIZE = ") +
               std::to_string(minBlockSize()) +
               "\nHX_BLOCK_REUSE = " + (reuse() ? "true" : "false") + "\n";
    }
    // Addresses of a range kept for documentation: no step here names a
    // machine, and no reading waits on a name server.
    std::string machineName(int i) const override { return "192.0.2." + std::to_string(i); }
    virtual bool reuse() const { return false; }
    virtual int minBlockSize() const { return 32; }

    void SetUp() override {
        NodesPlacementFixture::SetUp();
        VirtualSpaces &vs = virtual_spaces();
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(3);
        for (int i = 0; i < 3; i++) vs.setTimeAtVirtualSpace(i, 1700000000 + 3600 * i);
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(0);
        job.credentialUser("ann");
    }
    // Every block goes before the model it points into.
    void TearDown() override {
        for (Accumulator *a : accs) a->rel_ref("test");
        accs.clear();
        for (cmStep *s : steps) s->hxBlock(nullptr);
        for (cmHxBlock *b : held_blocks) b->rel_ref("test");
        delete process->hx_block_manager;
        process->hx_block_manager = nullptr;
        delete process->hx_machine;
        process->hx_machine = nullptr;
        delete process->hx_manager;
        process->hx_manager = nullptr;
        ZvConfig::this_cluster->set_hx_active(0);
        for (cmStep *s : steps) s->job(nullptr);
        NodesPlacementFixture::TearDown();
    }

    // The model of the machine the description gives (its blocks loaded
    // into the block manager), active.
    void halvex(const std::string &description) {
        HxSimMachine hardware;
        std::string error;
        ASSERT_TRUE(HxSimMachine::parse(description, hardware, error)) << error;
        auto simulator = std::make_unique<HxSim>(hardware);
        sim = simulator.get();
        process->hx_manager = new cmHxManager;
        process->hx_manager->hxvsched = std::move(simulator);
        process->hx_machine = new cmHxMachine;
        std::vector<std::string> failing_mps, failing_boards;
        ASSERT_EQ(process->hx_machine->initResources(*sim, 1, failing_mps, failing_boards), 0);
        process->hx_block_manager = new cmHxBlockManager(process->hx_machine);
        ZV_LOCK_WRITE(process->hx_block_manager->lock, "hx_block_manager.lock");
        process->hx_block_manager->loadBlocks();
        ZV_LOCK_RELEASE(process->hx_block_manager->lock, "hx_block_manager.lock");
        ZvConfig::this_cluster->set_hx_active(1);
    }

    // A Halvex step of one front-end node asking for size compute nodes.
    cmStep *hxStep(const char *id, int size) {
        cmStep *s = step(id, {{1, 1, 1}});
        s->mode(Step::HALVEX);
        s->stepVars().jobClass(CLASS);
        s->job(&job);
        s->stepVars().hxSize(size);
        return s;
    }
    // One asking for the shape instead (rotation as given).
    cmStep *hxShapeStep(const char *id, const Shape5D &shape, bool rotate) {
        cmStep *s = hxStep(id, 0);
        s->stepVars().hxShape(shape);
        s->stepVars().hxRotate(rotate ? 1 : 0);
        return s;
    }
    static Shape5D shape(int a, int b, int c, int d, hxv_connectivity_t conn) {
        Shape5D s(a, b, c, d);
        s.setConn(conn);
        return s;
    }

    // schedule_halvex as the node placement calls it.
    int place(cmStep *s, Accumulator *acc, int whatfor = 0) {
        UiList<cmReservation> interfering;
        return hard->schedule_halvex(s, acc, interfering, whatfor);
    }
    // The block the solution holds, kept past the solution.
    cmHxBlock *found(Accumulator *acc) {
        cmHxBlock *b = acc->hxBlock();
        if (b != nullptr) {
            b->get_ref("test");
            held_blocks.push_back(b);
        }
        return b;
    }

    // As the cycle charges a block found (its use rises) and gives it back.
    void chargeBlock(cmHxBlock *b) {
        cmHxMachine &m = *process->hx_machine;
        m.initializeRequirementsOnResources(nullptr);
        m.increaseRequirementsOnResourcesBy(b);
        m.decreaseVirtualResourcesByRequirements(nullptr);
    }
    void giveBackBlock(cmHxBlock *b) {
        cmHxMachine &m = *process->hx_machine;
        m.initializeRequirementsOnResources(nullptr);
        m.increaseRequirementsOnResourcesBy(b);
        m.increaseVirtualResourcesByRequirements(nullptr);
    }
    // A change of the midplane's hardware, told to the machine.
    template <class Change>
    void changeMidplane(const char *where, Change change) {
        process->hx_machine->hardwareChanged();
        change(*process->hx_machine->findMP(where));
    }

    HxSim *sim = nullptr;  // owned by the Halvex manager
    Job job;
    std::vector<cmHxBlock *> held_blocks;
};
