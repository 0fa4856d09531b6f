// Consumption and release of a resource keyed by the step that took it.
#include "lib/config/ZvResource.h"

#include <gtest/gtest.h>

#include "lib/config/ZvResourceList.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// The virtual spaces come from virtual_spaces() and not from the resource, so they are reset both
// before and after a test to keep one test's settings from the next. One space is set up, and
// index 0 is the current one.
class ZvResourceKeyedTest : public ::testing::Test {
protected:
    void SetUp() override {
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(1);
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(0);
    }
    void TearDown() override { vs.resetForTesting(); }

    VirtualSpaces &vs = virtual_spaces();
};

}  // namespace

// A step's release gives back what it took at every mpl id, leaves other
// steps' amounts alone, and finds nothing when repeated.
TEST_F(ZvResourceKeyedTest, ReleaseGivesBackExactlyTheStepsAmountOnce) {
    ZvResource r(string("licenses"), 10);
    r.consume(3, string("h.1.0"));
    r.consume(2, string("h.2.0"));
    // Consumption is booked under the current mpl_id, so this 1 is apart from the amounts at id 0.
    // There h.1.0 holds 3 + 1 = 4 and h.2.0 holds 2, leaving 10 - 6 = 4.
    r.mpl_id = 1;
    r.consume(1, string("h.1.0"));
    r.mpl_id = 0;
    r.consume(1, string("h.1.0"));
    EXPECT_EQ(r.consumedBy(string("h.1.0")), 4u);
    EXPECT_EQ(r.availableReal(), 4u);

    // The release covers both ids, 4 + 1 = 5, although mpl_id is 0.
    EXPECT_EQ(r.release(string("h.1.0")), 5u);
    EXPECT_EQ(r.availableReal(), 8u);
    EXPECT_EQ(r.consumedBy(string("h.1.0")), 0u);
    r.mpl_id = 1;
    EXPECT_EQ(r.availableReal(), 10u);
    r.mpl_id = 0;

    EXPECT_EQ(r.release(string("h.1.0")), 0u);
    EXPECT_EQ(r.availableReal(), 8u);
    EXPECT_EQ(r.release(string("h.9.0")), 0u);
}

TEST_F(ZvResourceKeyedTest, ListReleasesTheStepOnEveryResource) {
    ZvResourceList list;
    list.addResource(string("licenses"), 10);
    list.addResource(string("memory"), 100);
    list.getResource(string("licenses"), 0)->consume(2, string("h.1.0"));
    list.getResource(string("memory"), 0)->consume(30, string("h.1.0"));
    list.getResource(string("memory"), 0)->consume(5, string("h.2.0"));
    // The result adds up different resources: 2 licenses + 30 memory = 32.
    EXPECT_EQ(list.releaseStep(string("h.1.0")), 32u);
    EXPECT_EQ(list.releaseStep(string("h.1.0")), 0u);
    EXPECT_EQ(list.getResource(string("licenses"), 0)->availableReal(), 10u);
    EXPECT_EQ(list.getResource(string("memory"), 0)->availableReal(), 95u);
}
