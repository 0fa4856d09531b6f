/*
 * Runs the transactions that central managers of different clusters exchange, and checks their
 * bytes, their replies and the up or down marks they leave on cluster records. Outbound ones run
 * against a peer thread on a socket pair; inbound ones run on an accepted loopback connection,
 * because they compare the sender's address with the configured central manager host. Marks are
 * changed on separate threads listed in the cm's cluster_changes, so a test must wait for that
 * list to empty before it trusts a state or lets the cm go. The last test drives a refetch through
 * a real send queue to see when resending stops.
 */
#include "cm/daemon/ClusterTransactions.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/cm/daemon/ScheddOrderPeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitFor.h"

namespace {

// What the far end of an outbound transaction read.
struct Heard {
    int version = 0;
    int word = 0;
    std::vector<std::string> texts;
    // Starts at -1 so that a flag that was never read differs from a flag of 0 or 1.
    int flag = -1;
};

using BodyReader = std::function<bool(ZvStream &, Heard &)>;

bool readText(ZvStream &s, Heard &h) {
    string t;
    if (s.route(t) <= 0) return false;
    h.texts.push_back(t.c_str());
    return true;
}

// Appends to the same list as readText, so a name followed by a vector reads as one sequence, such
// as "west", "c1.1.0", "c1.2.0".
bool readTexts(ZvStream &s, Heard &h) {
    Vector<string> v;
    if (!v.route(s)) return false;
    for (int i = 0; i < v.size(); i++) h.texts.push_back(v[i].c_str());
    return true;
}

// Runs tx on one end of a socket pair; the other end reads the header and
// the body, then answers when answer is given. The transaction's status.
int exchange(OutboundTransAction &tx, const BodyReader &body, const int *answer, Heard &heard) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -100;
    // The peer needs its own thread: a transaction that expects an answer blocks until one
    // arrives, and nobody could write it from the same thread.
    std::thread peer([&] {
        ZvStream s(new FileDesc(fds[1]));
        s.decode();
        if (s.route(heard.version) <= 0 || s.route(heard.word) <= 0) return;
        if (!body(s, heard)) return;
        s.skiprecord();
        // One-way notices get no answer; the peer just closes its end.
        if (answer == nullptr) return;
        // route takes a variable it can modify, while answer points to a constant shared by the
        // cases, hence the copy.
        int a = *answer;
        s.encode();
        if (s.route(a) > 0) s.endofrecord(TRUE);
    });
    int status;
    {
        // The inner scope closes this end before the join. A peer still waiting for more input
        // then sees the end of the stream and returns, instead of holding up the join forever.
        ZvStream s(new FileDesc(fds[0]));
        status = tx.executeCommand(s);
    }
    peer.join();
    return status;
}

// A TCP connection over loopback, so that the accepting side sees the
// client's address.
struct Loopback {
    Loopback() {
        // Port 0 lets the system pick a free port, which the next line reads back. Connecting
        // before accepting works on one thread because the kernel completes the connection while
        // it waits in the listen backlog.
        if (server.listenInet(AF_INET, "127.0.0.1", 0) != 0) return;
        client.reset(ZvSocket::connectInet("127.0.0.1", server.port(), 5000));
        if (client != nullptr) accepted = server.accept();
    }
    ZvSocket server;
    std::unique_ptr<FileDesc> client;
    FileDesc *accepted = nullptr;  // owned by the stream made over it
};

const char *const MAIN_SIDE =
    "cluster main {\n  LOCAL = true\n  MAIN_SCALE_ACROSS_CLUSTER = true\n"
    "  CENTRAL_MANAGER_HOST = 127.0.0.1\n}\n"
    "cluster east {\n  ALLOW_SCALE_ACROSS_JOBS = true\n  CENTRAL_MANAGER_HOST = 127.0.0.1\n}\n"
    "cluster west {\n  ALLOW_SCALE_ACROSS_JOBS = true\n  CENTRAL_MANAGER_HOST = 127.0.0.2\n}\n";

std::string localSide(const char *main_host) {
    return std::string("cluster main {\n  MAIN_SCALE_ACROSS_CLUSTER = true\n") +
           "  CENTRAL_MANAGER_HOST = " + main_host + "\n  INBOUND_HOSTS = 127.0.0.1\n}\n" +
           "cluster east {\n  LOCAL = true\n  ALLOW_SCALE_ACROSS_JOBS = true\n}\n";
}

class ClusterTransactionsTest : public ::testing::Test {
protected:
    void SetUp() override { Thread::setup(); }
    void start(const std::string &text) {
        ASSERT_EQ(config.read(text), 0);
        process = std::make_unique<cm>();
        ZvMCluster::requestRemoteCMContacts();
    }
    // Change threads may still be using the cm and the cluster records, so they must finish before
    // the references and the cm go. process is null when a test has already put it away itself.
    void TearDown() override {
        if (process != nullptr) {
            EXPECT_TRUE(changesDone());
        }
        for (ZvMCluster *c : held) c->rel_ref("test");
        if (process != nullptr) delete process->globalCMFairShareHashtable;
    }
    // Returns false if changes are still running when waitFor gives up. The list is shared with
    // the change threads, hence the lock on each look.
    bool changesDone() {
        return waitFor([this] {
            std::lock_guard<std::mutex> hold(process->cluster_change_mtx);
            return process->cluster_changes.empty();
        });
    }
    // Returns null for a cluster that is not configured. Otherwise the reference obtained is kept
    // in held until TearDown, so callers must not release the result.
    ZvMCluster *named(const char *name) {
        ZvMCluster *own = ZvConfig::this_cluster->getMCluster();
        ZvMCluster *c = own->getRemoteCluster(name);
        own->rel_ref("test");
        if (c != nullptr) held.push_back(c);
        return c;
    }
    // Sends body (texts) on a loopback connection and runs the inbound
    // transaction on the accepted end; the reply read back, or -100.
    template <class Inbound>
    int serve(const std::vector<std::string> &texts, bool reply) {
        Loopback link;
        if (link.accepted == nullptr) return -200;
        ZvStream client(link.client.release());
        client.encode();
        for (const std::string &t : texts) {
            string v(t.c_str());
            client.route(v);
        }
        client.endofrecord(TRUE);
        ZvStream server(link.accepted);
        Inbound tx(server, nullptr);
        tx.do_command();
        if (!reply) return 0;
        client.decode();
        // Keeps its value if no reply can be read, so a missing answer cannot pass for the real
        // replies 1 and -1.
        int ack = -100;
        client.route(ack);
        return ack;
    }

    cmTestConfig config;
    std::unique_ptr<cm> process;
    std::vector<ZvMCluster *> held;
};

TEST_F(ClusterTransactionsTest, OutboundBodiesAndRepliesOnTheWire) {
    start(MAIN_SIDE);
    ZvMCluster *east = named("east");
    ASSERT_NE(east, nullptr);
    SimpleVector<string> ids(0, 5);
    ids.insert(string("c1.1.0"));
    ids.insert(string("c1.2.0"));
    string down_name("west");
    const int one = 1;
    const int zero = 0;
    const int refused = -1;

    struct Case {
        const char *what;
        std::function<OutboundTransAction *()> make;
        BodyReader body;
        const int *answer;
        int code;
        std::vector<std::string> texts;
        int status;
    };
    // Each row gives the code expected in the header, the texts in the order they are read and the
    // status returned. A shutdown built without a name sends that of the own cluster, main. The
    // status is 1 even where the peer answers 0 or -1: the exchange succeeded, whatever the answer
    // says.
    const Case cases[] = {
        {"poll answered 0",
         [&] { return new PollingLocalCMOutboundTransaction(east); },
         [](ZvStream &, Heard &) { return true; },
         &zero,
         184,
         {},
         1},
        {"reset",
         [] { return new LocalCMResetOutboundTransaction; },
         readText,
         nullptr,
         185,
         {"main"},
         1},
        {"shutdown with its name",
         [] {
             string name("east");
             return new LocalCMShutdownOutboundTransaction(nullptr, &name);
         },
         readText,
         nullptr,
         186,
         {"east"},
         1},
        {"shutdown of the own cluster",
         [] { return new LocalCMShutdownOutboundTransaction(nullptr, nullptr); },
         readText,
         nullptr,
         186,
         {"main"},
         1},
        {"cluster down",
         [&] { return new ClusterDownOutboundTx(down_name, ids); },
         [](ZvStream &s, Heard &h) { return readText(s, h) && readTexts(s, h); },
         &refused,
         187,
         {"west", "c1.1.0", "c1.2.0"},
         1},
        {"refetch",
         [] {
             auto *tx = new RefetchJobsOutboundTx;
             tx->addClusterName(string("east"));
             return tx;
         },
         [](ZvStream &s, Heard &h) { return s.route(h.flag) > 0 && readTexts(s, h); },
         &one,
         116,
         {"east"},
         1},
        {"first contact",
         [&] { return new FirstRemoteCMContactOutboundTransaction(east, nullptr, string("main")); },
         [](ZvStream &s, Heard &h) { return readText(s, h) && readText(s, h); },
         &one,
         104,
         {"main", "east"},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OutboundTransAction *tx = c.make();
        // This reference keeps the transaction alive through the run and the checks; rel_ref at
        // the end of the loop gives it up.
        tx->get_ref("test");
        Heard heard;
        EXPECT_EQ(exchange(*tx, c.body, c.answer, heard), c.status);
        EXPECT_EQ(heard.version, ZV_PROTOCOL_VERSION);
        // The code is only part of the header word and has to be extracted before comparing.
        EXPECT_EQ(zv_route_code(heard.word), c.code);
        EXPECT_EQ(heard.texts, c.texts);
        if (c.code == 116) {
            // The flag is 1 here, where a cluster name was added to the refetch; the refetch
            // without names in the last test sends 0.
            EXPECT_EQ(heard.flag, 1);
        }
        tx->rel_ref("test");
    }
}

TEST_F(ClusterTransactionsTest, APollAnsweredOneMarksTheLocalClusterUp) {
    start(MAIN_SIDE);
    ZvMCluster *east = named("east");
    ASSERT_NE(east, nullptr);
    LogCapture log(DBG_DETAIL | DBG_MULTICLUSTER);
    auto *poll = new PollingLocalCMOutboundTransaction(east);
    poll->get_ref("test");
    const int one = 1;
    Heard heard;
    EXPECT_EQ(exchange(
                  *poll, [](ZvStream &, Heard &) { return true; }, &one, heard),
              1);
    poll->rel_ref("test");
    EXPECT_TRUE(
        log->contains("SA: Received polling response from cm of local cluster, east. "
                      "Cluster allows scale across jobs.\n"));
    // The response line is logged while the transaction runs, but the mark is made on a change
    // thread, so it has to be waited for.
    EXPECT_TRUE(waitFor([&] { return log->contains("Cluster east is marked UP.\n"); }));
    // The change thread logs until it ends.
    ASSERT_TRUE(changesDone());
    EXPECT_TRUE(east->get_cluster_up());
}

TEST_F(ClusterTransactionsTest, NoticesAreTakenOnlyFromTheNamedClustersCentralManager) {
    start(MAIN_SIDE);
    ZvMCluster *east = named("east");
    ZvMCluster *west = named("west");
    ASSERT_TRUE(east && west);
    struct Case {
        const char *name;
        bool reset;
        const char *line;  // logged, or null
        const char *not_line;
        bool east_up_after;
        bool west_up_after;
    };
    const Case cases[] = {
        {"east", false, "Cluster east is marked DOWN.\n", nullptr, false, true},
        {"west", false,
         "Refused LocalCMShutdownCmd from (unknown): it is not the central manager of cluster "
         "west.\n",
         "Cluster west is marked DOWN", true, true},
        {"main", false, "Refused LocalCMShutdownCmd from (unknown)", "marked DOWN", true, true},
        {"nowhere", false, "Cluster nowhere is not configured.\n", "marked DOWN", true, true},
        {"nowhere", true, nullptr, "Starting thread to reset", true, true},
        {"west", true, "Refused LocalCMResetCmd from (unknown)", "Starting thread to reset", true,
         true},
        {"east", true, "Cluster east is marked UP.\n", nullptr, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.reset ? "reset " : "shutdown ") + c.name);
        // Both clusters start up in each case, so a mark found down afterwards comes from this
        // case's notice. The log capture is opened after these calls and so holds nothing they may
        // log.
        east->set_cluster_up(1);
        west->set_cluster_up(1);
        LogCapture log(DBG_ALWAYS | DBG_MULTICLUSTER);
        if (c.reset)
            serve<LocalCMResetInboundTransaction>({c.name}, false);
        else
            serve<LocalCMShutdownInboundTransaction>({c.name}, false);
        if (c.line != nullptr) {
            EXPECT_TRUE(waitFor([&] { return log->contains(c.line); }));
        }
        // Needed before the checks below: a change thread still running could yet log the unwanted
        // line or alter a mark after they had passed.
        ASSERT_TRUE(changesDone());
        if (c.not_line != nullptr) {
            EXPECT_FALSE(log->contains(c.not_line));
        }
        EXPECT_EQ(east->get_cluster_up() != 0, c.east_up_after);
        EXPECT_EQ(west->get_cluster_up() != 0, c.west_up_after);
    }
}

TEST_F(ClusterTransactionsTest, APollIsAnsweredOnlyToTheMainClustersCentralManager) {
    struct Case {
        const char *main_host;
        int answer;
        bool main_up_after;
    };
    const Case cases[] = {{"127.0.0.1", 1, true}, {"127.0.0.2", -1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.main_host);
        start(localSide(c.main_host));
        ZvMCluster *main_cluster = named("main");
        ASSERT_NE(main_cluster, nullptr);
        // A record that stays configured keeps its up state across readings.
        main_cluster->set_cluster_up(0);
        LogCapture log(DBG_ALWAYS | DBG_MULTICLUSTER);
        EXPECT_EQ(serve<PollingLocalCMInboundTransaction>({}, true), c.answer);
        if (c.main_up_after) {
            EXPECT_TRUE(waitFor([&] { return main_cluster->get_cluster_up() != 0; }));
        }
        ASSERT_TRUE(changesDone());
        EXPECT_EQ(main_cluster->get_cluster_up() != 0, c.main_up_after);
        EXPECT_EQ(log->contains("Refused PollingLocalCMCmd"), !c.main_up_after);
        // start() runs again for the next case and makes a new cm, so this one is put away here,
        // after its change threads have ended. After the last case TearDown finds no process and
        // just drops the held references.
        delete process->globalCMFairShareHashtable;
        process.reset();
    }
}

// Given up, the first contact marks the main cluster down and sends no
// reset notice.
TEST_F(ClusterTransactionsTest, AFirstContactGivenUpMarksTheMainClusterDown) {
    start(localSide("127.0.0.1"));
    ZvMCluster *main_cluster = named("main");
    ASSERT_NE(main_cluster, nullptr);
    std::mutex mtx;
    std::vector<int> sent;
    // Called from sending threads, hence the lock around sent. Returning 0 for command 104, the
    // first contact, makes its sending fail; anything else would count as sent.
    auto record = [&](OutboundTransAction &tx) {
        std::lock_guard<std::mutex> hold(mtx);
        sent.push_back(tx.getCommand());
        return tx.getCommand() == 104 ? 0 : 1;
    };
    // The central manager's queue and the default sink set below feed the same list, so a reset
    // notice sent by either route would show up beside the 104.
    main_cluster->cmQueue()->setCaptureSink(record);
    ZvMachine *schedd = main_cluster->firstSchedd();
    ASSERT_NE(schedd, nullptr);
    main_cluster->set_cluster_up(1);
    LogCapture log(DBG_ALWAYS | DBG_MULTICLUSTER);
    MachineQueue::setDefaultCaptureSink(record);
    auto *tx = new FirstRemoteCMContactOutboundTransaction(main_cluster, nullptr, string("east"));
    // Without retries the first failure is final, and that is what triggers marking the cluster
    // down.
    tx->setRetries(0);
    tx->get_ref("test");
    EXPECT_EQ(schedd->queueRemoteSchedd(tx), 1);
    tx->rel_ref("test");
    EXPECT_TRUE(waitFor([&] { return main_cluster->get_cluster_up() == 0; }));
    ASSERT_TRUE(changesDone());
    // Gives a notice already queued for the central manager time to reach the sink, so that its
    // absence from sent means something.
    EXPECT_EQ(main_cluster->cmQueue()->waitIdle(10000), 0);
    // The default sink outlives this test while record refers to local variables, so it must be
    // cleared before they go out of scope.
    MachineQueue::setDefaultCaptureSink(nullptr);
    schedd->rel_ref("test");
    std::lock_guard<std::mutex> hold(mtx);
    EXPECT_EQ(sent, std::vector<int>{104});
}

using RefetchTest = ScheddOrderPeerTest;

// Resent for as long as the daemon is marked up; dropped at the first
// failure after it is marked down.
TEST_F(RefetchTest, ARefetchEndsAtItsFirstFailureOnceItsDaemonIsDown) {
    // The flag is changed under the machine's write lock because the queue is sending, and
    // consulting the daemon's state, at the same time.
    auto mark = [this](bool up) {
        ZV_MACHINE_LOCK_WRITE(schedd->machineLock(), schedd->name());
        if (up)
            schedd->machine_flags |= SCHEDD_UP;
        else
            schedd->machine_flags &= ~SCHEDD_UP;
        ZV_MACHINE_LOCK_RELEASE(schedd->machineLock(), schedd->name());
    };
    mark(true);
    // The reader accepts a flag of 0, which is what a refetch without cluster names carries.
    BodyPeer peer(BodyPeer::REFUSE_CONNECTION, [](ZvStream &s) {
        int flag = 0;
        return s.route(flag) > 0 && flag == 0;
    });
    ASSERT_TRUE(peer.ok());
    MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
    queue.setRetryDelay(0);
    auto *tx = new RefetchJobsOutboundTx;
    tx->get_ref("test");
    queue.enqueue(tx);
    // The queue holds a reference of its own, so the transaction lives on after the test lets go.
    tx->rel_ref("test");
    // Beyond the send queue's default limit of resends.
    ASSERT_TRUE(peer.waitFor(OutboundTransAction::DEFAULT_RETRY_LIMIT + 3));
    // Still pending after more attempts than the default limit allows: while the daemon is up,
    // that limit does not end a refetch.
    EXPECT_EQ(queue.pending(), 1);
    mark(false);
    // The queue can become idle only by dropping the refetch, since the peer never lets it
    // succeed.
    EXPECT_EQ(queue.waitIdle(10000), 0);
    EXPECT_TRUE(log->contains("Failed to send tranaaction to schedd on jq1."));
    // Exactly one such line shows that the first failure after the mark ended it, with no further
    // attempt.
    EXPECT_EQ(log->count("Schedd on jq1 is down. transaction will not be retried."), 1u);
}

}  // namespace
