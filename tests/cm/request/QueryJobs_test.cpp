// The job query: the verified requester's answer over TCP and the Unix
// socket, the selection rules, the step state a query refreshes, and an
// answer written with no queues lock held.
#include "cm/request/QueryJobs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cm/core/cm.h"
#include "cm/halvex/cmHxManager.h"
#include "cm/queue/ClassRec.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/CmdParms.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/CommandDriver.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ElementKinds.h"
#include "tests/cm/cmAdmissionFixture.h"
#include "tests/peers/FakeQueryHelper.h"
#include "tests/platform/hxsim/SimulatorOf.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMunged.h"
#include "tests/support/WaitFor.h"

namespace {

std::string myName() {
    // Copied into a string at once, because getpwuid returns static storage that a later call may
    // overwrite. The user id must have a password entry.
    return getpwuid(getuid())->pw_name;
}

// The two ends of a TCP loopback connection: the client's, the daemon's.
bool tcpPair(int &client, int &server) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks a free one at bind; getsockname then writes it back
    // into this address for the connect below.
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bool ok = bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
              listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) == 0;
    client = socket(AF_INET, SOCK_STREAM, 0);
    // The connection completes in the listener's backlog before accept is called, which lets one
    // thread make both ends.
    ok = ok && connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    server = ok ? accept(listener, nullptr, nullptr) : -1;
    close(listener);
    return server >= 0;
}

// What the tool read: "job:step,step" per job, then the ending integer.
struct Answer {
    std::vector<std::string> jobs;
    // An answer cut off before its integer keeps -1 and whole false, so a test can tell it from an
    // empty answer that was properly ended.
    int ending = -1;
    bool whole = false;
};

Answer readAnswer(ZvStream &tool) {
    Answer a;
    tool.decode();
    for (;;) {
        // Reset for each record, so that route_decode makes a new element and none is carried over
        // from the round before.
        Element *e = nullptr;
        if (!Element::route_decode(tool, e)) return a;
        if (e->type() == ZV_IntegerType) {
            a.ending = e->to_int();
            e->deallocate();
            a.whole = true;
            return a;
        }
        auto *j = dynamic_cast<Job *>(e);
        if (j == nullptr) {
            e->deallocate();
            return a;
        }
        // Builds the form the tests compare, such as node1.1:node1.1.0,node1.1.1, with the steps
        // in the order the job lists them. An entry that is no Step shows as a question mark.
        std::string line = std::string(j->id()) + ":";
        Job::step_cursor_t link = nullptr;
        const char *sep = "";
        for (JobStep *s = j->getFirstJobStep(link); s != nullptr; s = j->getNextJobStep(link)) {
            auto *step = dynamic_cast<Step *>(s);
            line += sep + std::string(step != nullptr ? step->id() : "?");
            sep = ",";
        }
        a.jobs.push_back(line);
        // A job goes through its reference count, not through deallocate as the other elements do.
        // Its line has been stored already, since the job may be gone after the release.
        j->get_ref("test");
        j->rel_ref("test");
    }
}

// A query whose check refuses the named steps and which records the route
// word its steps were encoded under.
class Refusing : public QueryJobs {
public:
    using QueryJobs::QueryJobs;
    // Returning 0 refuses the step. One identifier can be refused at a time; for the others the
    // real check decides.
    int check_step(cmStep *s) override {
        if (refused == s->id()) return 0;
        return QueryJobs::check_step(s);
    }
    int enableRoute(Element *e) override {
        // Looks at the stream just as a step is about to be encoded, when the route word for it is
        // already set. With several steps the last one's word remains.
        if (e->sub_type() == ZV_StepType) seen_word = stream->routeFlag();
        return QueryJobs::enableRoute(e);
    }
    // Static because the command driver builds the handler itself, so a test has no object to set
    // or read. The values outlive a test: SetUp clears this one, and the test using seen_word
    // resets it.
    static inline std::string refused;
    static inline std::atomic<int> seen_word{0};
};

class QueryJobsTest : public AdmissionFixture {
protected:
    void SetUp() override {
        // Made before the base fixture starts and dropped after it has ended, so its start and end
        // are logged into the capture too.
        log = std::make_unique<LogCapture>(DBG_ALWAYS | DBG_DETAIL);
        AdmissionFixture::SetUp();
        // The lookup's reference is given back in TearDown under the same "test" label.
        schedd = dynamic_cast<cmMachine *>(Machine::find_machine("node1"));
        ASSERT_NE(schedd, nullptr);
        Refusing::refused.clear();
    }
    void TearDown() override {
        // The queues lock is taken first and each step's own lock inside it, around dequeue_step.
        // The steps are out of the queues and the index before their jobs are released.
        cm::thecm->lockQueues("test");
        for (cmStep *s : filed_steps) {
            s->stepLock().p();
            cm::thecm->dequeue_step(s);
            s->stepLock().v();
            s->cm_job = nullptr;
            string id(s->id());
            process->global_steppath.dequeue(&id);
        }
        cm::thecm->unlockQueues("test");
        for (cmJob *j : jobs) {
            // The key is copied and the job taken out of the path while the test's reference still
            // keeps the job alive.
            string key(j->id());
            process->jobpath.dequeue(&key);
            j->rel_ref("test");
        }
        schedd->rel_ref("test");
        AdmissionFixture::TearDown();
        log.reset();
    }

    cmJob *newJob(int number, const char *owner) {
        cmJob *j = dynamic_cast<cmJob *>(Job::createNew());
        j->get_ref("test");
        j->scheddHost("node1");
        // The caller picks the number, so number 1 on node1 gives the identifier node1.1, which
        // the expected answers spell out.
        j->number(number);
        j->createId();
        j->credentialUser(owner);
        string key(j->id());
        EXPECT_EQ(process->jobpath.enqueue(j, &key), 1);
        jobs.push_back(j);
        return j;
    }
    // An idle step of the job in the class, filed and indexed; its
    // identifier the job's and its number, unless named is given.
    cmStep *filed(cmJob *j, const char *cls = "small", const char *named = nullptr) {
        cmStep *s = step(j->credentialUser().c_str(), cls, 0, 0);
        // The count is read before addStep, so the first step of node1.1 becomes node1.1.0. The
        // joined string is a temporary that lives until the call to id has returned.
        s->id(named != nullptr
                  ? named
                  : (std::string(j->id()) + "." + std::to_string(j->stepCount())).c_str());
        s->stepVars().jobClass(cls);
        j->addStep(s);
        s->cm_job = j;
        j->job_new();
        s->cmStepFlags(cmStep::ACTIVE_STEP, true);
        enter(s);
        string id(s->id());
        // The index must take the step under its identifier; TearDown removes it by the same key.
        EXPECT_EQ(process->global_steppath.enqueue(s, &id), 1);
        filed_steps.push_back(s);
        return s;
    }

    // Serves the record on the daemon's end under the code; the tool's end
    // has it written already.
    template <class T = QueryJobs>
    static void serve(int server, cmMachine *peer) {
        ZvStream s(new FileDesc(server));
        s.decode();
        int v = 0, w = 0;
        // A stream that ends before version and word is dropped without an answer. However this
        // returns, the stream closes the daemon's descriptor, and a reader draining the other end
        // relies on that to finish.
        if (s.route(v) <= 0 || s.route(w) <= 0) return;
        s.routeFlag(w);
        CommandDriver<T>::run(s, peer, nullptr);
    }
    static bool send(ZvStream &tool, int code, QueryParms &p) {
        tool.encode();
        int version = ZV_PROTOCOL_VERSION;
        int word = zv_route_word(ZV_XactCommand, ZV_XactCM, code);
        // Ending the record with TRUE sends it at once, which the callers that serve on the same
        // thread right afterwards depend on.
        return tool.route(version) > 0 && tool.route(word) > 0 && Element::route(tool, &p) &&
               tool.endofrecord(TRUE);
    }
    // Over a Unix socket pair: the requester is this process's user.
    template <class T = QueryJobs>
    Answer query(QueryParms &p, int code = QueryJobsCmd) {
        // Request, handler and reading follow one another on one thread, so the answer has to fit
        // in the socket's buffers. A test with a large answer must run serve on a thread of its
        // own. A request that cannot be sent gives a default Answer, with whole false.
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ZvStream tool(new FileDesc(fds[1]));
        if (!send(tool, code, p)) return {};
        serve<T>(fds[0], schedd);
        return readAnswer(tool);
    }
    // Over TCP: the requester is the one the record's credential proves.
    Answer queryOverTcp(QueryParms &p, int code = QueryJobsCmd) {
        int client = -1, server = -1;
        if (!tcpPair(client, server)) return {};
        ZvStream tool(new FileDesc(client));
        if (!send(tool, code, p)) return {};
        serve(server, schedd);
        return readAnswer(tool);
    }
    using Record = std::unique_ptr<QueryParms>;
    static Record flags(int f) {
        // The caller owns the record. In a call such as query(*flags(QUERY_ALL)) the temporary
        // lives to the end of the full expression, thus through the whole query.
        Record p = std::make_unique<QueryParms>(CmdParms::CMD_FROM_USER);
        p->flag = f;
        return p;
    }

    std::unique_ptr<LogCapture> log;
    cmMachine *schedd = nullptr;
    std::vector<cmJob *> jobs;
    std::vector<cmStep *> filed_steps;
};

// Jobs of nobody and daemon: nobody's credential shows both, one made for
// another code, used twice, missing, or for a record naming another user
// shows nothing, and so does a credential no munged can check.
TEST_F(QueryJobsTest, OverTcpTheCredentialDecidesWhatComesBack) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    // Taking on the identity of nobody is a root privilege; without it the credentials below could
    // not be made.
    if (getuid() != 0) GTEST_SKIP() << "making a credential as nobody needs root";
    // Kept apart because the configuration is read three times here, with a different line in
    // front of the same records.
    const std::string records =
        "user default {\n}\ngroup default {\n}\n"
        "class default {\n  user default {\n  }\n}\n"
        "class small {\n  user default {\n  }\n}\n"
        "machine node1 {\n}\n";
    ASSERT_EQ(readTestConfiguration(TestMunged::configLine() + records), 0);
    filed(newJob(1, "nobody"));
    filed(newJob(2, "daemon"));
    const std::vector<std::string> both = {"node1.1:node1.1.0", "node1.2:node1.2.0"};
    // The credential is made for one route word, the one of the code given, and stored in the
    // record. Making it for another code than the record is sent under gives the mismatch tested
    // below.
    auto as_nobody = [](int code, Record p) {
        EXPECT_TRUE(TestMunged::credentialAs(
            "nobody", zv_route_word(ZV_XactCommand, ZV_XactCM, code), p->encryption_data));
        return p;
    };

    Answer plain = queryOverTcp(*as_nobody(QueryJobsCmd, flags(QUERY_ALL)));
    EXPECT_TRUE(plain.whole);
    // Nobody sees daemon's job as well as its own: QUERY_ALL does not narrow the answer to the
    // requester's jobs.
    EXPECT_EQ(plain.jobs, both);
    EXPECT_EQ(plain.ending, 0);
    EXPECT_TRUE((*log)->contains("zvq: by nobody from node1: start\n")) << (*log)->text();
    // 147 with a user's credential is that user's own query.
    Answer schedd_code =
        queryOverTcp(*as_nobody(QueryJobScheddCmd, flags(QUERY_ALL)), QueryJobScheddCmd);
    EXPECT_EQ(schedd_code.jobs, both);
    EXPECT_EQ(schedd_code.ending, 0);

    Record replayed = as_nobody(QueryJobsCmd, flags(QUERY_ALL));
    // The first use has to succeed, so that the refusal of the same record further down can only
    // come from its being used again.
    EXPECT_EQ(queryOverTcp(*replayed).jobs, both);
    Record naming_root = as_nobody(QueryJobsCmd, flags(QUERY_ALL));
    // Changed after the credential was made: the credential still proves nobody while the record
    // names root.
    naming_root->name = "root";
    struct {
        const char *name;
        // Plain pointers with mixed ownership: the first two records belong to the variables
        // above, the last two were released into the table and are deleted by index after the
        // loop. Reordering the rows means changing those deletes.
        QueryParms *p;
    } refused[] = {
        {"a credential used twice", replayed.get()},
        {"a record naming root", naming_root.get()},
        {"no credential", flags(QUERY_ALL).release()},
        {"a credential made for a cancel", as_nobody(RemoveCmd, flags(QUERY_ALL)).release()},
    };
    for (auto &c : refused) {
        SCOPED_TRACE(c.name);
        (*log)->clear();
        Answer a = queryOverTcp(*c.p);
        // A refusal is still a complete answer: no job, then the ending integer 2.
        EXPECT_TRUE(a.whole);
        EXPECT_TRUE(a.jobs.empty());
        EXPECT_EQ(a.ending, 2);
        EXPECT_TRUE((*log)->contains("the requester is not verified")) << (*log)->text();
        EXPECT_TRUE((*log)->contains("Error found processing Query command\n"));
    }
    delete refused[2].p;
    delete refused[3].p;

    // Made while the munged can still be reached. The configuration read next names a socket that
    // does not exist, so what fails is the checking of the credential, not its making.
    Record late = as_nobody(QueryJobsCmd, flags(QUERY_ALL));
    ASSERT_EQ(readTestConfiguration("MUNGE_SOCKET = /nonexistent/munge.socket\n" + records), 0);
    (*log)->clear();
    Answer unchecked = queryOverTcp(*late);
    EXPECT_TRUE(unchecked.jobs.empty());
    EXPECT_EQ(unchecked.ending, 2);
    EXPECT_TRUE((*log)->contains("the requester is not verified")) << (*log)->text();

    ASSERT_EQ(readTestConfiguration(TestMunged::configLine() + "ZORVA_ADMIN = nobody\n" + records),
              0);
    // A new credential is needed, as each is good for one use. The jobs are the same as for a
    // plain user; it is the ending integer that turns from 0 to 1 for an administrator.
    Answer admin = queryOverTcp(*as_nobody(QueryJobsCmd, flags(QUERY_ALL)));
    EXPECT_EQ(admin.jobs, both);
    EXPECT_EQ(admin.ending, 1);
}

TEST_F(QueryJobsTest, TheRulesSelectTheSteps) {
    // Two owners and two classes: job 1 has a small and a batch step, job 2 a small one, so a
    // filter by owner, by class or by both gives different answers.
    cmJob *mine = newJob(1, myName().c_str());
    cmJob *theirs = newJob(2, "daemon");
    filed(mine, "small");
    filed(mine, "batch");
    filed(theirs, "small");
    struct {
        const char *name;
        Record p;
        std::vector<std::string> jobs;
    } cases[] = {
        {"every job whole", flags(QUERY_ALL), {"node1.1:node1.1.0,node1.1.1", "node1.2:node1.2.0"}},
        {"the owner and the class", flags(QUERY_USER | QUERY_CLASS), {"node1.1:node1.1.0"}},
        {"a class alone", flags(QUERY_CLASS), {"node1.1:node1.1.0", "node1.2:node1.2.0"}},
        {"a host no job came from", flags(QUERY_HOST), {}},
        {"a step list, whatever the flags", flags(QUERY_USER), {"node1.2:node1.2.0"}},
        {"a job list", flags(0), {"node1.1:node1.1.0,node1.1.1"}},
        {"two owners, one with no job", flags(QUERY_USER), {"node1.2:node1.2.0"}},
    };
    // The lists are filled by the row's place in the table, so a row put in or moved above needs
    // these indexes moved with it. Row 1 keeps node1.1.0 and drops the batch step of the same job:
    // a filtered job goes with its matching steps alone.
    cases[1].p->user_list.insert(string(myName().c_str()));
    cases[1].p->class_list.insert(string("small"));
    cases[2].p->class_list.insert(string("small"));
    cases[3].p->host_list.insert(string("elsewhere"));
    // The flags of this row ask for a user but its user list is empty; the step list decides, and
    // daemon's step comes back.
    cases[4].p->step_list.insert(string("node1.2.0"));
    cases[5].p->job_list.insert(string("node1.1"));
    cases[6].p->user_list.insert(string("daemon"));
    cases[6].p->user_list.insert(string("nobody-here"));
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = query(*c.p);
        EXPECT_TRUE(a.whole);
        EXPECT_EQ(a.jobs, c.jobs);
        // An empty selection, as in the row for a host, is no error: the answer is whole and ends
        // with 0.
        EXPECT_EQ(a.ending, 0);
    }
}

// Under QUERY_ALL a job goes whole or not at all; the medium set is asked
// for with 232 except under QUERY_ALL.
TEST_F(QueryJobsTest, AJobWithARefusedStepIsLeftOutAndTheCodeFollowsTheFlags) {
    cmJob *mine = newJob(1, myName().c_str());
    filed(mine);
    filed(mine);
    filed(newJob(2, myName().c_str()));
    // The second step of job 1 is refused, so node1.1.0 must not be sent either, although its own
    // check passes.
    Refusing::refused = "node1.1.1";
    Answer all = query<Refusing>(*flags(QUERY_ALL));
    EXPECT_EQ(all.jobs, (std::vector<std::string>{"node1.2:node1.2.0"}));
    Refusing::refused.clear();
    struct {
        // The flags, the code the request is sent under, and the code expected in the route word
        // of the steps sent back. The last row shows that the two codes can differ: a request
        // under QueryJobScheddCmd without QUERY_ALL has its steps encoded under QueryJobsCmd.
        int flags;
        int code;
        int word;
    } cases[] = {
        {QUERY_ALL | QUERY_MEDIUM, QueryJobsCmd, QueryJobsCmd},
        {QUERY_ALL, QueryJobScheddCmd, QueryJobScheddCmd},
        {QUERY_USER | QUERY_MEDIUM, QueryJobsCmd, QueryJobMediumCmd},
        {QUERY_USER, QueryJobScheddCmd, QueryJobsCmd},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.flags);
        Record p = flags(c.flags);
        // Set for the QUERY_ALL rows too, where the answer is the same two jobs.
        p->user_list.insert(string(myName().c_str()));
        // Cleared so that a word left by the case before cannot pass for this one's.
        Refusing::seen_word = 0;
        Answer a = query<Refusing>(*p, c.code);
        EXPECT_EQ(a.jobs.size(), 2u);
        // The answer's word has the two parties the other way round from the request's: from the
        // central manager to the command.
        EXPECT_EQ(Refusing::seen_word.load(), zv_route_word(ZV_XactCM, ZV_XactCommand, c.word));
    }
}

TEST_F(QueryJobsTest, AnUnreadableRecordOrAnotherRequesterGetsTheEndingIntegerAlone) {
    filed(newJob(1, myName().c_str()));
    Record other = flags(QUERY_ALL);
    // Over the Unix socket the requester is this process's user, so a record naming somebody else
    // does not match.
    other->name = "somebody-else";
    Answer refused = query(*other);
    EXPECT_TRUE(refused.whole);
    EXPECT_TRUE(refused.jobs.empty());
    EXPECT_EQ(refused.ending, 2);

    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ZvStream tool(new FileDesc(fds[1]));
    tool.encode();
    int version = ZV_PROTOCOL_VERSION;
    int word = zv_route_word(ZV_XactCommand, ZV_XactCM, QueryJobsCmd);
    // A cancel record sent under the query's code. It is written out by hand since send takes
    // nothing but a QueryParms.
    ZvCancelParms wrong(CmdParms::CMD_FROM_USER);
    ASSERT_TRUE(tool.route(version) > 0 && tool.route(word) > 0 && Element::route(tool, &wrong) &&
                tool.endofrecord(TRUE));
    serve(fds[0], schedd);
    Answer broken = readAnswer(tool);
    EXPECT_TRUE(broken.whole);
    EXPECT_TRUE(broken.jobs.empty());
    EXPECT_EQ(broken.ending, 2);
    EXPECT_TRUE((*log)->contains("QueryJobs::do_command error receiving QueryParms.\n"));
}

// Only a query asking for it brings the class-limit mark up to date.
TEST_F(QueryJobsTest, AQueryAskingForItRefreshesTheClassLimitMark) {
    cmStep *s = filed(newJob(1, myName().c_str()));
    // A limit of 0 leaves no room for a running step, so the mark is due at once. The plain query
    // must leave it unset, which shows that the option, not the query, brings it up to date.
    s->class_rec->max_steps_running = 0;
    Record plain = flags(QUERY_ALL);
    query(*plain);
    EXPECT_EQ(s->flags() & Step::FLAG_CLASS_MAXJOBS, 0);
    Record asking = flags(QUERY_ALL);
    asking->options = QueryJobs::OPTION_CLASS_LIMIT;
    query(*asking);
    EXPECT_NE(s->flags() & Step::FLAG_CLASS_MAXJOBS, 0);
    // With -1 the class limits nothing, and the next asking query has to take the mark off again,
    // not just put it on.
    s->class_rec->max_steps_running = -1;
    query(*asking);
    EXPECT_EQ(s->flags() & Step::FLAG_CLASS_MAXJOBS, 0);
}

// Under HX_JOBS_PRIVATE a user sees another user's Halvex step only when
// the control system lists it among the user's jobs; an administrator, or
// any user once a switch is off, sees every step.
TEST_F(QueryJobsTest, AnotherUsersHalvexStepNeedsTheControlSystemsWord) {
    const std::string records =
        "user default {\n}\ngroup default {\n}\n"
        "class default {\n  user default {\n  }\n}\n"
        "class small {\n  user default {\n  }\n}\n"
        "machine node1 {\n}\n";
    // Four jobs, one for each judgement: the requester's own Halvex step, daemon's Halvex step
    // that the control system lists under the requester, daemon's Halvex step it does not list,
    // and daemon's step that is no Halvex step.
    filed(newJob(1, myName().c_str()))->mode(Step::HALVEX);
    filed(newJob(2, "daemon"))->mode(Step::HALVEX);
    filed(newJob(3, "daemon"))->mode(Step::HALVEX);
    filed(newJob(4, "daemon"));
    cmHxManager manager;
    // The simulated control system knows a single job, for step node1.2.0 and under this process's
    // user. That makes node1.2.0 visible and leaves node1.3.0 hidden.
    manager.hxvsched = simulatorOf(
        "machine 1 1 1 1\n"
        "block B1 status INITIALIZED midplanes M0000\n"
        "job 1 step node1.2.0 block B1 user " +
        myName() + "\n");
    process->hx_manager = &manager;
    // The process never frees the test's manager, whatever fails.
    std::unique_ptr<cm, void (*)(cm *)> forget(process.get(),
                                               [](cm *c) { c->hx_manager = nullptr; });
    const std::vector<std::string> all = {"node1.1:node1.1.0", "node1.2:node1.2.0",
                                          "node1.3:node1.3.0", "node1.4:node1.4.0"};
    struct {
        // Hiding needs HX_ENABLED, HX_JOBS_PRIVATE and an active cluster together, and a requester
        // who is no administrator. The first case has them all and loses node1.3; each later one
        // changes one of them and shows the four jobs.
        std::string config;
        int active;
        std::vector<std::string> jobs;
    } cases[] = {
        {"HX_ENABLED = true\nHX_JOBS_PRIVATE = true\n",
         1,
         {"node1.1:node1.1.0", "node1.2:node1.2.0", "node1.4:node1.4.0"}},
        {"HX_ENABLED = true\nHX_JOBS_PRIVATE = true\n", 0, all},
        {"HX_ENABLED = true\n", 1, all},
        {"HX_ENABLED = true\nHX_JOBS_PRIVATE = true\nZORVA_ADMIN = " + myName() + "\n", 1, all},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.config + std::to_string(c.active));
        ASSERT_EQ(readTestConfiguration(c.config + records), 0);
        // Set after the configuration is read, because it acts on the cluster record as that
        // reading leaves it.
        ZvConfig::this_cluster->set_hx_active(c.active);
        EXPECT_EQ(query(*flags(QUERY_ALL)).jobs, c.jobs);
        // The Halvex filter works on top of the visibility rule: the expected jobs are the case's
        // own without node1.4, whose step is not a Halvex one.
        Record filtered = flags(QUERY_HX_JOB);
        std::vector<std::string> halvex;
        for (const std::string &j : c.jobs)
            if (j != "node1.4:node1.4.0") halvex.push_back(j);
        EXPECT_EQ(query(*filtered).jobs, halvex);
    }
    // Under DBG_HALVEX each step's judgement is logged.
    ASSERT_EQ(readTestConfiguration(cases[0].config + records), 0);
    ZvConfig::this_cluster->set_hx_active(1);
    // Hides the fixture's capture of the same name for the rest of the test and collects with
    // DBG_HALVEX set.
    LogCapture log(DBG_HALVEX);
    query(*flags(QUERY_ALL));
    const std::vector<std::string> lines = log->lines();
    for (const std::string line : {"zvq: step node1.2.0, continue_flag is 1.\n",
                                   "zvq: step node1.3.0, continue_flag is 0.\n"}) {
        bool found = false;
        // Compares the end of each logged line, which leaves room for a prefix. The length is
        // tested first: for a shorter line the subtraction would wrap around and compare would
        // throw.
        for (const std::string &l : lines)
            found = found || (l.size() >= line.size() &&
                              l.compare(l.size() - line.size(), line.size(), line) == 0);
        EXPECT_TRUE(found) << line;
    }
}

// A job another user's Halvex step of which is hidden is still answered
// whole by a step of it that is visible, and a job with no visible step is
// not answered.
TEST_F(QueryJobsTest, AVisibleStepCarriesItsJobWhole) {
    const std::string records =
        "user default {\n}\ngroup default {\n}\n"
        "class default {\n  user default {\n  }\n}\n"
        "class small {\n  user default {\n  }\n}\n"
        "machine node1 {\n}\n";
    // Job 1 has a hidden Halvex step and a plain one, job 2 a hidden one alone. The simulator
    // lists no job, so while the cluster is active daemon's Halvex steps stay hidden from the
    // requester.
    cmJob *mixed = newJob(1, "daemon");
    filed(mixed)->mode(Step::HALVEX);
    filed(mixed);
    filed(newJob(2, "daemon"))->mode(Step::HALVEX);
    cmHxManager manager;
    manager.hxvsched = simulatorOf(
        "machine 1 1 1 1\n"
        "block B1 status INITIALIZED midplanes M0000\n");
    process->hx_manager = &manager;
    std::unique_ptr<cm, void (*)(cm *)> forget(process.get(),
                                               [](cm *c) { c->hx_manager = nullptr; });
    struct {
        int active;
        std::vector<std::string> jobs;
    } cases[] = {
        {1, {"node1.1:node1.1.0,node1.1.1"}},
        {0, {"node1.1:node1.1.0,node1.1.1", "node1.2:node1.2.0"}},
    };
    ASSERT_EQ(readTestConfiguration("HX_ENABLED = true\nHX_JOBS_PRIVATE = true\n" + records), 0);
    for (auto &c : cases) {
        SCOPED_TRACE(c.active);
        ZvConfig::this_cluster->set_hx_active(c.active);
        EXPECT_EQ(query(*flags(QUERY_ALL)).jobs, c.jobs);
    }
}

// Every byte that arrives at fd until the other end closes.
std::string drain(int fd) {
    std::string bytes;
    char buf[65536];
    // Reading stops at the end of the stream and likewise at an error; what came before is
    // returned. The peer must close its end, or this never returns.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
    return bytes;
}

// The whole-queue answer is byte for byte what the job list's routing of
// every step of the path writes (each job once, at its first step, then the
// ending integer), with and without the query copies, a job whose steps do
// not follow one another in the path included.
TEST_F(QueryJobsTest, TheWholeQueueGoesAsTheJobListRoutesIt) {
    cmJob *scattered = newJob(3, myName().c_str());
    cmJob *two = newJob(1, myName().c_str());
    filed(two, "small");
    filed(two, "batch");
    filed(newJob(2, "daemon"));
    filed(scattered);
    filed(newJob(4, myName().c_str()));
    // The identifier places this step of job 3 among those of job 4, so the path meets job 3, then
    // job 4, then job 3 again. The job must still be sent once, at its first step, with both steps
    // in it.
    filed(scattered, "small", "node1.4.5");
    const std::vector<std::string> order = {"node1.1:node1.1.0,node1.1.1", "node1.2:node1.2.0",
                                            "node1.3:node1.3.0,node1.4.5", "node1.4:node1.4.0"};
    const std::string records =
        "user default {\n}\ngroup default {\n}\n"
        "class default {\n  user default {\n  }\n}\n"
        "class small {\n  user default {\n  }\n}\n"
        "class batch {\n  user default {\n  }\n}\n"
        "machine node1 {\n}\n";
    for (const char *config : {"", "COPY_STEP_FOR_QUERY = true\n"}) {
        SCOPED_TRACE(config);
        ASSERT_EQ(readTestConfiguration(config + records), 0);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        {
            // Works on a duplicate because the stream closes its descriptor at the end of the
            // block, while fds[1] has to stay open for the drain below.
            ZvStream tool(new FileDesc(dup(fds[1])));
            ASSERT_TRUE(send(tool, QueryJobsCmd, *flags(QUERY_ALL)));
        }
        // The handler needs its own thread so that the answer is read while it is written. The
        // drain ends when serve returns and its stream closes.
        std::thread handler([&] { serve(fds[0], schedd); });
        const std::string answer = drain(fds[1]);
        handler.join();
        close(fds[1]);

        int old[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, old), 0);
        std::thread writer([&] {
            ZvStream s(new FileDesc(old[0]));
            // The reference answer comes from a handler that never reads a request, so the flags
            // and the user that a request would bring are set by hand.
            QueryJobs h(s, schedd);
            h.CmdT = QUERY_ALL;
            h.CmdUser = myName().c_str();
            SimpleVector<cmStep *> every;
            BT_Path::Level level;
            for (cmStep *st = process->global_steppath.first(level); st != nullptr;
                 st = process->global_steppath.next(level)) {
                // Each step is held by a reference while it is in the list; release_refs gives
                // them back after the writing.
                st->get_ref("test");
                every.insert(st);
            }
            s.encode();
            EXPECT_EQ(h.route_joblist(&every, QueryJobsCmd), 1);
            // route_joblist writes the jobs but not the ending integer, which has to follow for
            // the bytes to be a complete answer.
            h.send_ending_integer();
            UserCommand::release_refs(&every);
        });
        const std::string expected = drain(old[1]);
        writer.join();
        close(old[1]);
        // Without this, two empty streams would count as equal and the test would pass on no
        // answer at all.
        EXPECT_FALSE(answer.empty());
        EXPECT_EQ(answer.size(), expected.size());
        // Compared as a plain truth value, which keeps the binary bytes out of the failure
        // message.
        EXPECT_TRUE(answer == expected);

        int again[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, again), 0);
        // Equal bytes do not say which jobs they hold, so the same query is asked once more and
        // decoded to check the jobs and their order.
        ZvStream tool(new FileDesc(again[1]));
        ASSERT_TRUE(send(tool, QueryJobsCmd, *flags(QUERY_ALL)));
        std::thread reread([&] { serve(again[0], schedd); });
        Answer a = readAnswer(tool);
        reread.join();
        EXPECT_EQ(a.jobs, order);
        EXPECT_EQ(a.ending, 0);
    }
}

// The answer is larger than the connection holds: while the tool reads
// nothing the handler is still writing, and the queues lock is free.
TEST_F(QueryJobsTest, ASlowReaderHoldsNoQueuesLock) {
    // Enough jobs that the answer cannot fit in the two small buffers set below, so the handler
    // has to block in the middle of its writing.
    for (int i = 1; i <= 400; i++) filed(newJob(i, myName().c_str()));
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    int small = 4096;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ZvStream tool(new FileDesc(fds[1]));
    ASSERT_TRUE(send(tool, QueryJobsCmd, *flags(QUERY_ALL)));
    std::atomic<bool> done{false};
    std::thread handler([&] {
        serve(fds[0], schedd);
        done = true;
    });
    // The answer has begun to arrive (a generous bound: the selection comes
    // first).
    bool began = false;
    // Waits for bytes queued at the tool's end without reading them, since reading would let the
    // handler go on. From then on the handler is past the selection and writing.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !began && std::chrono::steady_clock::now() < until; std::this_thread::yield()) {
        int queued = 0;
        began = ioctl(fds[1], FIONREAD, &queued) == 0 && queued > 0;
    }
    EXPECT_TRUE(began);
    // If the handler kept this lock while it writes, both threads would wait for ever, as nothing
    // is read until the lock is had: the test would hang here, not fail.
    cm::thecm->lockQueues("test");
    cm::thecm->unlockQueues("test");
    // The handler has not finished, so the lock was free during the writing and not merely after
    // it.
    EXPECT_FALSE(done.load());
    Answer a = readAnswer(tool);
    handler.join();
    EXPECT_EQ(a.jobs.size(), 400u);
    EXPECT_EQ(a.ending, 0);
}

// The helper's hand-over: what the helper gets, in order, and the client's
// answer from the helper; the helper's own refresh is answered here.
class QueryHelperTest : public QueryJobsTest {
protected:
    void SetUp() override {
        // The base comes first, because the test's own configuration with COMM in it has to be
        // read last and the job filed after that.
        QueryJobsTest::SetUp();
        char dir[] = "/tmp/zvqhXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        comm = dir;
        ASSERT_EQ(readTestConfiguration("COMM = " + comm + "\n" + RECORDS), 0);
        process->qryhelper_enabled = true;
        filed(newJob(1, myName().c_str()));
    }
    void TearDown() override {
        // The socket file goes before its directory, as rmdir removes none but an empty one. In a
        // test that made no socket the unlink just fails, without harm.
        unlink(path().c_str());
        rmdir(comm.c_str());
        QueryJobsTest::TearDown();
    }
    std::string path() const { return comm + "/qryhelper_unix_stream_socket"; }
    static constexpr const char *RECORDS =
        "user default {\n}\ngroup default {\n}\n"
        "class default {\n  user default {\n  }\n}\n"
        "class small {\n  user default {\n  }\n}\n"
        "machine node1 {\n}\n";
    std::string comm;
};

TEST_F(QueryHelperTest, TheHelperGetsTheRequestAndTheClientsConnection) {
    if (getuid() != 0) GTEST_SKIP() << "a helper must run as root or ZorvaUserid";
    FakeQueryHelper helper(path());
    ASSERT_TRUE(helper.listening);
    Record refresh = flags(QUERY_ALL);
    // A user list holding just this name marks the helper's own refresh. It is answered here
    // although a helper is listening; handing it over would send the helper's question back to the
    // helper.
    refresh->user_list.insert(string("qryhelper"));
    EXPECT_EQ(query(*refresh).jobs, (std::vector<std::string>{"node1.1:node1.1.0"}));

    Record p = flags(QUERY_ALL);
    p->user_list.insert(string("qryhelper"));
    // With a second name in the list the query is no longer the helper's refresh and is handed
    // over.
    p->user_list.insert(string("ann"));
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // The non-blocking flag belongs to the open socket and travels with a passed descriptor.
    // Setting it here shows that it has been taken off again by the time the helper looks.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    ZvStream tool(new FileDesc(fds[1]));
    ASSERT_TRUE(send(tool, QueryJobsCmd, *p));
    serve(fds[0], schedd);
    Answer a = readAnswer(tool);
    EXPECT_TRUE(a.whole);
    EXPECT_TRUE(a.jobs.empty());
    // The helper's own value, so the integer was written by the helper over the client's
    // connection and not by the handler here.
    EXPECT_EQ(a.ending, FakeQueryHelper::ANSWER);
    // The helper runs alongside the test; what it recorded is read only after it reports that it
    // is done.
    ASSERT_TRUE(waitFor([&] { return helper.done.load(); }));
    EXPECT_EQ(helper.header,
              (std::vector<int>{0, 234, 234, schedd->getSenderVersion(), 0, 0, 1, QueryJobsCmd}));
    EXPECT_EQ(helper.flag, QUERY_ALL);
    EXPECT_EQ(helper.requester, myName());
    EXPECT_EQ(helper.machine, "node1");
    EXPECT_EQ(helper.data, (std::vector<unsigned char>{0, 0}));
    EXPECT_TRUE(helper.got_descriptor);
    EXPECT_TRUE(helper.descriptor_blocking);
    EXPECT_EQ(helper.end_code, 0);
}

TEST_F(QueryHelperTest, WithNoHelperOrAnotherUsersTheQueryIsAnsweredHere) {
    // Nothing listens yet and the socket file does not exist, so the connect fails with errno 2,
    // ENOENT, and the query is served as though there were no helper.
    Answer none = query(*flags(QUERY_ALL));
    EXPECT_EQ(none.jobs, (std::vector<std::string>{"node1.1:node1.1.0"}));
    EXPECT_TRUE(
        (*log)->contains("Cannot connect to query helper daemon at " + path() + ". errno=2.\n"))
        << (*log)->text();

    if (getuid() != 0) GTEST_SKIP() << "a helper of another user needs root";
    // mkdtemp makes the directory for its owner alone, while the child has to create its socket in
    // it as nobody.
    ASSERT_EQ(chmod(comm.c_str(), 0777), 0);
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // One pipe tells the parent that the child is listening, the other brings back the number of
    // bytes the child received.
    int ready[2], count[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(count), 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    // Filled in before the fork, because path() allocates memory, which the child must not do. The
    // zeroed address and the length less one keep the path terminated.
    std::strncpy(a.sun_path, path().c_str(), sizeof a.sun_path - 1);
    pid_t child = fork();
    if (child == 0) {
        // Only system calls here: the parent has threads.
        int l = -1;
        // The group is changed first: once the user is nobody the process may no longer change it.
        if (setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0) {
            l = socket(AF_UNIX, SOCK_STREAM, 0);
            if (bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(l, 1) != 0)
                l = -1;
        }
        char up = l >= 0 ? 1 : 0;
        if (write(ready[1], &up, 1) != 1 || l < 0) _exit(1);
        int c = accept(l, nullptr, nullptr);
        char buf[256];
        int total = 0;
        // Counts until the daemon closes the connection. A daemon that looks at the peer's
        // identity before it writes leaves the total at 0.
        for (ssize_t n; c >= 0 && (n = read(c, buf, sizeof buf)) > 0;) total += static_cast<int>(n);
        _exit(write(count[1], &total, sizeof total) == sizeof total ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    // The parent gives up its write ends, so that a child that dies early ends the reads below
    // instead of leaving them waiting.
    close(ready[1]);
    close(count[1]);
    char up = 0;
    ASSERT_EQ(read(ready[0], &up, 1), 1);
    ASSERT_EQ(up, 1);
    Answer here = query(*flags(QUERY_ALL));
    EXPECT_EQ(here.jobs, (std::vector<std::string>{"node1.1:node1.1.0"}));
    EXPECT_TRUE((*log)->contains("neither ZorvaUserid nor root; the query is answered here.\n"))
        << (*log)->text();
    int got = -1;
    // Arrives after the child has seen the connection close. The start value -1 differs from the
    // expected 0, so a failed read cannot look like a count.
    EXPECT_EQ(read(count[0], &got, sizeof got), static_cast<ssize_t>(sizeof got));
    EXPECT_EQ(got, 0);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    close(ready[0]);
    close(count[0]);
}

}  // namespace
