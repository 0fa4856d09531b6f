// The machine and machine-group queries: what the host list selects, which
// members go with the flag word exactly QUERY_ALL, and the ending integer.
#include "cm/request/QueryMachines.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/request/QueryMachineGroup.h"
#include "lib/config/ZvMachineGroup.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/CommandDriver.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/thread/Thread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

const char *const MACHINES = "machine n1 {\n}\nmachine n2 {\n}\nmachine n3 {\n}\nmachine n4 {\n}\n";

// What came back: each group with its members ("rack: n1 n2"), each
// machine alone ("n1"), then the ending integer; and each group's member
// summary ("rack 2 2 0": members, current members, their tasks running).
struct Reply {
    std::vector<std::string> items;
    int ending = -1;
    std::vector<std::string> summaries;
    // "n1=0" for each machine alone that carried its job-queue daemon state.
    std::vector<std::string> schedd_states;
};

// A machine object's name and, when it came, its job-queue daemon state
// ("" otherwise); its other attributes are read and dropped.
bool readMachine(ZvStream &s, std::string &name, std::string *schedd_state = nullptr) {
    for (;;) {
        int spec = 0;
        if (!s.route(spec)) return false;
        if (spec == ZV_SpecEnd) return true;
        Element *e = nullptr;
        if (!Element::route_decode(s, e)) return false;
        if (spec == ZV_VarMachineName) {
            string text;
            e->to_string(text);
            name = text.c_str();
        }
        if (spec == ZV_VarScheddState && schedd_state != nullptr)
            *schedd_state = std::to_string(e->to_int());
        e->deallocate();
    }
}

bool readGroup(ZvStream &s, std::string &line, std::string &summary) {
    int spec = 0, n = 0, type = 0, end = -1;
    Element *e = nullptr;
    if (!s.route(spec) || spec != ZV_VarMachineGroupName || !Element::route_decode(s, e))
        return false;
    string name;
    e->to_string(name);
    e->deallocate();
    line = std::string(name.c_str()) + ":";
    summary = name.c_str();
    for (int id : {ZV_VarMachineGroupMachineCount, ZV_VarMachineGroupCurrentMachines,
                   ZV_VarMachineGroupTasksRunning}) {
        e = nullptr;
        if (!s.route(spec) || spec != id || !Element::route_decode(s, e)) return false;
        summary += " " + std::to_string(e->to_int());
        e->deallocate();
    }
    if (!s.route(spec) || spec != ZV_VarMachineGroupMachines || !s.route(n)) return false;
    for (int i = 0; i < n; i++) {
        std::string member;
        if (!s.route(type) || type != ZV_MachineType || !readMachine(s, member)) return false;
        line += " " + member;
    }
    return s.route(end) && end == ZV_SpecEnd;
}

class QueryMachinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(readTestConfiguration(MACHINES), 0);
        // Registered once: the registry keeps its groups for the process.
        static bool grouped = false;
        if (!grouped) {
            group("rack", {"n1", "n2"});
            group("+gen", {"n3", "n4"});
            grouped = true;
        }
        // n2 and n4 never reported their status.
        for (const char *name : {"n1", "n3"}) reported(name);
    }
    static void group(const char *name, std::initializer_list<const char *> members) {
        auto *g = new ZvMachineGroup(name);
        ASSERT_EQ(ZvMachineGroup::add_machine_group(g), 1);
        for (const char *m : members) {
            Machine *found = Machine::find_machine(m, 1);
            ASSERT_NE(found, nullptr);
            g->addMachine(dynamic_cast<ZvMachine *>(found));
            found->rel_ref("test");
        }
    }
    static void tasks(const char *name, int n) {
        Machine *found = Machine::find_machine(name, 1);
        ASSERT_NE(found, nullptr);
        dynamic_cast<cmMachine *>(found)->tasks_running.setReal(n);
        found->rel_ref("test");
    }
    static void reported(const char *name) {
        Machine *found = Machine::find_machine(name, 1);
        ASSERT_NE(found, nullptr);
        dynamic_cast<cmMachine *>(found)->machine_flags |= DAEMON_REPORTED;
        found->rel_ref("test");
    }

    template <class T>
    Reply query(int code, const std::function<bool(ZvStream &)> &body) {
        Reply r;
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ZvStream tool(new FileDesc(fds[1]));
        tool.encode();
        int version = ZV_PROTOCOL_VERSION;
        int word = zv_route_word(ZV_XactAPI, ZV_XactCM, code);
        EXPECT_TRUE(tool.route(version) && tool.route(word) && body(tool) &&
                    tool.endofrecord(TRUE));
        {
            ZvStream s(new FileDesc(fds[0]));
            s.decode();
            int v = 0, w = 0;
            EXPECT_TRUE(s.route(v) && s.route(w));
            s.routeFlag(w);
            CommandDriver<T>::run(s, &peer, nullptr);
        }
        tool.decode();
        for (;;) {
            int type = 0;
            if (!tool.route(type)) break;
            std::string item;
            if (type == ZV_IntegerType) {
                tool.route(r.ending);
                break;
            }
            std::string summary, state;
            bool ok = type == ZV_MachineType ? readMachine(tool, item, &state)
                                             : readGroup(tool, item, summary);
            EXPECT_TRUE(ok && (type == ZV_MachineType || type == ZV_MachineGroupType)) << type;
            if (!ok) break;
            r.items.push_back(item);
            if (!state.empty()) r.schedd_states.push_back(item + "=" + state);
            if (type == ZV_MachineGroupType) r.summaries.push_back(summary);
        }
        return r;
    }
    static std::function<bool(ZvStream &)> request(int flags,
                                                   std::vector<const char *> hosts = {}) {
        return [flags, hosts](ZvStream &s) {
            QueryParms p(CmdParms::CMD_FROM_USER);
            p.flag = flags;
            for (const char *h : hosts) p.host_list.insert(string(h));
            return Element::route(s, &p) != 0;
        };
    }
    Reply machines(int flags, std::vector<const char *> hosts = {}) {
        return query<QueryMachines>(QueryMachinesCmd, request(flags, hosts));
    }
    Reply groups(int flags, std::vector<const char *> hosts = {}) {
        return query<QueryMachineGroup>(QueryMachineGroupCmd, request(flags, hosts));
    }

    std::unique_ptr<cm> process;
    Machine peer{"tool.example"};
};

using Items = std::vector<std::string>;

TEST_F(QueryMachinesTest, TheHostListSelectsReportableMachines) {
    struct {
        std::vector<const char *> hosts;
        Items items;
    } cases[] = {
        // The reportable members of every generated group.
        {{"OTHERS"}, {"n3"}},
        {{"rack"}, {"n1"}},
        // A generated group's name is taken as a machine's.
        {{"+gen"}, {}},
        {{"n2", "n3", "unknown"}, {"n3"}},
        {{"n1", "rack"}, {"n1"}},
    };
    for (auto &c : cases) {
        Reply r = machines(QUERY_HOST, c.hosts);
        EXPECT_EQ(r.items, c.items) << c.hosts[0];
        // No requester is known to a machine query.
        EXPECT_EQ(r.ending, 2);
    }
}

// Tools tell the active job-queue daemons by it.
TEST_F(QueryMachinesTest, EachMachineCarriesItsJobQueueDaemonState) {
    for (auto [name, state] : {std::pair("n1", scheddDrained), std::pair("n3", scheddDown)}) {
        Machine *found = Machine::find_machine(name, 1);
        ASSERT_NE(found, nullptr);
        dynamic_cast<ZvMachine *>(found)->set_schedd_state(state);
        found->rel_ref("test");
    }
    EXPECT_EQ(machines(QUERY_HOST, {"n1", "n3"}).schedd_states, (Items{"n1=1", "n3=7"}));
}

TEST_F(QueryMachinesTest, AllMachinesGoByGroupAndTheFlagWordAloneLeavesOutTheSilent) {
    EXPECT_EQ(machines(QUERY_ALL).items, (Items{"+gen: n3", "rack: n1"}));
    EXPECT_EQ(machines(QUERY_ALL | QUERY_HOST).items, (Items{"+gen: n3 n4", "rack: n1 n2"}));
}

TEST_F(QueryMachinesTest, AGroupQueryFindsGroupsByNameOrMemberAndNeverAGeneratedOne) {
    struct {
        std::vector<const char *> hosts;
        Items items;
    } cases[] = {
        {{"rack"}, {"rack: n1 n2"}},
        {{"n1"}, {"rack: n1 n2"}},
        // n2 never reported; n3's group is generated.
        {{"n2", "n3", "+gen", "unknown"}, {}},
    };
    for (auto &c : cases) {
        Reply r = groups(QUERY_HOST, c.hosts);
        EXPECT_EQ(r.items, c.items) << c.hosts[0];
        EXPECT_EQ(r.ending, 2);
    }
    EXPECT_EQ(groups(QUERY_ALL).items, (Items{"rack: n1 n2"}));
    // A member the configuration no longer names goes only when the router
    // decides.
    ASSERT_EQ(readTestConfiguration("machine n1 {\n}\nmachine n3 {\n}\n"), 0);
    EXPECT_EQ(groups(QUERY_ALL).items, (Items{"rack: n1"}));
    EXPECT_EQ(groups(QUERY_ALL | QUERY_HOST).items, (Items{"rack: n1 n2"}));
    EXPECT_EQ(groups(QUERY_HOST, {"rack"}).items, (Items{"rack: n1"}));
}

TEST_F(QueryMachinesTest, AGroupQuerySumsUpTheMembersOfEachGroupItSends) {
    tasks("n1", 3);
    tasks("n2", 4);
    EXPECT_EQ(groups(QUERY_ALL).summaries, (Items{"rack 2 2 7"}));
    EXPECT_EQ(groups(QUERY_HOST, {"n1"}).summaries, (Items{"rack 2 2 7"}));
    // A member the configuration no longer names is counted, not its tasks.
    ASSERT_EQ(readTestConfiguration("machine n1 {\n}\nmachine n3 {\n}\n"), 0);
    tasks("n1", 1);
    EXPECT_EQ(groups(QUERY_HOST, {"rack"}).summaries, (Items{"rack 2 1 1"}));
    tasks("n1", 0);
    tasks("n2", 0);
}

TEST_F(QueryMachinesTest, AnUnknownTypeOrAnUnreadableRecordGetsTheEndingIntegerAlone) {
    LogCapture log;
    Reply m = machines(0, {"n1"});
    EXPECT_TRUE(m.items.empty());
    EXPECT_EQ(m.ending, 2);
    Reply g = groups(0, {"rack"});
    EXPECT_TRUE(g.items.empty());
    EXPECT_EQ(g.ending, 2);
    EXPECT_TRUE(log->contains("Unknown query machines command type\n"));
    EXPECT_TRUE(log->contains("Unknown query machine group command type\n"));
    // A record of another type is not read into the query's.
    auto broken = [](ZvStream &s) {
        ZvCancelParms p(CmdParms::CMD_FROM_USER);
        return Element::route(s, &p) != 0;
    };
    EXPECT_EQ(query<QueryMachines>(QueryMachinesCmd, broken).ending, 2);
    EXPECT_EQ(query<QueryMachineGroup>(QueryMachineGroupCmd, broken).ending, 2);
    EXPECT_TRUE(log->contains("QueryMachines cannot receive QueryParms.\n"));
    EXPECT_TRUE(log->contains("QueryMachineGroup cannot receive QueryParms.\n"));
}

}  // namespace
