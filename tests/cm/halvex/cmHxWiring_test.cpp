// The wirings of each side along a dimension: which cables of a ring close
// a torus or run a mesh through a set of midplanes.
#include "cm/halvex/cmHxWiring.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/cm/halvex/cmHxMachineFixture.h"
#include "tests/support/LogCapture.h"

namespace {

using cmHxWirings = HxMachineTest;

// Writes the mask with the midplane at position 0 first, so "1100" means positions 0 and 1.
std::string mask(const cmHxWiring &w) {
    std::string text;
    for (bool b : w.mpMask()) text += b ? '1' : '0';
    return text;
}

// Finds the wiring with exactly this midplane mask, or null when none is offered. The number of
// ones is the side, and side n is stored at index n - 1, so bits needs at least one '1'. The
// result points into the machine's own table and lasts no longer than that table does.
const cmHxWiring *find(const cmHxMachine &m, hxv_connectivity_t conn, const std::string &bits) {
    const int side = static_cast<int>(std::count(bits.begin(), bits.end(), '1'));
    for (const cmHxWiring &w : m.sizeToWirings[conn][HXV_DIM_A][side - 1])
        if (mask(w) == bits) return &w;
    return nullptr;
}

// A torus over part of the line still needs the whole ring: 1100 takes all four cables and passes
// through positions 2 and 3. A mesh uses just the cables between its ends, and it may cross the
// end of the line: 1001 runs from 3 to 0 over cable 3. Mesh 1010 goes from 0 to 2 over cables 0
// and 1, passing through position 1. A single midplane needs no cable.
TEST_F(cmHxWirings, RingsCloseThroughEveryMidplaneMeshesStopAtTheLast) {
    build("machine 4 1 1 1\n");
    struct Case {
        hxv_connectivity_t conn;
        const char *mask;
        const char *text;
        bool passthrough;
    } cases[] = {
        {HXV_TORUS, "1000", "mp_mask: 1000 cable_mask: 0000", false},
        {HXV_TORUS, "1100", "mp_mask: 1100 cable_mask: 1111 0 1 2 3", true},
        {HXV_TORUS, "1111", "mp_mask: 1111 cable_mask: 1111 0 1 2 3", false},
        {HXV_TORUS, "1001", "mp_mask: 1001 cable_mask: 1111 0 1 2 3", true},
        {HXV_MESH, "0110", "mp_mask: 0110 cable_mask: 0100 1", false},
        {HXV_MESH, "1001", "mp_mask: 1001 cable_mask: 0001 3", false},
        {HXV_MESH, "1010", "mp_mask: 1010 cable_mask: 1100 0 1", true},
        {HXV_MESH, "1110", "mp_mask: 1110 cable_mask: 1100 0 1", false},
    };
    for (const Case &c : cases) {
        const cmHxWiring *w = find(*machine, c.conn, c.mask);
        ASSERT_NE(w, nullptr) << c.mask;
        EXPECT_EQ(w->toString(false), c.text) << enum_to_string(c.conn) << " " << c.mask;
        EXPECT_EQ(w->isUsingPassthrough(), c.passthrough) << c.mask;
    }
    // One midplane and the whole line close only as a torus.
    EXPECT_EQ(find(*machine, HXV_MESH, "1111"), nullptr);
    EXPECT_EQ(find(*machine, HXV_MESH, "0100"), nullptr);
    EXPECT_EQ(machine->sizeToWirings[HXV_TORUS][HXV_DIM_A][0].size(), 4u);
    // Any two of the four midplanes can form a mesh, neighbours or not, which gives six pairs.
    EXPECT_EQ(machine->sizeToWirings[HXV_MESH][HXV_DIM_A][1].size(), 6u);

    const cmHxWiring *w = find(*machine, HXV_MESH, "1100");
    EXPECT_EQ(w->toString(true),
              "mp_mask: 1100 cable_mask: 1000 0 : 2 MPs M0000 M1000 : 1 cables A_M0000 ");
    EXPECT_TRUE(w->containsCable(machine->findCable("A_M0000")));
    // A cable is named after the midplane it leaves. A_M1000 leads on from the last midplane of
    // this mesh, so it is not part of it.
    EXPECT_FALSE(w->containsCable(machine->findCable("A_M1000")));
}

// The table still has an entry for side 12, but it is empty. Of the twelve ways to choose eleven
// midplanes, the one offered leaves out the last position, so callers must cope with empty or
// short lists on long lines.
TEST_F(cmHxWirings, SidesBeyondElevenMidplanesHaveNoWirings) {
    build("machine 12 1 1 1\n");
    const auto &torus = machine->sizeToWirings[HXV_TORUS][HXV_DIM_A];
    ASSERT_EQ(torus.size(), 12u);
    EXPECT_TRUE(torus[11].empty());
    EXPECT_EQ(torus[10].size(), 1u);
    EXPECT_EQ(mask(torus[10][0]), "111111111110");
}

// The control system without the cable from the last midplane of a line
// of three back to the first.
class OpenLine : public HxSim {
public:
    using HxSim::HxSim;
    int getBriefSystemData(HXVSchedBriefSystemData &out) override {
        int rc = HxSim::getBriefSystemData(out);
        // The count in the summary goes down by one to agree with the full data, where one cable
        // is blanked below.
        out.cableCount--;
        return rc;
    }
    int getFullSystemData(HXVFullSystemList &out, std::vector<std::string> &failing_mps,
                          std::vector<std::string> &failing_boards) override {
        int rc = HxSim::getFullSystemData(out, failing_mps, failing_boards);
        for (auto &mp : out)
            for (auto &sw : mp->switches)
                if (sw->location == "A_M2000") sw->cable = HXCableData();
        return rc;
    }
};

// A torus of one midplane uses no cable, so all three remain. Larger ones need the closed ring and
// vanish. The build still succeeds, and the mask without a path is logged.
TEST_F(cmHxWirings, MasksNoPathCoversAreNotOffered) {
    HxSimMachine m;
    std::string error;
    ASSERT_TRUE(HxSimMachine::parse("machine 3 1 1 1\n", m, error));
    OpenLine hxv(m);
    cmHxMachine open;
    std::vector<std::string> mps, boards;
    LogCapture log;
    ASSERT_EQ(open.initResources(hxv, 1, mps, boards), HxManager::ZV_HX_SUCCESS);
    const auto &torus = open.sizeToWirings[HXV_TORUS][HXV_DIM_A];
    EXPECT_EQ(torus[0].size(), 3u);
    EXPECT_TRUE(torus[1].empty());
    EXPECT_TRUE(torus[2].empty());
    // The run 2, 0 would need the missing cable; 0, 1 and 1, 2 do not.
    const auto &mesh = open.sizeToWirings[HXV_MESH][HXV_DIM_A][1];
    // Masks come in the order of their numbers with position 0 as the lowest bit: 110 is 3, 101 is
    // 5 and 011 is 6. Number 5 drops out.
    ASSERT_EQ(mesh.size(), 2u);
    EXPECT_EQ(mask(mesh[0]), "110");
    EXPECT_EQ(mask(mesh[1]), "011");
    EXPECT_TRUE(log->contains("HX: findWiring() - no solution for \"101\"\n"));
}

TEST(cmHxWiringMasks, BitVectorsAndWrappingRuns) {
    // The lowest bit comes first: 5 is 1 + 4, so positions 0 and 2 are set. A length of zero gives
    // an empty vector.
    EXPECT_EQ(int_to_bit_vector(5, 4), (std::vector<bool>{true, false, true, false}));
    EXPECT_TRUE(int_to_bit_vector(5, 0).empty());
    struct Case {
        std::vector<bool> v;
        bool wraps;
    } cases[] = {
        {{false, false, false}, true},       {{true, true, true}, false},
        {{true, false, false, true}, true},  {{true, true, false, false}, false},
        {{true, false, true, false}, false}, {{true, false, true, true}, true},
    };
    // True is expected for a run that goes over the end, as in 1011, which covers 2, 3 and 0. A
    // run inside the line, a full line or a run with gaps gives false, while a mask with nothing
    // set counts as true.
    for (const Case &c : cases) EXPECT_EQ(is_contiguous_wrap(c.v), c.wraps);
}

}  // namespace
