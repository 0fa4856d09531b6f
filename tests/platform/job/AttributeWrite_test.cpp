// A job's, its steps', their variables' and limits' attributes written
// straight from their fields are the bytes of the elements fetch gives,
// over jobs holding every kind of value.
#include "lib/sdo/AttributeWrite.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/config/ClusterInfo.h"
#include "lib/job/AdapterReq.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "lib/job/StepVars.h"
#include "lib/job/ZvLimit.h"
#include "lib/sdo/Element.h"
#include "lib/util/SimpleVector.h"
#include "tests/support/StepVarsAttributes.h"
#include "tests/support/WritePathCheck.h"

namespace {

using write_path::expectSameBytes;

// Jobs made from a table of cases are walked from the job down to its steps, their variables and
// their limits, and each object's directly written attributes are compared with the bytes of its
// fetched elements. fullStep and jobOf fill the objects with values chosen to differ from one
// another. The number returned by the comparison is checked as well, so an attribute that drops
// out of it does not go unnoticed. A last test feeds in a deliberate mismatch to show that the
// comparison can fail.
std::string longText(char c, size_t n) {
    return std::string(n, c);
}

// Order, repeated entries and empty texts are kept as given, and the host list in fullStep relies
// on this.
Element *texts(const std::vector<std::string> &items) {
    SimpleVector<string> v;
    for (const std::string &t : items) v.insert(string(t.c_str()));
    return Element::allocate_array(ZV_StringType, v);
}

// A step with every attribute given: texts of length text_length, numbers
// from base (negative and extreme ones included).
Step *fullStep(const std::string &id, size_t text_length, int base) {
    Step *step = Step::createNew();
    step->insert(ZV_VarStepId, Element::allocate_string(id.c_str()));
    step->insert(ZV_VarStepState, Element::allocate_int(STATE_RUNNING));
    // Setting the top bit makes the number negative while keeping base readable in the low bits:
    // base 7 gives -2147483641.
    step->insert(ZV_VarStepFlags, Element::allocate_int(INT_MIN | base));
    step->insert(ZV_VarStepMessages,
                 Element::allocate_string(longText('m', text_length * 3).c_str()));
    step->insert(ZV_VarStepPrio, Element::allocate_int(-base));
    step->insert(ZV_VarStepQueueSysPrio, Element::allocate_int(INT_MAX));
    step->insert(ZV_VarStepMode, Element::allocate_int(Step::HALVEX));
    step->insert(ZV_VarStepDispatchTime, Element::allocate_int64(INT64_MAX - base));
    step->insert(ZV_VarStepConsideredAt, Element::allocate_int64(-1));
    // 2 to the power 40 does not fit into 32 bits, so a time cut short would change the bytes.
    step->insert(ZV_VarEstimatedStartTime, Element::allocate_int64(int64_t{1} << 40));
    step->insert(ZV_VarStepQueueId, Element::allocate_int(base + 1));
    step->insert(ZV_VarStepQueueIndex, Element::allocate_int(base + 2));
    step->insert(ZV_VarStepDependency,
                 Element::allocate_string(longText('d', text_length).c_str()));
    step->insert(ZV_VarStepTaskGeometry, Element::allocate_string("{(0,1) (2)}"));
    // Holds a repeated name and an empty text as well as one of the chosen length.
    step->insert(ZV_VarStepHostList, texts({"h1", longText('h', text_length), "h1", ""}));
    step->insert(ZV_VarStepExecSize, Element::allocate_int64(INT64_MIN));
    step->insert(ZV_VarStepReservationId, Element::allocate_string("r.7.r"));
    step->insert(ZV_VarStepRequestedReservationId,
                 Element::allocate_string(longText('q', text_length).c_str()));
    step->insert(ZV_VarStepPreemptWaitList, texts({"a.1.0", "b.2.1"}));
    step->insert(ZV_VarStepIsTopDog, Element::allocate_int(1));
    step->insert(ZV_VarStepCheckpointing, Element::allocate_int(1));
    step->insert(ZV_VarStepMigrating, Element::allocate_int(1));
    step->insert(ZV_VarStepRunningOn, texts({"m1", "m2", longText('n', text_length)}));
    step->insert(ZV_VarJobStepNumber, Element::allocate_int(base));
    StepVars &vars = step->stepVars();
    // Every text begins with the name of its own attribute, so two attributes written in each
    // other's place would differ.
    for (ZV_Specification spec : stepvars_attributes::TEXTS)
        vars.insert(spec, Element::allocate_string(
                              (specification_name(spec) + longText('v', text_length)).c_str()));
    // One counter runs on through both loops below, so no two numbers are equal. The 64-bit ones
    // are raised by 2 to the power 33, out of reach of a 32-bit write.
    int n = base;
    for (ZV_Specification spec : stepvars_attributes::INTS)
        vars.insert(spec, Element::allocate_int(++n));
    for (ZV_Specification spec : stepvars_attributes::INT64S)
        vars.insert(spec, Element::allocate_int64((int64_t{1} << 33) + ++n));
    // Hard and soft values depend on i, so each limit differs from the others and its two values
    // from each other.
    for (int i = 0; i < StepVars::LIMIT_COUNT; i++) {
        vars.limit(i)->hard(INT64_MAX - i);
        vars.limit(i)->soft(i);
    }
    for (int i = 0; i < 3; i++) {
        auto *req = new AdapterReq;
        req->name = "net";
        req->comm = "MPI";
        req->instances = i + 1;
        step->addAdapterReq(req);
    }
    return step;
}

// A job of the given steps; its own attributes given when full.
Job *jobOf(bool full, const std::vector<Step *> &steps) {
    Job *job = Job::createNew();
    // This reference keeps the job alive for the caller, who gives it back with rel_ref under the
    // same tag.
    job->get_ref("test");
    if (full) {
        job->insert(ZV_VarJobNumber, Element::allocate_int(INT_MAX));
        job->insert(ZV_VarJobQDate, Element::allocate_int64(INT64_MIN));
        job->insert(ZV_VarJobSchedd, Element::allocate_string(longText('s', 300).c_str()));
        job->insert(ZV_VarJobCredential, Element::allocate_string("nobody"));
        job->insert(ZV_VarJobSubmittingCluster, Element::allocate_string("elsewhere"));
        job->insert(ZV_VarJobStepType, Element::allocate_int(Job::INTERACTIVE));
    }
    for (Step *s : steps) job->addStep(s);
    return job;
}

// A case holds a function and not a finished job, so nothing is built before the test runs and
// each job can be released at the end of its own round.
struct Case {
    const char *name;
    std::function<Job *()> make;
    // The default is 65536 bytes. The long texts need more, as the step's messages alone take 3 x
    // 40000 = 120000 characters, so that case asks for 2097152.
    size_t room = 1 << 16;  // the most one object's form takes
};

const Case CASES[] = {
    {"nothing given", [] { return jobOf(false, {Step::createNew()}); }},
    {"short texts", [] { return jobOf(true, {fullStep("j.1.0", 5, 1)}); }},
    // Texts past the inline length and past a record fragment.
    {"long texts", [] { return jobOf(true, {fullStep("j.1.0", 40000, 7)}); }, 1 << 21},
    {"many steps",
     [] {
         // Full and empty steps alternate, six of each, so an empty step follows a full one and
         // would show anything carried over. Step 0 has base 0, which also brings in a priority of
         // zero.
         std::vector<Step *> steps;
         for (int i = 0; i < 12; i++)
             steps.push_back(i % 2 == 0 ? fullStep("j.2." + std::to_string(i), 30, i)
                                        : Step::createNew());
         return jobOf(true, steps);
     }},
};

TEST(AttributeWrite, EveryObjectWritesItsAttributesAsItsElements) {
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        Job *job = c.make();
        // Six is the number of attributes jobOf can set. It is expected for the job with nothing
        // given too, so attributes never set are written as well.
        EXPECT_EQ(expectSameBytes(*job, "job", c.room), 6);
        // The cursor holds the position of the walk; it starts as null and the same variable must
        // go to every call.
        Job::step_cursor_t link = nullptr;
        for (JobStep *js = job->getFirstJobStep(link); js != nullptr;
             js = job->getNextJobStep(link)) {
            // The cast is unchecked, which holds here because every step in CASES was made by
            // Step::createNew.
            auto *step = static_cast<Step *>(js);
            // Every plain attribute of the step's form, and the machines.
            EXPECT_EQ(expectSameBytes(*step, "step", c.room), 24);
            write_path::expectWholeFormAsElements(*step, "step", c.room);
            StepVars &vars = step->stepVars();
            EXPECT_EQ(expectSameBytes(vars, "step variables", c.room), 34);
            write_path::expectWholeFormAsElements(vars, "step variables", c.room);
            for (int i = 0; i < StepVars::LIMIT_COUNT; i++) {
                // The limits have consecutive specifications, so the one for limit i is the first
                // plus i; the sum is formed as an int and turned back.
                Element *limit = vars.fetch(
                    static_cast<ZV_Specification>(static_cast<int>(ZV_VarStepVarsFirstLimit) + i));
                auto *l = dynamic_cast<ZvLimit *>(limit);
                ASSERT_NE(l, nullptr);
                EXPECT_EQ(expectSameBytes(*l, "limit"), 3);
                write_path::expectWholeFormAsElements(*l, "limit");
            }
        }
        // Comes last in the round, as the step, variable and limit pointers above all lead into
        // this job.
        job->rel_ref("test");
    }
}

// The check itself: a step whose dispatch time is written as a 32-bit
// number instead of its 64-bit element is caught.
class MiswrittenStep : public Step {
public:
    // Only the dispatch time is written differently; everything else goes to Step, so there is a
    // single difference to find.
    int write_variable(NetStream &s, ZV_Specification spec) override {
        if (spec == ZV_VarStepDispatchTime)
            return write_int(s, spec, static_cast<int>(dispatched()));
        return Step::write_variable(s, spec);
    }
};

TEST(AttributeWrite, AWriteThatDiffersFromItsElementIsCaught) {
    // Passes only if the block reports exactly one non-fatal failure containing this text, so the
    // step's other attributes must still match. The time of 5 fits either width, which leaves the
    // form of the number as the difference and not its value.
    EXPECT_NONFATAL_FAILURE(
        {
            MiswrittenStep step;
            step.dispatched(5);
            expectSameBytes(step, "step");
        },
        "ZV_VarStepDispatchTime is written otherwise than its element");
}

}  // namespace
