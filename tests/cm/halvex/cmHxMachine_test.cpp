// Building the machine model from the control system's records and
// refreshing it.
#include "cm/halvex/cmHxMachine.h"

#include <gtest/gtest.h>

#include "lib/fwork/Debug.h"
#include "tests/cm/halvex/cmHxMachineFixture.h"
#include "tests/support/LogCapture.h"

namespace {

using cmHxMachineBuild = HxMachineTest;

TEST_F(cmHxMachineBuild, TheGridSwitchesAndCablesFollowTheRecords) {
    build("machine 4 4 2 2\n");
    EXPECT_EQ(machine->machineShape().getMidplaneStr(), "4x4x2x2");
    EXPECT_EQ(machine->machineShape().getNodeCount(), 64 * 512);
    // A varies fastest in the index: 1 + 2*4 + 0*16 + 1*32 = 41, where 4, 16 and 32 are the
    // products of the sides before B, C and D. index_to_loc must invert exactly this.
    EXPECT_EQ(machine->loc_to_index(1, 2, 0, 1), 41);
    int loc[4];
    machine->index_to_loc(41, loc);
    EXPECT_EQ(std::vector<int>(loc, loc + 4), (std::vector<int>{1, 2, 0, 1}));
    cmHxMP *mp = machine->MP(1, 2, 0, 1);
    ASSERT_NE(mp, nullptr);
    EXPECT_STREQ(mp->name(), "M1201");
    EXPECT_EQ(machine->findMP("M1201"), mp);
    // Coordinates run from 0 to 3 on a side of four, so 4 is the first one outside and gives null.
    EXPECT_EQ(machine->MP(4, 0, 0, 0), nullptr);

    // Each midplane has its own switch per dimension; a cable leaves it for
    // the next midplane of its ring, and the line keeps ring order.
    cmHxSwitch *b = mp->getSwitch(HXV_DIM_B);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->myMP(), mp);
    cmHxCable *cable = machine->findCable("B_M1201");
    ASSERT_NE(cable, nullptr);
    EXPECT_EQ(cable->sourceSwitch(), b);
    EXPECT_EQ(cable->destinationSwitch()->myMP(), machine->MP(1, 3, 0, 1));
    // The three numbers are the coordinates in the other dimensions, here A, C and D. B is left
    // out because the line runs along it.
    const auto &line = machine->cableLine(HXV_DIM_B, 1, 0, 1);
    ASSERT_EQ(line.size(), 4u);
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(line[p]->sourceSwitch()->myMP(), machine->MP(1, p, 0, 1));
        EXPECT_EQ(line[p]->_line_index, p);
    }
    // Sixteen boards in four quadrants of four, in board order.
    cmHxQuadrant *q2 = mp->getQuadrant(HXV_QUADRANT_Q2);
    // With four boards to a quadrant in board order, the second quadrant starts at N04.
    ASSERT_EQ(q2->_nodeboards.size(), 4u);
    EXPECT_STREQ(q2->_nodeboards[0]->name(), "M1201-N04");
    EXPECT_EQ(q2->_nodeboards[0]->_my_quadrant, q2);
    EXPECT_EQ(machine->findNodeBoard("M1201-N04"), q2->_nodeboards[0]);
    // Two links on each of sixteen boards give the midplane 32, the number behind the first case
    // of the next test.
    EXPECT_EQ(q2->_nodeboards[0]->iolinkCount(), 2);
}

// Halving the links doubles the smallest block: 32 links allow 32 nodes, 16 allow 64, 8 allow 128
// and 4 allow 256. With 3 links, or with the one linked board in error, the block is the whole
// midplane of 512 nodes.
TEST_F(cmHxMachineBuild, TheSmallestBlockFollowsTheUsableIOLinks) {
    struct Case {
        const char *description;
        int smallest;
    } cases[] = {
        {"machine 1 1 1 1\n", 32},             // 32 links
        {"machine 1 1 1 1\niolinks 1\n", 64},  // 16
        {"machine 1 1 1 1\niolinks 0\nboard M0000-N03 iolinks 8\n", 128},
        {"machine 1 1 1 1\niolinks 0\nboard M0000-N03 iolinks 4\n", 256},
        {"machine 1 1 1 1\niolinks 0\nboard M0000-N03 iolinks 3\n", 512},
        // A board out of service lends no links.
        {"machine 1 1 1 1\niolinks 0\nboard M0000-N03 iolinks 8 state ERROR\n", 512},
        // The machine takes its best midplane.
        {"machine 2 1 1 1\niolinks 1\nboard M0000-N00 iolinks 8\nboard M0000-N01 iolinks 8\n"
         "board M0000-N02 iolinks 8\n",
         32},
    };
    // In the last case M0000 has three boards with 8 links and thirteen with 1, which is 37 and
    // enough for 32 nodes. M1000 has 16 and could do no better than 64, so the machine's value is
    // the minimum over its midplanes.
    for (const Case &c : cases) {
        build(c.description);
        EXPECT_EQ(machine->min_block_size, c.smallest) << c.description;
    }
    // With no links at all the midplane has no smallest block, shown as -1, and counts as partly
    // down even though none of its boards is out of service.
    build("machine 1 1 1 1\niolinks 0\n");
    EXPECT_EQ(machine->MP(0, 0, 0, 0)->minBlockSize(), -1);
    EXPECT_EQ(machine->MP(0, 0, 0, 0)->state(), HXV_HW_SOME_DOWN);
}

// A board's error lowers its own midplane to SOME_DOWN and leaves the neighbour available, while
// the board itself keeps the exact state it was given.
TEST_F(cmHxMachineBuild, AMidplaneMissingBoardsIsSomeDown) {
    build("machine 2 1 1 1\nboard M1000-N05 state ERROR\n");
    EXPECT_EQ(machine->findMP("M0000")->state(), HXV_HW_AVAILABLE);
    EXPECT_EQ(machine->findMP("M1000")->state(), HXV_HW_SOME_DOWN);
    EXPECT_EQ(machine->findNodeBoard("M1000-N05")->state(), HXV_HW_ERROR);
}

// A second initResources on a built model must fail without touching what is there, which is why
// M1000 is still found afterwards. A new build has to go through wipeResources first.
TEST_F(cmHxMachineBuild, ABuiltModelIsNotBuiltAgainAndFailedReadsKeepNothing) {
    build("machine 2 1 1 1\n");
    std::vector<std::string> mps, boards;
    LogCapture log;
    EXPECT_EQ(machine->initResources(*sim, 1, mps, boards), HxManager::ZV_HX_ERROR);
    EXPECT_TRUE(log->contains("HX: ERROR - resources already initialized."));
    EXPECT_NE(machine->findMP("M1000"), nullptr);

    // The build reads the summary first and the full data second. When the second read fails, the
    // sizes from the summary are already known, so the zero midplane count checks that they are
    // not left behind. Each pass uses a new model, so nothing carries over from the pass before.
    for (HxSimOp op : {HxSimOp::BriefSystemData, HxSimOp::FullSystemData}) {
        cmHxMachine fresh;
        sim->failNext(op, HxManager::ZV_HX_ERROR);
        EXPECT_EQ(fresh.initResources(*sim, 1, mps, boards), HxManager::ZV_HX_ERROR);
        EXPECT_FALSE(fresh.initialized());
        EXPECT_EQ(fresh.findMP("M0000"), nullptr);
        EXPECT_EQ(fresh.machineShape().getMidplaneCount(), 0);
    }
    // Wiping clears the initialized flag as well as the hardware, and so the same object accepts
    // another build.
    machine->wipeResources();
    EXPECT_FALSE(machine->initialized());
    EXPECT_EQ(machine->findMP("M0000"), nullptr);
    EXPECT_EQ(machine->initResources(*sim, 1, mps, boards), HxManager::ZV_HX_SUCCESS);
}

// A control system whose summary claims a side far beyond any machine.
class HugeSummary : public HxSim {
public:
    using HxSim::HxSim;
    // Raises side A to 1048576 and sets the midplane count to match. The other sides are 1, so the
    // summary agrees with itself and the refusal has to come from the bound, not from a mismatch
    // between the two.
    int getBriefSystemData(HXVSchedBriefSystemData &out) override {
        int rc = HxSim::getBriefSystemData(out);
        out.machineSize.A = 1u << 20;
        out.midplaneCount = out.machineSize.A;
        return rc;
    }
};

TEST_F(cmHxMachineBuild, ASummaryOutOfBoundsIsRefusedBeforeAnythingIsSized) {
    HxSimMachine m;
    std::string error;
    ASSERT_TRUE(HxSimMachine::parse("machine 1 1 1 1\n", m, error));
    HugeSummary hxv(m);
    cmHxMachine model;
    std::vector<std::string> mps, boards;
    LogCapture log;
    EXPECT_EQ(model.initResources(hxv, 1, mps, boards), HxManager::ZV_HX_ERROR);
    EXPECT_TRUE(log->contains("HX: ERROR - the Halvex machine's sizes are out of range\n"));
    // The refusal comes before the second read, so no full data is requested for sizes that were
    // not accepted.
    EXPECT_EQ(hxv.calls(HxSimOp::FullSystemData), 0);
    EXPECT_FALSE(model.initialized());
}

// Failing hardware does not fail the build. The names come back through the two vectors, midplanes
// in one and boards in the other, and the model still holds M1000 with the ERROR state as
// reported. Turning that into a drained state is left to the manager.
TEST_F(cmHxMachineBuild, FailingHardwareIsNamedBackToTheCaller) {
    HxSimMachine m;
    std::string error;
    ASSERT_TRUE(
        HxSimMachine::parse("machine 2 1 1 1\nmidplane M1000 state ERROR\n"
                            "board M0000-N02 state ERROR\n",
                            m, error));
    HxSim hxv(m);
    cmHxMachine model;
    std::vector<std::string> mps, boards;
    ASSERT_EQ(model.initResources(hxv, 1, mps, boards), HxManager::ZV_HX_SUCCESS);
    EXPECT_EQ(mps, std::vector<std::string>{"M1000"});
    EXPECT_EQ(boards, std::vector<std::string>{"M0000-N02"});
    EXPECT_EQ(model.findMP("M1000")->state(), HXV_HW_ERROR);
}

TEST_F(cmHxMachineBuild, ARefreshTakesNewStatesAndReportsOtherHardwareAsChanged) {
    build("machine 2 1 1 1\n");
    // These pointers are taken before the refreshes and read after them, so a refresh that reports
    // success must update the objects in place and not replace them.
    cmHxNodeBoard *board = machine->findNodeBoard("M0000-N03");
    cmHxMP *mp = machine->findMP("M0000");
    const int links = board->iolinkCount(), usable = mp->availableIOLinkCount();
    EXPECT_GT(links, 0);
    HxSimMachine m;
    std::string error;
    // The sizes stay the same and only states differ, which a refresh can take over without a
    // rebuild.
    ASSERT_TRUE(
        HxSimMachine::parse("machine 2 1 1 1\nmidplane M1000 state SERVICE\n"
                            "cable A_M0000 state ERROR\nboard M0000-N03 state ERROR\n",
                            m, error));
    sim->replaceHardware(m);
    std::vector<std::string> mps, boards;
    EXPECT_EQ(machine->updateResources(*sim, 1, mps, boards), HxManager::ZV_HX_SUCCESS);
    EXPECT_EQ(machine->findMP("M1000")->state(), HXV_HW_SERVICE);
    EXPECT_EQ(machine->findCable("A_M0000")->state(), HXV_HW_ERROR);
    // The board's links went down with it, and come back with it.
    EXPECT_EQ(board->iolinkCount(), 0);
    // The midplane's total falls by exactly the links the board had before, so its other boards
    // still count in full.
    EXPECT_EQ(mp->availableIOLinkCount(), usable - links);
    ASSERT_TRUE(HxSimMachine::parse("machine 2 1 1 1\n", m, error));
    sim->replaceHardware(m);
    EXPECT_EQ(machine->updateResources(*sim, 1, mps, boards), HxManager::ZV_HX_SUCCESS);
    EXPECT_EQ(board->iolinkCount(), links);
    EXPECT_EQ(mp->availableIOLinkCount(), usable);
    // A board alone out of service takes its links out of the midplane's.
    board->state(HXV_HW_ZV_DRAINED);
    EXPECT_EQ(mp->availableIOLinkCount(), usable - links);
    board->state(HXV_HW_AVAILABLE);
    EXPECT_EQ(mp->availableIOLinkCount(), usable);

    // Now the grid itself differs, 2x2x1x1 against 2x1x1x1. The refresh reports this with its own
    // return code and leaves the wipe and rebuild to the caller.
    ASSERT_TRUE(HxSimMachine::parse("machine 2 2 1 1\n", m, error));
    sim->replaceHardware(m);
    LogCapture log;
    EXPECT_EQ(machine->updateResources(*sim, 1, mps, boards), HxManager::ZV_HX_RESOURCE_CHANGED);
    EXPECT_TRUE(log->contains("does not match machine size 2x2x1x1 from hxsched.  Will re-init!"));
}

TEST_F(cmHxMachineBuild, ClearingBlockDataZeroesUseAndNames) {
    build("machine 2 1 1 1\n");
    cmHxMP *mp = machine->findMP("M0000");
    cmHxNodeBoard *board = machine->findNodeBoard("M0000-N00");
    cmHxCable *cable = machine->findCable("A_M0000");
    // One amount from each kind of hardware, a midplane, a board and a cable, is set to a nonzero
    // value, so a kind skipped by the cleaning would show.
    for (ResourceAmount<int> *a : {&mp->_exclusive, &board->_steps_running, &cable->_exclusive})
        a->setReal(1);
    // With an argument computeBlockName sets the name, and without one, as further down, it
    // returns it.
    mp->computeBlockName("B1");
    cable->_reuse_weight = 3;
    EXPECT_EQ(machine->cleanBlockData(), HxManager::ZV_HX_SUCCESS);
    for (ResourceAmount<int> *a : {&mp->_exclusive, &board->_steps_running, &cable->_exclusive}) {
        EXPECT_EQ(a->getReal(), 0);
        // The highest virtual space is checked too, so that clearing the real amount alone would
        // not pass.
        EXPECT_EQ(a->getVirtual(SPACES - 1), 0);
    }
    EXPECT_EQ(mp->computeBlockName(), "");
    EXPECT_EQ(cable->_reuse_weight, 0);
}

}  // namespace
