// Blocks counted on the Halvex hardware: requirements registered in a pass,
// then the real or planned use moved by them.
#include <gtest/gtest.h>

#include "tests/cm/halvex/cmHxMachineFixture.h"

namespace {

class cmHxMachineAccounting : public HxMachineTest {
protected:
    void SetUp() override {
        HxMachineTest::SetUp();
        build("machine 2 2 1 1\n");
    }
    // The use planned at each virtual space.
    static std::vector<int> planned(const ResourceAmount<int> &a) {
        // Reads the stored spaces 0 to SPACES - 1, four of them, as the expected vectors show.
        std::vector<int> out;
        for (int p = 0; p < SPACES; ++p) out.push_back(a.getVirtual(p));
        return out;
    }
    const std::vector<int> none{0, 0, 0, 0};
    const std::vector<int> once{1, 1, 1, 1};
};

TEST_F(cmHxMachineAccounting, ALargeBlockTakesItsMidplanesCablesAndItselfInThePlan) {
    cmHxBlock *b =
        largeBlock("L1", {"M0000", "M1000"}, {"A_M0000", "A_M1000"}, Shape5D(2, 1, 1, 1));
    cmHxMP *m0 = machine->findMP("M0000");
    cmHxMP *other = machine->findMP("M0100");
    // A pass starts by clearing requirements: with nullptr those of all blocks, with a block that
    // block's own. Registering a block then records what it needs, and nothing is charged until
    // one of the move calls.
    machine->initializeRequirementsOnResources(nullptr);
    machine->increaseRequirementsOnResourcesBy(b);
    EXPECT_EQ(m0->_exclusive.getAmountRequirement(), 1);
    // A block of whole midplanes requires the midplane itself and leaves its quadrants at 0.
    EXPECT_EQ(m0->getQuadrant(HXV_QUADRANT_Q1)->_steps_running.getAmountRequirement(), 0);
    EXPECT_EQ(machine->requirementBlocks(), std::vector<cmHxBlock *>{b});

    // A planned move runs from the current space to the last interfering one, so space 0 stays at
    // 0 in the vectors below.
    virtual_spaces().setCurrentVirtualSpace(1);
    // Decreasing takes from what is available, so the use counted on the hardware goes up by the
    // requirement.
    machine->decreaseVirtualResourcesByRequirements();
    EXPECT_EQ(planned(m0->_exclusive), (std::vector<int>{0, 1, 1, 1}));
    EXPECT_EQ(planned(m0->_steps_running), (std::vector<int>{0, 1, 1, 1}));
    EXPECT_EQ(planned(machine->findCable("A_M1000")->_exclusive), (std::vector<int>{0, 1, 1, 1}));
    EXPECT_EQ(planned(b->_exclusive), (std::vector<int>{0, 1, 1, 1}));
    EXPECT_EQ(planned(other->_exclusive), none);
    EXPECT_EQ(planned(machine->findCable("B_M0000")->_exclusive), none);
    // The boards are not charged along with their midplane; the midplane's own exclusive use has
    // to be looked at to see that they are taken.
    EXPECT_EQ(planned(m0->nodeboards()[0]->_exclusive), none);

    // The undo relies on the same current space: starting from 0, it would also lower space 0,
    // which was never raised.
    machine->increaseVirtualResourcesByRequirements(b);
    EXPECT_EQ(planned(m0->_exclusive), none);
    EXPECT_EQ(planned(b->_exclusive), none);
}

TEST_F(cmHxMachineAccounting, ASmallBlockTakesItsBoardsAndTheirQuadrants) {
    std::vector<std::string> boards;
    for (int n = 0; n < 8; ++n) boards.push_back("M0100-N0" + std::to_string(n));
    // 4 x 4 x 4 x 2 x 2 is 256 nodes, 32 for each of the eight boards.
    cmHxBlock *b = smallBlock("S256", "M0100", boards, nodes(4, 4, 4, 2, 2));
    cmHxMP *mp = machine->findMP("M0100");
    machine->initializeRequirementsOnResources(nullptr);
    machine->increaseRequirementsOnResourcesBy(b);
    machine->decreaseRealResourcesByRequirements(nullptr, b);
    // A small block does not hold the midplane exclusively; it counts there as one running step.
    EXPECT_EQ(mp->_exclusive.getReal(), 0);
    EXPECT_EQ(mp->_steps_running.getReal(), 1);
    // The eight boards lie in the first two quadrants. Each quadrant counts the block once, not
    // once for each board.
    EXPECT_EQ(mp->getQuadrant(HXV_QUADRANT_Q1)->_steps_running.getReal(), 1);
    EXPECT_EQ(mp->getQuadrant(HXV_QUADRANT_Q2)->_steps_running.getReal(), 1);
    EXPECT_EQ(mp->getQuadrant(HXV_QUADRANT_Q3)->_steps_running.getReal(), 0);
    EXPECT_EQ(machine->findNodeBoard("M0100-N07")->_exclusive.getReal(), 1);
    EXPECT_EQ(machine->findNodeBoard("M0100-N08")->_exclusive.getReal(), 0);
    // A move of the real use moves the plan with it, in all four spaces.
    EXPECT_EQ(planned(machine->findNodeBoard("M0100-N07")->_steps_running), once);
    // The pass ended: the hardware names the block, the pass holds nothing.
    EXPECT_EQ(machine->findNodeBoard("M0100-N03")->computeBlockName(), "S256");
    // The midplane carries no name because the block holds some of its boards and not the whole.
    EXPECT_EQ(mp->computeBlockName(), "");
    EXPECT_TRUE(machine->requirementBlocks().empty());

    machine->initializeRequirementsOnResources(b);
    // The real move emptied the pass, so the block has to be registered again before its hardware
    // can be given back.
    machine->increaseRequirementsOnResourcesBy(b);
    machine->increaseRealResourcesByRequirements(b);
    EXPECT_EQ(mp->_steps_running.getReal(), 0);
    EXPECT_EQ(mp->getQuadrant(HXV_QUADRANT_Q2)->_steps_running.getReal(), 0);
    EXPECT_EQ(planned(machine->findNodeBoard("M0100-N07")->_exclusive), none);
    EXPECT_EQ(b->_exclusive.getReal(), 0);
}

TEST_F(cmHxMachineAccounting, ABlockBelowABoardTakesItsLinksNotTheBoard) {
    // 2 x 2 x 2 x 2 x 1 is 16 nodes, half of a 32-node board, so the block is charged by link. The
    // link is put on the block by hand below.
    cmHxBlock *b = smallBlock("S16", "M0000", {"M0000-N00"}, nodes(2, 2, 2, 2, 1));
    cmHxNodeBoard *board = machine->findNodeBoard("M0000-N00");
    b->_iolinks.push_back(board->iolinks()[0]);
    machine->initializeRequirementsOnResources(nullptr);
    machine->increaseRequirementsOnResourcesBy(b);
    machine->decreaseVirtualResourcesByRequirements();
    EXPECT_EQ(planned(board->iolinks()[0]->_exclusive), once);
    EXPECT_EQ(planned(board->iolinks()[1]->_exclusive), none);
    // The board is not held exclusively, since its second link is still free, but it and its
    // quadrant count a running step.
    EXPECT_EQ(planned(board->_exclusive), none);
    EXPECT_EQ(planned(board->_steps_running), once);
    EXPECT_EQ(planned(board->_my_quadrant->_steps_running), once);
}

TEST_F(cmHxMachineAccounting, ANewPassForgetsTheRequirementsOfEveryEarlierOne) {
    cmHxBlock *a = largeBlock("L1", {"M0000"}, {}, Shape5D(1, 1, 1, 1));
    cmHxBlock *b = largeBlock("L2", {"M1100"}, {}, Shape5D(1, 1, 1, 1));
    machine->initializeRequirementsOnResources(nullptr);
    machine->increaseRequirementsOnResourcesBy(a);
    machine->increaseRequirementsOnResourcesBy(b);
    machine->increaseRealResourcesByRequirements(a);
    machine->initializeRequirementsOnResources(a);
    // Resetting one block leaves the others: b was registered in the same pass and keeps its 1
    // through the real move and the reset of a.
    EXPECT_EQ(a->_exclusive.getAmountRequirement(), 0);
    EXPECT_EQ(b->_exclusive.getAmountRequirement(), 1);

    machine->initializeRequirementsOnResources(nullptr);
    EXPECT_EQ(b->_exclusive.getAmountRequirement(), 0);
    EXPECT_EQ(machine->findMP("M1100")->_exclusive.getAmountRequirement(), 0);
    machine->decreaseRequirementsOnResourcesBy(a);
    // Requirements are not held at zero. Taking a off right after a reset gives -1, and the next
    // reset of all must clear that too, although a was never added in that pass.
    EXPECT_EQ(a->_exclusive.getAmountRequirement(), -1);
    machine->initializeRequirementsOnResources(nullptr);
    EXPECT_EQ(a->_exclusive.getAmountRequirement(), 0);
}

// A midplane and a cable two counted blocks share move once in a move of
// all, by the requirement of both; a later pass that counts one block, or
// the other, moves them again by its own.
TEST_F(cmHxMachineAccounting, AMoveOfAllMovesSharedPiecesOnceInEveryPass) {
    cmHxBlock *a =
        largeBlock("L1", {"M0000", "M1000"}, {"A_M0000", "A_M1000"}, Shape5D(2, 1, 1, 1));
    cmHxBlock *b = largeBlock("L2", {"M0000"}, {"A_M0000"}, Shape5D(1, 1, 1, 1));
    cmHxMP *shared = machine->findMP("M0000");
    cmHxMP *own = machine->findMP("M1000");
    cmHxCable *cable = machine->findCable("A_M0000");
    // The last two numbers are the use expected on M0000, which both blocks have, and on M1000,
    // which a alone has. Counting both gives 1 + 1 = 2 and 1.
    const struct {
        const char *what;
        std::vector<cmHxBlock *> counted;
        int shared, own;
    } passes[] = {{"both", {a, b}, 2, 1}, {"the second", {b}, 1, 0}, {"the first", {a}, 1, 1}};
    for (const auto &p : passes) {
        machine->initializeRequirementsOnResources(nullptr);
        for (cmHxBlock *x : p.counted) machine->increaseRequirementsOnResourcesBy(x);
        // M0000 has a requirement of 2 and must move by it once. Moving it again when the second
        // block is visited would make 4.
        machine->decreaseVirtualResourcesByRequirements();
        // The parentheses matter: they make SPACES copies of the number, where braces would make a
        // list of two elements.
        const std::vector<int> by_shared(SPACES, p.shared), by_own(SPACES, p.own);
        EXPECT_EQ(planned(shared->_exclusive), by_shared) << p.what;
        EXPECT_EQ(planned(cable->_exclusive), by_shared) << p.what;
        EXPECT_EQ(planned(own->_exclusive), by_own) << p.what;
        // A planned move keeps the requirements, unlike the real one that ended its pass, so the
        // undo needs no new registration. It also brings the hardware back to 0 for the next row.
        machine->increaseVirtualResourcesByRequirements();
        EXPECT_EQ(planned(shared->_exclusive), none) << p.what;
        EXPECT_EQ(planned(cable->_exclusive), none) << p.what;
    }
}

// A block may be read again onto other hardware while it is counted: the
// reset of all still clears, and a move of all then moves, nothing of what
// it held when it was counted.
TEST_F(cmHxMachineAccounting, AResetOfAllClearsTheHardwareABlockHeldWhenItWasCounted) {
    cmHxBlock *b =
        largeBlock("L1", {"M0000", "M1000"}, {"A_M0000", "A_M1000"}, Shape5D(2, 1, 1, 1));
    cmHxMP *held = machine->findMP("M0000");
    cmHxCable *cable = machine->findCable("A_M1000");
    machine->initializeRequirementsOnResources(nullptr);
    machine->increaseRequirementsOnResourcesBy(b);
    // From here on the block no longer leads to M0000, M1000 or its cables, so a reset that walked
    // the block's present lists would miss them and leave their requirements at 1.
    b->_MPs = {machine->findMP("M1100")};
    b->_cables.clear();
    machine->initializeRequirementsOnResources(nullptr);
    EXPECT_EQ(held->_exclusive.getAmountRequirement(), 0);
    EXPECT_EQ(held->_steps_running.getAmountRequirement(), 0);
    EXPECT_EQ(cable->_exclusive.getAmountRequirement(), 0);
    // Nothing is registered after the reset, so this move shows whether a stale requirement was
    // left to be charged.
    machine->decreaseVirtualResourcesByRequirements();
    EXPECT_EQ(planned(held->_exclusive), none);
    EXPECT_EQ(planned(cable->_exclusive), none);
}

TEST_F(cmHxMachineAccounting, ANewVirtualSpaceStartsAsACopyOfTheOneBefore) {
    cmHxMP *mp = machine->findMP("M1000");
    cmHxNodeBoard *board = machine->findNodeBoard("M1000-N03");
    cmHxCable *cable = machine->findCable("B_M1000");
    // The arguments are the amount and the first and last space it is added to: here 1 in space 1,
    // then 5 in space 2.
    mp->_exclusive.increaseVirtual(1, 1, 1);
    mp->_exclusive.increaseVirtual(5, 2, 2);
    board->_steps_running.increaseVirtual(1, 1, 1);
    board->iolinks()[0]->_exclusive.increaseVirtual(7, 2, 2);
    cable->_exclusive.setReal(1, 0);
    cable->_exclusive.increaseVirtual(3, 2, 2);
    // Space 2 is overwritten with space 1, not added to: the midplane's 5 becomes 1, and the
    // link's 7 becomes 0. Space 3 is left alone.
    machine->initializeVirtualResourcesFromVirtualSpace(2);
    EXPECT_EQ(planned(mp->_exclusive), (std::vector<int>{0, 1, 1, 0}));
    EXPECT_EQ(planned(board->_steps_running), (std::vector<int>{0, 1, 1, 0}));
    EXPECT_EQ(planned(board->iolinks()[0]->_exclusive), none);
    // The real use shows in space 0 alone. Space 2 takes the 0 of space 1 and not the 1 of space
    // 0, so the source is the neighbour.
    EXPECT_EQ(planned(cable->_exclusive), (std::vector<int>{1, 0, 0, 0}));
    // Space 0 has none before it, so the call changes nothing.
    machine->initializeVirtualResourcesFromVirtualSpace(0);
    EXPECT_EQ(planned(cable->_exclusive), (std::vector<int>{1, 0, 0, 0}));
}

// A whole-midplane block moves its midplane's boards and quadrants by
// nothing. Where the move reaches only slot 0 that changes nothing; over
// a span with a slot the boards do not store yet (a space opened without
// its copy) the move opens it, so that it no longer follows slot 0: a
// later charge at the present alone shows which it did.
TEST_F(cmHxMachineAccounting, AWholeMidplaneMoveOpensTheBoardsSlotsAsBefore) {
    VirtualSpaces &vs = virtual_spaces();
    vs.setNumberVirtualSpaces(SPACES + 1);  // its slot stored by no amount
    // A slot that is not stored reads as slot 0. In the first row the move ends at 0, V4 stays
    // unstored and shows the later charge: 1, 0, 0, 0, 1. In the others the move by nothing
    // reaches V4 and stores a 0 there, which the charge no longer changes.
    const struct {
        const char *what, *mp;
        int current, last;
        bool real;
        std::vector<int> board;  // planned at V0 to V4 after the later charge
    } cases[] = {
        {"the present alone", "M0000", 0, 0, false, {1, 0, 0, 0, 1}},
        {"the present to the new space", "M1000", 0, SPACES, false, {1, 0, 0, 0, 0}},
        {"a later space to the new one", "M0100", 2, SPACES, false, {1, 0, 0, 0, 0}},
        {"the real use to the new space", "M1100", 0, SPACES, true, {1, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string mp(c.mp);
        // Each row has a midplane of its own, because a slot once opened stays open and would
        // spoil the next row.
        cmHxBlock *large = largeBlock("L1", {mp}, {}, Shape5D(1, 1, 1, 1));
        cmHxBlock *small = smallBlock("S32", mp, {mp + "-N00"}, nodes(2, 2, 2, 2, 2));
        vs.setCurrentVirtualSpace(c.current);
        vs.setLastInterferingVirtualSpace(c.last);
        machine->initializeRequirementsOnResources(nullptr);
        machine->increaseRequirementsOnResourcesBy(large);
        if (c.real)
            machine->decreaseRealResourcesByRequirements(nullptr, nullptr);
        else
            machine->decreaseVirtualResourcesByRequirements();
        // The midplane itself is charged up to the end of the range, which shows that the move did
        // reach the last slot.
        EXPECT_EQ(machine->findMP(mp)->_exclusive.getVirtual(c.last), 1);
        // Slot 0 alone changes.
        vs.setCurrentVirtualSpace(0);
        // The range is cut down to slot 0 so that the charge below cannot write to V4 itself.
        vs.setLastInterferingVirtualSpace(0);
        machine->initializeRequirementsOnResources(nullptr);
        machine->increaseRequirementsOnResourcesBy(small);
        machine->decreaseRealResourcesByRequirements(nullptr, small);
        cmHxNodeBoard *board = machine->findNodeBoard(mp + "-N00");
        for (const ResourceAmount<int> *a :
             {&board->_exclusive, &board->_steps_running, &board->_my_quadrant->_steps_running}) {
            // This vector hides the fixture's planned(), which stops before V4; the loop below
            // goes one slot further.
            std::vector<int> planned;
            for (int p = 0; p <= SPACES; ++p) planned.push_back(a->getVirtual(p));
            EXPECT_EQ(planned, c.board);
        }
    }
}

// A reset clears what a small block required of its boards, on the
// midplane that holds them also when the block names another: a whole
// midplane's block counted next on it moves none of its boards.
TEST_F(cmHxMachineAccounting, AResetClearsTheBoardsASmallBlockRequired) {
    const struct {
        const char *what, *named;
    } cases[] = {{"its own midplane", "M1000"}, {"another midplane named", "M0000"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cmHxBlock *small = smallBlock("S32", "M1000", {"M1000-N05"}, nodes(2, 2, 2, 2, 2));
        // In the second case the block names M0000 while its board sits on M1000, so the reset has
        // to find the midplane through the board and not through the block's list.
        small->_MPs = {machine->findMP(c.named)};
        cmHxBlock *large = largeBlock("L1", {"M1000"}, {}, Shape5D(1, 1, 1, 1));
        machine->initializeRequirementsOnResources(nullptr);
        machine->increaseRequirementsOnResourcesBy(small);
        // Both kinds of requirement stand on M1000 at once, the board's from the small block and
        // the midplane's from the large one, before a single reset clears them.
        machine->increaseRequirementsOnResourcesBy(large);
        machine->initializeRequirementsOnResources(nullptr);
        cmHxNodeBoard *board = machine->findNodeBoard("M1000-N05");
        EXPECT_EQ(board->_exclusive.getAmountRequirement(), 0);
        EXPECT_EQ(board->_my_quadrant->_steps_running.getAmountRequirement(), 0);
        machine->increaseRequirementsOnResourcesBy(large);
        // A board requirement left at 1 would be charged by this move although the large block
        // asks for no board.
        machine->decreaseVirtualResourcesByRequirements();
        EXPECT_EQ(planned(board->_exclusive), none);
        EXPECT_EQ(planned(board->_my_quadrant->_steps_running), none);
        EXPECT_EQ(planned(machine->findMP("M1000")->_exclusive), once);
        // Both cases use M1000, so the charge is taken back; otherwise the second would find 2
        // where it expects 1.
        machine->increaseVirtualResourcesByRequirements();
    }
}

}  // namespace
