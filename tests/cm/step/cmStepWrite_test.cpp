// The central manager's step writes its attributes as the elements its fetch
// gives, the two it gives otherwise than the library's step included.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "cm/core/cm.h"
#include "cm/step/cmStep.h"
#include "lib/sdo/Element.h"
#include "lib/thread/Thread.h"
#include "tests/support/WritePathCheck.h"

namespace {

TEST(cmStepWrite, WritesItsAttributesAsItsElements) {
    Thread::setup();
    auto process = std::make_unique<cm>();
    struct Given {
        const char *name;
        int64_t dispatched;
        std::vector<const char *> waiting_on;
    };
    const Given cases[] = {
        {"nothing given", 0, {}},
        // Kept as the 32-bit number the query tools read.
        {"a dispatch time past 32 bits and a wait list", (int64_t{1} << 32) + 9, {"a.1.0", ""}},
    };
    for (const Given &g : cases) {
        SCOPED_TRACE(g.name);
        cmStep *step = new cmStep;
        step->get_ref("test");
        step->id("c1.3.0");
        if (g.dispatched != 0)
            step->insert(ZV_VarStepDispatchTime, Element::allocate_int64(g.dispatched));
        for (const char *id : g.waiting_on) step->waitingOnSteps().insert(string(id));
        EXPECT_EQ(write_path::expectSameBytes(*step, "step"), 24);
        write_path::expectWholeFormAsElements(*step, "step");
        step->rel_ref("test");
    }
}

}  // namespace
