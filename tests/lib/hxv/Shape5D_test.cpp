/*
 * Checks how a five-dimensional shape counts nodes and midplanes, which wirings a machine allows
 * it, and whether it fits in a machine. Large shapes are built from midplane sides and small ones
 * from node sides.
 */
#include "lib/hxv/Shape5D.h"

#include <gtest/gtest.h>

namespace {

TEST(Shape5D, LargeShapesCountTheirMidplanesNodesSmallOnesTheirOwn) {
    // One midplane has 4 * 4 * 4 * 4 * 2 = 512 nodes. The large shape multiplies its sides by
    // these, so 2x1x3x1 becomes 8x4x12x4x2.
    Shape5D midplane;
    midplane.setABCDE(4, 4, 4, 4, 2);
    Shape5D large(2, 1, 3, 1);
    EXPECT_EQ(large.getMidplaneCount(), 6);
    EXPECT_TRUE(large.isLarge());
    EXPECT_FALSE(large.isSmall());
    large.setMidplaneNodes(midplane);
    EXPECT_EQ(large.getNodeCount(), 6 * 512);
    EXPECT_EQ(large.getNodeStr(), "8x4x12x4x2");

    Shape5D small;
    small.setABCDE(2, 2, 4, 2, 2);
    EXPECT_TRUE(small.isSmall());
    EXPECT_FALSE(small.isLarge());
    EXPECT_EQ(small.getNodeCount(), 64);
    EXPECT_EQ(small.getMidplaneCount(), 0);
    EXPECT_FALSE(Shape5D().isSmall());
}

TEST(Shape5D, ConnectivityIsWhatTheMachineCanWire) {
    const Shape5D machine(4, 4, 1, 2);
    Shape5D s(2, 4, 1, 1);
    s.setConn(HXV_EITHER);
    std::string why;
    EXPECT_FALSE(s.hasValidConnectivity(machine, why));
    EXPECT_NE(why.find("EITHER"), std::string::npos);

    // One midplane or a whole side closes only as a torus.
    Shape5D mesh = s;
    // Only A can be a mesh, with 2 of the machine's 4 midplanes. B takes all 4, and C and D are
    // one midplane long.
    mesh.setValidConnectivity(machine, false);
    EXPECT_EQ(mesh.getConnectivityStr(), "MTTT");
    EXPECT_TRUE(mesh.hasValidConnectivity(machine, why));
    Shape5D torus = s;
    torus.setValidConnectivity(machine, true);
    EXPECT_EQ(torus.getConnectivityStr(), "TTTT");
    EXPECT_TRUE(mesh.matchesConnectivity(HXV_MESH));
    EXPECT_FALSE(torus.matchesConnectivity(HXV_MESH));
    EXPECT_FALSE(mesh.equalsConnectivity(torus));

    // A spans the whole side of 4, so asking for a mesh there is refused.
    Shape5D bad(4, 1, 1, 1);
    bad.setConnABCD(HXV_MESH, HXV_TORUS, HXV_TORUS, HXV_TORUS);
    EXPECT_FALSE(bad.hasValidConnectivity(machine, why));
    EXPECT_NE(why.find("dimension A"), std::string::npos) << why;
}

TEST(Shape5D, FittingComparesMidplaneSides) {
    const Shape5D machine(4, 2, 1, 1);
    EXPECT_TRUE(Shape5D(4, 2, 1, 1).fitsIn(machine));
    EXPECT_FALSE(Shape5D(2, 4, 1, 1).fitsIn(machine));
    Shape5D rotated(2, 4, 1, 1);
    rotated.setRotateValueABCD(4, 2, 1, 1);
    EXPECT_TRUE(rotated.equalsMidplane(machine));
}

}  // namespace
