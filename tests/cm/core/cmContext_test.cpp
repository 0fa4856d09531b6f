#include "cm/core/cmContext.h"

#include <gtest/gtest.h>

#include "lib/fwork/Debug.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"

namespace {

// A subclass that names attributes, as an entry of the central manager's
// queues might: none of them is sent or kept.
class Named : public cmContext {
public:
    Named() { attribute_list = LIST; }
    static constexpr ZV_Specification LIST[] = {ZV_VarStepState, ZV_SpecEnd};
};

TEST(cmContext, HasNoAttributesAndSaysNothingAboutThem) {
    LogCapture log(DBG_ALWAYS);
    Named c;
    const ZV_Specification specs[] = {ZV_VarStepState, static_cast<ZV_Specification>(1)};
    for (ZV_Specification spec : specs) EXPECT_EQ(c.fetch(spec), nullptr) << spec;
    for (const char *name : {"ZV_VarStepState", "no such name", ""})
        EXPECT_EQ(c.fetch(name), nullptr) << name;
    EXPECT_TRUE(log->lines().empty());
}

TEST(cmContext, InsertKeepsNothingAndGivesPlainElementsBack) {
    LogCapture log(DBG_ALWAYS);
    Named c;
    // A leak of the plain element shows under the address sanitizer.
    EXPECT_EQ(c.insert(ZV_VarStepState, Element::allocate_int(7)), 0);
    Named *other = new Named;
    other->get_ref("test");
    EXPECT_EQ(c.insert(ZV_VarStepState, other), 0);
    EXPECT_EQ(other->display_ref(), 1);
    other->rel_ref("test");
    EXPECT_EQ(c.fetch(ZV_VarStepState), nullptr);
    EXPECT_TRUE(log->lines().empty());
}

// Nothing of the object reaches a stream, not even the attributes its
// class names.
TEST(cmContext, EncodesNothing) {
    Named c;
    MemoryStream out;
    EXPECT_EQ(c.encode(out), 0);
    EXPECT_TRUE(out.bytes().empty());
}

}  // namespace
