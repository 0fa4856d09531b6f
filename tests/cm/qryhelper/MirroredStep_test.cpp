// The mirror's step cast: a step made as cmStep, or as a class below it,
// is the cmStep it is; a step of no such class is none.
#include "cm/qryhelper/MirroredStep.h"

#include <gtest/gtest.h>

#include "cm/step/cmStep.h"
#include "lib/job/Step.h"

namespace {

class BelowCmStep : public cmStep {};

TEST(MirroredStep, TellsTheCmStepsOfEveryClassAndNoOther) {
    cmStep exact;
    BelowCmStep below;
    Step plain;
    struct Case {
        const char *what;
        JobStep *given;
        cmStep *expected;
    } cases[] = {
        {"a cmStep", &exact, &exact},
        {"a class below cmStep", &below, &below},
        {"a plain step", &plain, nullptr},
        {"none", nullptr, nullptr},
    };
    for (const Case &c : cases) EXPECT_EQ(mirroredStep(c.given), c.expected) << c.what;
}

}  // namespace
