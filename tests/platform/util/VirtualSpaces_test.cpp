#include "lib/util/VirtualSpaces.h"

#include <gtest/gtest.h>

TEST(VirtualSpaces, OneTimelinePerProcessStartingEmpty) {
    VirtualSpaces &vs = virtual_spaces();
    EXPECT_EQ(&vs, &virtual_spaces());
    EXPECT_EQ(vs.getNumberVirtualSpaces(), 0);
    EXPECT_EQ(vs.getAllocatedVirtualSpaces(), 0);
    EXPECT_EQ(vs.getCurrentVirtualSpace(), 0);
    EXPECT_EQ(vs.getLastInterferingVirtualSpace(), 0);
}

TEST(VirtualSpaces, ResetForTestingRestoresTheFreshTimeline) {
    VirtualSpaces &vs = virtual_spaces();
    vs.setNumberVirtualSpaces(4);
    vs.setTimeAtVirtualSpace(3, 77);
    vs.setCurrentVirtualSpace(2);
    vs.setLastInterferingVirtualSpace(3);
    vs.pushFreeSlotForTesting(9);
    vs.resetForTesting();
    EXPECT_EQ(vs.getNumberVirtualSpaces(), 0);
    EXPECT_EQ(vs.getAllocatedVirtualSpaces(), 0);
    EXPECT_EQ(vs.getCurrentVirtualSpace(), 0);
    EXPECT_EQ(vs.getLastInterferingVirtualSpace(), 0);
    vs.setNumberVirtualSpaces(1);
    EXPECT_EQ(vs.vsMap(0), 0);  // no freed slot survived
    EXPECT_EQ(vs.getTimeAtVirtualSpace(0), 0);
    vs.resetForTesting();
}
