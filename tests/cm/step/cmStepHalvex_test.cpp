/*
 * Checks how a cmStep deals with Halvex blocks and midplanes: the reference it holds on its own
 * block, its requirements text, the state of its target block, the blocks it waits on and the
 * midplanes its class admits. Each test starts with a new cm, a block manager and one step. Blocks
 * are registered with the manager and then given to the step by name, so the step has to look them
 * up. The tables of cases reuse that one step, so each pass sets again whatever input it varies.
 */
#include <gtest/gtest.h>

#include <string>

#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxMP.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

class cmStepHalvex : public ::testing::Test {
protected:
    void SetUp() override {
        process.hx_block_manager = new cmHxBlockManager;
        step = new cmStep;
        step->get_ref("test");
        step->id("c1.4.0");
    }
    void TearDown() override {
        step->rel_ref("test");
        // The step is released before the manager goes. process is a member and outlives TearDown,
        // so its pointer is cleared to leave nothing dangling.
        delete process.hx_block_manager;
        process.hx_block_manager = nullptr;
    }
    cmHxBlock *addBlock(const char *name, hxv_block_status state) {
        cmHxBlock *block = new cmHxBlock(name);
        // The state is set before the block is registered, so the manager holds no block whose
        // state is still to come.
        block->state(state);
        process.hx_block_manager->addBlock(block);
        return block;
    }

    cm process;
    cmStep *step = nullptr;
};

// The test's own reference makes the count 1 and the first set makes it 2. The second set of the
// same block must leave it at 2, not 3, and null brings it back to 1.
TEST_F(cmStepHalvex, SettingABlockKeepsOneReferenceAndNullReleasesIt) {
    cmHxBlock *block = new cmHxBlock("B1");
    block->get_ref("test");
    step->hxBlock(block);
    step->hxBlock(block);
    EXPECT_EQ(block->display_ref(), 2);
    step->hxBlock(nullptr);
    EXPECT_EQ(step->hxBlock(), nullptr);
    EXPECT_EQ(block->display_ref(), 1);
    block->rel_ref("test");
}

// Here the step's reference is the only one. A setter that released the old block before taking
// the new one would drop the count to 0 and destroy the very block being set.
TEST_F(cmStepHalvex, ReSettingTheBlockOnlyTheStepHoldsKeepsItAlive) {
    cmHxBlock *block = new cmHxBlock("B2");
    step->hxBlock(block);
    block = nullptr;
    step->hxBlock(step->hxBlock());
    ASSERT_NE(step->hxBlock(), nullptr);
    EXPECT_EQ(step->hxBlock()->display_ref(), 1);
    EXPECT_EQ(step->hxBlock()->name(), string("B2"));
}

TEST_F(cmStepHalvex, RequirementsAreEvaluatedOnTheMidplaneAndBadTextAnswersFalse) {
    struct Case {
        const char *text;
        int64_t memory;
        bool satisfied;
        bool undetermined;
    };
    // A memory of 2048 meets both halves of this text, so the expected false comes from its length
    // of over 30000 characters and not from the comparison.
    const std::string longText = "Memory >= 1" + std::string(30000, ' ') + " && Memory < 99999";
    // Empty text is satisfied even by a memory of 0. The text with ") || (" is unbalanced alone
    // but would become valid, and true for 512, if it were simply wrapped in parentheses; it must
    // stay undetermined.
    const Case cases[] = {
        {"", 0, true, false},
        {"Memory >= 1024", 2048, true, false},
        {"Memory >= 1024", 512, false, false},
        {"(Memory >= 1024", 2048, false, true},
        {"Memory >= 1024) || (1", 512, false, true},
        {"Memory >= 1024; x = 1", 2048, false, true},
        {"Cores > 2", 2048, false, true},
        {longText.c_str(), 2048, false, true},
    };
    for (const Case &c : cases) {
        step->stepVars().hxRequirements(c.text);
        cmHxMP mp("R00-M0", c.memory);
        LogCapture log(DBG_SCHEDULE);
        EXPECT_EQ(step->hxRequirementsSatisfied(&mp), c.satisfied) << c.text;
        EXPECT_EQ(log->contains("\thx_requirements cannot yet be determined for step c1.4.0\n"),
                  c.undetermined)
            << c.text;
        // This compares pointers, not text, which works because the case stores the very pointer
        // that longText gives.
        if (c.text[0] != '\0' && c.text != longText.c_str()) {
            EXPECT_TRUE(log->contains(std::string("hx_requirements = ") + c.text + " \n"));
            EXPECT_TRUE(log->contains("R00-M0 compute node memory = " + std::to_string(c.memory) +
                                      " mb\n"));
        }
    }
}

TEST_F(cmStepHalvex, TargetBlockStatesGiveTheirResults) {
    addBlock("INIT", HXV_BLOCK_INITIALIZED);
    addBlock("FREE", HXV_BLOCK_FREE);
    addBlock("FAIL", HXV_BLOCK_INITIALIZE_FAILED);
    addBlock("BUSY", static_cast<hxv_block_status>(7));
    struct Case {
        const char *target;
        int rc;
        const char *line;
    };
    // A negative result means that no block could be looked at, 0 that it is ready, 1 that it must
    // be booted, 2 that the step has to wait and 3 that initializing failed. State 7 is expected
    // to print as HXV_BLOCK_UNKNOWN.
    const Case cases[] = {
        {"", -1, "HX: ERROR - Job type is Halvex, but no block is set for this set to use!\n"},
        {"GONE", -1, "ZV: HX: Block GONE not found in the Halvex Block Manager!\n"},
        {"INIT", 0, "ZV: HX: targetBlockInitialized() return value: 0\n"},
        {"FREE", 1, "HX: targetBlock FREE is FREE, boot the block\n"},
        {"FAIL", 3, "HX: ERROR - targetBlock FAIL FAILED to INITIALIZE\n"},
        {"BUSY", 2,
         "HX: targetBlock BUSY is not INITIALIZED (state=HXV_BLOCK_UNKNOWN), cannot start job "
         "yet\n"},
    };
    step->mode(Step::HALVEX);
    for (const Case &c : cases) {
        step->targetBlock(c.target);
        LogCapture log(DBG_ALWAYS | DBG_SCHEDULE | DBG_DETAIL);
        EXPECT_EQ(step->targetBlockInitialized(), c.rc) << c.target;
        EXPECT_TRUE(log->contains(c.line)) << c.target;
    }
}

// The same unregistered name gives -1 in a Halvex step. The 0 and the empty log show that the mode
// is tested before any lookup.
TEST_F(cmStepHalvex, ANonHalvexStepLooksAtNoBlock) {
    step->mode(Step::PARALLEL);
    step->targetBlock("GONE");
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE | DBG_DETAIL);
    EXPECT_EQ(step->targetBlockInitialized(), 0);
    EXPECT_TRUE(log->lines().empty());
}

TEST_F(cmStepHalvex, OnlyAnExistingBlockThatIsNotFreeHoldsTheStepBack) {
    addBlock("FREE", HXV_BLOCK_FREE);
    addBlock("INIT", HXV_BLOCK_INITIALIZED);
    struct Case {
        std::vector<const char *> waiting;
        bool free;
    };
    // FORGOTTEN is not registered with the manager and so holds nothing back. One initialized
    // block is enough to turn the answer to false, even beside a free one.
    const Case cases[] = {
        {{}, true},
        {{"FORGOTTEN"}, true},
        {{"FREE", "FORGOTTEN"}, true},
        {{"FREE", "INIT"}, false},
    };
    for (const Case &c : cases) {
        step->waitingOnBlocks().clear();
        for (const char *name : c.waiting) step->waitingOnBlocks().insert(string(name));
        EXPECT_EQ(step->interferingBlocksAreFree(), c.free) << c.waiting.size();
    }
}

// A class's midplane list admits exactly its midplanes; an empty one, or a
// class without stanza (the "default" one applies), admits every one;
// without a job class none.
TEST_F(cmStepHalvex, MidplanesFollowTheClassStanzaList) {
    ASSERT_EQ(readTestConfiguration("class default {\n}\n"
                                    "class small {\n  HX_MIDPLANES = M0000, M1000\n}\n"),
              0);
    struct Case {
        const char *job_class;
        const char *midplane;
        bool allowed;
    };
    // M000 is only the beginning of M0000 and is refused, so names must match whole. The class
    // "other" has no stanza, which is why it admits M2000 where "small" does not.
    const Case cases[] = {
        {"", "M0000", false},      {"small", "M0000", true}, {"small", "M1000", true},
        {"small", "M2000", false}, {"small", "M000", false}, {"other", "M2000", true},
    };
    for (const Case &c : cases) {
        step->stepVars().jobClass(c.job_class);
        EXPECT_EQ(step->canUseMP(string(c.midplane)), c.allowed)
            << c.job_class << " " << c.midplane;
    }
}

}  // namespace
