// Small Halvex blocks inside one midplane: only aligned board and quadrant
// pairs, equal I/O on a quadrant pair, and the midplane filter.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/cm/place/HalvexPlacementFixture.h"
#include "tests/support/LogCapture.h"

namespace {

class HalvexSmallTest : public HalvexPlacementFixture {
protected:
    // The node boards of the block a request of size nodes gets on the
    // machine described, or none.
    std::vector<std::string> boardsFor(const std::string &description, int size) {
        halvex(description);
        cmStep *s = hxStep("hx03.1.0", size);
        Accumulator *acc = solution(s);
        std::vector<std::string> out;
        if (place(s, acc) != 0) return out;
        for (const std::string &b : found(acc)->nodeBoardList) out.push_back(b);
        return out;
    }
    static std::string boards(int mp_index, std::initializer_list<int> numbers, const char *state) {
        std::string out;
        char name[32];
        for (int n : numbers) {
            snprintf(name, sizeof name, "M%04d-N%02d", mp_index, n);
            out += std::string("board ") + name + " state " + state + "\n";
        }
        return out;
    }
};

const char *const ONE_MIDPLANE = "machine 1 1 1 1\n";

TEST_F(HalvexSmallTest, SixtyFourNodesNeverPairTheSecondAndThirdBoardOfAQuadrant) {
    // In Q1 only N01 and N02 are up: neither aligned pair is whole.
    EXPECT_EQ(boardsFor(std::string(ONE_MIDPLANE) + boards(0, {0, 3}, "ERROR"), 64),
              (std::vector<std::string>{"M0000-N04", "M0000-N05"}));
    EXPECT_EQ(reasons().find("N01\" and"), std::string::npos);
}

TEST_F(HalvexSmallTest, TwoHundredFiftySixNodesNeverPairQ2AndQ3) {
    // Q1 and Q4 each have a board down; Q2 and Q3 are whole but no pair.
    EXPECT_TRUE(boardsFor(std::string(ONE_MIDPLANE) + boards(0, {0, 12}, "ERROR"), 256).empty());
}

TEST_F(HalvexSmallTest, AQuadrantPairWithDifferentIOIsRefusedAndTheOtherPairTaken) {
    // Q1 has one board with three links, Q2 only twos.
    std::vector<std::string> got =
        boardsFor(std::string(ONE_MIDPLANE) + "board M0000-N00 iolinks 3\n", 256);
    EXPECT_EQ(reasons().find("Quadrants \"Q1\" and \"Q2\" of midplane \"M0000\" do not have the "
                             "same number of I/O links.\n") != std::string::npos,
              true);
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got.front(), "M0000-N08");
    EXPECT_EQ(got.back(), "M0000-N15");
}

TEST_F(HalvexSmallTest, ThirtyTwoNodesTakeOneUpBoardAndAnErrorMidplaneIsStillSearched) {
    // Four links a board, so that one board down leaves the I/O for 32.
    EXPECT_EQ(boardsFor("machine 1 1 1 1\niolinks 4\nmidplane M0000 state ERROR\n" +
                            boards(0, {0}, "ERROR"),
                        32),
              (std::vector<std::string>{"M0000-N01"}));
}

TEST_F(HalvexSmallTest, AMidplaneInServiceLeavesNoSmallBlock) {
    halvex("machine 1 1 1 1\nmidplane M0000 state SERVICE\n");
    cmStep *s = hxStep("hx03.2.0", 32);
    EXPECT_EQ(place(s, solution(s)), -1);
    EXPECT_EQ(reasons(),
              "Midplane \"M0000\" is in SERVICE state.\nAll Midplanes are busy and/or "
              "drained.\n");
}

// The midplanes' reasons come in machine order, before the search's own.
TEST_F(HalvexSmallTest, MidplanesRefusedGiveTheirReasonsInMachineOrder) {
    halvex(
        "machine 3 1 1 1\nmidplane M0000 state SERVICE\nmidplane M1000 state SERVICE\n"
        "midplane M2000 state SERVICE\n");
    cmStep *s = hxStep("hx03.3.0", 32);
    EXPECT_EQ(place(s, solution(s)), -1);
    EXPECT_EQ(reasons(),
              "Midplane \"M0000\" is in SERVICE state.\nMidplane \"M1000\" is in SERVICE state.\n"
              "Midplane \"M2000\" is in SERVICE state.\nAll Midplanes are busy and/or drained.\n");
}

// A search answers from each midplane's tests kept since the search before
// it: after a charge, a give-back, a drain, a state or a window change it
// finds the same block with the same reasons, in the same order, as a
// search that tests every midplane anew (the machine says all changed),
// and as one that keeps nothing (under lock tracing), whose midplanes'
// reasons are not added as a run kept from a search before: a busy
// midplane drained changes one reason and not their number.
TEST_F(HalvexSmallTest, KeptMidplaneTestsAnswerAsTestsMadeAnew) {
    // M0100 has one board of each pair down: only 32 nodes fit there (its
    // other boards have the links for them).
    std::string down;
    for (int nb : {1, 2, 5, 6, 9, 10, 13, 14})
        down += "board M0100-N" + std::string(nb < 10 ? "0" : "") + std::to_string(nb) +
                " state ERROR\n";
    halvex("machine 2 2 1 1\niolinks 4\n" + down);
    cmHxMachine &m = *process->hx_machine;
    int n = 0;
    auto id = [&n] { return "hx05." + std::to_string(++n) + ".0"; };
    // The block's midplanes and boards, or the failure, then the reasons.
    auto search = [&](int size) {
        cmStep *s = hxStep(id().c_str(), size);
        Accumulator *acc = solution(s);
        std::string out = "rc " + std::to_string(place(s, acc)) + ":";
        if (cmHxBlock *b = found(acc)) {
            for (const std::string &mp : b->midplaneList) out += " " + mp;
            for (const std::string &nb : b->nodeBoardList) out += " " + nb;
        }
        return out + "\n" + reasons();
    };
    std::vector<cmHxBlock *> charged;
    // As the cycle charges a block found (its use rises) and gives it back.
    auto charge = [&](int size) {
        cmStep *s = hxStep(id().c_str(), size);
        Accumulator *acc = solution(s);
        ASSERT_EQ(place(s, acc), 0) << size;
        reasons();
        charged.push_back(found(acc));
        chargeBlock(charged.back());
    };
    auto giveBack = [&](size_t k) { giveBackBlock(charged[k]); };
    VirtualSpaces &vs = virtual_spaces();
    const struct {
        const char *what;
        std::function<void()> event;
    } rounds[] = {
        {"first", [] {}},
        {"a midplane charged", [&] { charge(512); }},
        {"a second midplane charged", [&] { charge(512); }},
        {"boards charged", [&] { charge(64); }},
        {"the first given back", [&] { giveBack(0); }},
        {"a midplane drained",
         [&] { changeMidplane("M1100", [](cmHxMP &mp) { mp._on_drain_list = true; }); }},
        {"the busy midplane drained",
         [&] { changeMidplane("M1000", [](cmHxMP &mp) { mp._on_drain_list = true; }); }},
        {"the busy midplane off the drain list",
         [&] { changeMidplane("M1000", [](cmHxMP &mp) { mp._on_drain_list = false; }); }},
        {"a midplane in service",
         [&] { changeMidplane("M0000", [](cmHxMP &mp) { mp.state(HXV_HW_SERVICE); }); }},
        {"the window to the next space", [&] { vs.setLastInterferingVirtualSpace(1); }},
        {"boards of the last midplane left charged", [&] { charge(32); }},
        {"the boards given back", [&] { giveBack(2); }},
    };
    const int sizes[] = {32, 64, 128, 256};
    for (const auto &r : rounds) {
        r.event();
        std::vector<std::string> kept;
        for (int size : sizes) kept.push_back(search(size));
        m.hardwareChanged();
        for (size_t k = 0; k < kept.size(); k++)
            EXPECT_EQ(kept[k], search(sizes[k])) << r.what << ", size " << sizes[k];
        LogCapture traced(DBG_LOCKING);
        for (size_t k = 0; k < kept.size(); k++)
            EXPECT_EQ(kept[k], search(sizes[k])) << r.what << ", size " << sizes[k] << ", traced";
    }
    // The rounds refused midplanes and boards for each kind of reason kept.
    const std::string last = search(32);
    for (const char *why :
         {"\"M0000\" is in SERVICE state", "\"M1000\" is busy", "\"M1100\" is on drain list",
          "\"M0100-N00\" of Quadrant \"Q1\" of midplane \"M0100\" is busy"})
        EXPECT_NE(last.find(why), std::string::npos) << why << " in " << last;
}

// A class with a midplane list: only those midplanes take a small block.
class HalvexSmallClassTest : public HalvexSmallTest {
protected:
    std::string extraConfig() const override {
        return HalvexSmallTest::extraConfig() + "class second {\n  HX_MIDPLANES = M1000\n}\n";
    }
};

TEST_F(HalvexSmallClassTest, TheStepsClassChoosesTheMidplanes) {
    struct Case {
        const char *job_class;
        const char *midplane;  // empty: none
        const char *refused;   // a midplane the class may not use, or empty
    } cases[] = {
        {CLASS, "M0000", ""},
        {"second", "M1000", "M0000"},
        {"", "", "M1000"},
        // No stanza of its own: the default one applies.
        {"unknown", "M0000", ""},
    };
    halvex("machine 2 1 1 1\n");
    int n = 0;
    for (const Case &c : cases) {
        cmStep *s = hxStep(("hx04." + std::to_string(++n) + ".0").c_str(), 32);
        s->stepVars().jobClass(c.job_class);
        Accumulator *acc = solution(s);
        const int rc = place(s, acc);
        EXPECT_EQ(rc, c.midplane[0] == '\0' ? -1 : 0) << c.job_class;
        if (rc == 0) {
            EXPECT_EQ(found(acc)->midplaneList[0], c.midplane) << c.job_class;
        }
        const std::string refusal =
            std::string("Midplane \"") + c.refused + "\" cannot be used by job class.\n";
        EXPECT_EQ(reasons().find(refusal) != std::string::npos, c.refused[0] != '\0')
            << c.job_class;
    }
}

}  // namespace
