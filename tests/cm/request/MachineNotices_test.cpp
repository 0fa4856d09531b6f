// The drain, flush and resume notices of a machine's daemons: the startd
// state they set, the machine's place in the server path, the orders back
// to its startd, the classes they drain or resume, and the notices that
// count for nothing because their sender is not the machine's daemons.
#include "cm/request/MachineNotices.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "lib/config/CtlParms.h"
#include "lib/config/ZvRunpolicy.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/CommandDriver.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "lib/thread/ThreadPool.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/BodyPeer.h"
#include "tests/peers/InboundPair.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMunged.h"

namespace {

// The two ends of a TCP loopback connection: the sender's, the daemon's.
bool tcpPair(int &client, int &server) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which lets the system pick a free one at bind(). getsockname() then
    // writes the chosen port back into the same structure, where connect() finds it.
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bool ok = bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
              listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) == 0;
    client = socket(AF_INET, SOCK_STREAM, 0);
    // One thread can play both ends: the listening socket's backlog completes the connection, so
    // connect() returns before accept() is called.
    ok = ok && connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    server = ok ? accept(listener, nullptr, nullptr) : -1;
    // The accepted connection doesn't depend on the listener, which can close here. A server of -1
    // is how any earlier failure reaches the caller.
    close(listener);
    return server >= 0;
}

// Notices are served in the test's own thread as if sent by node, so state() and onServerPath()
// can be checked as soon as a notice returns. Orders to the startd travel over a real connection
// to a peer, so orders() has to wait for them.
class MachineNoticesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        log = std::make_unique<LogCapture>(DBG_ALWAYS);
        process = std::make_unique<cm>();
        ASSERT_TRUE(startd.ok());
        // The startd peer exists before SetUp() runs, so its port can be written into the
        // configuration. The order of the CLASS list matters too: drained() and runclassAt() are
        // read as small, batch, large.
        ASSERT_EQ(cfg.read(TestMunged::configLine() +
                           "STARTD_STREAM_PORT = " + std::to_string(startd.port()) +
                           "\nMACHPRIO = 1\nmachine localhost {\n  CPUS = 4\n"
                           "  CLASS = small(2) batch(1) large(1)\n}\n"),
                  0);
        node = dynamic_cast<cmMachine *>(Machine::find_machine("localhost"));
        ASSERT_NE(node, nullptr);
        // Path flags and priorities are reset so that the assertion at the end of SetUp() shows
        // the effect of the update below and not something left by reading the configuration.
        node->machine_flags &= ~(ON_SERVERPATH | SERVERPATH_CHANGE);
        node->machprio = node->new_machprio = 0.0f;
        node->PowerFlags(PowerWorking);
        // A serving startd, on the server path.
        ZV_MACHINE_LOCK_WRITE(node->machineLock(), node->name());
        node->set_startd_runs_here(1);
        node->set_startd_state(string("Idle"));
        node->max_starters = 4;
        node->machine_flags &= ~INITIATORS_UNVERIFIED;
        node->machine_flags |= STARTD_UP;
        // Called after the fields above are set and while the machine lock is still held. The
        // pending change is applied to the path after the lock is released.
        node->update_serverpath();
        ZV_MACHINE_LOCK_RELEASE(node->machineLock(), node->name());
        cm::apply_update_serverpath_list();
        ASSERT_TRUE(onServerPath());
    }
    void TearDown() override {
        process->verify_queues.clear();
        while (cmMachine *m = process->serverpath.first()) process->serverpath.dequeue(m);
        // The reference from find_machine() is given back once the server path has been emptied.
        node->rel_ref("test");
        delete process->cm_thread_pool;
        delete process->globalCMFairShareHashtable;
        // The drain and resume of classes made class records.
        deleteClassRecords(*process);
        log.reset();
    }

    template <class T>
    PairReply notice(int code, const char *credential = "") {
        return serveOverPair<T>(node, ZV_XactMaster, code, [&](ZvStream &s) {
            string text(credential);
            return s.route(text) > 0;
        });
    }
    template <class T>
    PairReply classNotice(int code, std::initializer_list<const char *> names) {
        // An empty list of names is allowed and leaves commandlist empty, which the resume test
        // relies on.
        CtlParms p;
        for (const char *n : names) p.commandlist.insert(string(n));
        return serveOverPair<T>(node, ZV_XactMaster, code,
                                [&](ZvStream &s) { return Element::route(s, &p); });
    }
    // A drain notice over TCP, with the credential of user.
    void drainOverTcpAs(const char *user) {
        // The credential is made for this very route word, and the same word is sent ahead of it
        // below.
        int word = zv_route_word(ZV_XactMaster, ZV_XactCM, DrainCmd);
        Vector<unsigned int> packed(0, 5);
        ASSERT_TRUE(TestMunged::credentialAs(user, word, packed));
        // The packed form back to the text munge made.
        std::string text;
        // packed[0] holds the length in bytes and the text starts at packed[1], four characters to
        // a word, highest byte first. A word 0x41424344 is shifted by 24, 16, 8 and 0 and gives
        // "ABCD".
        for (int i = 1; i < packed.size(); i++)
            for (int k = 0; k < 4; k++) text += static_cast<char>(packed[i] >> (24 - 8 * k));
        // The last word may carry padding. A text of 5 bytes fills two words, the loop yields 8
        // characters, and this cuts the last 3.
        text.resize(packed[0]);
        int client = -1, server = -1;
        ASSERT_TRUE(tcpPair(client, server));
        ZvStream sender(new FileDesc(client));
        sender.encode();
        int version = ZV_PROTOCOL_VERSION;
        string credential(text.c_str());
        // The whole record is written before the other end reads any of it, which works in one
        // thread because so short a record fits in the socket's buffers.
        ASSERT_TRUE(sender.route(version) > 0 && sender.route(word) > 0 &&
                    sender.route(credential) > 0 && sender.endofrecord(TRUE));
        ZvStream s(new FileDesc(server));
        s.decode();
        int v = 0, w = 0;
        // Version and route word are read here because the driver starts at the body. It needs the
        // word all the same, so routeFlag() hands it to the stream.
        ASSERT_TRUE(s.route(v) > 0 && s.route(w) > 0);
        s.routeFlag(w);
        CommandDriver<DrainInboundTransaction>::run(s, node, nullptr);
    }
    bool onServerPath() {
        // Changes to the path are queued first, so pending ones are applied before looking.
        // Without this, a notice just served could seem to have had no effect.
        cm::apply_update_serverpath_list();
        cmMachine *entry = process->serverpath.do_find(node);
        // The lookup returns its entry with a reference, given back here. Afterwards the pointer
        // is only compared with null, not followed.
        if (entry != nullptr) entry->rel_ref(nullptr);
        return entry != nullptr;
    }
    std::string state() {
        ZV_MACHINE_LOCK_READ(node->machineLock(), node->name());
        // The text is copied while the read lock is held, so the caller's string can't change
        // under it.
        std::string s = node->get_startd_state().c_str();
        ZV_MACHINE_LOCK_RELEASE(node->machineLock(), node->name());
        return s;
    }
    // The codes the execution daemon has got, once it got n.
    std::vector<int> orders(int n) {
        // n is the least number to wait for, not a limit: every code received so far is returned,
        // so an extra order that has already arrived also fails an exact comparison.
        EXPECT_TRUE(startd.waitFor(n));
        std::vector<int> codes;
        for (int word : startd.routeWords()) codes.push_back(zv_route_code(word));
        return codes;
    }
    // One mark for each class of the current policy, in policy order. With just batch drained the
    // result is {false, true, false}.
    std::vector<bool> drained() {
        std::vector<bool> marks;
        ZvRunpolicy *policy = node->getCurrentRunpolicy();
        for (int i = 0; i < policy->runclassCount(); i++)
            marks.push_back((policy->runclassAt(i).get_state() & ZvRunclass::DRAINED) != 0);
        return marks;
    }

    std::unique_ptr<LogCapture> log;
    // The machine's execution daemon: the orders need no answer.
    BodyPeer startd{BodyPeer::REFUSE_CONNECTION, [](ZvStream &) { return true; }};
    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    cmMachine *node = nullptr;
};

TEST_F(MachineNoticesTest, ADrainTakesTheMachineOffTheServerPathAndAResumeBringsItBack) {
    PairReply r = notice<DrainInboundTransaction>(DrainCmd);
    // A notice gets no answer, so its effect has to be read from the machine itself.
    EXPECT_FALSE(r.replied);
    EXPECT_EQ(state(), "Drain");
    EXPECT_FALSE(onServerPath());

    notice<ResumeInboundTransaction>(ResumeCmd);
    EXPECT_EQ(state(), "Idle");
    EXPECT_TRUE(onServerPath());
    // A drained startd is not told to resume: the flush order that follows
    // is the first it gets.
    notice<FlushInboundTransaction>(FlushCmd);
    EXPECT_EQ(orders(1), (std::vector<int>{FlushCmd}));
}

// Unlike a drain, a flush is passed on to the startd, and so is the resume that ends it. Comparing
// the whole vector checks their order as well.
TEST_F(MachineNoticesTest, AFlushTellsTheStartdAndItsResumeTellsItAgain) {
    notice<FlushInboundTransaction>(FlushCmd);
    EXPECT_EQ(state(), "Flush");
    EXPECT_FALSE(onServerPath());
    notice<ResumeInboundTransaction>(ResumeCmd);
    EXPECT_EQ(state(), "Idle");
    EXPECT_EQ(orders(2), (std::vector<int>{FlushCmd, ResumeCmd}));
}

// The resumed state follows what the startd runs.
TEST_F(MachineNoticesTest, AResumedMachineIsIdleBusyOrRunning) {
    struct {
        int running;
        int in_use;  // starters in use of the policy's 4
        const char *state;
    } cases[] = {{0, 0, "Idle"}, {1, 4, "Busy"}, {1, 2, "Running"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.state);
        ZV_MACHINE_LOCK_WRITE(node->machineLock(), node->name());
        // Each case sets the running count, the starters and the use afresh, so none depends on
        // the case before. With nothing running the state is Idle; with one step running, 4 of 4
        // starters in use gives Busy and 2 of 4 gives Running.
        node->set_startd_running(c.running);
        ZvRunpolicy *policy = node->getCurrentRunpolicy();
        policy->set_starters(policy->get_name(), 4, -1);
        policy->runclassAt(0).set_inuse(c.in_use);
        ZV_MACHINE_LOCK_RELEASE(node->machineLock(), node->name());
        notice<ResumeInboundTransaction>(ResumeCmd);
        EXPECT_EQ(state(), c.state);
    }
}

TEST_F(MachineNoticesTest, ClassNoticesDrainTheNamedClassesOrEveryOne) {
    // The unknown name nosuch is passed over and doesn't stop batch, the second class, from being
    // drained.
    classNotice<DrainClassInboundTransaction>(DrainClassCmd, {"batch", "nosuch"});
    EXPECT_EQ(drained(), (std::vector<bool>{false, true, false}));
    // large is not named, yet it ends up drained with the others, so azavazudes in the list acts
    // on every class.
    classNotice<DrainClassInboundTransaction>(DrainClassCmd, {"azavazudes", "small"});
    EXPECT_EQ(drained(), (std::vector<bool>{true, true, true}));
    // The class at index 2 is large, so the change is marked even on a class that the notice
    // didn't name.
    EXPECT_TRUE(node->getCurrentRunpolicy()->runclassAt(2).isChanged(ZV_VarRunclassFlags));
    // Resuming works by name: batch is left out and stays drained.
    classNotice<ResumeClassInboundTransaction>(ResumeClassCmd, {"small", "large"});
    EXPECT_EQ(drained(), (std::vector<bool>{false, true, false}));
    // An empty list does not mean every class. The notice is logged and dropped, and the marks
    // stay as the previous resume left them.
    classNotice<ResumeClassInboundTransaction>(ResumeClassCmd, {});
    EXPECT_TRUE((*log)->contains("CM: No resume class list specified, command not executed.\n"));
    EXPECT_EQ(drained(), (std::vector<bool>{false, true, false}));
}

// Over TCP the credential says who sent the notice: the daemons' service
// identity is obeyed, anyone else logged and ignored.
TEST_F(MachineNoticesTest, OnlyTheDaemonsServiceIdentityIsObeyed) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    if (getuid() != 0) GTEST_SKIP() << "making a credential as nobody needs root";
    // The refused sender goes first, while the machine is still Idle and on the path, so that any
    // effect of its notice would show.
    drainOverTcpAs("nobody");
    EXPECT_EQ(state(), "Idle");
    EXPECT_TRUE((*log)->contains("nobody is no service identity of the daemons")) << (*log)->text();
    EXPECT_TRUE(onServerPath());

    // The same notice over the same route, with only the credential's user changed, now drains the
    // machine. The refusal above was therefore due to the sender.
    drainOverTcpAs("root");
    EXPECT_EQ(state(), "Drain");
}

}  // namespace
