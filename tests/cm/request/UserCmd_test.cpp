// The request handlers' base: its selection scans with their messages and
// references, the routing of each selected job once, and the ending integer.
#include "cm/request/UserCmd.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "cm/step/cmJob.h"
#include "lib/config/CmdParms.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/ElementKinds.h"
#include "tests/cm/cmAdmissionFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// A handler whose check_step refuses the named steps and marks each step
// it examines, as every handler's does.
class Probe : public UserCommand {
public:
    using UserCommand::UserCommand;
    int check_step(cmStep *s) override {
        if (silent.count(s->id())) return 0;
        CmdStepFound = 1;
        return refused.count(s->id()) == 0;
    }
    // As the job query does: a job carries only the selected steps.
    int enableRoute(Element *e) override {
        auto *s = dynamic_cast<cmStep *>(e);
        if (!only_listed || s == nullptr) return 1;
        return step_ids_list.count(s->id()) != 0;
    }
    std::map<std::string, int> refused;
    std::map<std::string, int> silent;  // refused without being examined
    bool only_listed = false;

protected:
    void act() override {}
};

std::vector<std::string> ids(SimpleVector<cmStep *> &list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.size(); i++) out.push_back(list[i]->id());
    return out;
}

int refs(cmStep *s) {
    s->get_ref("probe");
    return s->rel_ref("probe");
}

class UserCommandTest : public AdmissionFixture {
protected:
    void SetUp() override {
        AdmissionFixture::SetUp();
        ASSERT_EQ(readTestConfiguration("ZORVA_ADMIN = boss\n"
                                        "user default {\n}\ngroup default {\n}\n"
                                        "class default {\n  user default {\n  }\n}\n"
                                        "class batch {\n  user default {\n  }\n}\n"
                                        "machine node1 {\n}\nmachine node2 {\n}\n"),
                  0);
        buffer.resize(1 << 20);
        d.dptr = buffer.data();
        d.dsize = static_cast<int>(buffer.size());
        out = std::make_unique<ZvStream>(d, XDR_ENCODE);
        handler = std::make_unique<Probe>(*out, nullptr);
    }
    void TearDown() override {
        for (cmStep *s : indexed) {
            string key(s->id());
            process->global_steppath.dequeue(&key);
        }
        for (auto &[m, s] : on_daemon) m->schedd_steppath.dequeue(s);
        for (cmJob *j : jobs) {
            string key(j->id());
            process->jobpath.dequeue(&key);
            j->rel_ref("test");
        }
        handler.reset();
        out.reset();
        AdmissionFixture::TearDown();
    }
    // A job of the daemon on host with steps numbered 0..count-1, owned by
    // user, every step in global_steppath and in the daemon's step index.
    cmJob *job(const char *host, int number, const char *user, int count) {
        cmJob *j = dynamic_cast<cmJob *>(Job::createNew());
        j->get_ref("test");
        j->scheddHost(host);
        j->number(number);
        j->createId();
        j->credentialUser(user);
        jobs.push_back(j);
        string key(j->id());
        EXPECT_EQ(process->jobpath.enqueue(j, &key), 1);
        cmMachine *daemon = dynamic_cast<cmMachine *>(Machine::find_machine(host));
        for (int i = 0; i < count; i++) {
            cmStep *s = step(user, "batch", 0, 0);
            s->id((std::string(j->id()) + "." + std::to_string(i)).c_str());
            s->stepVars().jobClass("batch");
            s->stepVars().insert(ZV_VarStepVarsGroup, Element::allocate_string("staff"));
            j->addStep(s);
            string id(s->id());
            EXPECT_EQ(process->global_steppath.enqueue(s, &id), 1);
            indexed.push_back(s);
            if (daemon != nullptr) {
                EXPECT_EQ(daemon->schedd_steppath.enqueue(s, s), 1);
                on_daemon.emplace_back(daemon, s);
            }
        }
        if (daemon != nullptr) daemon->rel_ref(nullptr);
        return j;
    }
    cmStep *member(cmJob *j, int i) {
        Job::step_cursor_t link = nullptr;
        JobStep *js = j->getFirstJobStep(link);
        while (i-- > 0) js = j->getNextJobStep(link);
        return dynamic_cast<cmStep *>(js);
    }

    std::vector<char> buffer;
    datum d;
    std::unique_ptr<ZvStream> out;
    std::unique_ptr<Probe> handler;
    std::vector<cmJob *> jobs;
    std::vector<cmStep *> indexed;
    std::vector<std::pair<cmMachine *, cmStep *> > on_daemon;
};

TEST_F(UserCommandTest, AUserNamedTwiceSelectsEachOfItsStepsTwice) {
    cmJob *ann = job("node1", 1, "ann", 2);
    job("node1", 2, "bob", 1);
    handler->CmdUserList.insert(string("ann"));
    handler->CmdUserList.insert(string("carl"));
    handler->CmdUserList.insert(string("ann"));
    handler->refused["node1.1.1"] = 1;
    int before = refs(member(ann, 0));
    SimpleVector<cmStep *> v;
    handler->scan_userlist(&v);
    EXPECT_EQ(ids(v), (std::vector<std::string>{"node1.1.0", "node1.1.0"}));
    EXPECT_EQ(refs(member(ann, 0)), before + 2);
    UserCommand::release_refs(&v);
    EXPECT_EQ(refs(member(ann, 0)), before);
}

TEST_F(UserCommandTest, EachScanLogsAnEmptyListAndWhatItCannotFind) {
    job("node1", 1, "ann", 2);
    LogCapture log;
    SimpleVector<cmStep *> v;
    handler->scan_userlist(&v);
    handler->scan_cmdjoblist(&v);
    handler->scan_cmdsteplist(&v);
    handler->scan_hostlist(&v);
    handler->scan_classlist(&v);
    handler->scan_grouplist(&v);
    for (const char *line : {"No users in the userlist\n", "No jobs in the joblist\n",
                             "No steps in the steplist\n", "No hosts in the hostlist\n",
                             "No classes in the classlist\n", "No groups in the grouplist\n"})
        EXPECT_TRUE(log->contains(line)) << line;
    EXPECT_EQ(v.size(), 0);

    handler->CmdJobList.insert(string("node1.9"));
    handler->CmdJobList.insert(string("node1.1"));
    handler->CmdStepList.insert(string("node1.1.7"));
    handler->CmdStepList.insert(string("node1.1.1"));
    // A job none of whose steps reaches the handler's check is no job to it.
    handler->silent["node1.1.0"] = 1;
    handler->silent["node1.1.1"] = 1;
    handler->scan_cmdjoblist(&v);
    EXPECT_TRUE(log->contains("Job node1.9 does not exist\n"));
    EXPECT_TRUE(log->contains("Job node1.1 does not exist\n"));
    handler->silent.clear();
    handler->scan_cmdsteplist(&v);
    EXPECT_TRUE(log->contains("Step node1.1.7 does not exist\n"));
    EXPECT_EQ(ids(v), (std::vector<std::string>{"node1.1.1"}));
    UserCommand::release_refs(&v);
}

TEST_F(UserCommandTest, TheHostListEndsAtItsFirstEmptyName) {
    job("node1", 1, "ann", 1);
    job("node2", 1, "bob", 1);
    struct {
        std::vector<const char *> hosts;
        std::vector<std::string> selected;
    } cases[] = {
        {{"node1", "", "node2"}, {"node1.1.0"}},
        {{"", "node1"}, {}},
        {{"nosuch", "node2"}, {"node2.1.0"}},
    };
    for (auto &c : cases) {
        handler->CmdHostList.clear();
        for (const char *h : c.hosts) handler->CmdHostList.insert(string(h));
        SimpleVector<cmStep *> v;
        handler->scan_hostlist(&v);
        EXPECT_EQ(ids(v), c.selected);
        UserCommand::release_refs(&v);
    }
}

TEST_F(UserCommandTest, ClassAndGroupScansAskNoCheckAndTheJobScanTakesNoReference) {
    cmJob *a = job("node1", 1, "ann", 2);
    handler->refused["node1.1.0"] = 1;
    handler->CmdClassList.insert(string("batch"));
    handler->CmdGroupList.insert(string("nosuch"));
    handler->CmdGroupList.insert(string(""));
    handler->CmdGroupList.insert(string("staff"));
    SimpleVector<cmStep *> v;
    handler->scan_classlist(&v);
    handler->scan_grouplist(&v);
    EXPECT_EQ(ids(v), (std::vector<std::string>{"node1.1.0", "node1.1.1"}));
    UserCommand::release_refs(&v);
    int before = refs(member(a, 0));
    SimpleVector<cmStep *> all;
    handler->scan_joblist(&all);
    EXPECT_EQ(ids(all), (std::vector<std::string>{"node1.1.0", "node1.1.1"}));
    EXPECT_EQ(refs(member(a, 0)), before);
}

TEST_F(UserCommandTest, EachJobIsRoutedOnceInTheOrderOfItsFirstStep) {
    cmJob *a = job("node1", 1, "ann", 2);
    cmJob *b = job("node1", 2, "bob", 1);
    SimpleVector<cmStep *> v;
    v.insert(member(a, 0));
    v.insert(member(b, 0));
    v.insert(member(a, 1));
    handler->CmdUser = "ann";
    ASSERT_EQ(handler->route_joblist(&v, QueryJobsCmd), 1);
    EXPECT_TRUE(handler->step_ids_list.empty());
    EXPECT_EQ(out->routeFlag(), 0);
    handler->send_ending_integer();
    ZvStream in(d, XDR_DECODE);
    std::vector<std::string> got;
    for (;;) {
        Element *e = nullptr;
        ASSERT_TRUE(Element::route_decode(in, e));
        if (e->type() == ZV_IntegerType) {
            EXPECT_EQ(e->to_int(), 0);  // ann is no administrator
            e->deallocate();
            break;
        }
        auto *j = dynamic_cast<Job *>(e);
        ASSERT_NE(j, nullptr);
        got.push_back(std::string(j->id()) + "/" + std::to_string(j->stepCount()));
        j->get_ref("test");
        j->rel_ref("test");
    }
    EXPECT_EQ(got, (std::vector<std::string>{"node1.1/2", "node1.2/1"}));

    // The job's encoder asks the handler for each step.
    ZvStream again(d, XDR_ENCODE);
    Probe limited(again, nullptr);
    limited.only_listed = true;
    SimpleVector<cmStep *> first;
    first.insert(member(a, 1));
    ASSERT_EQ(limited.route_joblist(&first, QueryJobsCmd), 1);
    ZvStream read_again(d, XDR_DECODE);
    Element *e = nullptr;
    ASSERT_TRUE(Element::route_decode(read_again, e));
    auto *j = dynamic_cast<Job *>(e);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->stepCount(), 1);
    j->get_ref("test");
    j->rel_ref("test");
}

// Each job once, in the order of its first entry, and what goes along
// with each entry kept beside its job: a whole queue's answer keeps each
// job's first step so.
TEST(FirstOfEachJob, KeepsEachJobsFirstEntryAndWhatGoesAlongWithIt) {
    int a, b, c;
    struct Case {
        const char *name;
        std::vector<int *> jobs;
        std::vector<int *> kept;
        std::vector<int> along_kept;  // the indexes of the entries kept
    };
    const Case cases[] = {
        {"no repeat", {&a, &b, &c}, {&a, &b, &c}, {0, 1, 2}},
        {"repeats out of turn", {&b, &a, &b, &c, &a, &c}, {&b, &a, &c}, {0, 1, 3}},
        {"one job", {&c, &c, &c}, {&c}, {0}},
        {"none", {}, {}, {}},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        std::vector<int *> jobs = t.jobs;
        std::vector<int> along;
        for (size_t i = 0; i < jobs.size(); i++) along.push_back(static_cast<int>(i));
        first_of_each_job(jobs, &along);
        EXPECT_EQ(jobs, t.kept);
        EXPECT_EQ(along, t.along_kept);
        std::vector<int *> alone = t.jobs;
        first_of_each_job(alone);
        EXPECT_EQ(alone, t.kept);
    }
}

TEST_F(UserCommandTest, TheEndingIntegerTellsWhoTheRequesterIs) {
    struct {
        const char *config;
        const char *user;
        bool in_group;
        int value;
    } cases[] = {
        {"ZORVA_ADMIN = boss\nSEC_MECHANISM = AEGIX\n", "", true, 2},
        {"ZORVA_ADMIN = boss\n", "boss", false, 1},
        {"ZORVA_ADMIN = boss\n", "ann", false, 0},
        {"ZORVA_ADMIN = boss\nSEC_MECHANISM = aegix\nSEC_ADMIN_GROUP = root\n", "boss", false, 0},
        {"SEC_MECHANISM = AEGIX\nSEC_ADMIN_GROUP = root\n", "ann", true, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.config + std::string(c.user));
        ASSERT_EQ(readTestConfiguration(c.config), 0);
        ZvStream s(d, XDR_ENCODE);
        UserIdentity id;
        id.uid = 1000;
        id.name = c.user;
        if (c.in_group) id.groups.push_back(0);
        s.setIdentity(id);
        Probe h(s, nullptr);
        h.CmdUser = c.user;
        h.send_ending_integer();
        ZvStream in(d, XDR_DECODE);
        int type = 0, value = -1;
        ASSERT_TRUE(in.route(type) && in.route(value));
        EXPECT_EQ(type, ZV_IntegerType);
        EXPECT_EQ(value, c.value);
    }
}

}  // namespace

namespace {

// A service identity acts for the user its record names only on a machine
// of the code's role: a job-queue daemon's job query from a machine that
// runs one; anywhere else a record naming another user is refused.
TEST_F(UserCommandTest, AServiceIdentityActsForAUserOnlyInItsRole) {
    if (getuid() != 0) GTEST_SKIP() << "the service identity here is root";
    ASSERT_EQ(readTestConfiguration("machine node1 {\n  SCHEDD_RUNS_HERE = true\n}\n"
                                    "machine node2 {\n  SCHEDD_RUNS_HERE = false\n}\n"),
              0);
    struct {
        const char *machine;
        int code;
        int verified;
        const char *user;
    } cases[] = {
        {"node1", QueryJobScheddCmd, 1, "alice"},
        {"node2", QueryJobScheddCmd, 0, ""},
        {"node1", RemoveCmd, 0, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.machine) + " " + std::to_string(c.code));
        Machine *m = Machine::find_machine(c.machine);
        ASSERT_NE(m, nullptr);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ZvStream s(new FileDesc(fds[0]));
        s.routeFlag(zv_route_word(ZV_XactSchedd, ZV_XactCM, c.code));
        Probe h(s, m);
        QueryParms p(CmdParms::CMD_FROM_SCHEDD);
        p.name = "alice";
        EXPECT_EQ(h.initialize_for_usercommand(&p), c.verified);
        EXPECT_STREQ(h.CmdUser.c_str(), c.user);
        close(fds[1]);
        m->rel_ref(nullptr);
    }
}

}  // namespace
