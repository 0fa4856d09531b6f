// A data-staging dependency text: its identifiers found and taken out as
// whole words, and a finished step's return code passed to the steps of
// its job whose text names it.
#include "lib/job/DstgDependency.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "lib/job/StepVars.h"
#include "lib/sdo/Element.h"

namespace {

TEST(DstgDependency, IdentifiersAreWholeWords) {
    struct Case {
        const char *text;
        const char *id;
        bool names;
        const char *without;
        bool blank_after;
    } cases[] = {
        {"h.1.0 h.1.01", "h.1.0", true, "h.1.01", false},
        {"h.1.01 h.1.0", "h.1.0", true, "h.1.01", false},
        {"h.1.01", "h.1.0", false, "h.1.01", false},
        {"h.1.0", "h.1.01", false, "h.1.0", false},
        {"h.1.0", "h.1.0", true, "", true},
        {"h.1.0 h.1.0", "h.1.0", true, "", true},
        {" \th.1.0\t h.1.2 \n", "h.1.0", true, "h.1.2", false},
        {"xh.1.0 h.1.0x", "h.1.0", false, "xh.1.0 h.1.0x", false},
        {"", "h.1.0", false, "", true},
        {" \t", "h.1.0", false, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' - " + c.id);
        EXPECT_EQ(dstg::namesStep(c.text, c.id), c.names);
        const string rest = dstg::withoutStep(c.text, c.id);
        EXPECT_STREQ(rest.c_str(), c.without);
        EXPECT_EQ(dstg::blank(rest), c.blank_after);
        EXPECT_FALSE(dstg::namesStep(rest, c.id));
    }
}

Step *stepOf(Job *job, const char *id, int flags, const char *depends_on) {
    auto *s = new Step;
    s->id(id);
    s->stepVars().insert(ZV_VarStepVarsFlags, Element::allocate_int(flags));
    s->stepVars().dstgDependency(depends_on);
    job->addStep(s);
    return s;
}

// The inbound step's code reaches the application step that names it, not
// a step whose text only begins like it; a step without staging passes
// nothing.
TEST(DstgDependency, AFinishedStepPassesItsCodeToTheStepsNamingIt) {
    Job *job = new Job;
    job->get_ref("test");
    Step *in = stepOf(job, "h.1.0", STEPVARS_FLAG_STAGE_IN_STEP, "");
    Step *app = stepOf(job, "h.1.1", STEPVARS_FLAG_DSTG_DEPENDENT, "h.1.0");
    Step *longer = stepOf(job, "h.1.2", STEPVARS_FLAG_DSTG_DEPENDENT, "h.1.01");
    Step *out = stepOf(job, "h.1.3", STEPVARS_FLAG_STAGE_OUT_STEP, "h.1.1");
    Step *plain = stepOf(job, "h.1.01", 0, "");
    Step *after_plain = stepOf(job, "h.1.4", STEPVARS_FLAG_DSTG_DEPENDENT, "h.1.01");

    in->rc(7);
    in->setExitCodeForDstgSteps();
    EXPECT_EQ(app->dstgRc(), 7);
    EXPECT_EQ(longer->dstgRc(), 0);
    EXPECT_EQ(out->dstgRc(), 0);
    EXPECT_EQ(in->dstgRc(), 0);

    app->rc(256);
    app->setExitCodeForDstgSteps();
    EXPECT_EQ(out->dstgRc(), 256);

    plain->rc(9);
    plain->setExitCodeForDstgSteps();
    EXPECT_EQ(after_plain->dstgRc(), 0);
    job->rel_ref("test");
}

}  // namespace
