// When a block may run another step, and how candidate blocks weigh the
// hardware they would take from reusable and ending blocks.
#include <gtest/gtest.h>

#include <functional>

#include "cm/step/cmStep.h"
#include "tests/cm/halvex/cmHxBlockFixture.h"
#include "tests/support/TestConfig.h"

namespace {

using cmHxBlockReuse = HxBlockTest;

TEST_F(cmHxBlockReuse, ABlockIsReusableOnlyIdleBootedByTheSchedulerAndEnabled) {
    cmStep *step = new cmStep;
    // The last case hands this step to a block, so the reference is held until all the blocks of
    // the loop are gone.
    step->get_ref("test");
    struct Case {
        const char *what;
        std::function<void(cmHxBlock &)> change;
        bool reusable;
    };
    // The first case is the baseline and changes nothing. The others start from the same idle
    // block and spoil one condition, so a false result points at that condition; the third changes
    // two fields to show one outweighing the other.
    const Case cases[] = {
        {"idle, booted by the service identity", [](cmHxBlock &) {}, true},
        {"booted by another user", [](cmHxBlock &b) { b.booter("dan"); }, false},
        {"another user's boot of a block of ours",
         [](cmHxBlock &b) {
             // The same booter made the block unusable in the case before; _belongs_to_ZV makes up
             // for it.
             b.booter("dan");
             b._belongs_to_ZV = true;
         },
         true},
        {"a job on it", [](cmHxBlock &b) { b._job_id = "host.1.0"; }, false},
        {"not HPC", [](cmHxBlock &b) { b.blockType(HTC_SMP); }, false},
        {"destroyed", [](cmHxBlock &b) { b._is_destroyed = true; }, false},
        {"reuse disabled", [](cmHxBlock &b) { b._reuse_enabled = false; }, false},
        {"free", [](cmHxBlock &b) { b.state(HXV_BLOCK_FREE); }, false},
        {"assigned to a step", [step](cmHxBlock &b) { b.setCmStep(step); }, false},
    };
    for (const Case &c : cases) {
        // A new block for each case keeps one change from leaking into the next.
        cmHxBlock block("B");
        block.state(HXV_BLOCK_INITIALIZED);
        block.booter("root");
        c.change(block);
        EXPECT_EQ(block.reusable(), c.reusable) << c.what;
    }
    // The service identity is a setting: "root" alone no longer counts.
    ASSERT_EQ(readTestConfiguration("HX_SERVICE_USER = zvsvc\n"), 0);
    cmHxBlock block("B");
    block.state(HXV_BLOCK_INITIALIZED);
    block.booter("root");
    // The same state and booter gave true in the first case above; the setting alone turns the
    // answer.
    EXPECT_FALSE(block.reusable());
    block.booter("zvsvc");
    EXPECT_TRUE(block.reusable());
    ASSERT_EQ(readTestConfiguration(""), 0);
    step->rel_ref("test");
}

// A candidate with the weights and the blocks behind weights 1 and 2.
struct Weights {
    // Each weight here is inserted once under its own name, while w1 and w2 add that many
    // differently named blocks of weight 1 and 2.
    std::vector<int> w;
    int w1 = 0, w2 = 0;
};

void fill(cmHxBlock &b, const Weights &x) {
    for (int w : x.w) b.reuse_weight_vector_insert(w, "hw" + std::to_string(w));
    // The names must differ because a repeated name counts once: w1 = 2 inserts "one0" and "one1",
    // which gives the weights {1} and |W1|=2.
    for (int i = 0; i < x.w1; i++) b.reuse_weight_vector_insert(1, "one" + std::to_string(i));
    for (int i = 0; i < x.w2; i++) b.reuse_weight_vector_insert(2, "two" + std::to_string(i));
}

TEST(cmHxBlockWeights, CandidatesCompareByTheirHeaviestWeightsThenByTheBlocksTouched) {
    struct Case {
        Weights p, q;
        bool p_heavier, q_heavier;
    };
    // Weights are compared from the heaviest down, then the number of weight-2 blocks, then of
    // weight-1 blocks. {1, 3} against {2, 3} ties on 3 and loses on 1 against 2. With 9998 and
    // 9999 blocks of weight 1 and one of weight 2 on both sides, the weights and |W2| tie and |W1|
    // decides.
    const Case cases[] = {
        {{{2}}, {{1, 2}}, false, true},            // fewer weights
        {{{1, 3}}, {{2, 3}}, false, true},         // lower second weight
        {{{}, 2, 0}, {{}, 1, 0}, true, false},     // {1}: more weight-1 blocks
        {{{}, 1, 0}, {{}, 1, 0}, false, false},    // a tie keeps the earlier
        {{{}, 0, 1}, {{}, 9999, 0}, true, false},  // {1, 2}: a weight-2 block outweighs
        {{{}, 9998, 1}, {{}, 9999, 1}, false, true},
        {{{}}, {{1}}, false, true},  // nothing touched is lightest
        {{{3}}, {{3}}, false, false},
    };
    for (const Case &c : cases) {
        cmHxBlock p("P"), q("Q");
        fill(p, c.p);
        fill(q, c.q);
        // The result is true when the caller is strictly heavier. Asking both ways tells a tie,
        // false twice, from a lighter candidate.
        EXPECT_EQ(p.compare_reuse_weight_vector(&q), c.p_heavier)
            << p.reuse_weight_vector_string() << " " << q.reuse_weight_vector_string();
        EXPECT_EQ(q.compare_reuse_weight_vector(&p), c.q_heavier)
            << q.reuse_weight_vector_string() << " " << p.reuse_weight_vector_string();
    }
    cmHxBlock b("B");
    EXPECT_EQ(b.reuse_weight_vector_string(), "{},|W2|=0,|W1|=0");
    b.reuse_weight_vector_insert(3, "R");
    b.reuse_weight_vector_insert(1, "E1");
    b.reuse_weight_vector_insert(1, "E2");
    b.reuse_weight_vector_insert(1, "E1");
    b.reuse_weight_vector_insert(2, "");
    b.reuse_weight_vector_insert(0, "Z");
    // E1 is counted once although inserted twice, so |W1| is 2. Weight 2 came without a name: it
    // joins the weights but adds no block to |W2|. Weight 0 leaves no trace, and R of weight 3 is
    // in neither count.
    EXPECT_EQ(b.reuse_weight_vector_string(), "{1, 2, 3},|W2|=0,|W1|=2");
}

TEST_F(cmHxBlockReuse, WeightsSpreadOntoTheHardwareAndCandidatesCollectThem) {
    load("machine 2 2 1 1\n");
    cmHxBlock *large =
        largeBlock("L", {"M0000", "M1000"}, {"A_M0000", "A_M1000"}, Shape5D(2, 1, 1, 1));
    Shape5D board_nodes;
    board_nodes.setABCDE(2, 2, 2, 2, 2);
    cmHxBlock *small = smallBlock("S", "M1100", {"M1100-N05"}, board_nodes);
    // Setting the weight touches the block alone; update_reuse_weights then carries it to the
    // hardware, so the order matters.
    large->reuseWeight(3);
    large->update_reuse_weights();
    small->reuseWeight(1);
    small->update_reuse_weights();
    EXPECT_EQ(machine->findMP("M1000")->_reuse_weight, 3);
    EXPECT_EQ(machine->findCable("A_M0000")->_reuse_weight, 3);
    // A large block marks its midplanes and cables but not the boards below them; a small one
    // marks its board but not the midplane above. A candidate therefore has to look at both
    // levels.
    EXPECT_EQ(machine->findMP("M0000")->nodeboards()[0]->_reuse_weight, 0);
    EXPECT_EQ(machine->findNodeBoard("M1100-N05")->_reuse_weight, 1);
    EXPECT_EQ(machine->findMP("M1100")->_reuse_weight, 0);
    // The weights do not say whose they are, so the hardware is given the names of the blocks
    // holding it.
    for (const char *mp : {"M0000", "M1000"}) machine->findMP(mp)->computeBlockName("L");
    machine->findCable("A_M0000")->computeBlockName("L");
    machine->findNodeBoard("M1100-N05")->computeBlockName("S");

    // A large candidate over M1000 and M1100 meets L's midplane and S's
    // board; a small one on M1100's first board meets nothing.
    cmHxBlock *candidate =
        largeBlock("C", {"M1000", "M1100", "M0000"}, {"A_M0000"}, Shape5D(2, 2, 1, 1));
    candidate->compute_reuse_weight_vector();
    // M0000, M1000 and the cable all carry 3, which appears once. M1100 itself carries 0, and the
    // 1 comes from S's board beneath it, so S is the one block in |W1|.
    EXPECT_EQ(candidate->reuse_weight_vector_string(), "{1, 3},|W2|=0,|W1|=1");
    Vector<string> waiting;
    waiting.insert(string("S"));
    candidate->get_interfering_blocks(waiting);
    // S was on the list already and is not added twice, and L is added once although it holds
    // three pieces of the candidate. ASSERT guards the indexing below.
    ASSERT_EQ(waiting.size(), 2);
    EXPECT_STREQ(waiting[0].c_str(), "S");
    EXPECT_STREQ(waiting[1].c_str(), "L");

    cmHxBlock *apart = smallBlock("D", "M1100", {"M1100-N00"}, board_nodes);
    apart->compute_reuse_weight_vector();
    // Sharing a midplane with S costs nothing as long as the boards differ.
    EXPECT_EQ(apart->reuse_weight_vector_string(), "{},|W2|=0,|W1|=0");
    EXPECT_TRUE(candidate->compare_reuse_weight_vector(apart));
    EXPECT_FALSE(apart->compare_reuse_weight_vector(candidate));
}

}  // namespace
