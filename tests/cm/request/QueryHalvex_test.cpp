// The Halvex query against the simulated control system: the four request
// types by the exact flag word, the midplane limit and its lifting, the
// drain list without drain file or job counts, the block query with its
// names as data, and the failures answered 0.
#include "cm/request/QueryHalvex.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/halvex/cmHxManager.h"
#include "lib/config/CmdParms.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/CommandDriver.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/ZvStream.h"
#include "lib/hxv/HxMachine.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "platform/hxsim/HxSim.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/platform/hxsim/SimulatorOf.h"
#include "tests/support/LogCapture.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// Serves two ends: as administrator in a configuration, and as the owner of block B2 in the
// simulated machine. The handler sees the same user as requester.
std::string me() {
    return getpwuid(getuid())->pw_name;
}

std::vector<std::string> texts(const Vector<string> &v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.size(); i++) out.emplace_back(v[i].c_str());
    return out;
}

std::vector<int> ints(const Vector<int> &v) {
    std::vector<int> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i]);
    return out;
}

// B2 is the test's user's block.
std::string machine() {
    // The first side of 2 gives the two midplanes M0000 and M1000. B1 takes a whole midplane and
    // belongs to someone else, B2 takes a single node board, so the tests can tell blocks apart by
    // owner and by kind.
    return "machine 2 1 1 1\n"
           "block B1 status INITIALIZED owner ann midplanes M0000\n"
           "block B2 status INITIALIZED owner " +
           me() + " nodeboards M1000-N00\n";
}

// machine stays null unless the status is 1, so a test has to assert the status before it looks
// into the object.
struct Reply {
    bool whole = false;  // the status and, after 1, the object were read
    int status = -1;
    std::unique_ptr<HxMachine> machine;
};

// There is no SetUp: each test calls start with its own configuration. Tests that need a new
// central manager per case call TearDown and start again by hand.
class QueryHalvexTest : public ::testing::Test {
protected:
    void TearDown() override {
        // A null process is normal here: tests call TearDown before their first start, and the
        // reset below leaves it null again.
        if (process == nullptr) return;
        // The central manager deletes its Halvex objects itself.
        delete process->globalCMFairShareHashtable;
        process.reset();
        // The environment outlives the fixture, so the drain file of one test would otherwise
        // reach the next.
        unsetenv("ZV_HX_DRAIN_FILE");
    }
    // A central manager with the Halvex objects over the simulator; its
    // working model loaded, so that blocks can be bound to it.
    void start(const std::string &config) {
        // The order matters: the cm exists before its configuration is read, the Halvex objects
        // are attached next, and the simulator has to be in place before anything is loaded. A
        // failed ASSERT leaves start only, not the test that called it.
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(cfg.read("HX_ENABLED = true\n" + config), 0);
        process->hx_manager = new cmHxManager;
        process->hx_machine = new cmHxMachine;
        process->hx_query_machine = new cmHxMachine;
        // The block manager is given the working model, so hx_machine has to be created first.
        process->hx_block_manager = new cmHxBlockManager(process->hx_machine);
        process->hx_manager->hxvsched = simulatorOf(machine());
        ZvConfig::this_cluster->set_hx_active(1);
        ZV_LOCK_WRITE(process->hx_machine->lock, "hx_machine.lock");
        // The result is kept and asserted after the release: an ASSERT that failed here would
        // return with the write lock still held.
        int rc = process->hx_manager->loadResources(process->hx_machine, cmHxManager::LOAD_CYCLE);
        ZV_LOCK_RELEASE(process->hx_machine->lock, "hx_machine.lock");
        ASSERT_EQ(rc, HxManager::ZV_HX_SUCCESS);
    }
    // Names go into block_list for midplane queries as well as for block queries; the flag alone
    // decides how they are read.
    Reply query(int flags, const std::vector<std::string> &names = {}) {
        Reply r;
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ZvStream tool(new FileDesc(fds[1]));
        tool.encode();
        int version = ZV_PROTOCOL_VERSION;
        int word = zv_route_word(ZV_XactAPI, ZV_XactCM, QueryHxCmd);
        QueryParms p(CmdParms::CMD_FROM_USER);
        p.flag = flags;
        for (const std::string &n : names) p.block_list.insert(string(n.c_str()));
        EXPECT_TRUE(tool.route(version) && tool.route(word) && Element::route(tool, &p) &&
                    tool.endofrecord(TRUE));
        {
            ZvStream s(new FileDesc(fds[0]));
            s.decode();
            int v = 0, w = 0;
            EXPECT_TRUE(s.route(v) && s.route(w));
            s.routeFlag(w);
            CommandDriver<QueryHalvex>::run(s, &peer, nullptr);
        }
        tool.decode();
        // The status is a record of its own. skiprecord moves past its end, and what follows,
        // object or nothing, is in the second record.
        if (tool.route(r.status) <= 0 || !tool.skiprecord()) return r;
        if (r.status != 1) {
            // The failure's second record is empty: nothing follows.
            int more = 0;
            // For a failure whole means the opposite of a successful read: trying to read one more
            // integer must fail.
            r.whole = tool.route(more) <= 0;
            return r;
        }
        r.machine = std::make_unique<HxMachine>();
        // e points at an object that already exists, so the decode fills it and r.machine keeps
        // the ownership.
        Element *e = r.machine.get();
        r.whole = Element::route_decode(tool, e) != 0;
        return r;
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    Machine peer{"tool.example"};
};

TEST_F(QueryHalvexTest, TheWholeMachineWithItsJobCountsAndDrainFile) {
    start("");
    const std::filesystem::path drain = std::filesystem::path(cfg.folder()) / "drain";
    // Only the second midplane is listed, so the drained flags must come out as 0 for M0000 and 1
    // for M1000.
    std::ofstream(drain) << "M1000\n";
    setenv("ZV_HX_DRAIN_FILE", drain.c_str(), 1);
    process->hx_manager->incrementHxJobCounts(STATE_RUNNING);
    process->hx_manager->incrementHxJobCounts(STATE_IDLE);
    // The drain list first: the copy is fresh, so it shows what that query
    // alone leaves in it.
    Reply list = query(QUERY_HX_DRAINLIST);
    ASSERT_TRUE(list.whole);
    ASSERT_EQ(list.status, 1);
    EXPECT_EQ(texts(list.machine->received.mpLocations),
              (std::vector<std::string>{"M0000", "M1000"}));
    // M1000 is in the drain file at this point, yet its flag is 0: this request does not consult
    // the file.
    EXPECT_EQ(ints(list.machine->received.mpDrained), (std::vector<int>{0, 0}));
    EXPECT_EQ(list.machine->jobsInQueue, 0);
    EXPECT_EQ(list.machine->jobsRunning, 0);
    EXPECT_EQ(list.machine->lastUpdate(), 0);

    // Taken before the query as the lower bound for the update time, which the drain list query
    // left at 0.
    time_t before = time(nullptr);
    Reply all = query(QUERY_ALL);
    ASSERT_TRUE(all.whole);
    ASSERT_EQ(all.status, 1);
    EXPECT_EQ(ints(all.machine->received.sides), (std::vector<int>{2, 1, 1, 1}));
    EXPECT_EQ(texts(all.machine->received.mpLocations),
              (std::vector<std::string>{"M0000", "M1000"}));
    // The flags are parallel to mpLocations: the 1 in second place belongs to M1000.
    EXPECT_EQ(ints(all.machine->received.mpDrained), (std::vector<int>{0, 1}));
    EXPECT_EQ(ints(all.machine->received.mpStates),
              (std::vector<int>{HXV_HW_AVAILABLE, HXV_HW_AVAILABLE}));
    // A running job counts in both figures: one running and one idle make 2 in the queue and 1
    // running.
    EXPECT_EQ(all.machine->jobsInQueue, 2);
    EXPECT_EQ(all.machine->jobsRunning, 1);
    EXPECT_GE(all.machine->lastUpdate(), before);
    EXPECT_TRUE(all.machine->received.blockNames.size() == 0);
}

TEST_F(QueryHalvexTest, AMidplaneQueryRoutesTheListedMidplanesOnce) {
    start("");
    // An unknown midplane such as M9999 is dropped without failing the query, and an empty list
    // selects the same midplanes as ALL.
    const struct {
        std::vector<std::string> names;
        std::vector<std::string> routed;
    } cases[] = {
        {{"M1000"}, {"M1000"}},
        {{"ALL"}, {"M0000", "M1000"}},
        {{"M0000", "M9999"}, {"M0000"}},
        {{}, {"M0000", "M1000"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.names.empty() ? "no names" : c.names[0]);
        Reply r = query(QUERY_HX_MIDPLANE, c.names);
        ASSERT_TRUE(r.whole);
        ASSERT_EQ(r.status, 1);
        EXPECT_EQ(texts(r.machine->received.mpLocations), c.routed);
        // The limit applies to the parallel vectors too: one state for each location routed. Two
        // states beside one location would no longer line up.
        EXPECT_EQ(r.machine->received.mpStates.size(), static_cast<int>(c.routed.size()));
        // The limit is lifted once the object went.
        Reply after = query(QUERY_ALL);
        // This query follows each limited one on the same central manager, so a limit that stayed
        // behind would show as a missing midplane.
        ASSERT_EQ(after.status, 1);
        EXPECT_EQ(texts(after.machine->received.mpLocations),
                  (std::vector<std::string>{"M0000", "M1000"}));
    }
}

TEST_F(QueryHalvexTest, ABlockQueryLoadsTheNamedBlocksAsData) {
    start("ZORVA_ADMIN = " + me() + "\n");
    // The last two cases would match B1 or both blocks if the name were pasted into a query or
    // read as a pattern. Taken as plain text they match none, and the reply is still a success,
    // with an empty list.
    const struct {
        std::vector<std::string> names;
        std::vector<std::string> blocks;
    } cases[] = {
        {{"B2"}, {"B2"}},
        {{"all"}, {"B1", "B2"}},
        {{"B1", "B2"}, {"B1", "B2"}},
        // A name is matched whole, never read as a pattern or a query.
        {{"B1' OR '1'='1"}, {}},
        {{"B%"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.names[0]);
        Reply r = query(QUERY_HX_BLOCK, c.names);
        ASSERT_TRUE(r.whole);
        ASSERT_EQ(r.status, 1);
        EXPECT_EQ(texts(r.machine->received.blockNames), c.blocks);
        // A block query leaves the midplane part of the object empty, just as the whole machine
        // comes without block names.
        EXPECT_EQ(r.machine->received.mpLocations.size(), 0);
    }
    Reply b = query(QUERY_HX_BLOCK, {"B1", "B2"});
    ASSERT_EQ(b.status, 1);
    // The lists of all blocks are joined into one, and the counts tell where each block's part
    // ends. With {1, 1} the first midplane, M0000, is B1's and the next, M1000, is B2's.
    EXPECT_EQ(ints(b.machine->received.blockMPCounts), (std::vector<int>{1, 1}));
    EXPECT_EQ(texts(b.machine->received.blockMPs), (std::vector<std::string>{"M0000", "M1000"}));
    // B1 has no node boards of its own, so the single entry belongs to B2. B2 still counts M1000
    // above, the midplane its board sits in.
    EXPECT_EQ(ints(b.machine->received.blockNodeBoardCounts), (std::vector<int>{0, 1}));
    EXPECT_EQ(texts(b.machine->received.blockNodeBoards), (std::vector<std::string>{"M1000-N00"}));
    // The table of the scheduling cycle is not touched.
    EXPECT_TRUE(process->hx_block_manager->heldBlocks().empty());
}

TEST_F(QueryHalvexTest, PrivateHalvexJobsShowAUserOnlyTheirOwnBlocks) {
    // The setting hides B1, owned by ann, from an ordinary user. An administrator sees both blocks
    // in spite of it, and without it everyone does.
    const struct {
        bool private_jobs;
        bool administrator;
        std::vector<std::string> blocks;
    } cases[] = {
        {true, false, {"B2"}},
        {true, true, {"B1", "B2"}},
        {false, false, {"B1", "B2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.private_jobs) + " " + std::to_string(c.administrator));
        // Each case needs a fresh central manager with its own configuration. In the first round
        // there is none yet, and TearDown returns at once.
        TearDown();
        start(std::string("HX_JOBS_PRIVATE = ") + (c.private_jobs ? "true" : "false") +
              "\nZORVA_ADMIN = " + (c.administrator ? me() : "someone_else") + "\n");
        Reply r = query(QUERY_HX_BLOCK, {"all"});
        ASSERT_EQ(r.status, 1);
        EXPECT_EQ(texts(r.machine->received.blockNames), c.blocks);
    }
}

TEST_F(QueryHalvexTest, FailuresAnswer0AndAnEmptyRecord) {
    // The first two rows test the flag word itself: QUERY_ALL joined with a second request bit
    // matches no type, and QUERY_USER is no Halvex request. The others send a valid flag and break
    // one thing in the central manager.
    const struct {
        const char *what;
        int flags;
    } cases[] = {
        {"two request bits", QUERY_ALL | QUERY_HX_MIDPLANE},
        {"no request bit", QUERY_USER},
        {"Halvex not active", QUERY_ALL},
        {"no Halvex manager", QUERY_ALL},
        {"no query machine", QUERY_HX_DRAINLIST},
        {"no block manager", QUERY_HX_BLOCK},
        {"the control system refuses", QUERY_ALL},
        {"the control system refuses the blocks", QUERY_HX_BLOCK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        start("");
        const std::string what = c.what;
        // start installed the simulator as hxvsched, which is what the cast relies on. The pointer
        // belongs to the manager, so it must not be used once the manager is deleted below.
        HxSim *sim = static_cast<HxSim *>(process->hx_manager->hxvsched.get());
        // Stays null for the cases whose message is not checked; they are judged by the reply
        // alone.
        const char *logged = nullptr;
        if (what == "Halvex not active") {
            // The flag is set on the cluster; the next round's start turns it on again.
            ZvConfig::this_cluster->set_hx_active(0);
            logged = "QueryHalvex::do_command(): Halvex is not enabled or is not active\n";
        } else if (what == "no Halvex manager") {
            delete process->hx_manager;
            // The cm deletes its Halvex objects when it is destroyed, so the pointer has to be
            // null after the delete, or TearDown would free the object twice. The same holds for
            // the two cases below.
            process->hx_manager = nullptr;
            logged = "QueryHalvex::do_command(): Halvex active but HxManager not initialized\n";
        } else if (what == "no query machine") {
            delete process->hx_query_machine;
            process->hx_query_machine = nullptr;
        } else if (what == "no block manager") {
            delete process->hx_block_manager;
            process->hx_block_manager = nullptr;
        } else if (what == "the control system refuses") {
            // Armed after start, whose own loading would otherwise meet the failure before the
            // query does.
            sim->failNext(HxSimOp::BriefSystemData, HxManager::ZV_HX_ERROR, 10);
            logged = "QueryHalvex::do_command(): ERROR loading HxMachine for Halvex Query\n";
        } else if (what == "the control system refuses the blocks") {
            sim->failNext(HxSimOp::Blocks, HxManager::ZV_HX_ERROR);
            logged = "QueryHalvex::do_command(): ERROR loading blocks for Halvex Query\n";
        }
        // Created after start and after the fault is set up, so the messages found in it come from
        // the query.
        LogCapture log(DBG_ALWAYS);
        Reply r = query(c.flags, {"all"});
        // Here whole confirms that nothing followed the 0, so a tool that reads on after a failure
        // finds no half-filled object.
        EXPECT_TRUE(r.whole);
        EXPECT_EQ(r.status, 0);
        if (logged != nullptr) {
            EXPECT_TRUE(log->contains(logged)) << log->text();
        }
    }
}

}  // namespace
