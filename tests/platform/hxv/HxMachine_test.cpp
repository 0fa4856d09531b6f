// The Halvex machine object travels with its counts, time and blocks, and
// a received attribute of the wrong kind fails the read.
#include "lib/hxv/HxMachine.h"

#include <gtest/gtest.h>

#include "lib/hxv/HxBlock.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ElementKinds.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"

namespace {

// A machine object with two blocks is encoded into a memory stream and decoded into a second
// object, whose fields are compared with what was sent. The blocks arrive in the parallel arrays
// of received, where one index means one block. The other test gives insert elements of the wrong
// type and expects each to be refused.
TEST(HxMachine, TravelsWithItsCountsTimeAndBlocks) {
    HxMachine sent;
    sent.machineSerial = "line-7";
    sent.jobsInQueue = 3;
    sent.jobsRunning = 2;
    sent.setLastUpdate(1700000123);
    const char *const names[] = {"B1", "B2"};
    for (const char *name : names) {
        HxBlock *b = new HxBlock(name);
        b->get_ref("test");
        b->state(HXV_BLOCK_INITIALIZED);
        // B1 has no node boards and B2 has two, so the per-block counts differ and a shifted count
        // would show.
        b->midplaneList = {std::string(name) == "B1" ? "M0000" : "M1000"};
        if (std::string(name) == "B2") b->nodeBoardList = {"M1000-N00", "M1000-N01"};
        sent.addBlock(b);
    }
    MemoryStream s;
    s.encode();
    ASSERT_TRUE(Element::route(s, &sent));
    // Reading has to start again at the first byte written.
    s.rewind();
    HxMachine got;
    // Decoding goes through the pointer into the existing object, so got itself is filled.
    Element *e = &got;
    ASSERT_TRUE(Element::route_decode(s, e));
    EXPECT_STREQ(got.machineSerial.c_str(), "line-7");
    EXPECT_EQ(got.jobsInQueue, 3);
    EXPECT_EQ(got.jobsRunning, 2);
    EXPECT_EQ(got.lastUpdate(), 1700000123);
    ASSERT_EQ(got.received.blockNames.size(), 2);
    EXPECT_STREQ(got.received.blockNames[1].c_str(), "B2");
    ASSERT_EQ(got.received.blockStates.size(), 2);
    EXPECT_EQ(got.received.blockStates[0], HXV_BLOCK_INITIALIZED);
    ASSERT_EQ(got.received.blockNodeBoardCounts.size(), 2);
    EXPECT_EQ(got.received.blockNodeBoardCounts[0], 0);
    // The boards of all blocks share one flat list, and the counts say how to divide it: 0 for B1,
    // then 2 for B2, so both entries are B2's.
    EXPECT_EQ(got.received.blockNodeBoardCounts[1], 2);
    EXPECT_EQ(got.received.blockNodeBoards.size(), 2);
    // A plain object has no midplanes of its own.
    EXPECT_EQ(got.received.mpLocations.size(), 0);
    ASSERT_EQ(got.received.sides.size(), 4);
}

TEST(HxMachine, AnAttributeOfTheWrongKindIsRefused) {
    LogCapture log(DBG_ALWAYS);
    // Each case holds a function, so its element is made only when the case runs. The arrays are
    // empty: it is their element type alone that gets them refused.
    const struct {
        ZV_Specification spec;
        Element *(*make)();
    } cases[] = {
        {ZV_VarHxMachineSerial, [] { return Element::allocate_int(1); }},
        {ZV_VarHxMachineLastUpdate, [] { return Element::allocate_int(1); }},
        {ZV_VarHxMachineJobsRunning, [] { return Element::allocate_string("2"); }},
        {ZV_VarHxMachineMPStates,
         [] { return static_cast<Element *>(new ArrayElement(ZV_StringType)); }},
        {ZV_VarHxMachineBlockNames,
         [] { return static_cast<Element *>(new ArrayElement(ZV_IntegerType)); }},
    };
    for (const auto &c : cases) {
        HxMachine m;
        // insert reports a refusal by returning 0.
        EXPECT_EQ(m.insert(c.spec, c.make()), 0) << specification_name(c.spec);
    }
    EXPECT_TRUE(log->contains("ZV_VarHxMachineSerial of an HxMachine is not a text.\n"))
        << log->text();
}

}  // namespace
