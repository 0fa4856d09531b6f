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

}  // namespace
