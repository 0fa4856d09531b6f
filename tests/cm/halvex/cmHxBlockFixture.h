// Blocks against the simulated control system: a machine model built from a
// description, the simulator installed as the Halvex manager's interface
// object, and a block manager over the model.
#pragma once

#include <memory>
#include <string>

#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxManager.h"
#include "tests/cm/halvex/cmHxMachineFixture.h"

class HxBlockTest : public HxMachineTest {
protected:
    void SetUp() override {
        HxMachineTest::SetUp();
        process.hx_manager = new cmHxManager;
    }
    void TearDown() override {
        delete process.hx_block_manager;
        process.hx_block_manager = nullptr;
        delete process.hx_manager;
        process.hx_manager = nullptr;
        HxMachineTest::TearDown();
    }

    // The model and the simulator from the description, and a fresh table.
    void load(const std::string &description) {
        build(description);
        hx = sim.get();
        process.hx_manager->hxvsched = std::move(sim);
        manager = new cmHxBlockManager(machine.get());
        process.hx_block_manager = manager;
    }
    // A block of the table, read from the control system.
    cmHxBlock *held(const char *name) {
        cmHxBlock *b = manager->getBlock(name);
        EXPECT_NE(b, nullptr) << name;
        return b;
    }

    cm process;
    HxSim *hx = nullptr;
    cmHxBlockManager *manager = nullptr;
};
