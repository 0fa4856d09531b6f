// Blocks read from the control system and bound to the model, defined,
// released and given users, through the simulator's records and counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "cm/halvex/HxBlockID.h"
#include "lib/thread/Clock.h"
#include "tests/cm/halvex/cmHxBlockFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

// Four midplanes in a 2x2 square. L1 joins two of them along A, S1 is two boards of a third, and
// F1 and X1 share M0100. F1 has no status given and so counts as free. S1 lists its boards in
// reverse, which the binding test relies on.
const char *const MACHINE =
    "machine 2 2 1 1\n"
    "block L1 status INITIALIZED owner root booter root users alice midplanes M0000,M1000 "
    "torus A\n"
    "block S1 status INITIALIZED owner bob booter bob nodeboards M1100-N01,M1100-N00\n"
    "block F1 owner carol midplanes M0100\n"
    "block X1 status INITIALIZED owner dan midplanes M0100\n";

using cmHxBlockControl = HxBlockTest;

// A set makes the comparison independent of cable order, but it also hides duplicates, so a caller
// that cares must check the vector's size too.
std::set<std::string> names(const std::vector<cmHxCable *> &cables) {
    std::set<std::string> out;
    for (cmHxCable *c : cables) out.insert(c->name());
    return out;
}

// Checks that a record's names become pointers into the model, for a block of whole midplanes and
// for one of node boards.
TEST_F(cmHxBlockControl, ReadBlocksAreBoundToTheModel) {
    load(MACHINE);
    cmHxBlock *large = held("L1");
    ASSERT_NE(large, nullptr);
    EXPECT_TRUE(large->_initialized);
    EXPECT_TRUE(large->_in_database);
    EXPECT_FALSE(large->_belongs_to_ZV);
    EXPECT_EQ(large->state(), HXV_BLOCK_INITIALIZED);
    EXPECT_EQ(large->getMPs(),
              (std::vector<cmHxMP *>{machine->findMP("M0000"), machine->findMP("M1000")}));
    EXPECT_EQ(large->midplaneList, (std::vector<std::string>{"M0000", "M1000"}));
    // The A switches are in use: both cables of the A ring, each once.
    EXPECT_EQ(names(large->getCables()), (std::set<std::string>{"A_M0000", "A_M1000"}));
    // The set above would look the same if a cable were held twice; the size rules that out.
    EXPECT_EQ(large->getCables().size(), 2u);
    EXPECT_EQ(large->shape().getMidplaneStr(), "2x1x1x1");
    EXPECT_EQ(large->shape().getConnectivity(0), HXV_TORUS);
    // The record names a torus for A alone, so the next dimension is a mesh.
    EXPECT_EQ(large->shape().getConnectivity(1), HXV_MESH);
    EXPECT_EQ(large->userList, std::vector<std::string>{"alice"});
    // rfind from position 0 is a test for a prefix: the string begins with the midplanes, and what
    // follows them is left open.
    EXPECT_EQ(large->useString().rfind("M0000 M1000 ", 0), 0u);

    cmHxBlock *small = held("S1");
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(small->shape().isSmall());
    // Two boards of 32 nodes make 64, which is 2x2x4x2x2.
    EXPECT_EQ(small->shape().getNodeStr(), "2x2x4x2x2");
    ASSERT_EQ(small->getNodeBoards().size(), 2u);
    // The record names N01 first, yet the boards come out with N00 first, so the record's order is
    // not kept.
    EXPECT_STREQ(small->getNodeBoards()[0]->name(), "M1100-N00");
    EXPECT_STREQ(small->getNodeBoards()[1]->name(), "M1100-N01");
    EXPECT_TRUE(small->getCables().empty());

    // Held now: a second look-up asks the control system nothing.
    int reads = hx->calls(HxSimOp::Block);
    EXPECT_EQ(manager->getBlock("L1"), large);
    // An unchanged call count shows that the block came from the table.
    EXPECT_EQ(hx->calls(HxSimOp::Block), reads);
}

TEST_F(cmHxBlockControl, NamesTheControlSystemCannotServeKeepNoObject) {
    load(MACHINE);
    // Makes X1's record name a midplane that the model does not have, which is the M-absent in the
    // message below.
    hx->spoilBlock("X1");
    LogCapture log(DBG_ALWAYS);
    // Taken before the bad names, so one that still reached the control system would raise the
    // count.
    int reads = hx->calls(HxSimOp::Block);
    // Not of the control system's form: refused before asking.
    const std::string too_long(65, 'a');
    for (const char *bad : {"", "a b", "x;rm", "../etc", too_long.c_str()}) {
        EXPECT_EQ(manager->getBlock(bad), nullptr) << bad;
    }
    EXPECT_EQ(hx->calls(HxSimOp::Block), reads);
    // Unknown to it, or naming hardware the model lacks.
    EXPECT_EQ(manager->getBlock("nope"), nullptr);
    EXPECT_EQ(manager->getBlock("X1"), nullptr);
    // A failed getBlock must not leave a half-built object behind for a later look-up to find.
    EXPECT_EQ(manager->findBlock("nope"), nullptr);
    EXPECT_EQ(manager->findBlock("X1"), nullptr);
    EXPECT_EQ(log->count("Unable to read block data from database for block nope"), 1u);
    EXPECT_EQ(log->count("midplane \"M-absent\" not found in internal structure"), 1u);
}

// Each record breaks one rule of composition. initResources must return -1, leave the block
// uninitialized and log the reason once.
TEST_F(cmHxBlockControl, ABadRecordFailsItsComposition) {
    load("machine 2 1 1 1\n");
    struct Case {
        const char *what;
        HXVBlockData record;
        const char *message;
    };
    HXVBlockData odd_nodes;
    odd_nodes.isSmall = 1;
    odd_nodes.computeNodeCount = 96;
    odd_nodes.midplanes = {"M0000"};
    // Boards are given for a block of two midplanes, a mix that is refused even though the board
    // belongs to one of them.
    HXVBlockData boards_on_two;
    boards_on_two.isSmall = 0;
    boards_on_two.midplanes = {"M0000", "M1000"};
    boards_on_two.nodeboards = {"M1000-N00"};
    HXVBlockData no_midplane;
    no_midplane.isSmall = 0;
    // The node count fits one board, so the only thing wrong is that the board lies in M1000 while
    // the block is on M0000.
    HXVBlockData foreign_board;
    foreign_board.isSmall = 1;
    foreign_board.computeNodeCount = 32;
    foreign_board.midplanes = {"M0000"};
    foreign_board.nodeboards = {"M1000-N00"};
    const Case cases[] = {
        {"96 nodes", odd_nodes, "Invalid Compute Node Count (96)"},
        {"boards on two", boards_on_two, "has 2 midplanes and 1 boards"},
        {"no midplane", no_midplane, "has 0 midplanes and 0 boards"},
        {"foreign board", foreign_board, "Nodeboard M1000-N00 not found in Midplane M0000"},
    };
    for (const Case &c : cases) {
        // A new capture for each case, so the count of 1 cannot include a message from an earlier
        // one.
        LogCapture log(DBG_ALWAYS);
        cmHxBlock block(machine.get());
        EXPECT_EQ(block.initResources(c.record), -1) << c.what;
        EXPECT_FALSE(block._initialized) << c.what;
        EXPECT_EQ(log->count(c.message), 1u) << c.what;
    }
    // Without a model the record without midplanes is whole.
    cmHxBlock unbound("U");
    EXPECT_EQ(unbound.initResources(no_midplane), 0);
}

TEST_F(cmHxBlockControl, TheTableFollowsTheRunningBlocksAndSurvivesAFailedRead) {
    load(MACHINE);
    hx->spoilBlock("X1");
    LogCapture log(DBG_ALWAYS);
    // X1 cannot be bound, yet the load still returns 0: one bad block is skipped and the rest are
    // kept.
    ASSERT_EQ(manager->loadBlocks(), 0);
    EXPECT_NE(manager->findBlock("L1"), nullptr);
    EXPECT_NE(manager->findBlock("S1"), nullptr);
    EXPECT_EQ(manager->findBlock("F1"), nullptr);  // free: not running
    EXPECT_EQ(manager->findBlock("X1"), nullptr);  // cannot be bound
    EXPECT_EQ(log->count("Failed to initialize block. Skipping current block."), 1u);

    // A step's reference outlives the rebuild that drops the block.
    cmHxBlock *l1 = manager->findBlock("L1");
    // Must be taken while the table still holds the block, since removeBlock below drops the
    // table's hold on it.
    l1->get_ref("test");
    hx->failNext(HxSimOp::Blocks, HxManager::ZV_HX_ERROR);
    EXPECT_EQ(manager->loadBlocks(), 1);
    // The same pointer, not just the same name: a failed read leaves the old table as it was and
    // does not rebuild it.
    EXPECT_EQ(manager->findBlock("L1"), l1);
    EXPECT_TRUE(manager->removeBlock("L1"));
    // The second removal finds nothing and says so by returning false.
    EXPECT_FALSE(manager->removeBlock("L1"));
    EXPECT_EQ(manager->findBlock("L1"), nullptr);
    // Reading the name is valid here only because of the test's own reference, which is released
    // next.
    EXPECT_EQ(l1->name(), "L1");
    l1->rel_ref("test");
}

// Builds a block by hand, defines it in the control system and compares the stored record field by
// field, then does the same for a small block whose first definitions fail.
TEST_F(cmHxBlockControl, ANewBlockIsDefinedUnderAFreshNameAndReadBack) {
    ASSERT_EQ(readTestConfiguration("HX_ENABLED = true\nHX_SERVICE_USER = zvsvc\n"), 0);
    load("machine 3 1 1 1\n");
    FakeClock clock(1700000000);
    // A torus of two midplanes along A goes round the ring through M2000.
    const cmHxWiring *along_a = nullptr;
    // The indexes are the connectivity, the dimension and the length less one, so this lists torus
    // wirings of two midplanes along A.
    for (const cmHxWiring &w : machine->sizeToWirings[HXV_TORUS][0][1])
        if (w.mpMask() == std::vector<bool>{true, true, false}) along_a = &w;
    ASSERT_NE(along_a, nullptr);
    // A wiring of length one, taken from the second dimension and passed for the last three, each
    // of which is one midplane long here.
    const cmHxWiring &one = machine->sizeToWirings[HXV_TORUS][1][0].at(0);
    cmHxBlock *block = new cmHxBlock(machine.get());
    block->get_ref("test");
    block->setWiring(*along_a, one, one, one);
    EXPECT_EQ(block->midplaneList, (std::vector<std::string>{"M0000", "M1000"}));
    // A ring needs all three cables of A although the block owns only two midplanes.
    EXPECT_EQ(names(block->getCables()), (std::set<std::string>{"A_M0000", "A_M1000", "A_M2000"}));
    // The switch of the midplane passed through is listed apart. It is the source of the passthru
    // entry in the record below.
    ASSERT_EQ(block->_switches.size(), 1u);
    EXPECT_STREQ(block->_switches[0]->name(), "A_M2000");
    EXPECT_EQ(block->useString(), "M0000 M1000 ");
    Shape5D shape(2, 1, 1, 1);
    // The block's shape is in midplanes, so the nodes per midplane must be added before a node
    // count can be worked out: 2 x 512 gives the 1024 checked below.
    shape.setMidplaneNodes(machine->midplaneShape());
    block->shape(shape);
    block->setDefaultParameters();
    EXPECT_EQ(block->owner(), "zvsvc");
    EXPECT_TRUE(block->_belongs_to_ZV);

    LogCapture log(DBG_ALWAYS | DBG_DETAIL);
    ASSERT_EQ(block->addBlock(nullptr), HxManager::ZV_HX_SUCCESS);
    std::vector<HXVBlockData> added = hx->addedBlocks();
    ASSERT_EQ(added.size(), 1u);
    const HXVBlockData &r = added[0];
    time_t now = 1700000000;
    // The expected stamp is made in local time, as the block's name is, so the check holds in
    // whatever time zone the test runs.
    struct tm local;
    localtime_r(&now, &local);
    char expected[32];
    strftime(expected, sizeof expected, "ZV%y%m%d%H%M%S01", &local);
    EXPECT_EQ(r.name, expected);
    EXPECT_EQ(block->name(), expected);
    EXPECT_EQ(r.owner, "zvsvc");
    EXPECT_EQ(r.description, "Zorvane Block");
    EXPECT_EQ(r.isSmall, 0);
    // The low four bits stand for the four midplane dimensions. All are set because the wirings of
    // length one were torus wirings as well.
    EXPECT_EQ(r.isTorus & 0xF, 0xFu);
    EXPECT_EQ(std::vector<int>(r.dimensionSize, r.dimensionSize + 4),
              (std::vector<int>{2, 1, 1, 1}));
    EXPECT_EQ(r.computeNodeCount, 1024u);
    EXPECT_EQ(r.midplanes, (std::vector<std::string>{"M0000", "M1000"}));
    EXPECT_EQ(r.passthru, std::vector<std::string>{"M2000"});
    EXPECT_TRUE(r.nodeboards.empty());
    EXPECT_TRUE(block->_in_database);
    EXPECT_EQ(block->owner(), "zvsvc");

    // A refused definition says so and leaves the block out of the database.
    cmHxBlock *refused = new cmHxBlock(machine.get());
    refused->get_ref("test");
    refused->name("B2");
    refused->midplaneList = {"M2000"};
    refused->nodeBoardList = {"M2000-N00"};
    Shape5D nodes;
    // 2x2x2x2x2 is 32 nodes, the size of the single board listed.
    nodes.setABCDE(2, 2, 2, 2, 2);
    refused->shape(nodes);
    // The failure applies to the next call alone, so the later definition of the same block can
    // succeed.
    hx->failNext(HxSimOp::AddBlock, HxManager::ZV_HX_ERROR);
    EXPECT_EQ(refused->addBlock(nullptr), HxManager::ZV_HX_ERROR);
    EXPECT_EQ(log->count("HX: ERROR - Failed to add block to the Halvex Database\n"), 1u);
    EXPECT_FALSE(refused->_in_database);
    // Still the first block only: the refused one left no record.
    EXPECT_EQ(hx->addedBlocks().size(), 1u);
    // Midplanes the control system blames are held in error.
    refused->midplaneList = {"M9000"};
    EXPECT_EQ(refused->addBlock(nullptr), HxManager::ZV_HX_ERROR);
    EXPECT_EQ(log->count("The midplane M9000 is put into Zorvane Drained state.\n"), 1u);
    // The manager's error list is looked at under its read lock.
    process.hx_manager->lock.pr();
    EXPECT_TRUE(process.hx_manager->isMidplaneInError("M9000"));
    process.hx_manager->lock.v();
    // Back to a midplane that exists. The same object can be defined after two refusals.
    refused->midplaneList = {"M2000"};
    // A small block sends its boards and no pass-through midplanes.
    ASSERT_EQ(refused->addBlock(nullptr), HxManager::ZV_HX_SUCCESS);
    const HXVBlockData s = hx->addedBlocks().back();
    EXPECT_EQ(s.isSmall, 1);
    EXPECT_EQ(s.nodeboards, std::vector<std::string>{"M2000-N00"});
    EXPECT_TRUE(s.passthru.empty());
    block->rel_ref("test");
    refused->rel_ref("test");
}

TEST_F(cmHxBlockControl, NamesRunOnInTheSecondAndPassOverNamesInUse) {
    load("machine 1 1 1 1\n");
    // The clock stands still, so the names below share one stamp and differ in their counter
    // alone.
    FakeClock clock(1700000000);
    std::string first = generateBlockID();
    std::string second = generateBlockID();
    // Two letters, twelve digits of date and time, and a two-digit counter.
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(first.substr(0, 14), second.substr(0, 14));
    int a = std::stoi(first.substr(14)), b = std::stoi(second.substr(14));
    // The counter need not start at 01 here, because it may have moved on earlier in the process.
    // The check allows for its going round from 99 to 01.
    EXPECT_EQ(b, a == 99 ? 1 : a + 1);
    // Around the counter: 99 is followed by 01.
    std::string name;
    // Draws names until the counter reads 99. That takes fewer than a hundred, as it runs from 01
    // to 99 and starts over.
    while ((name = generateBlockID()).substr(14) != "99") {
    }
    EXPECT_EQ(generateBlockID().substr(14), "01");

    // Names the table or the keep list hold are passed over.
    std::string stamp = name.substr(0, 14);
    // 01 was handed out just above, so the next names due are 02, held by the table, and 03, held
    // by the keep list. 04 is the first one free.
    cmHxBlock *in_table = new cmHxBlock((stamp + "02").c_str());
    manager->addBlock(in_table);
    // Held over both the change to the keep list and the call, since generateBlockID looks through
    // the manager's names.
    manager->lock.p();
    manager->blocks_to_keep.push_back(stamp + "03");
    EXPECT_EQ(generateBlockID(manager), stamp + "04");
    manager->lock.v();
}

TEST_F(cmHxBlockControl, ReleaseCallsTheControlSystemOnlyForABlockInUse) {
    load(MACHINE);
    cmHxBlock *l1 = held("L1");
    ASSERT_NE(l1, nullptr);
    EXPECT_EQ(l1->destroyBlock(), HxManager::ZV_HX_SUCCESS);
    EXPECT_TRUE(l1->_is_destroyed);
    EXPECT_FALSE(l1->_reuse_enabled);
    EXPECT_EQ(hx->releasedBlocks(), std::vector<std::string>{"L1"});
    // Already destroyed; then free in the object and the control system.
    EXPECT_EQ(l1->destroyBlock(), HxManager::ZV_HX_SUCCESS);
    cmHxBlock *f1 = held("F1");
    ASSERT_NE(f1, nullptr);
    EXPECT_EQ(f1->destroyBlock(), HxManager::ZV_HX_SUCCESS);
    // One release for three calls: L1's first. Its second call and the free F1 add none.
    EXPECT_EQ(hx->calls(HxSimOp::ReleaseBlock), 1);

    // The control system no longer knows the block: an error, not destroyed.
    cmHxBlock *s1 = held("S1");
    ASSERT_NE(s1, nullptr);
    // Removed in the simulator only, so the manager's object still believes that the block is in
    // use and tries the release.
    ASSERT_EQ(hx->removeBlock("S1"), 0);
    EXPECT_EQ(s1->destroyBlock(), HxManager::ZV_HX_ERROR);
    EXPECT_FALSE(s1->_is_destroyed);
    // Reuse is switched off even though the release failed, so the block is not offered again
    // while its state is in doubt.
    EXPECT_FALSE(s1->_reuse_enabled);
}

TEST_F(cmHxBlockControl, UsersAreAddedAndReplacedAsTheBlockAllows) {
    load(MACHINE);
    cmHxBlock *l1 = held("L1");
    ASSERT_NE(l1, nullptr);
    EXPECT_TRUE(l1->checkUser("alice"));
    EXPECT_FALSE(l1->checkUser("eve"));
    EXPECT_TRUE(held("F1")->checkUser("eve"));  // free
    cmHxBlock open("O");
    // The state is set so that the block is not free. Otherwise eve would be let in for that
    // reason, as with F1, and the missing owner and users would go untested.
    open.state(HXV_BLOCK_INITIALIZED);
    EXPECT_TRUE(open.checkUser("eve"));  // no owner, no users

    // Allowed already: nothing is asked.
    EXPECT_EQ(l1->setUser("alice"), HxManager::ZV_HX_SUCCESS);
    EXPECT_EQ(hx->calls(HxSimOp::RemoveBlockUsers), 0);
    EXPECT_EQ(l1->addUser("alice"), HxManager::ZV_HX_SUCCESS);
    EXPECT_EQ(hx->calls(HxSimOp::AddBlockUser), 0);
    // A failed removal of the old users still lets the new one in.
    hx->failNext(HxSimOp::RemoveBlockUsers, HxManager::ZV_HX_ERROR);
    EXPECT_EQ(l1->setUser("eve"), HxManager::ZV_HX_SUCCESS);
    // alice is gone from the object's list although the control system failed to remove her: the
    // list follows the replacement asked for.
    EXPECT_EQ(l1->userList, std::vector<std::string>{"eve"});
    hx->failNext(HxSimOp::AddBlockUser, HxManager::ZV_HX_ERROR);
    EXPECT_EQ(l1->addUser("mallory"), HxManager::ZV_HX_ERROR);
    // The object's list changes only after the control system accepts a user, so the refused name
    // is not in it.
    EXPECT_EQ(l1->userList, std::vector<std::string>{"eve"});
}

TEST_F(cmHxBlockControl, ADrainedMidplanePutsTheBlockOnDrain) {
    load(MACHINE);
    cmHxBlock *large = held("L1");
    ASSERT_NE(large, nullptr);
    EXPECT_FALSE(large->isOnDrain(nullptr));
    // The second of L1's two midplanes is marked, so a check that stopped at the first would miss
    // it.
    machine->findMP("M1000")->_on_drain_list = true;
    LogCapture log(DBG_DETAIL);
    EXPECT_TRUE(large->isOnDrain(nullptr));
    EXPECT_EQ(log->count("HX: Midplane \"M1000\" of block \"L1\" is on drain list\n"), 1u);
    // A block with no midplanes has nothing that could be on drain, so the answer is false.
    EXPECT_FALSE(cmHxBlock("unbound").isOnDrain(nullptr));
}

}  // namespace
