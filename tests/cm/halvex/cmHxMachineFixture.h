// A Halvex machine model built from a simulated control system, with a
// timeline of four virtual spaces (V0 current, V3 last interfering) and the
// scheduling reasons emptied around each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/sched/SchedulingReasons.h"
#include "lib/util/VirtualSpaces.h"
#include "platform/hxsim/HxSim.h"

class HxMachineTest : public ::testing::Test {
protected:
    static constexpr int SPACES = 4;

    void SetUp() override {
        VirtualSpaces &vs = virtual_spaces();
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(SPACES);
        for (int i = 0; i < SPACES; i++) vs.setTimeAtVirtualSpace(i, 1000 + 100 * i);
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(SPACES - 1);
        reasons();
    }
    void TearDown() override {
        for (cmHxBlock *b : blocks) b->rel_ref("test");
        machine.reset();
        reasons();
        virtual_spaces().resetForTesting();
    }

    // Builds the model for scheduling from the description; the test fails
    // when the load does.
    void build(const std::string &description) {
        HxSimMachine m;
        std::string error;
        ASSERT_TRUE(HxSimMachine::parse(description, m, error)) << error;
        sim = std::make_unique<HxSim>(m);
        machine = std::make_unique<cmHxMachine>();
        std::vector<std::string> mps, boards;
        ASSERT_EQ(machine->initResources(*sim, 1, mps, boards), HxManager::ZV_HX_SUCCESS);
    }

    // A block over the named midplanes (whole) and cables, or a small block
    // of the named boards of one midplane with the given compute nodes.
    cmHxBlock *largeBlock(const char *name, std::vector<std::string> mps,
                          std::vector<std::string> cables, Shape5D shape) {
        cmHxBlock *b = newBlock(name);
        for (const std::string &m : mps) b->_MPs.push_back(machine->findMP(m));
        for (const std::string &c : cables) b->_cables.push_back(machine->findCable(c));
        shape.setMidplaneNodes(machine->midplaneShape());
        b->shape(shape);
        return b;
    }
    cmHxBlock *smallBlock(const char *name, const std::string &mp, std::vector<std::string> boards,
                          Shape5D shape) {
        cmHxBlock *b = newBlock(name);
        b->_MPs.push_back(machine->findMP(mp));
        for (const std::string &n : boards) b->_nodeboards.push_back(machine->findNodeBoard(n));
        b->shape(shape);
        return b;
    }
    static Shape5D nodes(int a, int b, int c, int d, int e) {
        Shape5D s;
        s.setABCDE(a, b, c, d, e);
        return s;
    }

    // The reasons collected since the last call.
    static std::string reasons() {
        string out;
        SchedulingReasons::getReport(out);
        return out.c_str();
    }

    std::unique_ptr<HxSim> sim;
    std::unique_ptr<cmHxMachine> machine;

private:
    cmHxBlock *newBlock(const char *name) {
        cmHxBlock *b = new cmHxBlock(name);
        b->get_ref("test");
        blocks.push_back(b);
        return b;
    }
    std::vector<cmHxBlock *> blocks;
};
