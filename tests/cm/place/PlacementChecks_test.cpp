// The reason a machine's reservation overlap gives a step.
#include "cm/place/PlacementChecks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/sched/ReasonCapture.h"
#include "cm/sched/SchedulingReasons.h"
#include "tests/cm/place/PlacementFixture_walk.h"

namespace {

class OverlapReason : public WalkFixture {};

// Each text names its own step, machine and strategy, also when the one
// before differs from it in only one of them, at the same length.
TEST_F(OverlapReason, EachTextNamesItsStepMachineAndStrategy) {
    struct Call {
        const char *step, *machine, *strategy;
    };
    const Call calls[] = {
        {"w1.1.0", "w1", "by_path"},  {"w1.1.0", "w2", "by_path"}, {"w1.1.1", "w2", "by_path"},
        {"w1.1.10", "w2", "by_path"}, {"w1.1.1", "w3", "by_list"}, {"w1.1.1", "w3", "by_path"},
        {"w1.1.0", "w1", "by_path"},  {"w1.1.0", "w6", "by_path"},
    };
    cmStep *s = step({{1, 1}});
    std::vector<string> captured;
    reason_capture::into(&captured);
    std::vector<std::string> expected;
    for (const Call &c : calls) {
        s->id(c.step);
        cmMachine *m = machine(c.machine);
        ASSERT_NE(m, nullptr) << c.machine;
        addOverlapReason(s, m, c.strategy);
        expected.push_back(std::string("RES(") + c.strategy + "): Step " + c.step +
                           " cannot run on machine " + c.machine +
                           " because it would overlap with a reservation.\n");
    }
    reason_capture::into(nullptr);
    SchedulingReasons::clear();
    std::vector<std::string> texts;
    for (const string &t : captured) texts.emplace_back(t.c_str(), static_cast<size_t>(t.length()));
    EXPECT_EQ(texts, expected);
}

// Made of the step's part and each machine's, in turn for machines at
// places of an order, the texts are those each add would add, one after
// another, each beginning with the strategy's start; nothing is added.
TEST_F(OverlapReason, MadeInTurnAreWhatEachAddWouldAdd) {
    std::vector<cmMachine *> order;
    for (const char *name : {"w1", "w2", "w3", "w6"}) {
        order.push_back(machine(name));
        ASSERT_NE(order.back(), nullptr) << name;
    }
    cmStep *s = step({{1, 1}});
    const std::vector<std::vector<size_t>> cases = {{}, {0}, {3, 1}, {0, 1, 2, 3}, {2, 2}};
    for (const char *id : {"w1.1.0", "w1.1.10"}) {
        s->id(id);
        for (const std::vector<size_t> &places : cases) {
            SCOPED_TRACE(std::string(id) + ", " + std::to_string(places.size()) + " places");
            std::vector<string> captured;
            reason_capture::into(&captured);
            for (size_t place : places) addOverlapReason(s, order[place], "by_path");
            reason_capture::into(nullptr);
            SchedulingReasons::clear();
            std::string ends = "left over";
            overlapReasonEnds(order, places, ends);
            const std::string named = overlapReasonNamed(s, "by_path");
            EXPECT_TRUE(SchedulingReasons::empty());
            EXPECT_EQ(named.rfind(overlapReasonStart("by_path"), 0), 0u) << named;
            std::vector<std::string> made;
            for (size_t at = 0; at < ends.size(); at = ends.find('\0', at) + 1)
                made.push_back(named + (ends.c_str() + at));
            EXPECT_EQ(made.size(), captured.size());
            for (size_t i = 0; i < made.size() && i < captured.size(); i++)
                EXPECT_EQ(made[i], captured[i].c_str());
        }
    }
}

}  // namespace
