// Block shapes by midplane count, their rotations and their order.
#include <gtest/gtest.h>

#include "tests/cm/halvex/cmHxMachineFixture.h"

namespace {

using cmHxMachineShapes = HxMachineTest;

// Renders the shapes as midplane strings in list order, so one comparison checks content, order
// and duplicates together.
std::vector<std::string> texts(const std::vector<Shape5D> &shapes) {
    std::vector<std::string> out;
    for (const Shape5D &s : shapes) out.push_back(s.getMidplaneStr());
    return out;
}

// The table is indexed by midplane count. A 2x2x1x1 machine has four midplanes, which with index 0
// makes five entries. No box of three midplanes fits a 2x2 grid, so entry 3 repeats the
// four-midplane box. Entry 0 holds the same box as entry 1.
TEST_F(cmHxMachineShapes, EachCountListsItsBoxesOrTheNextLargerCountsOnes) {
    build("machine 2 2 1 1\n");
    const auto &table = machine->sizeToShapes;
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(texts(table[0]), std::vector<std::string>{"1x1x1x1"});
    EXPECT_EQ(texts(table[1]), std::vector<std::string>{"1x1x1x1"});
    EXPECT_EQ(texts(table[2]), std::vector<std::string>{"1x1x1x2"});
    EXPECT_EQ(texts(table[3]), std::vector<std::string>{"1x1x2x2"});
    EXPECT_EQ(texts(table[4]), std::vector<std::string>{"1x1x2x2"});
    // Two midplanes of 512 nodes.
    EXPECT_EQ(table[2][0].getNodeCount(), 1024);
}

// Connectivity has to travel with its side. The mesh belongs to the side of length 2, so it moves
// from D to B in 1x2x1x1 (TMTT) and to A in 2x1x1x1 (MTTT).
TEST_F(cmHxMachineShapes, RotationsThatFitAreAddedOnceWithTheirConnectivity) {
    build("machine 2 2 1 1\n");
    Shape5D shape(1, 1, 1, 2);
    shape.setConnABCD(HXV_TORUS, HXV_TORUS, HXV_TORUS, HXV_MESH);
    std::vector<Shape5D> shapes;
    machine->addValidRotationsOf(shape, shapes);
    EXPECT_EQ(texts(shapes), (std::vector<std::string>{"1x2x1x1", "2x1x1x1"}));
    EXPECT_EQ(shapes[0].getConnectivityStr(), "TMTT");
    EXPECT_EQ(shapes[1].getConnectivityStr(), "MTTT");
    const std::string why = reasons();
    EXPECT_NE(why.find("Shape 1x1x1x2 does not fit machine 2x2x1x1.\n"), std::string::npos);
    EXPECT_NE(why.find("Shape 1x1x2x1 does not fit machine 2x2x1x1.\n"), std::string::npos);

    // 2x1x1x1 turns into the same boxes as 1x1x1x2, so the list stays at two entries. A cube has
    // one distinct rotation.
    machine->addValidRotationsOf(Shape5D(2, 1, 1, 1), shapes);
    EXPECT_EQ(shapes.size(), 2u);
    std::vector<Shape5D> one;
    machine->addValidRotationsOf(Shape5D(1, 1, 1, 1), one);
    EXPECT_EQ(one.size(), 1u);
}

// The A side is not the whole rule: 1x4x1x1 comes before 2x2x1x1 although its A side is shorter.
TEST_F(cmHxMachineShapes, LongerAShapesComeFirst) {
    build("machine 4 4 1 1\n");
    std::vector<Shape5D> shapes;
    machine->addValidRotationsOf(Shape5D(1, 1, 1, 4), shapes);
    machine->addValidRotationsOf(Shape5D(2, 2, 1, 1), shapes);
    machine->sortShapesByRotationPreference(shapes);
    EXPECT_EQ(texts(shapes), (std::vector<std::string>{"4x1x1x1", "1x4x1x1", "2x2x1x1"}));
}

}  // namespace
