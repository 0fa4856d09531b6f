#include "cm/queue/StepTreeCursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cm/step/cmStep.h"
#include "lib/thread/Thread.h"
#include "lib/util/BTreeManager.h"

namespace {

class StepTreeCursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        for (int i = 0; i < 300; i++) {
            auto *s = new cmStep;
            s->get_ref("test");
            s->id(("n1.1." + std::to_string(i)).c_str());
            s->StepCnt = static_cast<unsigned>(i + 1);
            s->adj_q_date = 1000 + i;
            pool.push_back(s);
        }
    }
    void TearDown() override {
        path.destroy();
        for (cmStep *s : pool) s->rel_ref("test");
    }

    // The tree in order, checked against what should be in it.
    void expectHolds(const std::vector<cmStep *> &in) {
        std::vector<cmStep *> want = in;
        std::sort(want.begin(), want.end(),
                  [](cmStep *a, cmStep *b) { return step_prio_compare(a, b) < 0; });
        std::vector<cmStep *> got;
        BT_Path::Level level;
        for (cmStep *s = path.locate_first(level); s != nullptr; s = path.locate_next(level))
            got.push_back(s);
        ASSERT_EQ(got, want);
    }

    // Narrow nodes, so that runs cross leaves and the tree grows and shrinks
    // by levels.
    BTree tree{4, step_prio_compare, step_prio_key};
    BTreePath<cmStep, cmStep> path{tree};
    std::vector<cmStep *> pool;
};

// Runs of neighbouring take-outs and put-backs with changed keys, far jumps,
// changes made through another position, and a tree emptied and refilled:
// the tree always holds exactly what was put in, in order.
TEST_F(StepTreeCursorTest, KeepsTheTreeExactThroughNearAndFarChanges) {
    StepTreeCursor cursor(path);
    std::vector<cmStep *> in, out = pool;
    std::mt19937 random(11);
    auto pick = [&](std::vector<cmStep *> &from, size_t near) {
        size_t at = std::min(from.size() - 1, near + random() % 5);
        cmStep *s = from[at];
        from.erase(from.begin() + static_cast<long>(at));
        return s;
    };
    for (int round = 0; round < 4000; round++) {
        int what = static_cast<int>(random() % 10);
        if (what < 5 && !out.empty()) {
            cmStep *s = pick(out, random() % 3 == 0 ? random() % out.size() : 0);
            s->adj_q_date = 1000 + static_cast<int>(random() % 400);
            ASSERT_TRUE(cursor.insert(s));
            in.push_back(s);
        } else if (what < 9 && !in.empty()) {
            cmStep *s = pick(in, random() % 3 == 0 ? random() % in.size() : in.size() / 2);
            ASSERT_TRUE(cursor.remove(s));
            out.push_back(s);
        } else if (!out.empty()) {
            // A change through another position.
            cmStep *s = pick(out, 0);
            BT_Path::Level level;
            ASSERT_EQ(path.locate_value(level, s, nullptr), nullptr);
            path.insert_element(level, s);
            in.push_back(s);
            cursor.forget();
        }
        if (round % 97 == 0) {
            expectHolds(in);
            if (HasFatalFailure()) return;
        }
        // Emptied now and then, to start again from nothing.
        if (round % 1000 == 999) {
            while (!in.empty()) {
                ASSERT_TRUE(cursor.remove(in.back()));
                out.push_back(in.back());
                in.pop_back();
            }
            expectHolds(in);
        }
    }
    expectHolds(in);
}

TEST_F(StepTreeCursorTest, RefusesAnAbsentStepAndOneOfEqualKeys) {
    StepTreeCursor cursor(path);
    for (int i = 0; i < 20; i++) ASSERT_TRUE(cursor.insert(pool[i]));
    EXPECT_FALSE(cursor.remove(pool[25]));
    cmStep *twin = pool[25];
    twin->StepCnt = pool[7]->StepCnt;
    twin->adj_q_date = pool[7]->adj_q_date;
    EXPECT_FALSE(cursor.insert(twin));
    // And after a refusal it goes on from a fresh search.
    EXPECT_TRUE(cursor.remove(pool[7]));
    EXPECT_TRUE(cursor.insert(twin));
    std::vector<cmStep *> want(pool.begin(), pool.begin() + 20);
    want[7] = twin;
    expectHolds(want);
}

}  // namespace
