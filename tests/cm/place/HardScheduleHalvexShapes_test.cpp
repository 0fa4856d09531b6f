// Halvex placement by size and shape: the block size a request is given,
// the shapes too large for the machine or the wiring tables, and torus
// tried before mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/cm/place/HalvexPlacementFixture.h"
#include "tests/support/LogCapture.h"

namespace {

constexpr uint64_t HX_LOG = DBG_ALWAYS | DBG_SCHEDULE | DBG_DETAIL;

// Four midplanes of 512 compute nodes.
const char *const TWO_BY_TWO = "machine 2 2 1 1\n";

class HalvexBySizeTest : public HalvexPlacementFixture {};

class HalvexMinimum128Test : public HalvexPlacementFixture {
protected:
    int minBlockSize() const override { return 128; }
};

TEST_F(HalvexBySizeTest, ASizeIsGivenTheNextBlockSizeUpToWholeMidplanes) {
    halvex(TWO_BY_TWO);
    const struct {
        int requested, nodes, midplanes;
    } cases[] = {{1, 32, 1},    {32, 32, 1},   {33, 64, 1},    {129, 256, 1},
                 {257, 512, 1}, {512, 512, 1}, {513, 1024, 2}, {2048, 2048, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.requested);
        cmStep *s = hxStep("hx02.1.0", c.requested);
        Accumulator *acc = solution(s);
        ASSERT_EQ(place(s, acc), 0) << reasons();
        cmHxBlock *b = found(acc);
        EXPECT_EQ(b->shape().getNodeCount(), c.nodes);
        EXPECT_EQ(static_cast<int>(b->_MPs.size()), c.midplanes);
        EXPECT_EQ(b->name(), string(""));
        EXPECT_TRUE(b->_belongs_to_ZV);
    }
    EXPECT_EQ(sim->calls(HxSimOp::AddBlock), 0);
}

TEST_F(HalvexMinimum128Test, TheConfiguredMinimumMakesASmallRequestLarger) {
    halvex(TWO_BY_TWO);
    cmStep *s = hxStep("hx02.2.0", 32);
    Accumulator *acc = solution(s);
    ASSERT_EQ(place(s, acc), 0) << reasons();
    EXPECT_EQ(found(acc)->shape().getNodeCount(), 128);
}

TEST_F(HalvexBySizeTest, MoreThanTheMachineIsRefusedBeforeAnySearch) {
    halvex(TWO_BY_TWO);
    cmStep *s = hxStep("hx02.3.0", 2049);
    LogCapture log(HX_LOG);
    EXPECT_EQ(place(s, solution(s)), -1);
    EXPECT_EQ(reasons(),
              "request more compute nodes than this machine physically contains (step req 2049, "
              "hx machine has 2048).\n");
    EXPECT_FALSE(log->contains("schedule_halvex_by_shape(")) << log->text();
}

TEST_F(HalvexBySizeTest, AReservationAskingForEverythingIsGivenTheWholeMachine) {
    halvex(TWO_BY_TWO);
    for (int whatfor : {1, 0}) {
        SCOPED_TRACE(whatfor);
        cmStep *s = hxStep("hx02.7.0", 134217727);
        Accumulator *acc = solution(s);
        // Only a reservation's search reads the number as the whole machine.
        EXPECT_EQ(place(s, acc, whatfor), whatfor == 1 ? 0 : -1) << reasons();
        EXPECT_EQ(s->ignoreHxResourceChecking(), whatfor == 1);
        if (whatfor == 1) {
            EXPECT_EQ(found(acc)->shape().getNodeCount(), 2048);
        }
        reasons();
    }
}

TEST_F(HalvexBySizeTest, ShapesBeyondTheTablesOrTheMachineAreRefusedWithTheirReason) {
    halvex(TWO_BY_TWO);
    const struct {
        Shape5D shape;
        const char *reason;
    } cases[] = {
        {shape(12, 1, 1, 1, HXV_TORUS),
         "Shape 12x1x1x1 does not fit maximal supported configuration (side<=11).\n"},
        {shape(3, 1, 1, 1, HXV_TORUS), "shape 3x1x1x1 does not fit machine 2x2x1x1.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        cmStep *s = hxShapeStep("hx02.4.0", c.shape, false);
        EXPECT_EQ(place(s, solution(s)), -1);
        EXPECT_EQ(reasons(), c.reason);
    }
}

// A shape search that found nothing answers again from what it kept while
// no midplane or cable line it read has moved, or each midplane moved
// answers its own check as before: after each charge, a give-back, a
// cable charged, boards charged, a drain, a state or a window change,
// every request finds the same block with the same reasons, in the same
// order, as the search made anew (the machine says all changed); also
// when a charge or give-back changes only what a walk read late or early,
// or two pieces apart, so that the kept search walks again only the steps
// that may read them; and after charges at the present alone, which pass
// over the boards of a whole midplane's block. Each request also finds
// what a search that keeps nothing (under lock tracing) finds: the small
// sizes' midplane reasons are then not added as a run kept from the
// search of another size.
TEST_F(HalvexBySizeTest, KeptShapeSearchesAnswerAsSearchesMadeAnew) {
    halvex("machine 2 2 2 2\n");
    cmHxMachine &m = *process->hx_machine;
    int n = 0;
    auto id = [&n] { return "hx06." + std::to_string(++n) + ".0"; };
    // The block's midplanes and cables, or the failure, then the reasons.
    auto search = [&](cmStep *s) {
        Accumulator *acc = solution(s);
        std::string out = "rc " + std::to_string(place(s, acc)) + ":";
        if (cmHxBlock *b = found(acc)) {
            for (const std::string &mp : b->midplaneList) out += " " + mp;
            for (const std::string &cable : b->cableList) out += " " + cable;
        }
        return out + "\n" + reasons();
    };
    std::vector<cmHxBlock *> charged;
    // As the cycle charges a block found (its use rises) and gives it back.
    auto charge = [&](cmStep *s) {
        Accumulator *acc = solution(s);
        ASSERT_EQ(place(s, acc), 0) << s->id();
        reasons();
        charged.push_back(found(acc));
        chargeBlock(charged.back());
    };
    // A block of one midplane's shape holding only what fill puts in it.
    auto chargeOne = [&](const std::function<void(cmHxBlock *)> &fill) {
        cmHxBlock *b = new cmHxBlock(&m);
        b->get_ref("test");
        held_blocks.push_back(b);
        fill(b);
        Shape5D one(1, 1, 1, 1);
        one.setMidplaneNodes(m.midplaneShape());
        b->shape(one);
        charged.push_back(b);
        chargeBlock(b);
    };
    // A block of one cable alone: only that cable's line moves.
    auto chargeCable = [&](cmHxCable *cable) {
        chargeOne([&](cmHxBlock *b) { b->_cables.push_back(cable); });
    };
    // A block of the midplanes named alone, placed where the walk reads
    // them.
    auto chargeMidplanes = [&](std::initializer_list<const char *> where) {
        chargeOne([&](cmHxBlock *b) {
            for (const char *name : where) {
                cmHxMP *mp = m.findMP(name);
                ASSERT_NE(mp, nullptr) << name;
                b->_MPs.push_back(mp);
            }
        });
    };
    auto chargeMidplane = [&](const char *where) { chargeMidplanes({where}); };
    auto giveBack = [&](size_t k) { giveBackBlock(charged[k]); };
    const struct Request {
        int size;
        Shape5D shape;  // when size is 0
    } requests[] = {{32, {}},
                    {64, {}},
                    {256, {}},
                    {512, {}},
                    {1024, {}},
                    {2048, {}},
                    {4096, {}},
                    {0, shape(1, 2, 1, 1, HXV_MESH)},
                    {0, shape(2, 1, 2, 1, HXV_EITHER)}};
    auto stepFor = [&](const Request &r) {
        return r.size > 0 ? hxStep(id().c_str(), r.size) : hxShapeStep(id().c_str(), r.shape, true);
    };
    VirtualSpaces &vs = virtual_spaces();
    const struct {
        const char *what;
        std::function<void()> event;
    } rounds[] = {
        {"first", [] {}},
        {"half charged", [&] { charge(hxStep(id().c_str(), 4096)); }},
        {"a quarter charged", [&] { charge(hxStep(id().c_str(), 2048)); }},
        {"two midplanes charged", [&] { charge(hxStep(id().c_str(), 1024)); }},
        {"the last two charged", [&] { charge(hxStep(id().c_str(), 1024)); }},
        {"nothing moved", [] {}},
        {"the quarter given back", [&] { giveBack(1); }},
        {"a cable of the quarter charged",
         [&] {
             ASSERT_FALSE(charged[1]->getCables().empty());
             chargeCable(charged[1]->getCables().front());
         }},
        {"the cable given back", [&] { giveBack(4); }},
        {"boards of a free midplane charged", [&] { charge(hxStep(id().c_str(), 32)); }},
        // Packed into the same midplane: refused as before.
        {"more boards of that midplane charged", [&] { charge(hxStep(id().c_str(), 32)); }},
        {"the last two given back", [&] { giveBack(3); }},
        {"a midplane drained",
         [&] { changeMidplane("M0000", [](cmHxMP &mp) { mp._on_drain_list = true; }); }},
        {"a midplane in service",
         [&] { changeMidplane("M1111", [](cmHxMP &mp) { mp.state(HXV_HW_SERVICE); }); }},
        {"the window to the next space", [&] { vs.setLastInterferingVirtualSpace(1); }},
        {"half given back", [&] { giveBack(0); }},
        // A kept search changed only in what its walk read last goes on
        // from there: refused there, or finding the midplane given back.
        {"a midplane read late charged", [&] { chargeMidplane("M1110"); }},
        {"a midplane read early charged", [&] { chargeMidplane("M1000"); }},
        {"the late one given back", [&] { giveBack(7); }},
        {"a cable read late charged",
         [&] {
             cmHxCable *cable = m.findCable("D_M1101");
             ASSERT_NE(cable, nullptr);
             chargeCable(cable);
         }},
        {"the early one given back", [&] { giveBack(8); }},
        // Two midplanes free on no line of the machine, each the first of
        // combinations: the searches of two midplanes and more fail, and a
        // change of either, or of both at once, walks again only the steps
        // that may read them.
        {"all but two apart charged",
         [&] {
             chargeMidplanes({"M0000", "M1000", "M0100", "M1100", "M1010", "M0110", "M1110",
                              "M1001", "M0101", "M1101", "M0011", "M1011", "M0111", "M1111"});
         }},
        {"one of the two charged", [&] { chargeMidplane("M0001"); }},
        {"it given back", [&] { giveBack(11); }},
        // The steps walked again now are others than those walked last: a
        // run of steps taken as one from a kept search ends where its steps
        // did.
        {"the other of the two charged", [&] { chargeMidplane("M0010"); }},
        {"that one given back", [&] { giveBack(12); }},
        {"the first again charged", [&] { chargeMidplane("M0001"); }},
        {"both charged",
         [&] {
             chargeMidplanes({"M0001", "M0010"});
         }},
        {"both given back", [&] { giveBack(14); }},
        {"the first again given back", [&] { giveBack(13); }},
        // Charges at the present alone pass over the boards of a whole
        // midplane's block; boards charged then, and a whole midplane
        // beside them, are read as before.
        {"the window back to the present alone", [&] { vs.setLastInterferingVirtualSpace(0); }},
        {"boards charged at the present alone",
         [&] {
             charge(hxStep(id().c_str(), 32));
             // Taken: the next 32 nodes are found on other boards.
             cmStep *next = hxStep(id().c_str(), 32);
             Accumulator *acc = solution(next);
             ASSERT_EQ(place(next, acc), 0) << reasons();
             reasons();
             ASSERT_NE(found(acc), nullptr);
             for (cmHxNodeBoard *board : found(acc)->_nodeboards)
                 EXPECT_EQ(std::count(charged.back()->_nodeboards.begin(),
                                      charged.back()->_nodeboards.end(), board),
                           0)
                     << board->name();
         }},
        {"a whole midplane charged at the present alone", [&] { chargeMidplane("M0010"); }},
        {"those boards given back", [&] { giveBack(15); }},
        {"that midplane given back", [&] { giveBack(16); }},
    };
    std::string all;
    for (const auto &r : rounds) {
        r.event();
        // Twice kept: the second meets the searches the first kept.
        std::vector<std::string> kept, again;
        for (const Request &q : requests) kept.push_back(search(stepFor(q)));
        for (const Request &q : requests) again.push_back(search(stepFor(q)));
        m.hardwareChanged();
        for (size_t k = 0; k < kept.size(); k++) {
            const std::string anew = search(stepFor(requests[k]));
            EXPECT_EQ(kept[k], anew) << r.what << ", request " << k;
            EXPECT_EQ(again[k], anew) << r.what << ", request " << k;
            all += anew;
        }
        LogCapture traced(DBG_LOCKING);
        for (size_t k = 0; k < kept.size(); k++)
            EXPECT_EQ(kept[k], search(stepFor(requests[k])))
                << r.what << ", request " << k << ", traced";
    }
    // The rounds refused midplanes and cables for each kind of reason kept.
    for (const char *why : {"is busy.", "Cable \"", "is on drain list", "(state=\"SERVICE\")"})
        EXPECT_NE(all.find(why), std::string::npos) << why;
}

// A kept search walked again after a midplane it read moved keeps that
// midplane's new answer and whatever else the walk read first: the same
// midplanes charged and given back in turn, with nothing else said to
// change between, and a midplane moved before many moves of another, every
// request answers as a search that keeps nothing (under lock tracing).
TEST_F(HalvexBySizeTest, SearchesWalkedAgainKeepTheAnswersOfTheMidplanesMoved) {
    halvex("machine 2 2 2 2\n");
    cmHxMachine &m = *process->hx_machine;
    int n = 0;
    auto search = [&](int size) {
        cmStep *s = hxStep(("hx07." + std::to_string(++n) + ".0").c_str(), size);
        Accumulator *acc = solution(s);
        std::string out = "rc " + std::to_string(place(s, acc)) + ":";
        if (cmHxBlock *b = found(acc))
            for (const std::string &mp : b->midplaneList) out += " " + mp;
        return out + "\n" + reasons();
    };
    auto block = [&](std::initializer_list<const char *> where) {
        cmHxBlock *b = new cmHxBlock(&m);
        b->get_ref("test");
        held_blocks.push_back(b);
        for (const char *name : where) b->_MPs.push_back(m.findMP(name));
        Shape5D one(1, 1, 1, 1);
        one.setMidplaneNodes(m.midplaneShape());
        b->shape(one);
        return b;
    };
    // Two midplanes free on no line: the searches of two and more fail.
    chargeBlock(block({"M0000", "M1000", "M0100", "M1100", "M1010", "M0110", "M1110", "M1001",
                       "M0101", "M1101", "M0011", "M1011", "M0111", "M1111"}));
    cmHxBlock *first = block({"M0001"}), *other = block({"M0010"});
    const struct {
        const char *what;
        std::function<void()> event;
    } events[] = {
        {"first", [] {}},
        {"one charged", [&] { chargeBlock(first); }},
        {"it given back", [&] { giveBackBlock(first); }},
        {"the other charged", [&] { chargeBlock(other); }},
        {"the first charged again", [&] { chargeBlock(first); }},
        {"the other given back", [&] { giveBackBlock(other); }},
        {"the first given back", [&] { giveBackBlock(first); }},
        {"the first charged once more", [&] { chargeBlock(first); }},
        // Moves enough to be forgotten one by one: the first's is among them.
        {"the first given back, the other charged and given back many times",
         [&] {
             giveBackBlock(first);
             for (int i = 0; i < 100; i++) {
                 chargeBlock(other);
                 giveBackBlock(other);
             }
         }},
    };
    for (const auto &e : events) {
        e.event();
        for (int size : {1024, 2048, 4096}) {
            const std::string kept = search(size);
            LogCapture traced(DBG_LOCKING);
            EXPECT_EQ(kept, search(size)) << e.what << ", " << size;
        }
    }
}

// The search keeps each list's wiring coordinates between searches until
// the lists are made again: the model built again from a larger machine
// and then from the first one, on the same model object (its lists in the
// same places), finds the same blocks with the same reasons as at first.
TEST_F(HalvexBySizeTest, SearchesAfterTheModelIsBuiltAgainReadItsNewWirings) {
    const char *const first = "machine 3 3 1 1\n";
    halvex(first);
    cmHxMachine &m = *process->hx_machine;
    int n = 0;
    // Each block found is charged, so that the later searches walk past
    // it; all are given back at the end.
    auto searches = [&] {
        std::string out;
        std::vector<cmHxBlock *> charged;
        for (int size : {512, 1024, 512, 2048, 1024, 4096}) {
            cmStep *s = hxStep(("hx07." + std::to_string(++n) + ".0").c_str(), size);
            Accumulator *acc = solution(s);
            out += "rc " + std::to_string(place(s, acc)) + ":";
            if (cmHxBlock *b = found(acc)) {
                for (const std::string &mp : b->midplaneList) out += " " + mp;
                chargeBlock(b);
                charged.push_back(b);
            }
            out += "\n" + reasons();
        }
        for (const Shape5D &shape : {HalvexPlacementFixture::shape(1, 2, 1, 1, HXV_MESH),
                                     HalvexPlacementFixture::shape(2, 1, 2, 1, HXV_EITHER)}) {
            cmStep *s = hxShapeStep(("hx07." + std::to_string(++n) + ".0").c_str(), shape, true);
            Accumulator *acc = solution(s);
            out += "rc " + std::to_string(place(s, acc)) + ":";
            if (cmHxBlock *b = found(acc))
                for (const std::string &cable : b->cableList) out += " " + cable;
            out += "\n" + reasons();
        }
        for (cmHxBlock *b : charged) giveBackBlock(b);
        return out;
    };
    auto rebuild = [&](ZvHxvLibPlugin &hardware) {
        std::vector<std::string> failing_mps, failing_boards;
        m.wipeResources();
        ASSERT_EQ(m.initResources(hardware, 1, failing_mps, failing_boards), 0);
    };
    const std::string at_first = searches();
    HxSimMachine larger;
    std::string error;
    ASSERT_TRUE(HxSimMachine::parse("machine 4 4 1 1\n", larger, error)) << error;
    HxSim other(larger);
    rebuild(other);
    const std::string on_larger = searches();
    EXPECT_NE(on_larger, at_first);
    rebuild(*sim);
    EXPECT_EQ(searches(), at_first);
}

// A step asking for the shape with either connectivity, placed on the
// machine described: the log of the search and the block's connectivity
// along B (HXV_NAV without block).
class HalvexEitherTest : public HalvexPlacementFixture {
protected:
    hxv_connectivity_t placeEither(const std::string &description, const Shape5D &request,
                                   std::string &text) {
        halvex(description);
        cmStep *s = hxShapeStep("hx02.5.0", request, false);
        Accumulator *acc = solution(s);
        LogCapture log(HX_LOG);
        const int rc = place(s, acc);
        text = log->text();
        reasons();
        return rc == 0 ? found(acc)->shape().getConnectivity(HXV_DIM_B) : HXV_NAV;
    }
};

TEST_F(HalvexEitherTest, WithEveryCableUpTorusIsFoundAndMeshNeverTried) {
    std::string text;
    EXPECT_EQ(placeEither(TWO_BY_TWO, shape(1, 2, 1, 1, HXV_EITHER), text), HXV_TORUS) << text;
    EXPECT_NE(text.find("Trying Torus...req_shape=1x2x1x1"), std::string::npos);
    EXPECT_EQ(text.find("Trying Mesh..."), std::string::npos);
}

TEST_F(HalvexEitherTest, WhenNoTorusClosesMeshIsTried) {
    // Two of a ring of four midplanes close as a torus only through the
    // whole ring: with one of its cables down no torus closes, a line of
    // two away from that cable does.
    std::string text;
    EXPECT_EQ(placeEither("machine 1 4 1 1\ncable B_M0200 state ERROR\n",
                          shape(1, 2, 1, 1, HXV_EITHER), text),
              HXV_MESH)
        << text;
    EXPECT_LT(text.find("Trying Torus...req_shape=1x2x1x1"),
              text.find("Trying Mesh...req_shape=1x2x1x1"));
}

TEST_F(HalvexEitherTest, OneMidplaneIsNeverTriedAsMesh) {
    std::string text;
    EXPECT_EQ(placeEither("machine 1 1 1 1\nmidplane M0000 state ERROR\n",
                          shape(1, 1, 1, 1, HXV_EITHER), text),
              HXV_NAV);
    EXPECT_NE(text.find("ZV: HX: Blocks requesting exactly 1 midplane cannot have MESH "
                        "connectivity, contiue\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Trying Mesh..."), std::string::npos);
}

TEST_F(HalvexEitherTest, TheWholeMachineIsNeverTriedAsMesh) {
    std::string text;
    EXPECT_EQ(placeEither(std::string(TWO_BY_TWO) + "midplane M0000 state ERROR\n",
                          shape(2, 2, 1, 1, HXV_EITHER), text),
              HXV_NAV);
    EXPECT_NE(text.find("ZV: HX: Blocks requesting the full Halvex machine cannot have MESH "
                        "connectivity, continue\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Trying Mesh..."), std::string::npos);
}

}  // namespace
