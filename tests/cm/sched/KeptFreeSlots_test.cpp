// Free-slot answers kept within a pass change nothing the packing and
// blocking placements give: random clusters and steps placed as a dispatch
// pass places them (each placed step charged before the next, some given
// back within the pass), once with kept answers and once without, give the
// same solutions, reasons and schedule results (entries and encoded form).
#include "cm/sched/KeptFreeSlots.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bench/cm/cmBenchPlacement.h"
#include "lib/sdo/Element.h"
#include "tests/cm/PassOutcomes.h"

namespace {

constexpr int MACHINES = 48;

class KeptFreeSlotsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const PassCluster made = makePassCluster(MACHINES);
        cluster = made.cluster;
        other = made.other;
    }
    static BenchPlacementCluster *cluster;
    // A class the machines do not run: a refusal with its own reasons.
    static ClassRec *other;

    void TearDown() override { KeptFreeSlots::keepForTesting(true); }

    // factor 0: packed; below 0: placed by nodes.
    cmStep *step(int tasks, bool not_shared, ClassRec *of, int factor) {
        if (factor < 0) return cluster->newStep(tasks, false, not_shared, 1, of);
        cmStep *s = cluster->newStep(tasks, false, not_shared, 1, of);
        s->stepVars().insert(
            ZV_VarStepVarsBlockingType,
            Element::allocate_int(factor > 0 ? Bound<int>::VALUE : Bound<int>::UNLIMITED));
        s->stepVars().insert(ZV_VarStepVarsBlockingValue, Element::allocate_int(factor));
        cluster->build(s);
        return s;
    }
};

BenchPlacementCluster *KeptFreeSlotsTest::cluster = nullptr;
ClassRec *KeptFreeSlotsTest::other = nullptr;

TEST_F(KeptFreeSlotsTest, PassesWithAndWithoutKeptAnswersAgree) {
    ASSERT_TRUE(cluster->ok);
    ASSERT_NE(other, nullptr);
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        fillAtRandom(*cluster, rng);
        std::vector<cmStep *> steps;
        for (int i = 0; i < 40; i++) {
            // Mostly packed and blocked steps; a few by nodes charge other
            // machines between them.
            const unsigned kind = rng() % 8;
            const int factor = kind == 0 ? -1 : kind < 4 ? 0 : 1 + static_cast<int>(rng() % 5);
            const int tasks = 1 + static_cast<int>(rng() % 60);
            const bool not_shared = rng() % 10 == 0;
            ClassRec *of = rng() % 8 == 0 ? other : nullptr;
            steps.push_back(step(tasks, not_shared, of, factor));
        }
        KeptFreeSlots::keepForTesting(false);
        const std::vector<PassOutcome> without = passOutcomes(*cluster, steps, seed);
        KeptFreeSlots::keepForTesting(true);
        const std::vector<PassOutcome> with = passOutcomes(*cluster, steps, seed);
        ASSERT_EQ(with.size(), without.size());
        int placed = 0;
        for (size_t i = 0; i < with.size(); i++) {
            EXPECT_EQ(with[i], without[i]) << "step " << i;
            if (!without[i].machines.empty()) placed++;
        }
        // Both kinds of step occur, or the comparison shows little.
        EXPECT_GT(placed, 0);
        EXPECT_LT(placed, static_cast<int>(with.size()));
    }
}

}  // namespace
