// Halvex placement: the refusals before any search, a named block, and a
// new block named, registered at the present only and bound to its step
// through the node placement.
#include <gtest/gtest.h>

#include <string>

#include "cm/halvex/HxBlockID.h"
#include "lib/thread/Clock.h"
#include "tests/cm/PassLocks.h"
#include "tests/cm/place/HalvexPlacementFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// The mask shared by the captures below. It leaves out DBG_LOCKING and DBG_TRACE, so a test that
// looks for lock names or for an "Entered" line has to add those flags itself.
constexpr uint64_t HX_LOG = DBG_ALWAYS | DBG_SCHEDULE | DBG_DETAIL;

// Ends with a newline so that block lines can be appended to it, as the named-block test does. The
// blocks in this file sit on its single midplane, M0000.
const char *const ONE_MIDPLANE = "machine 1 1 1 1\n";

class ScheduleHalvexTest : public HalvexPlacementFixture {};

class HalvexOffTest : public HalvexPlacementFixture {
protected:
    // Replacing the fixture's extra configuration with nothing is what leaves Halvex unconfigured
    // for the test below.
    std::string extraConfig() const override { return ""; }
};

TEST_F(HalvexOffTest, WithoutHalvexConfiguredEveryStepIsRefusedWithoutAHalvexLock) {
    cmStep *s = hxStep("hx01.1.0", 32);
    // DBG_LOCKING is added because the test proves that two lock names are absent. Without lock
    // lines in the capture, the two npos checks would hold whatever the placement locked.
    LogCapture log(HX_LOG | DBG_LOCKING);
    EXPECT_EQ(place(s, solution(s)), -1);
    EXPECT_EQ(reasons(), "No resource available. Halvex is not configured.\n");
    EXPECT_EQ(log->text().find("hx_machine.lock"), std::string::npos) << log->text();
    EXPECT_EQ(log->text().find("hx_block_manager.lock"), std::string::npos);
}

TEST_F(ScheduleHalvexTest, AConfiguredButInactiveMachineRefusesWithoutAHalvexLock) {
    halvex(ONE_MIDPLANE);
    // The order matters: the machine is loaded first and switched off afterwards, which gives a
    // machine that is configured but not active. The single FullSystemData call counted at the end
    // comes from that load, so the refusal itself asks the control system for nothing.
    ZvConfig::this_cluster->set_hx_active(0);
    cmStep *s = hxStep("hx01.2.0", 32);
    LogCapture log(HX_LOG | DBG_LOCKING | DBG_TRACE);
    EXPECT_EQ(place(s, solution(s)), -1);
    EXPECT_EQ(reasons(), "No resource available. Halvex is configured but not active.\n");
    EXPECT_EQ(log->text().find("hx_machine.lock"), std::string::npos) << log->text();
    // Shows that the refusal came from inside schedule_halvex and not from a gate ahead of it.
    // This line is the reason for DBG_TRACE in the mask.
    EXPECT_EQ(log->count("schedule_halvex: Entered\n"), 1u);
    EXPECT_EQ(sim->calls(HxSimOp::FullSystemData), 1);  // the model's load only
}

TEST_F(ScheduleHalvexTest, AStepThatAsksForNothingIsRefusedAndTheLocksAreGivenBack) {
    halvex(ONE_MIDPLANE);
    // A size of 0 with no block or shape set afterwards is what makes this step ask for nothing.
    // The named-block test also starts from size 0, but then sets a block name.
    cmStep *s = hxStep("hx01.3.0", 0);
    LogCapture log(HX_LOG);
    EXPECT_EQ(place(s, solution(s)), -1);
    EXPECT_EQ(reasons(), "Job did not request block/size/shape\n");
    // Both Halvex locks are free again: a writer gets each at once.
    ZV_LOCK_WRITE(process->hx_machine->lock, "hx_machine.lock");
    // Taken while the machine lock is still held, so the two are shown to be free at the same time
    // and not just one after the other. The release runs in reverse order.
    ZV_LOCK_WRITE(process->hx_block_manager->lock, "hx_block_manager.lock");
    ZV_LOCK_RELEASE(process->hx_block_manager->lock, "hx_block_manager.lock");
    ZV_LOCK_RELEASE(process->hx_machine->lock, "hx_machine.lock");
}

TEST_F(ScheduleHalvexTest, ANamedBlockIsRefusedForEachReasonAndGivenWhenUsable) {
    // Each block is set up for one outcome. HERS was booted by root but lists only bea as a user,
    // CONSOLE was booted by bea herself, and MINE is free and lists ann. They share M0000, so the
    // last case also shows that initialized blocks on the same midplane do not stop MINE from
    // being given.
    halvex(std::string(ONE_MIDPLANE) +
           "block OWN status INITIALIZED owner root booter root midplanes M0000\n"
           "block MINE status FREE owner ann users ann midplanes M0000\n"
           "block HERS status INITIALIZED owner bea booter root users bea midplanes M0000\n"
           "block CONSOLE status INITIALIZED owner bea booter bea midplanes M0000\n");
    ZV_LOCK_WRITE(process->hx_block_manager->lock, "hx_block_manager.lock");
    // This flag turns OWN into the reusable block that the first case expects to be refused. It is
    // set on the loaded block directly, under the manager's write lock because the block belongs
    // to the manager's shared list.
    process->hx_block_manager->findBlock("OWN")->_belongs_to_ZV = true;
    ZV_LOCK_RELEASE(process->hx_block_manager->lock, "hx_block_manager.lock");
    struct Case {
        const char *block;
        int whatfor;
        int rc;
        const char *reason;
    };
    // MINE comes last, so the refusals are judged before any block has been given to a step.
    const Case cases[] = {
        {"OWN", 0, -1, "Explicitly requested reusable block OWN. Not allowed.\n"},
        {"CONSOLE", 0, -1,
         "Not allowed to use requested block \"CONSOLE\" (booted in hx_console).\n"},
        {"HERS", 0, -1, "User \"ann\" is not allowed to use requested block \"HERS\".\n"},
        // A reservation of ann's may not take bea's block either.
        {"HERS", 1, -1, "User \"ann\" is not allowed to use requested block \"HERS\".\n"},
        {"GONE", 0, -1, "Requested block GONE not in Tendrel\n"},
        {"bad name!", 0, -1, "Requested block bad name! not in Tendrel\n"},
        {"MINE", 0, 0, ""},
    };
    for (const Case &c : cases) {
        // The whatfor value is part of the trace because HERS appears twice and its name alone
        // would not tell the two cases apart.
        SCOPED_TRACE(std::string(c.block) + " whatfor " + std::to_string(c.whatfor));
        cmStep *s = hxStep("hx01.4.0", 0);
        s->stepVars().hxBlock(c.block);
        // Kept in a variable because the block is read from the accumulator after the placement:
        // set on success, null after a refusal.
        Accumulator *acc = solution(s);
        LogCapture log(HX_LOG);
        EXPECT_EQ(place(s, acc, c.whatfor), c.rc) << log->text();
        EXPECT_EQ(reasons(), c.reason);
        if (c.rc == 0) {
            ASSERT_NE(acc->hxBlock(), nullptr);
            EXPECT_EQ(acc->hxBlock()->name(), string("MINE"));
        } else {
            EXPECT_EQ(acc->hxBlock(), nullptr);
        }
    }
    // Names the control system does not know leave nothing behind.
    EXPECT_EQ(process->hx_block_manager->findBlock("GONE"), nullptr);
    EXPECT_EQ(process->hx_block_manager->findBlock("bad name!"), nullptr);
}

TEST_F(ScheduleHalvexTest, RegisteringRefusesAStepThatIsNotHalvexOrASolutionWithoutBlock) {
    halvex(ONE_MIDPLANE);
    cmStep *plain = step("hx01.5.0", {{1, 1, 1}});
    cmStep *s = hxStep("hx01.5.1", 32);
    LogCapture log(DBG_ALWAYS);
    // The two misuses are reported differently. A step that is not Halvex gets 0 and shows only in
    // the log, while a Halvex step whose solution has no block gets -1. Neither reaches the
    // control system, as the AddBlock count shows.
    EXPECT_EQ(hard->create_halvex_block(plain, solution(plain), 0), 0);
    EXPECT_EQ(hard->create_halvex_block(s, solution(s), 0), -1);
    EXPECT_TRUE(log->contains(
        "ZV: ERROR: create_halvex_block() should not be called from a non halvex job!\n"));
    EXPECT_TRUE(log->contains("HX: ERROR: The block contained in the accumulator is NULL\n"));
    EXPECT_EQ(sim->calls(HxSimOp::AddBlock), 0);
}

// The node placement's Halvex part: the step's one front-end node finds
// its machine, so the result is the block's.
class NewBlockTest : public ScheduleHalvexTest {
protected:
    int placeHalvexStep(cmStep *s, Accumulator *acc) {
        idleMachine(1);
        buildMapAsAPass(*hard, s);
        return placeByNodes(s, acc);
    }
    // Joins the kept names with a space after each one, so a single name X reads "X " and an empty
    // list reads "". It takes the manager's read lock itself, so a test must release its own write
    // lock before calling it.
    static std::string keep() {
        cmHxBlockManager *blocks = cm::thecm->hx_block_manager;
        std::string out;
        ZV_LOCK_READ(blocks->lock, "hx_block_manager.lock");
        for (const std::string &n : blocks->blocks_to_keep) out += n + " ";
        ZV_LOCK_RELEASE(blocks->lock, "hx_block_manager.lock");
        return out;
    }
};

TEST_F(NewBlockTest, AtThePresentANewBlockIsNamedRegisteredOnceAndBound) {
    halvex(ONE_MIDPLANE);
    // Holds the time still. The block's name contains the second at which it is made, so with a
    // running clock the expected name could differ from the real one.
    FakeClock clock;
    char expected[32];
    const time_t now = clock.now();
    // Two letters, six two-digit time fields and the "01" at the end make 2 + 12 + 2 = 16
    // characters, the length that the later-space test checks.
    strftime(expected, sizeof expected, "ZV%y%m%d%H%M%S01", localtime(&now));
    cmStep *s = hxStep("hx01.6.0", 512);
    Accumulator *acc = solution(s);
    LogCapture log(HX_LOG);

    EXPECT_EQ(placeHalvexStep(s, acc), 0) << log->text();
    cmHxBlock *block = found(acc);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->name(), string(expected));
    EXPECT_EQ(log->count("ZV: HX: Step hx01.6.0: assign new block " + std::string(expected) +
                         " which uses M0000 \n"),
              1u)
        << log->text();
    // An ASSERT, because the next line reads element 0. Exactly one entry means that the block was
    // registered once during the placement.
    ASSERT_EQ(sim->addedBlocks().size(), 1u);
    EXPECT_EQ(sim->addedBlocks()[0].name, expected);
    EXPECT_TRUE(block->_in_database);
    // The binding is checked from both ends, step to block and block to step.
    EXPECT_EQ(s->hxBlock(), block);
    EXPECT_EQ(block->_cm_step, s);
    EXPECT_EQ(s->targetBlock(), string(expected));
    EXPECT_EQ(s->hxStepBlock(), string(expected));
    ASSERT_EQ(s->hxStepMPS().size(), 1);
    EXPECT_EQ(s->hxStepMPS()[0], string("M0000"));
    EXPECT_EQ(keep(), std::string(expected) + " ");
}

TEST_F(NewBlockTest, AtALaterSpaceANewBlockIsNamedAndBoundButNotRegistered) {
    halvex(ONE_MIDPLANE);
    FakeClock clock;
    // Moves the placement away from the present, which is what keeps the new block out of the
    // control system's database here.
    virtual_spaces().setCurrentVirtualSpace(1);
    virtual_spaces().setLastInterferingVirtualSpace(1);
    cmStep *s = hxStep("hx01.7.0", 32);
    s->targetBlock("ZV_OLD");
    ZV_LOCK_WRITE(process->hx_block_manager->lock, "hx_block_manager.lock");
    // The old target has to be on the keep list beforehand. Otherwise the empty list expected at
    // the end would prove nothing about its removal.
    process->hx_block_manager->blocks_to_keep.push_back("ZV_OLD");
    ZV_LOCK_RELEASE(process->hx_block_manager->lock, "hx_block_manager.lock");
    Accumulator *acc = solution(s);
    LogCapture log(HX_LOG);

    EXPECT_EQ(placeHalvexStep(s, acc), 0) << log->text();
    cmHxBlock *block = found(acc);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->name().length(), 16);
    EXPECT_EQ(block->_cm_step, s);
    EXPECT_EQ(s->targetBlock(), block->name());
    EXPECT_FALSE(block->_in_database);
    EXPECT_EQ(sim->calls(HxSimOp::AddBlock), 0);
    // The old target is no longer kept.
    EXPECT_EQ(keep(), "");
}

TEST_F(NewBlockTest, ARefusedRegistrationFailsThePlacementAndKeepsNothing) {
    halvex(ONE_MIDPLANE);
    FakeClock clock;
    // Armed after the machine is loaded and before the placement, so the failure falls on the
    // registration of the new block.
    sim->failNext(HxSimOp::AddBlock, HxManager::ZV_HX_ERROR);
    cmStep *s = hxStep("hx01.8.0", 32);
    Accumulator *acc = solution(s);
    LogCapture log(HX_LOG);

    EXPECT_EQ(placeHalvexStep(s, acc), -1);
    // The accumulator still holds the block after the failure, and the test takes the generated
    // name from there to build the expected log line.
    cmHxBlock *block = found(acc);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(log->contains("HX: ERROR adding block " + std::string(block->name().c_str()) +
                              " to Halvex database\n"))
        << log->text();
    EXPECT_TRUE(
        log->contains("HX: error encountered trying to add Halvex block into DB for step "
                      "hx01.8.0\n"));
    EXPECT_EQ(keep(), "");
    // The name stays the step's target.
    EXPECT_EQ(s->targetBlock(), block->name());
    // Unlike the target name, the step's pointer to the block stays unset when the registration
    // fails.
    EXPECT_EQ(s->hxBlock(), nullptr);
}

}  // namespace
