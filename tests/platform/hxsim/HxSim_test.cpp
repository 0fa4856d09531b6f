// The simulated control system: each load, blocks added and freed as the
// records say, every scripted failure, and the call counts tests rely on.
#include "platform/hxsim/HxSim.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/LogCapture.h"

namespace {

// Every test works on its own simulator built from MACHINE, calls the operations of the control
// system interface and checks the return code, the records handed back and the call counters.
// Changes made by one call are observed by loading the block again afterwards. Failures come from
// bad arguments, from active(false) or from failNext, and such calls are counted like successful
// ones. The description is chosen so that one midplane is held whole, one in part, one belongs
// only to a free block and one is in no block.
const char *const MACHINE =
    "machine 2 2 1 1\n"
    "midplane M0100 state ERROR\n"
    "board M1100-N05 state ERROR\n"
    "block L1 status INITIALIZED owner root booter root users alice midplanes M0000,M1000 torus A\n"
    "block S1 status BOOTING owner bob nodeboards M1100-N00,M1100-N01\n"
    "block F1 owner carol midplanes M0100\n"
    "job 7 step host.3.0 block L1 user alice\n"
    "job 8 step host.4.0 block S1 user bob status TERMINATED\n";

// The fixture is constructed anew for each test, so added blocks, counters, scripted failures and
// the active switch never carry over from one test to the next.
class HxSimTest : public ::testing::Test {
protected:
    // Uses EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
    // function that returns one. A bad text still marks the test as failed.
    static HxSimMachine machine(const char *text) {
        HxSimMachine m;
        std::string error;
        EXPECT_TRUE(HxSimMachine::parse(text, m, error)) << error;
        return m;
    }
    // Keeps the order of the records, so comparing the result checks the order of a load as well
    // as its contents.
    static std::vector<std::string> names(const HXVBlockList &records) {
        std::vector<std::string> out;
        for (const auto &r : records) out.push_back(r->name);
        return out;
    }
    // The two midplanes are neighbours along B. M0000 is held by L1 and M0100 is in error, yet
    // tests add this block successfully: addBlock refuses neither busy nor broken hardware.
    HXVBlockData newBlock(const std::string &name) {
        HXVBlockData b;
        b.name = name;
        b.owner = "root";
        b.description = "Zorvane Block";
        b.midplanes = {"M0000", "M0100"};
        return b;
    }
    // Wraps addBlock and its output arguments. The returned name and owner are compared only on
    // success, since a refused add need not fill them; the midplane names are passed on whatever
    // the result, because a refusal uses them to say which were unknown.
    int add(const HXVBlockData &b, std::vector<std::string> *failing = nullptr) {
        std::string text, name, owner;
        std::vector<std::string> mps;
        int rc = sim.addBlock(b, text, name, owner, mps);
        if (rc == 0) {
            EXPECT_EQ(name, b.name);
            EXPECT_EQ(owner, b.owner);
        }
        if (failing != nullptr) *failing = mps;
        return rc;
    }

    HxSim sim{machine(MACHINE)};
};

TEST_F(HxSimTest, BriefSummaryCountsTheHardware) {
    HXVSchedBriefSystemData brief;
    ASSERT_EQ(sim.getBriefSystemData(brief), HxManager::ZV_HX_SUCCESS);
    EXPECT_EQ(brief.machineSize.A, 2u);
    EXPECT_EQ(brief.machineSize.B, 2u);
    EXPECT_EQ(brief.machineSize.D, 1u);
    EXPECT_EQ(brief.midplaneSize.A, 4u);
    EXPECT_EQ(brief.midplaneSize.E, 2u);
    // The sides 2 x 2 x 1 x 1 give 4 midplanes. Each has a switch for each of the four dimensions,
    // so 16, but a cable only along A and B, whose sides are longer than 1, so 4 x 2 = 8.
    EXPECT_EQ(brief.midplaneCount, 4u);
    EXPECT_EQ(brief.switchCount, 16u);
    EXPECT_EQ(brief.cableCount, 8u);
    EXPECT_EQ(sim.calls(HxSimOp::BriefSystemData), 1);
}

TEST_F(HxSimTest, FullRecordsCarryStatesWhatBlocksHoldAndTheFailingNames) {
    HXVFullSystemList records;
    std::vector<std::string> failing_mps, failing_boards;
    ASSERT_EQ(sim.getFullSystemData(records, failing_mps, failing_boards),
              HxManager::ZV_HX_SUCCESS);
    ASSERT_EQ(records.size(), 4u);
    // A broken node board does not make its midplane a failing one: M1100 is missing here and
    // shows up only through its board in the second list.
    EXPECT_EQ(failing_mps, std::vector<std::string>{"M0100"});
    EXPECT_EQ(failing_boards, std::vector<std::string>{"M1100-N05"});

    const HXVSchedFullSystemData &m0 = *records[0];
    EXPECT_EQ(m0.location, "M0000");
    EXPECT_EQ(m0.inUse, HXV_ALL_IN_USE);
    EXPECT_EQ(m0.computeBlockName, "L1");
    // All 16 boards count as available although L1 holds the whole midplane. The number leaves out
    // boards in error, not boards in use; M1100 below has 15 for its one bad board, with two
    // others taken by S1.
    EXPECT_EQ(m0.availableNodeBoards, 16u);
    EXPECT_EQ(m0.iolinks.size(), 32u);
    ASSERT_EQ(m0.nodeboards.size(), 16u);
    EXPECT_EQ(m0.nodeboards[5]->quadrant, static_cast<uint32_t>(HXV_QUADRANT_Q2));
    EXPECT_TRUE(m0.nodeboards[5]->inUse);
    ASSERT_EQ(m0.switches.size(), 4u);
    // L1 spans A only: the A switch is in it, B is not; C has no cable.
    EXPECT_EQ(m0.switches[0]->location, "A_M0000");
    EXPECT_EQ(m0.switches[0]->inUse, static_cast<uint32_t>(HXV_SWITCH_INCLUDED_BOTH));
    // The A ring has two midplanes, so the cable from M0000 goes to M1000.
    EXPECT_EQ(m0.switches[0]->cable.destination, "A_M1000");
    EXPECT_EQ(m0.switches[1]->inUse, static_cast<uint32_t>(HXV_SWITCH_NOT_IN_USE));
    EXPECT_EQ(m0.switches[2]->cable.location, "");

    // F1 is free: its midplane is not in use.
    const HXVSchedFullSystemData &m2 = *records[2];
    EXPECT_EQ(m2.State, HXV_HW_ERROR);
    EXPECT_EQ(m2.inUse, HXV_NOT_IN_USE);
    EXPECT_EQ(m2.computeBlockName, "");

    const HXVSchedFullSystemData &m3 = *records[3];
    // S1 holds two of the 16 boards, so the midplane is in use in part, and each board says for
    // itself which block has it. S1 is only booting, which already counts as holding its hardware.
    EXPECT_EQ(m3.inUse, HXV_SUB_DIVIDED_IN_USE);
    EXPECT_EQ(m3.availableNodeBoards, 15u);
    EXPECT_EQ(m3.nodeboards[1]->computeBlockName, "S1");
    EXPECT_FALSE(m3.nodeboards[2]->inUse);
    EXPECT_EQ(m3.nodeboards[5]->state, static_cast<uint32_t>(HXV_HW_ERROR));
}

TEST_F(HxSimTest, BlockLoadsFollowTheirFilters) {
    HXVBlockList one;
    ASSERT_EQ(sim.getBlock("S1", one), HxManager::ZV_HX_SUCCESS);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]->owner, "bob");
    EXPECT_EQ(one[0]->nodeboards.size(), 2u);

    HXVBlockList none;
    // A single load of an unknown name is an error, while the list load below just leaves such a
    // name out.
    EXPECT_NE(sim.getBlock("Nope", none), HxManager::ZV_HX_SUCCESS);
    EXPECT_TRUE(none.empty());

    // A filter holds a user, a choice by status and a list of names. Running takes in the booting
    // S1 as well as the initialized L1. The user matches either way: alice is only in L1's user
    // list, carol is F1's owner. Names come back in description order, so asking for F1, L1 gives
    // L1, F1.
    struct Case {
        ZVHxBlockFilter filter;
        std::vector<std::string> names;
    } cases[] = {
        {{}, {"L1", "S1", "F1"}},
        {{"", HX_BLOCKS_RUNNING, {}}, {"L1", "S1"}},
        {{"alice", HX_BLOCKS_ALL, {}}, {"L1"}},
        {{"carol", HX_BLOCKS_ALL, {}}, {"F1"}},
        {{"", HX_BLOCKS_ALL, {"F1", "L1", "Nope"}}, {"L1", "F1"}},
    };
    for (const Case &c : cases) {
        HXVBlockList records;
        ASSERT_EQ(sim.getBlocks(c.filter, records), HxManager::ZV_HX_SUCCESS);
        EXPECT_EQ(names(records), c.names) << c.filter.cmdUser;
    }
    // The failed load of Nope counts too, so 2; the table makes one list load per case, so 5.
    EXPECT_EQ(sim.calls(HxSimOp::Block), 2);
    EXPECT_EQ(sim.calls(HxSimOp::Blocks), 5);
}

TEST_F(HxSimTest, JobLoadsFollowTheirFilters) {
    // Job 7 has no status and runs, job 8 is terminated, so the first two filters split them. In
    // the last case the user narrows the list down to bob's job.
    struct Case {
        ZVHxJobFilter filter;
        std::vector<uint64_t> ids;
    } cases[] = {
        {{HXV_JOB_FILTER_ACTIVE, ""}, {7}},
        {{HXV_JOB_FILTER_COMPLETED, ""}, {8}},
        {{HXV_JOB_FILTER_ALL, ""}, {7, 8}},
        {{HXV_JOB_FILTER_ALL, "bob"}, {8}},
    };
    for (const Case &c : cases) {
        HXVJobList jobs;
        ASSERT_EQ(sim.getJobs(c.filter, jobs), HxManager::ZV_HX_SUCCESS);
        std::vector<uint64_t> ids;
        for (const auto &j : jobs) ids.push_back(j->DBJobID);
        EXPECT_EQ(ids, c.ids);
    }
    HXVJobList jobs;
    // A filter left at its defaults asks for active jobs of any user, so the terminated job 8 is
    // not returned.
    sim.getJobs({}, jobs);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->schedID, "host.3.0");
    EXPECT_EQ(jobs[0]->computeBlockName, "L1");
}

TEST_F(HxSimTest, AddedBlocksAreStoredAndRecordedAndReleasedOnesSetFree) {
    ASSERT_EQ(add(newBlock("ZV26122823150001")), HxManager::ZV_HX_SUCCESS);
    HXVBlockList stored;
    ASSERT_EQ(sim.getBlock("ZV26122823150001", stored), 0);
    EXPECT_EQ(stored[0]->status, static_cast<uint32_t>(HXV_BLOCK_FREE));
    EXPECT_EQ(stored[0]->description, "Zorvane Block");
    // newBlock sets neither node count nor dimension sizes; the simulator works them out from the
    // midplanes: 2 x 512 nodes, and a size of 2 along B.
    EXPECT_EQ(stored[0]->computeNodeCount, 1024u);
    EXPECT_EQ(stored[0]->dimensionSize[1], 2);
    ASSERT_EQ(sim.addedBlocks().size(), 1u);
    EXPECT_EQ(sim.addedBlocks()[0].midplanes, (std::vector<std::string>{"M0000", "M0100"}));

    // One prepareBlock call takes the block straight to initialized and sets its booter; no
    // booting state has to be waited for.
    ASSERT_EQ(sim.prepareBlock("ZV26122823150001", 0), 0);
    // Emptied before the next load so that stored[0] is the new record and not the one from before
    // the change.
    stored.clear();
    sim.getBlock("ZV26122823150001", stored);
    EXPECT_EQ(stored[0]->status, static_cast<uint32_t>(HXV_BLOCK_INITIALIZED));
    EXPECT_EQ(stored[0]->booter, "root");

    // Release frees the block and clears its booter but keeps it in the list, so it can still be
    // loaded. Only removeBlock, further down, makes it unknown.
    ASSERT_EQ(sim.releaseBlock("L1"), 0);
    EXPECT_NE(sim.releaseBlock("Nope"), 0);
    stored.clear();
    sim.getBlock("L1", stored);
    EXPECT_EQ(stored[0]->status, static_cast<uint32_t>(HXV_BLOCK_FREE));
    EXPECT_EQ(stored[0]->booter, "");
    // The refused release of Nope is not recorded here, yet it is counted: one name, but two
    // calls.
    EXPECT_EQ(sim.releasedBlocks(), std::vector<std::string>{"L1"});
    EXPECT_EQ(sim.calls(HxSimOp::AddBlock), 1);
    EXPECT_EQ(sim.calls(HxSimOp::ReleaseBlock), 2);

    ASSERT_EQ(sim.removeBlock("L1"), 0);
    EXPECT_NE(sim.getBlock("L1", stored), 0);
}

TEST_F(HxSimTest, RefusesAddsItCannotStore) {
    HXVBlockData unknown = newBlock("B2");
    // One known and one unknown midplane: the answer must name only M7000, and the known one must
    // not lead to a partly stored block.
    unknown.midplanes = {"M0000", "M7000"};
    HXVBlockData nameless = newBlock("");
    HXVBlockData empty = newBlock("B3");
    empty.midplanes.clear();
    LogCapture log;
    std::vector<std::string> failing;
    EXPECT_NE(add(unknown, &failing), 0);
    EXPECT_EQ(failing, std::vector<std::string>{"M7000"});
    EXPECT_NE(add(newBlock("L1")), 0);
    EXPECT_NE(add(nameless), 0);
    EXPECT_NE(add(empty), 0);
    EXPECT_TRUE(log->contains("HX: simulator: refusing to add block L1: the name is taken\n"))
        << log->text();
    EXPECT_TRUE(sim.addedBlocks().empty());
    HXVBlockList all;
    sim.getBlocks({}, all);
    // Just the three blocks of MACHINE are left, so none of the four refused adds was stored.
    EXPECT_EQ(all.size(), 3u);
}

TEST_F(HxSimTest, UsersComeAndGo) {
    EXPECT_EQ(sim.addBlockUser(0, "F1", "dave"), 0);
    // Adding the same user again succeeds and changes nothing; the list read below holds dave
    // once. A name with a blank in it is refused.
    EXPECT_EQ(sim.addBlockUser(0, "F1", "dave"), 0);
    EXPECT_NE(sim.addBlockUser(0, "F1", "da ve"), 0);
    EXPECT_NE(sim.addBlockUser(0, "Nope", "dave"), 0);
    HXVBlockList one;
    sim.getBlock("F1", one);
    EXPECT_EQ(one[0]->users, std::vector<std::string>{"dave"});
    // erin was never a user of F1. Removing an absent user is no error, and dave is still removed.
    EXPECT_EQ(sim.removeBlockUsers(1, "F1", {"dave", "erin"}), 0);
    one.clear();
    sim.getBlock("F1", one);
    EXPECT_TRUE(one[0]->users.empty());
}

TEST_F(HxSimTest, NotActiveAnswersEveryOperationAndCountsIt) {
    sim.active(false);
    HXVSchedBriefSystemData brief;
    HXVFullSystemList full;
    HXVBlockList blocks;
    HXVJobList jobs;
    std::vector<std::string> a, b;
    EXPECT_EQ(sim.connect(), HxManager::ZV_HX_NOT_ACTIVE);
    EXPECT_EQ(sim.getBriefSystemData(brief), HxManager::ZV_HX_NOT_ACTIVE);
    EXPECT_EQ(sim.getFullSystemData(full, a, b), HxManager::ZV_HX_NOT_ACTIVE);
    EXPECT_EQ(sim.getBlocks({}, blocks), HxManager::ZV_HX_NOT_ACTIVE);
    EXPECT_EQ(sim.getJobs({}, jobs), HxManager::ZV_HX_NOT_ACTIVE);
    EXPECT_EQ(add(newBlock("B2")), HxManager::ZV_HX_NOT_ACTIVE);
    EXPECT_EQ(sim.releaseBlock("L1"), HxManager::ZV_HX_NOT_ACTIVE);
    EXPECT_TRUE(full.empty() && blocks.empty() && jobs.empty());
    // A refused call leaves no trace in the records of added and released blocks, only in the
    // counters checked next.
    EXPECT_TRUE(sim.addedBlocks().empty() && sim.releasedBlocks().empty());
    EXPECT_EQ(sim.calls(HxSimOp::Connect), 1);
    EXPECT_EQ(sim.calls(HxSimOp::AddBlock), 1);
    // The simulator recovers in place, and its counters go on from where they were.
    sim.active(true);
    EXPECT_EQ(sim.connect(), HxManager::ZV_HX_SUCCESS);
    EXPECT_EQ(sim.calls(HxSimOp::Connect), 2);
}

TEST_F(HxSimTest, ScriptedAnswersLastTheirCount) {
    // Scripts are kept per operation, so these two do not disturb each other. Without a count the
    // failure lasts for one call.
    sim.failNext(HxSimOp::AddBlock, HxManager::ZV_HX_ERROR);
    sim.failNext(HxSimOp::FullSystemData, HxManager::ZV_HX_RESOURCE_CHANGED, 2);
    EXPECT_EQ(add(newBlock("B2")), HxManager::ZV_HX_ERROR);
    EXPECT_TRUE(sim.addedBlocks().empty());
    // The same name is accepted now, which it would not be if the failed attempt had stored the
    // block.
    EXPECT_EQ(add(newBlock("B2")), HxManager::ZV_HX_SUCCESS);
    EXPECT_EQ(sim.addedBlocks().size(), 1u);
    HXVFullSystemList full;
    std::vector<std::string> a, b;
    EXPECT_EQ(sim.getFullSystemData(full, a, b), HxManager::ZV_HX_RESOURCE_CHANGED);
    EXPECT_EQ(sim.getFullSystemData(full, a, b), HxManager::ZV_HX_RESOURCE_CHANGED);
    EXPECT_TRUE(full.empty());
    EXPECT_EQ(sim.getFullSystemData(full, a, b), HxManager::ZV_HX_SUCCESS);
    EXPECT_EQ(full.size(), 4u);
    // The two scripted failures and the success after them make 3.
    EXPECT_EQ(sim.calls(HxSimOp::FullSystemData), 3);
    EXPECT_EQ(sim.calls(HxSimOp::AddBlock), 2);
}

TEST_F(HxSimTest, SpoiledBlockNamesAMidplaneTheMachineLacks) {
    sim.spoilBlock("S1");
    HXVBlockList one, all;
    ASSERT_EQ(sim.getBlock("S1", one), 0);
    ASSERT_EQ(sim.getBlocks({}, all), 0);
    // A second machine from the same text serves to look the name up: a negative index means that
    // this hardware has no such midplane.
    HxSimMachine m = machine(MACHINE);
    EXPECT_LT(m.midplaneIndex(one[0]->midplanes.at(0)), 0);
    // Blocks come in description order, so all[1] is S1. Both ways of loading must give the same
    // spoiled names, and L1 at index 0 must keep its own.
    EXPECT_EQ(all[1]->midplanes, one[0]->midplanes);
    EXPECT_TRUE(all[0]->midplanes == (std::vector<std::string>{"M0000", "M1000"}));
}

TEST_F(HxSimTest, ReplacedHardwareShowsInTheSummaryAndKeepsTheBlocks) {
    // The new text has no block statements, but the three old blocks stay. Its sides give 2 x 2 x
    // 2 = 8 midplanes, with cables along three dimensions: 8 x 3 = 24.
    sim.replaceHardware(machine("machine 2 2 2 1\n"));
    HXVSchedBriefSystemData brief;
    ASSERT_EQ(sim.getBriefSystemData(brief), 0);
    EXPECT_EQ(brief.machineSize.C, 2u);
    EXPECT_EQ(brief.midplaneCount, 8u);
    EXPECT_EQ(brief.cableCount, 24u);
    HXVBlockList all;
    sim.getBlocks({}, all);
    EXPECT_EQ(all.size(), 3u);
}

// The central manager's query and negotiation threads call in at once.
TEST_F(HxSimTest, ConcurrentCallersAreEachCountedAndStored) {
    constexpr int PER_THREAD = 50;
    // The tag keeps the names of the two threads apart (X0, Y0 and so on); a shared name would be
    // refused as taken.
    auto adder = [this](char tag) {
        for (int i = 0; i < PER_THREAD; i++)
            EXPECT_EQ(add(newBlock(std::string(1, tag) + std::to_string(i))), 0);
    };
    std::thread first(adder, 'X'), second(adder, 'Y');
    // Loads run while both threads are adding. Only their result is checked, as the number of
    // blocks seen at this point depends on timing.
    for (int i = 0; i < PER_THREAD; i++) {
        HXVBlockList all;
        EXPECT_EQ(sim.getBlocks({}, all), 0);
    }
    // Both threads must have ended before the totals are compared: 2 x 50 adds, and 3 + 100 = 103
    // blocks in the list.
    first.join();
    second.join();
    EXPECT_EQ(sim.calls(HxSimOp::AddBlock), 2 * PER_THREAD);
    EXPECT_EQ(sim.addedBlocks().size(), 2u * PER_THREAD);
    HXVBlockList all;
    sim.getBlocks({}, all);
    EXPECT_EQ(all.size(), 3u + 2 * PER_THREAD);
}

}  // namespace
