/*
 * Exercises a bare ConfigContext: the name it keeps, the answers of its default operations, the
 * disposal of an inserted element and the internal error of init_default. A counting Element makes
 * disposal visible.
 */
#include "lib/config/ConfigContext.h"

#include <gtest/gtest.h>

#include "lib/fwork/Debug.h"
#include "tests/support/LogCapture.h"

namespace {

int live_elements = 0;

class CountedElement : public Element {
public:
    CountedElement() { live_elements++; }
    ~CountedElement() override { live_elements--; }
    ZV_Type type() override { return ZV_IntegerType; }
    int route(NetStream &) override { return 1; }
    void clear() override {}
};

TEST(ConfigContext, KeepsItsNameAndAnswersWithIt) {
    ConfigContext c;
    c.init("batch");
    EXPECT_STREQ(c.getMyName().c_str(), "batch");
    Element *k = c.key();
    ASSERT_NE(k, nullptr);
    string text;
    EXPECT_STREQ(k->to_string(text).c_str(), "batch");
    // key() hands out an element that the caller has to give back.
    k->deallocate();
}

TEST(ConfigContext, DefaultsTakePartInNothing) {
    ConfigContext c;
    LogCapture log(DBG_ALWAYS);
    EXPECT_EQ(c.fetch(ZV_VarStepState), nullptr);
    EXPECT_TRUE(log->lines().empty());  // silent, unlike a plain context
    // This element lives on the stack, so none of the calls below may deallocate it; consuming the
    // element is the part of insert, tested next with one from the heap.
    CountedElement e;
    EXPECT_EQ(c.do_insert(ZV_VarStepState, &e), 1);
    EXPECT_EQ(c.append(ZV_VarStepState, &e), 0);
    EXPECT_EQ(c.matches(&e), 0);
    EXPECT_EQ(c.verify(), 0);
    EXPECT_EQ(c.default_is_initialized(), 0);
    EXPECT_EQ(c.enableRoute(), 1);
}

// A refused insert still gives the element back, as every insert does.
TEST(ConfigContext, RefusedInsertConsumesThePlainElement) {
    ConfigContext c;
    // The counter is shared by the whole file, so it starts again from 0 here.
    live_elements = 0;
    EXPECT_EQ(c.insert(ZV_VarStepState, new CountedElement), 0);
    EXPECT_EQ(live_elements, 0);
}

TEST(ConfigContextDeathTest, InitDefaultIsAnInternalError) {
    ConfigContext c;
    EXPECT_DEATH(c.init_default(), "has no defaults of its own");
}

}  // namespace
