// A job's, a step's and its variables' whole forms, gathered and put in a
// few calls, are byte for byte the attribute-by-attribute forms (each limit
// fetched and routed as an element), over random records: texts around and
// beyond the gathering's room, limits of the record's own or the defaults,
// steps a routing transaction leaves out, and a text too long to send,
// where both stop alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lib/fwork/NetStream.h"
#include "lib/fwork/TransAction.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "lib/job/StepVars.h"
#include "lib/job/ZvLimit.h"
#include "lib/sdo/Element.h"
#include "lib/util/SimpleVector.h"
#include "tests/support/MemoryStream.h"
#include "tests/support/StepVarsAttributes.h"
#include "tests/support/WritePathCheck.h"

namespace {

using stepvars_attributes::INT64S;
using stepvars_attributes::INTS;
using stepvars_attributes::TEXTS;

// A text's length: none, short, about the gathering's room (4 KiB) or
// beyond it.
size_t textLength(std::mt19937 &rng) {
    switch (rng() % 5) {
        case 0:
            return 0;
        case 1:
        case 2:
            return rng() % 40;
        case 3:
            return 4060 + rng() % 80;
        default:
            return 4100 + rng() % 9000;
    }
}

void fill(StepVars &vars, std::mt19937 &rng) {
    for (ZV_Specification spec : TEXTS) {
        if (rng() % 3 == 0) continue;
        const std::string text(textLength(rng), static_cast<char>('a' + rng() % 26));
        vars.insert(spec, Element::allocate_string(text.c_str()));
    }
    for (ZV_Specification spec : INTS)
        if (rng() % 2 == 0) vars.insert(spec, Element::allocate_int(static_cast<int>(rng())));
    for (ZV_Specification spec : INT64S)
        if (rng() % 2 == 0)
            vars.insert(spec, Element::allocate_int64(static_cast<int64_t>(
                                  (static_cast<uint64_t>(rng()) << 32) | rng())));
    // Half the records keep the defaults' limits.
    if (rng() % 2 == 0) return;
    for (int i = 0; i < StepVars::LIMIT_COUNT; i++) {
        vars.limit(i)->hard(static_cast<int64_t>((static_cast<uint64_t>(rng()) << 32) | rng()));
        vars.limit(i)->soft(rng() % 3 == 0 ? -1 : static_cast<int64_t>(rng()));
    }
}

std::string text(std::mt19937 &rng) {
    return std::string(textLength(rng), static_cast<char>('a' + rng() % 26));
}

Element *texts(std::mt19937 &rng) {
    SimpleVector<string> v;
    for (unsigned n = rng() % 4; n > 0; n--) v.insert(string(text(rng).c_str()));
    return Element::allocate_array(ZV_StringType, v);
}

int64_t wide(std::mt19937 &rng) {
    return static_cast<int64_t>((static_cast<uint64_t>(rng()) << 32) | rng());
}

// A step whose attributes are each given or not, at random.
Step *randomStep(std::mt19937 &rng, int n) {
    Step *step = Step::createNew();
    step->get_ref("test");
    step->id(("r." + std::to_string(n) + ".0").c_str());
    auto given = [&rng] { return rng() % 2 == 0; };
    if (given()) step->insert(ZV_VarStepFlags, Element::allocate_int(static_cast<int>(rng())));
    if (given()) step->insert(ZV_VarStepMessages, Element::allocate_string(text(rng).c_str()));
    if (given()) step->insert(ZV_VarStepPrio, Element::allocate_int(static_cast<int>(rng())));
    if (given()) step->insert(ZV_VarStepDispatchTime, Element::allocate_int64(wide(rng)));
    if (given()) step->insert(ZV_VarStepConsideredAt, Element::allocate_int64(wide(rng)));
    if (given()) step->insert(ZV_VarStepQueueId, Element::allocate_int(static_cast<int>(rng())));
    if (given()) step->insert(ZV_VarStepDependency, Element::allocate_string(text(rng).c_str()));
    if (given()) step->insert(ZV_VarStepHostList, texts(rng));
    if (given()) step->insert(ZV_VarStepReservationId, Element::allocate_string(text(rng).c_str()));
    if (given()) step->insert(ZV_VarStepPreemptWaitList, texts(rng));
    if (given()) step->insert(ZV_VarStepRunningOn, texts(rng));
    if (given()) step->insert(ZV_VarJobStepNumber, Element::allocate_int(static_cast<int>(rng())));
    fill(step->stepVars(), rng);
    return step;
}

TEST(GatheredForm, RandomStepsGiveTheirAttributesElementBytes) {
    std::mt19937 rng(4932);
    for (int n = 0; n < 100; n++) {
        SCOPED_TRACE("step " + std::to_string(n));
        Step *step = randomStep(rng, n);
        write_path::expectWholeFormAsElements(*step, "step", 1 << 20);
        step->rel_ref("test");
        if (HasFailure()) return;
    }
}

struct Forms {
    int gathered_rc, element_rc;
    std::vector<char> gathered, element;
};

Forms bothForms(StepVars &vars, size_t room) {
    MemoryStream gathered(room), element(room);
    Forms f;
    f.gathered_rc = vars.encode(gathered);
    f.element_rc = vars.Context::encode(element);
    f.gathered = gathered.bytes();
    f.element = element.bytes();
    return f;
}

TEST(GatheredForm, RandomRecordsGiveTheAttributeByAttributeBytes) {
    std::mt19937 rng(4931);
    for (int n = 0; n < 300; n++) {
        SCOPED_TRACE("record " + std::to_string(n));
        StepVars vars;
        fill(vars, rng);
        const Forms f = bothForms(vars, 1 << 20);
        ASSERT_EQ(f.gathered_rc, 1);
        ASSERT_EQ(f.element_rc, 1);
        ASSERT_EQ(f.gathered, f.element);
    }
}

// A text beyond the longest a stream sends fails both forms at the same
// attribute, with the same bytes before it on the stream.
TEST(GatheredForm, ATextTooLongStopsBothFormsAtTheSameByte) {
    const ZV_Specification at[] = {ZV_VarStepVarsAccount, ZV_VarStepVarsInputFile,
                                   ZV_VarStepVarsDstgDependency};
    for (ZV_Specification spec : at) {
        SCOPED_TRACE(specification_name(spec));
        std::mt19937 rng(spec);
        StepVars vars;
        fill(vars, rng);
        const std::string text(ZV_MAX_STRING_LENGTH + 1, 'x');
        vars.insert(spec, Element::allocate_string(text.c_str()));
        const Forms f = bothForms(vars, 1 << 20);
        EXPECT_EQ(f.gathered_rc, 0);
        EXPECT_EQ(f.element_rc, 0);
        EXPECT_EQ(f.gathered, f.element);
    }
}

// A routing transaction that lets through every step but those named.
class Refusing : public TransAction {
public:
    Refusing() : TransAction(1) {}
    int enableRoute(Element *e) override { return refused.count(e) == 0; }
    int routeFlag() override { return 0; }
    void do_command() override {}
    std::set<Element *> refused;
};

// The job's attributes in its encoder's order.
const ZV_Specification JOB_ATTRIBUTES[] = {ZV_VarJobNumber,
                                           ZV_VarJobQDate,
                                           ZV_VarJobSchedd,
                                           ZV_VarJobCredential,
                                           ZV_VarJobSubmittingCluster,
                                           ZV_VarJobStepType};

// A job's element form one write at a time: its type, each attribute as
// its own write to the stream (the bytes of its element, checked against
// it in AttributeWrite_test), each step the stream's routing transaction
// lets through as its identifier and element, the end marker.
int jobOneByOne(Job &job, NetStream &s) {
    int type = job.sub_type();
    if (!s.route(type)) return 0;
    for (ZV_Specification spec : JOB_ATTRIBUTES)
        if (!job.route_attribute(s, spec)) return 0;
    Job::step_cursor_t link = nullptr;
    for (JobStep *step = job.getFirstJobStep(link); step != nullptr;
         step = job.getNextJobStep(link)) {
        if (s.routingTransaction() != nullptr && !s.routingTransaction()->enableRoute(step))
            continue;
        int id = ZV_VarJobSteps;
        if (!s.route(id) || !Element::route(s, step)) return 0;
    }
    int end = ZV_SpecEnd;
    return s.route(end);
}

// A job of up to three random steps, its own attributes given or not.
Job *randomJob(std::mt19937 &rng, int n) {
    Job *job = Job::createNew();
    job->get_ref("test");
    auto given = [&rng] { return rng() % 3 != 0; };
    if (given()) job->insert(ZV_VarJobNumber, Element::allocate_int(static_cast<int>(rng())));
    if (given()) job->insert(ZV_VarJobQDate, Element::allocate_int64(wide(rng)));
    if (given()) job->insert(ZV_VarJobSchedd, Element::allocate_string(text(rng).c_str()));
    if (given()) job->insert(ZV_VarJobCredential, Element::allocate_string(text(rng).c_str()));
    if (given())
        job->insert(ZV_VarJobSubmittingCluster, Element::allocate_string(text(rng).c_str()));
    if (given()) job->insert(ZV_VarJobStepType, Element::allocate_int(static_cast<int>(rng() % 2)));
    for (unsigned k = rng() % 4; k > 0; k--) {
        Step *step = randomStep(rng, n);
        job->addStep(step);
        step->rel_ref("test");
    }
    return job;
}

struct JobForms {
    int gathered_rc, one_by_one_rc;
    std::vector<char> gathered, one_by_one;
};

// Both forms of the job; with refusing, each step of the job is left out
// at random, alike in both.
JobForms bothForms(Job &job, std::mt19937 *refusing) {
    Refusing tx;
    if (refusing != nullptr) {
        Job::step_cursor_t link = nullptr;
        for (JobStep *step = job.getFirstJobStep(link); step != nullptr;
             step = job.getNextJobStep(link))
            if ((*refusing)() % 2 == 0) tx.refused.insert(step);
    }
    MemoryStream gathered(1 << 22), one_by_one(1 << 22);
    gathered.routingTransaction(&tx);
    one_by_one.routingTransaction(&tx);
    JobForms f;
    f.gathered_rc = Element::route(gathered, &job);
    f.one_by_one_rc = jobOneByOne(job, one_by_one);
    f.gathered = gathered.bytes();
    f.one_by_one = one_by_one.bytes();
    return f;
}

TEST(GatheredForm, RandomJobsGiveTheirAttributesAndStepsOneWriteAtATime) {
    std::mt19937 rng(4933);
    for (int n = 0; n < 60; n++) {
        SCOPED_TRACE("job " + std::to_string(n));
        Job *job = randomJob(rng, n);
        const JobForms f = bothForms(*job, n % 2 == 0 ? &rng : nullptr);
        job->rel_ref("test");
        ASSERT_EQ(f.gathered_rc, 1);
        ASSERT_EQ(f.one_by_one_rc, 1);
        ASSERT_EQ(f.gathered, f.one_by_one);
    }
}

// A text beyond the longest a stream sends, in the job's own attributes or
// in one of its steps, fails both forms with the same bytes on the stream:
// nothing after it is written.
TEST(GatheredForm, ATextTooLongStopsBothJobFormsAtTheSameByte) {
    const std::string too_long(ZV_MAX_STRING_LENGTH + 1, 'x');
    struct Case {
        const char *name;
        ZV_Specification job_spec;  // ZV_SpecEnd: the second step's messages
    };
    const Case cases[] = {{"the job's host", ZV_VarJobSchedd},
                          {"the submitting cluster", ZV_VarJobSubmittingCluster},
                          {"a step's messages", ZV_SpecEnd}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(static_cast<unsigned>(c.job_spec));
        Job *job = randomJob(rng, 1);
        for (int i = job->stepCount(); i < 3; i++) {
            Step *step = randomStep(rng, 2 + i);
            job->addStep(step);
            step->rel_ref("test");
        }
        if (c.job_spec != ZV_SpecEnd) {
            job->insert(c.job_spec, Element::allocate_string(too_long.c_str()));
        } else {
            Job::step_cursor_t link = nullptr;
            job->getFirstJobStep(link);
            job->getNextJobStep(link)->insert(ZV_VarStepMessages,
                                              Element::allocate_string(too_long.c_str()));
        }
        const JobForms f = bothForms(*job, nullptr);
        job->rel_ref("test");
        EXPECT_EQ(f.gathered_rc, 0);
        EXPECT_EQ(f.one_by_one_rc, 0);
        EXPECT_EQ(f.gathered, f.one_by_one);
    }
}

// A decoding stream is refused by both, nothing read or written.
TEST(GatheredForm, ADecodingStreamIsRefused) {
    StepVars vars;
    MemoryStream s;
    s.rewind();
    EXPECT_EQ(vars.encode(s), 0);
    EXPECT_EQ(vars.Context::encode(s), 0);
    Job *job = Job::createNew();
    job->get_ref("test");
    EXPECT_EQ(job->encode(s), 0);
    job->rel_ref("test");
    EXPECT_EQ(xdr_getpos(s.xdrs()), 0u);
}

}  // namespace
