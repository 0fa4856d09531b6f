// The machine check cache of a placement: a machine's first look per node
// requirement, the answers of its later looks, and the machines that can
// never serve the step.
#include <gtest/gtest.h>

#include "cm/backfill/Hard.h"
#include "cm/place/Accumulator.h"
#include "tests/cm/place/PlacementFixture_candidate.h"
#include "tests/support/LogCapture.h"

namespace {

// Drives reuse_check through the bit vectors it consults: a checkHistory and a reusable vector per
// node requirement and one unusable vector for the whole step, all indexed by a machine's
// index_number. The answer is -2 for an unusable machine, 0 for a first look, and on later looks 1
// if the machine is marked reusable, otherwise -1. The call sets the checkHistory bit itself,
// while the tests set the other bits directly.
class ReuseCheck : public CandidateFixture {
protected:
    void SetUp() override {
        configure("class default {\n}\nmachine m1 {\n}\nmachine m2 {\n}\n");
        m1 = machine("m1");
        m2 = machine("m2");
        // The larger index plus one, so that both machines have a bit: numbers 4 and 7 would need
        // 8 bits.
        const int bits = (m1->index_number > m2->index_number ? m1 : m2)->index_number + 1;
        for (int i = 0; i < acc.max_nodes; i++) {
            acc.stepVector_checkHistory[i] = new BitVector(bits);
            acc.stepVector_reusable[i] = new BitVector(bits);
        }
        acc.stepVector_unusable = new BitVector(bits);
        s = step({1, 1});
    }

    Hard hard;
    Accumulator acc{2};
    cmMachine *m1 = nullptr;
    cmMachine *m2 = nullptr;
    cmStep *s = nullptr;
};

TEST_F(ReuseCheck, AFirstLookPerNodeThenTheMarkedResult) {
    LogCapture log(DBG_SCHEDULE | DBG_DETAIL);
    EXPECT_EQ(hard.reuse_check(s, &acc, 0, m1), 0);
    EXPECT_TRUE(log->contains("Machine m1 is marked checked for step m1.1.0\n"));
    // The state is printed as it was before the mark, so the X under checkHistory first appears in
    // the next look's line.
    EXPECT_TRUE(
        log->contains(" m1 bit map state: < unusable, checkHistory[0], reusable[0] > = "
                      "[-,-,-]  for step m1.1.0\n"));
    // Examined, not marked good.
    EXPECT_EQ(hard.reuse_check(s, &acc, 0, m1), -1);
    EXPECT_TRUE(log->contains("[-,X,-]  for step m1.1.0\n"));
    // Each node requirement and each machine has its own first look.
    EXPECT_EQ(hard.reuse_check(s, &acc, 1, m1), 0);
    EXPECT_EQ(hard.reuse_check(s, &acc, 0, m2), 0);

    acc.stepVector_reusable[1]->set(m1->index_number);
    EXPECT_EQ(hard.reuse_check(s, &acc, 1, m1), 1);
    EXPECT_EQ(hard.reuse_check(s, &acc, 0, m1), -1);
}

TEST_F(ReuseCheck, AnUnusableMachineIsRefusedForEveryNode) {
    // With the history and reusable bits also set, node 0 would answer 1 if the unusable bit were
    // not tested first.
    acc.stepVector_reusable[0]->set(m2->index_number);
    acc.stepVector_checkHistory[0]->set(m2->index_number);
    acc.stepVector_unusable->set(m2->index_number);
    LogCapture log(DBG_SCHEDULE | DBG_DETAIL);
    EXPECT_EQ(hard.reuse_check(s, &acc, 0, m2), -2);
    EXPECT_EQ(hard.reuse_check(s, &acc, 1, m2), -2);
    EXPECT_TRUE(log->contains("[X,X,X]  for step m1.1.0\n"));
    // Has to precede the look at m1 below, which writes this very line.
    EXPECT_FALSE(log->contains("marked checked"));
    EXPECT_FALSE(acc.stepVector_checkHistory[1]->isSet(m2->index_number));
    EXPECT_EQ(hard.reuse_check(s, &acc, 0, m1), 0);
}

// The answers and marks do not depend on the log; each line is written
// when its category is on, and only then.
TEST_F(ReuseCheck, TheLogTakesEachLineByItsOwnCategory) {
    struct Case {
        uint64_t enabled;
        bool marks_line;
        bool checked_line;
    };
    const Case cases[] = {
        {DBG_SCHEDULE | DBG_DETAIL, true, true},
        {DBG_DETAIL, true, false},
        {DBG_SCHEDULE, false, true},
        {0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.enabled);
        // The accumulator lives through the whole loop; with the bits of the previous case left in
        // place, the first look would answer -1 instead of 0.
        for (int i = 0; i < acc.max_nodes; i++) {
            acc.stepVector_checkHistory[i]->reset(0);
            acc.stepVector_reusable[i]->reset(0);
        }
        acc.stepVector_unusable->reset(0);
        // Set before m1 is looked at for node 1: the history decides first, so that look still
        // answers 0 and only the next one 1.
        acc.stepVector_reusable[1]->set(m1->index_number);
        LogCapture log(c.enabled);
        EXPECT_EQ(hard.reuse_check(s, &acc, 0, m1), 0);
        EXPECT_EQ(hard.reuse_check(s, &acc, 0, m1), -1);
        EXPECT_EQ(hard.reuse_check(s, &acc, 1, m1), 0);
        EXPECT_EQ(hard.reuse_check(s, &acc, 1, m1), 1);
        EXPECT_EQ(log->contains("[-,-,-]  for step m1.1.0\n"), c.marks_line);
        EXPECT_EQ(log->contains("[-,X,X]  for step m1.1.0\n"), c.marks_line);
        EXPECT_EQ(log->contains("Machine m1 is marked checked for step m1.1.0\n"), c.checked_line);
    }
}

}  // namespace
