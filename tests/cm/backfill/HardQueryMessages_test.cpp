// What job queries show of a waiting step is written on every step of its
// coscheduled set, one step lock at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cm/backfill/DecisionFixture.h"

namespace {

class QueryMessagesTest : public DecisionFixture {
protected:
    // A job of three coscheduled steps; the first is the one written to.
    void SetUp() override {
        DecisionFixture::SetUp();
        if (HasFatalFailure()) return;
        set = handInSet(1, 3, 1, 1);
        for (cmStep *s : set) ASSERT_NE(s, nullptr);
        ASSERT_TRUE(set[0]->stepVars().coschedule());
    }
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (cmStep *s : set) out.push_back(message(s));
        return out;
    }
    // The writers return with the step's lock promotable again, and no
    // other step's lock held.
    void expectOnlyFirstHeld() {
        EXPECT_NE(set[0]->lockValue(), 1);
        for (size_t i = 1; i < set.size(); i++) EXPECT_EQ(set[i]->lockValue(), 1) << i;
    }
    std::vector<cmStep *> set;
};

TEST_F(QueryMessagesTest, TextsAreWrittenAlikeOnEveryStepOfTheSet) {
    set[1]->setMessages("left by the last cycle\n");
    underStepLock(set[0], [&] {
        hard->setQueryMessage(set[0], "first\n", true);
        expectOnlyFirstHeld();
    });
    EXPECT_EQ(messages(), std::vector<std::string>(3, "first\n"));

    underStepLock(set[0], [&] { hard->setQueryMessage(set[0], "second\n", false); });
    EXPECT_EQ(messages(), std::vector<std::string>(3, "first\nsecond\n"));

    // The static reasons of each step take the place of what was there.
    for (size_t i = 0; i < set.size(); i++)
        set[i]->static_reasons = string(("reasons of " + std::to_string(i) + "\n").c_str());
    underStepLock(set[0], [&] { hard->addStaticReasons(set[0]); });
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"reasons of 0\n", "reasons of 1\n", "reasons of 2\n"}));
}

TEST_F(QueryMessagesTest, ClearingTheQueryDataTakesOnlyTheLimitFlags) {
    const int limits = Step::FLAG_USER_MAXTASKS | Step::FLAG_GROUP_MAXTASKS |
                       Step::FLAG_CLASS_MAXTASKS | Step::FLAG_CLASS_USER_MAXTASKS |
                       Step::FLAG_CLASS_USER_MAXJOBS | Step::FLAG_CLASS_MAXJOBS |
                       Step::FLAG_USER_MAXJOBS | Step::FLAG_GROUP_MAXJOBS;
    const int kept = Step::FLAG_USER_HOLD | Step::FLAG_SYSTEM_HOLD | Step::FLAG_ORDERED |
                     Step::FLAG_USER_MAXQUEUED | Step::FLAG_MAX_STEPS_SCHEDULED;
    std::vector<int> before;
    for (cmStep *s : set) {
        before.push_back(s->flags());
        s->flags(s->flags() | limits | kept);
    }
    underStepLock(set[0], [&] {
        hard->clearQueryData(set[0]);
        expectOnlyFirstHeld();
    });
    for (size_t i = 0; i < set.size(); i++) {
        EXPECT_EQ(set[i]->flags(), (before[i] | kept) & ~limits) << i;
        // Held steps would leave the queues the test's end empties.
        set[i]->flags(before[i]);
    }
}

TEST_F(QueryMessagesTest, TheConsideredAtTimeIsStampedOnTheWholeSet) {
    time_t at = now + 7;
    underStepLock(set[0], [&] {
        hard->setConsideredAt(set[0], at);
        expectOnlyFirstHeld();
    });
    for (cmStep *s : set) EXPECT_EQ(s->consideredAt(), at) << s->id();
}

}  // namespace
