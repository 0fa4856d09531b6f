// A step's and its variables' whole forms, gathered and put in a few
// calls, are byte for byte the attribute-by-attribute forms (each limit
// fetched and routed as an element), over random records: texts around and
// beyond the gathering's room, limits of the record's own or the defaults,
// and a text too long to send, where both stop alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lib/fwork/NetStream.h"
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

// A decoding stream is refused by both, nothing read or written.
TEST(GatheredForm, ADecodingStreamIsRefused) {
    StepVars vars;
    MemoryStream s;
    s.rewind();
    EXPECT_EQ(vars.encode(s), 0);
    EXPECT_EQ(vars.Context::encode(s), 0);
    EXPECT_EQ(xdr_getpos(s.xdrs()), 0u);
}

}  // namespace
