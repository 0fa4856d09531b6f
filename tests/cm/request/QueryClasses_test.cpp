// The class query: per-machine slots summed per class, the constraint bits
// of starter limits and of a class's running maximum, and what a drained or
// down machine adds.
#include "cm/request/QueryClasses.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/ClassRec.h"
#include "lib/config/CmdParms.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/AllCommands.h"
#include "lib/sdo/Element.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/peers/InboundPair.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

// The -1 defaults match no figure the tests expect. Indexing the map with a class missing from the
// reply creates such an entry, so the comparisons fail instead of passing on a zero.
struct Figures {
    int maximum = -1;
    int free = -1;
    int constraints = -1;
};

// The map sorts its keys, so order keeps the names as they came over the wire. whole turns true
// only when the reply was read up to its ending integer; without it the other members may be empty
// or partly filled.
struct Reply {
    std::map<std::string, Figures> classes;
    std::vector<std::string> order;
    int ending = -1;
    bool whole = false;
};

class QueryClassesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        // n1 offers 4 + 2 = 6 slots and n2 offers 4, both within 8 starters, so their figures are
        // not cut. n3 offers 4 slots against 2 starters and is the one machine where the starter
        // limit bites.
        ASSERT_EQ(readTestConfiguration("user default {\n}\ngroup default {\n}\n"
                                        "class default {\n}\nclass batch {\n}\n"
                                        "class closed {\n  MAXJOBS = 0\n}\nclass wide {\n}\n"
                                        "machine n1 {\n  CLASS = batch(4) closed(2)\n"
                                        "  MAX_STARTERS = 8\n}\n"
                                        "machine n2 {\n  CLASS = batch(4)\n  MAX_STARTERS = 8\n}\n"
                                        "machine n3 {\n  CLASS = wide(4)\n  MAX_STARTERS = 2\n}\n"),
                  0);
        for (const char *c : {"batch", "closed", "wide"}) process->classpath.do_get(c);
        for (const char *n : {"n1", "n2", "n3"}) state(n, "Idle");
    }
    void TearDown() override {
        // The class records are removed through *process, so this has to run while the cm still
        // exists; the unique_ptr destroys it later, together with the fixture.
        deleteClassRecords(*process);
        delete process->globalCMFairShareHashtable;
    }
    // The machine reported its status and its startd is in that state.
    static void state(const char *name, const char *startd) {
        // The cast also gives null for a machine that is not a cmMachine. ASSERT_NE then leaves
        // this helper only: the calling test goes on with the failure recorded.
        auto *m = dynamic_cast<cmMachine *>(Machine::find_machine(name, 1));
        ASSERT_NE(m, nullptr);
        m->machine_flags |= DAEMON_REPORTED;
        m->set_startd_state(string(startd));
        // Gives back the reference that find_machine handed out above.
        m->rel_ref("test");
    }

    Reply query(int flags, std::vector<const char *> classes = {}) {
        // The two ends of a socket pair stand for the tool and the central manager. The request is
        // written first, the handler then runs, and the reply is read last, so each waits in the
        // socket until the other end gets to it.
        Reply r;
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ZvStream tool(new FileDesc(fds[1]));
        tool.encode();
        int version = ZV_PROTOCOL_VERSION;
        int word = zv_route_word(ZV_XactAPI, ZV_XactCM, QueryClassesCmd);
        QueryParms p(CmdParms::CMD_FROM_USER);
        p.flag = flags;
        for (const char *c : classes) p.class_list.insert(string(c));
        EXPECT_TRUE(tool.route(version) && tool.route(word) && Element::route(tool, &p) &&
                    tool.endofrecord(TRUE));
        {
            ZvStream s(new FileDesc(fds[0]));
            s.decode();
            int v = 0, w = 0;
            // Version and route word are taken off the stream before the driver is entered, which
            // leaves the QueryParms element as the next thing to read.
            EXPECT_TRUE(s.route(v) && s.route(w));
            s.routeFlag(w);
            CommandDriver<QueryClassesInboundTransaction>::run(s, &peer, nullptr);
        }
        tool.decode();
        Vector<string> names;
        Vector<int> maximum, free, constraints;
        int type = 0;
        // The chain follows the order on the wire and stops at the first failure. The ending
        // integer travels as an element, so its type tag is checked before the value is read.
        r.whole = tool.route(names) && tool.route(maximum) && tool.route(free) &&
                  tool.route(constraints) && tool.route(type) && type == ZV_IntegerType &&
                  tool.route(r.ending);
        // The vectors are parallel: entry i of each belongs to names[i]. The loop runs by the
        // number of names and relies on the other three being as long.
        for (int i = 0; i < names.size(); i++) {
            r.order.push_back(names[i].c_str());
            r.classes[names[i].c_str()] = {maximum[i], free[i], constraints[i]};
        }
        return r;
    }

    std::unique_ptr<cm> process;
    Machine peer{"tool.example"};
};

TEST_F(QueryClassesTest, SumsMachinesAndSetsConstraintBits) {
    LogCapture log(DBG_ALWAYS);
    Reply r = query(QUERY_ALL);
    ASSERT_TRUE(r.whole);
    EXPECT_EQ(r.order, (std::vector<std::string>{"batch", "closed", "wide"}));
    // Two machines of 4 slots each, nothing running.
    EXPECT_EQ(r.classes["batch"].maximum, 8);
    EXPECT_EQ(r.classes["batch"].free, 8);
    EXPECT_EQ(r.classes["batch"].constraints, 0);
    // MAXJOBS 0: no free slot, bit 4, the slots still count.
    EXPECT_EQ(r.classes["closed"].maximum, 2);
    EXPECT_EQ(r.classes["closed"].free, 0);
    EXPECT_EQ(r.classes["closed"].constraints, 4);
    EXPECT_TRUE(
        log->contains("QueryClasses: class closed: steps_running: 0 ; max_steps_running: 0\n"));
    // A starter limit of 2 below 4 class slots.
    EXPECT_EQ(r.classes["wide"].maximum, 2);
    EXPECT_EQ(r.classes["wide"].free, 2);
    // 3 is bits 1 and 2 together, distinct from the 4 that a running maximum sets.
    EXPECT_EQ(r.classes["wide"].constraints, 3);
    // The requester is this process's user, verified over the socket.
    EXPECT_GE(r.ending, 0);
    // A 2 would mean that no requester is known, as in the reply to a cluster query.
    EXPECT_LE(r.ending, 1);
}

// n1 stays Idle and gives 4 slots, all free, in each case. A draining, suspended or flushing n2
// still adds 4 to the maximum but nothing to the free slots, hence 8 and 4; a down n2 adds to
// neither, hence 4 and 4.
TEST_F(QueryClassesTest, DrainedAndDownMachines) {
    struct Case {
        const char *n2_state;
        int maximum;
        int free;
    };
    for (Case c :
         {Case{"Drain", 8, 4}, Case{"Suspend", 8, 4}, Case{"Flush", 8, 4}, Case{"Down", 4, 4}}) {
        state("n2", c.n2_state);
        Reply r = query(QUERY_ALL);
        ASSERT_TRUE(r.whole) << c.n2_state;
        EXPECT_EQ(r.classes["batch"].maximum, c.maximum) << c.n2_state;
        EXPECT_EQ(r.classes["batch"].free, c.free) << c.n2_state;
    }
    // A down machine adds not even the class name.
    state("n3", "Down");
    // n3 is the only machine that offers wide, so the class vanishes from the reply although its
    // class record still exists. count is used because operator[] would insert the name.
    EXPECT_EQ(query(QUERY_ALL).classes.count("wide"), 0u);
}

TEST_F(QueryClassesTest, ClassFlagSelectsNamedClasses) {
    Reply r = query(QUERY_CLASS, {"wide"});
    ASSERT_TRUE(r.whole);
    EXPECT_EQ(r.order, std::vector<std::string>{"wide"});
}

// On the scale-across main cluster the figures come from the class
// records alone: MAX_TOTAL_TASKS and what the cluster's tasks leave of it,
// which can be negative; the machines' slots do not count.
class QueryClassesMainTest : public QueryClassesTest {
protected:
    // Replaces the base SetUp without calling it, since the configuration has to differ from the
    // start. The inherited TearDown still applies, so process must be set here too.
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        // The limits 10 and 5 differ from the slots on n1, 4 and 2, so a figure taken from the
        // machine would show up as a wrong number.
        ASSERT_EQ(readTestConfiguration("user default {\n}\ngroup default {\n}\n"
                                        "class default {\n}\n"
                                        "class batch {\n  MAX_TOTAL_TASKS = 10\n}\n"
                                        "class closed {\n  MAXJOBS = 0\n  MAX_TOTAL_TASKS = 5\n}\n"
                                        "machine n1 {\n  CLASS = batch(4) closed(2)\n}\n"
                                        "cluster central {\n  LOCAL = true\n"
                                        "  MAIN_SCALE_ACROSS_CLUSTER = true\n"
                                        "  ALLOW_SCALE_ACROSS_JOBS = true\n}\n"
                                        "cluster east {\n  ALLOW_SCALE_ACROSS_JOBS = true\n}\n"),
                  0);
        // Guards the premise of the tests: without the main role the query would not take its
        // figures from the class records.
        ASSERT_TRUE(ZvConfig::this_cluster->isScaleAcrossMain());
        for (const char *c : {"batch", "closed"}) process->classpath.do_get(c);
        state("n1", "Idle");
    }
};

TEST_F(QueryClassesMainTest, TheFiguresComeFromTheClassRecords) {
    // The expected free figure is the limit minus the tasks: 10 - 4 = 6 and 10 - 12 = -2.
    const struct {
        int batch_tasks;
        int batch_free;
    } cases[] = {{4, 6}, {12, -2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.batch_tasks);
        // setReal replaces the count, so the second round starts from 12 tasks and not from 4 +
        // 12.
        process->classpath.do_get("batch")->cur_total_tasks.setReal(c.batch_tasks);
        Reply r = query(QUERY_ALL);
        ASSERT_TRUE(r.whole);
        EXPECT_EQ(r.classes["batch"].maximum, 10);
        EXPECT_EQ(r.classes["batch"].free, c.batch_free);
        EXPECT_EQ(r.classes["batch"].constraints, 0);
        // MAXJOBS 0: bit 4 and no free slot.
        EXPECT_EQ(r.classes["closed"].maximum, 5);
        // No tasks are set for closed, so 5 - 0 would leave 5; the maximum of 0 jobs overrides
        // that.
        EXPECT_EQ(r.classes["closed"].free, 0);
        EXPECT_EQ(r.classes["closed"].constraints, 4);
    }
}

}  // namespace
