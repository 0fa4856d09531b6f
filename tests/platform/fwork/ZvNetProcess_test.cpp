/*
 * Runs daemons derived from ZvNetProcess inside the test process and talks to them over real TCP
 * and Unix sockets. TestDaemon notes the start-up steps as they happen, serves three small
 * transactions and runs main on a thread of its own; start returns once the listeners have
 * reported, and main has to end before the object goes. Tests send requests with wireTransaction,
 * then look at the reply, at the shared record in seen and at the captured log. The fixture points
 * ZORVA_MASTER_CONFIG at files of its own. The later tests use process objects without main for
 * locks, orphans and default answers.
 */
#include "lib/fwork/ZvNetProcess.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/config/Machine.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/CommandDriver.h"
#include "lib/fwork/CommandTable.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/TransActionCounter.h"
#include "lib/fwork/ZvSocket.h"
#include "tests/peers/WireClient.h"
#include "tests/support/LogCapture.h"

// These tests take the Configuration Lock with and without a process object
// and end processes holding it: the compiler's lock analysis cannot follow.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// TestDaemon enters these codes in its command table, and a request names one in its route word. A
// code outside the table, such as 77, is answered with -1.
constexpr int ECHO = 131;
constexpr int SECOND = 132;
constexpr int THROWS = 133;

// What the transactions saw, for the test to read.
struct Seen {
    // The values are written on the daemon's side and read by the test's thread, both under this
    // lock.
    std::mutex mtx;
    int version = 0;
    Machine *thread_peer = nullptr;
    Machine *machine = nullptr;
};
// Shared by all tests and not reset between them: it holds what the latest EchoTx saw. The
// pointers lead into the daemon that served it, so compare them while that daemon exists.
Seen seen;

// Reads one int and answers it plus one.
class EchoTx : public InboundTransAction {
public:
    EchoTx(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}
    void set_thread_control() override { Thread::loseControl(); }

protected:
    // Fills v before act uses it: a request of 41 is acknowledged with 42.
    int readRequest() override { return stream->route(v); }
    void act() override {
        {
            // The record is complete, and the lock given back, before the ack is sent. A test that
            // has its reply therefore finds the values of its own request here.
            std::lock_guard<std::mutex> hold(seen.mtx);
            seen.version = remoteVersion();
            seen.thread_peer = Thread::getThread()->getRemoteMachine();
            seen.machine = getMachine();
        }
        errorCode = send_ack(v + 1);
    }

private:
    int v = 0;
};

// Reads its body and answers 2000.
class SecondTx : public InboundTransAction {
public:
    SecondTx(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}

protected:
    // The body is left to the inherited readRequest. The answer does not depend on it: the test
    // sends 7 and 8 and gets 2000.
    void act() override { errorCode = send_ack(2000); }
};

// Cannot be built.
class ThrowingTx : public InboundTransAction {
public:
    ThrowingTx(ZvStream &s, Machine *m) : InboundTransAction(s, m) {
        // Thrown while CommandDriver is still building the transaction, so nothing exists yet that
        // could answer the peer.
        throw std::runtime_error("no");
    }

protected:
    void act() override {}
};

// A daemon whose start-up, listeners and peer lookup can be watched. The steps, listener results,
// peers and result of main are written under mtx, because main and the test run on different
// threads. An empty path means no Unix listener; port 0 lets the system choose a free port, which
// streamListenInfo then tells.
class TestDaemon : public ZvNetProcess {
public:
    TestDaemon(std::string unix_path, int port = 0)
        : ZvNetProcess(1), unix_path(std::move(unix_path)), port(port) {}

    void initialize(int argc, char **argv) override {
        note("initialize");
        ZvNetProcess::initialize(argc, argv);
        // initialize is the first step of start-up, so the codes are in the table before
        // startThreads runs.
        command_table->initCmd(ECHO, "Echo", CommandDriver<EchoTx>::run);
        command_table->initCmd(SECOND, "Second", CommandDriver<SecondTx>::run);
        command_table->initCmd(THROWS, "Throws", CommandDriver<ThrowingTx>::run);
    }
    ZvConfig *allocateConfig() override {
        note("allocateConfig");
        // A null result does not stop start-up; the steps after it still run.
        return nullptr;
    }
    void form_logfilename(string &name) override {
        note("form_logfilename");
        name = "";
    }
    int init_cm() override {
        note("init_cm");
        return 0;
    }
    void config() override {
        note("config");
        // Sampled inside the step because main holds the Configuration Lock around it; by the time
        // start returns, the state may be another.
        config_state = configState();
        config_shared = sharedCount();
        // When set, the parameter step becomes part of start-up, as the tests on re-reading the
        // configuration need it.
        if (params_in_config) init_params();
    }
    void init_printer(int how) override {
        note("init_printer");
        // The request to open the log replaces whatever main passed, and form_logfilename is then
        // called from inside this step instead of ahead of init_cm.
        if (opens_own_log)
            ZvNetProcess::init_printer(INIT_PRINTER_OPEN_LOG);
        else
            ZvNetProcess::init_printer(how);
    }
    // The log opened by init_printer, as a daemon with checks of its own
    // before its log does.
    void openOwnLog() {
        // To be called before start, since main looks at both flags on its own thread.
        open_log_at_start = false;
        opens_own_log = true;
    }
    void set_sigs() override {
        note("set_sigs");
        ZvNetProcess::set_sigs();
    }
    void startThreads() override {
        note("startThreads");
        ZvNetProcess::startThreads();
    }
    const char *myName() override { return "test_daemon"; }
    int netprocessStreamPort() override { return port; }
    const char *netprocessUnixPath() override {
        // Null, not an empty path, tells the framework that there is no Unix listener.
        return unix_path.empty() ? nullptr : unix_path.c_str();
    }
    void handleOpenReturn(int rc) override {
        // The base class deals with the result first, so a test woken by cv finds that work done.
        // Failures are recorded like successes.
        ZvNetProcess::handleOpenReturn(rc);
        std::lock_guard<std::mutex> hold(mtx);
        open_results.push_back(rc);
        cv.notify_all();
    }
    Machine *findPeerMachine(const char *host, const char *address) override {
        std::lock_guard<std::mutex> hold(mtx);
        // Kept as "host|address", so that a test can look for the address without knowing what
        // name the host resolves to.
        peers.push_back(std::string(host) + "|" + address);
        // Every known peer is the same machine, local; null makes the peer an unknown one, whose
        // requests are refused.
        return knows_peers ? &local : nullptr;
    }

    // Runs main on a thread of its own and waits until both listeners reported.
    bool start(std::vector<std::string> args = {}) {
        // args is captured by value because the thread goes on after start has returned and its
        // parameter is gone.
        runner = std::thread([this, args] {
            std::vector<char *> argv;
            static char name[] = "test_daemon";
            argv.push_back(name);
            // The captured args are const, while main takes writable characters. The copy is
            // complete before pointers into it are taken, and it lives until main has returned.
            std::vector<std::string> copy = args;
            for (std::string &a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            // argv ends with a null pointer that argc must not count: without arguments the vector
            // has two entries and argc is 1.
            int rc = main(static_cast<int>(argv.size()) - 1, argv.data());
            std::lock_guard<std::mutex> hold(mtx);
            main_rc = rc;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> hold(mtx);
        // One report comes from the stream listener and one more from the Unix listener if there
        // is a path. Reports are counted, not successes, so start is also true when a port was in
        // use; false means that they did not come within 20 seconds.
        size_t listeners = unix_path.empty() ? 1 : 2;
        return cv.wait_for(hold, std::chrono::seconds(20),
                           [&] { return open_results.size() >= listeners; });
    }
    // Waits for main to return; its result, or -100 after the time-out.
    int join() {
        {
            std::unique_lock<std::mutex> hold(mtx);
            cv.wait_for(hold, std::chrono::seconds(20), [&] { return main_rc != -100; });
        }
        // The lock is released before this join, because the runner needs mtx to store main_rc
        // before it can end.
        if (runner.joinable()) runner.join();
        return main_rc;
    }
    // Ends main; to be called before destruction begins, since main calls
    // the daemon's virtual operations.
    void stop() {
        // After a join the thread is no longer joinable, so a second call does nothing. TearDown,
        // the destructor and the tests themselves can all call it.
        if (runner.joinable()) {
            shutdown();
            runner.join();
        }
    }
    // Only a failed test gets here with main still running.
    ~TestDaemon() override { stop(); }

    void note(const char *step) {
        std::lock_guard<std::mutex> hold(mtx);
        steps.push_back(step);
    }

    // Stands for every known peer, so its version and counters show what the daemon recorded about
    // its connections.
    Machine local{"localhost"};
    bool opens_own_log = false;
    // Atomic because the test sets it while the daemon's threads may read it.
    std::atomic<bool> knows_peers{true};
    bool params_in_config = false;
    std::string config_state;
    // -1 until config has run, which no count of shared holders can be.
    int config_shared = -1;
    std::mutex mtx;
    std::condition_variable cv;
    std::vector<int> open_results;
    std::vector<std::string> steps;
    std::vector<std::string> peers;
    // -100 means that main has not returned; join waits for any other value.
    int main_rc = -100;

private:
    std::string unix_path;
    int port;
    std::thread runner;
};

class ZvNetProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        char tmpl[] = "/tmp/zvnetprocess.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // main reads the configuration before anything else.
        writeConfig("ZorvaConfig = Zorva_config\n");
        // A global file that sets nothing, so the defaults hold until a test writes its own.
        std::ofstream(dir + "/Zorva_config") << "\n";
        setenv("ZORVA_MASTER_CONFIG", (dir + "/Zorva.cfg").c_str(), 1);
        // Built but not started: a test can still change files, flags or arguments before main
        // reads them.
        daemon = std::make_unique<TestDaemon>(dir + "/daemon_socket");
    }
    void TearDown() override {
        daemon->stop();
        daemon.reset();
        unsetenv("ZORVA_MASTER_CONFIG");
        // rmdir removes only an empty directory, so the files go first; the socket's file went
        // when the daemon stopped.
        unlink((dir + "/Zorva.cfg").c_str());
        unlink((dir + "/Zorva_config").c_str());
        rmdir(dir.c_str());
    }
    // Opening truncates the former file, and the temporary stream closes it at the end of the
    // statement, so a reader started afterwards sees the whole text.
    void writeConfig(const char *master) { std::ofstream(dir + "/Zorva.cfg") << master; }
    // Has a meaning only after start, when the listener has been bound.
    int port() { return daemon->streamListenInfo().bound_port; }
    FileDesc *tcp(const char *address = "127.0.0.1") {
        return ZvSocket::connectInet(address, port(), 5000);
    }
    FileDesc *local() { return ZvSocket::connectUnix((dir + "/daemon_socket").c_str(), 5000); }

    std::string dir;
    std::unique_ptr<TestDaemon> daemon;
};

TEST_F(ZvNetProcessTest, StartUpStepsRunInTheirFixedOrder) {
    ASSERT_TRUE(daemon->start());
    std::lock_guard<std::mutex> hold(daemon->mtx);
    EXPECT_EQ(daemon->steps, (std::vector<std::string>{
                                 "initialize", "allocateConfig", "form_logfilename", "init_cm",
                                 "config", "init_printer", "set_sigs", "startThreads"}));
    // main runs the config step as the single shared holder of the Configuration Lock.
    EXPECT_EQ(daemon->config_state, "Shared Lock");
    EXPECT_EQ(daemon->config_shared, 1);
    // One zero for each listener, both opened.
    EXPECT_EQ(daemon->open_results, (std::vector<int>{0, 0}));
}

TEST_F(ZvNetProcessTest, ADaemonThatOpensItsOwnLogOpensItInInitPrinterAfterConfig) {
    daemon->openOwnLog();
    ASSERT_TRUE(daemon->start({"-f", "-f"}));
    std::lock_guard<std::mutex> hold(daemon->mtx);
    // Compared with the usual order, form_logfilename moves from third place to just behind
    // init_printer, which now asks for the name.
    EXPECT_EQ(daemon->steps, (std::vector<std::string>{"initialize", "allocateConfig", "init_cm",
                                                       "config", "init_printer", "form_logfilename",
                                                       "set_sigs", "startThreads"}));
    EXPECT_EQ(daemon->foregroundCount(), 2);
}

TEST_F(ZvNetProcessTest, EachListenerServesTheRegisteredCodes) {
    LogCapture log(DBG_ALWAYS);
    ASSERT_TRUE(daemon->start());
    EXPECT_GT(port(), 0);
    EXPECT_TRUE(
        log->contains("test_daemon: Listening on stream port " + std::to_string(port()) + "\n"));
    auto v4 = [this] { return tcp("127.0.0.1"); };
    auto unix_socket = [this] { return local(); };
    for (auto &[name, connect] : std::vector<std::pair<std::string, std::function<FileDesc *()>>>{
             {"IPv4", v4}, {"Unix", unix_socket}}) {
        // connect runs anew for every request, as each transaction here has a connection of its
        // own. 41 must come back as 42 on both kinds of socket.
        WireReply echo = wireTransaction(connect(), ZV_PROTOCOL_VERSION,
                                         zv_route_word(ZV_XactCommand, ZV_XactCM, ECHO), {41});
        EXPECT_TRUE(echo.replied) << name;
        EXPECT_EQ(echo.ack, 42) << name;
        EXPECT_TRUE(echo.record_ended) << name;
        WireReply second =
            wireTransaction(connect(), ZV_PROTOCOL_VERSION,
                            zv_route_word(ZV_XactCommand, ZV_XactCM, SECOND), {7, 8});
        EXPECT_EQ(second.ack, 2000) << name;
        EXPECT_TRUE(second.record_ended) << name;
    }
}

TEST_F(ZvNetProcessTest, IPv6PeersAreServedToo) {
    ASSERT_TRUE(daemon->start());
    FileDesc *fd = tcp("::1");
    if (fd == nullptr) GTEST_SKIP() << "no IPv6 loopback here";
    WireReply echo = wireTransaction(fd, ZV_PROTOCOL_VERSION, zv_route_word(1, 3, ECHO), {1});
    EXPECT_EQ(echo.ack, 2);
}

TEST_F(ZvNetProcessTest, ThePeersVersionIsRecordedAndTheThreadNamesItsMachine) {
    ASSERT_TRUE(daemon->start());
    // The daemon itself speaks version 234. An older one that is still accepted makes the recorded
    // value distinguishable from the daemon's own.
    WireReply echo = wireTransaction(tcp(), 200, zv_route_word(2, 3, ECHO), {5});
    ASSERT_EQ(echo.ack, 6);
    EXPECT_EQ(daemon->local.getLastKnownVersion(), 200);
    std::lock_guard<std::mutex> hold(seen.mtx);
    EXPECT_EQ(seen.version, 200);
    EXPECT_EQ(seen.thread_peer, &daemon->local);
    EXPECT_EQ(seen.machine, &daemon->local);
    std::lock_guard<std::mutex> hold2(daemon->mtx);
    ASSERT_FALSE(daemon->peers.empty());
    // Only the address is compared, since the host name before the bar depends on how this system
    // resolves 127.0.0.1.
    EXPECT_NE(daemon->peers.back().find("|127.0.0.1"), std::string::npos);
}

TEST_F(ZvNetProcessTest, BadRequestsAreRefusedAndServingGoesOn) {
    LogCapture log(DBG_ALWAYS);
    ASSERT_TRUE(daemon->start());
    struct Case {
        int version;
        int code;
        const char *reason;
    };
    // Two codes without an entry, one of them far beyond the others, then versions that are too
    // new (234 + 1 = 235), too old and negative. Each still gets a complete reply with -1 instead
    // of a bare close.
    for (Case c : {Case{ZV_PROTOCOL_VERSION, 77, "transaction code 77 is not served"},
                   Case{ZV_PROTOCOL_VERSION, 1 << 20, "is not served"},
                   Case{ZV_PROTOCOL_VERSION + 1, ECHO, "protocol version 235 is not spoken"},
                   Case{10, ECHO, "protocol version 10 is not spoken"},
                   Case{-1, ECHO, "protocol version -1 is not spoken"}}) {
        WireReply r = wireTransaction(tcp(), c.version, zv_route_word(2, 3, c.code), {1});
        EXPECT_TRUE(r.replied) << c.reason;
        EXPECT_EQ(r.ack, -1) << c.reason;
        EXPECT_TRUE(log->contains(c.reason)) << c.reason;
    }
    EXPECT_TRUE(
        log->contains("test_daemon: Refused transaction UNKNOWN (77) from 127.0.0.1: "
                      "transaction code 77 is not served.\n"));

    // A header that cannot be read: the daemon closes the connection.
    FileDesc *raw = tcp();
    ASSERT_NE(raw, nullptr);
    // Three bytes do not even fill the four-byte record mark. Shutting down the write side then
    // shows the daemon the end of the data, so it need not wait for the time-out.
    ASSERT_EQ(raw->write("abc", 3), 3);
    ::shutdown(raw->fd(), SHUT_WR);
    char buf[16];
    // 0 is the end of the stream: without a readable header there is no ack, unlike the refusals
    // above.
    EXPECT_EQ(raw->read(buf, sizeof buf), 0);
    delete raw;
    EXPECT_TRUE(log->contains(
        "test_daemon: Refused a connection from 127.0.0.1: malformed transaction header.\n"));

    // A sound request after all the refused ones shows that the listener still serves.
    WireReply good = wireTransaction(tcp(), ZV_PROTOCOL_VERSION, zv_route_word(2, 3, ECHO), {9});
    EXPECT_EQ(good.ack, 10);
}

TEST_F(ZvNetProcessTest, ATransactionThatCannotBeBuiltIsCountedAsFailedAndServingGoesOn) {
    LogCapture log(DBG_ALWAYS);
    ASSERT_TRUE(daemon->start());
    TransActionCounter *counter = daemon->local.getCounter();
    // Taken before the request, so that the check is on the change alone.
    int failed0 = counter->getData(TransActionCounter::FAILED_IN_TRANSACTIONS);
    WireReply r = wireTransaction(tcp(), ZV_PROTOCOL_VERSION, zv_route_word(2, 3, THROWS), {1});
    // The transaction that would have sent the ack was never built, so the connection ends without
    // one. The failure shows in the log, under the name from the command table, and in the
    // counter.
    EXPECT_FALSE(r.replied);
    EXPECT_TRUE(
        log->contains("test_daemon: Transaction Throws from 127.0.0.1 ended with an exception.\n"));
    EXPECT_EQ(counter->getData(TransActionCounter::FAILED_IN_TRANSACTIONS) - failed0, 1);
    EXPECT_EQ(wireTransaction(tcp(), ZV_PROTOCOL_VERSION, zv_route_word(2, 3, ECHO), {3}).ack, 4);
}

TEST_F(ZvNetProcessTest, AnUnknownPeerIsRefused) {
    LogCapture log(DBG_ALWAYS);
    // Set before start, so that no connection can find the peer known.
    daemon->knows_peers = false;
    ASSERT_TRUE(daemon->start());
    for (FileDesc *fd : {tcp(), local()}) {
        WireReply r = wireTransaction(fd, ZV_PROTOCOL_VERSION, zv_route_word(2, 3, ECHO), {1});
        EXPECT_EQ(r.ack, -1);
    }
    // One line for each of the two sockets: the peer check covers the Unix listener as well.
    EXPECT_EQ(log->count("is not a known machine.\n"), 2u);
    std::lock_guard<std::mutex> hold(seen.mtx);
    EXPECT_EQ(daemon->local.getLastKnownVersion(), ZV_PROTOCOL_VERSION);
}

// Polls until cond holds; false after twenty seconds.
bool eventually(const std::function<bool()> &cond) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tried at least once, and the deadline is looked at only after a failed try.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Whether the daemon closed the connection: a read ends (0) within the
// deadline.
bool closedByDaemon(FileDesc *fd) {
    struct pollfd p = {fd->fd(), POLLIN, 0};
    char buf[16];
    // poll bounds the wait, so read is called only when there is data or an end to report. A
    // negative result, such as after a reset, counts as closed too.
    return ::poll(&p, 1, 20000) == 1 && fd->read(buf, sizeof buf) <= 0;
}

TEST_F(ZvNetProcessTest, LateHeadersAndStalledTransactionsAreClosedAndTheBoundHolds) {
    LogCapture log(DBG_ALWAYS);
    char folder[] = "/tmp/zvlimitsXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::ofstream(std::string(folder) + "/Zorva.cfg") << "ZorvaConfig = Zorva_config\n";
    std::ofstream(std::string(folder) + "/Zorva_config")
        << "MAX_CONNECTIONS = 2\nCONNECTION_TIMEOUT = 1\n";
    setenv("ZORVA_MASTER_CONFIG", (std::string(folder) + "/Zorva.cfg").c_str(), 1);
    // Without a Unix path only the stream listener runs. The fixture's own daemon stays unstarted,
    // because main takes the limits from the configuration it reads at start-up.
    TestDaemon limited("");
    bool started = limited.start();
    // The variable belongs to the whole process. main has read its files by the time start
    // returns, and clearing the variable before the assertion keeps a failed start from leaving it
    // set.
    unsetenv("ZORVA_MASTER_CONFIG");
    ASSERT_TRUE(started);
    const int port = limited.streamListenInfo().bound_port;
    auto connect = [&] { return ZvSocket::connectInet("127.0.0.1", port, 5000); };

    struct Case {
        const char *name;
        std::vector<int> sent;  // XDR ints written, without an end of record
        const char *logged;
    };
    // The peer stops at three points: before anything, after the version, and after a whole header
    // without the int that Echo reads. The first two run out of time waiting for the header, the
    // third as a stalled transaction that can be named.
    for (const Case &c :
         {Case{"nothing",
               {},
               "Refused a connection from 127.0.0.1: no transaction header within 1 s.\n"},
          Case{"half a header", {ZV_PROTOCOL_VERSION}, "no transaction header within 1 s"},
          Case{"a header and no body",
               {ZV_PROTOCOL_VERSION, zv_route_word(2, 3, ECHO)},
               "Closed the connection of transaction Echo from 127.0.0.1 on the stream listener: "
               "it stalled for 1 s.\n"}}) {
        FileDesc *fd = connect();
        ASSERT_NE(fd, nullptr) << c.name;
        // The first case sends no record mark either.
        if (!c.sent.empty()) {
            // A record mark with the last-fragment bit and room for more.
            std::vector<uint32_t> words{htonl(0x80000000u | 64u)};
            // The mark promises 64 bytes and at most two ints, 8 bytes, follow, so the daemon
            // keeps waiting for the rest.
            for (int v : c.sent) words.push_back(htonl(static_cast<uint32_t>(v)));
            int bytes = static_cast<int>(words.size() * sizeof(uint32_t));
            ASSERT_EQ(fd->write(words.data(), bytes), bytes) << c.name;
        }
        // The close has to be seen before fd is deleted; otherwise the test would end the
        // connection itself.
        EXPECT_TRUE(closedByDaemon(fd)) << c.name;
        delete fd;
        // The peer can see the close before the line is in the log, so the log is polled.
        EXPECT_TRUE(eventually([&] { return log->contains(c.logged); })) << c.name;
    }

    // Two idle connections take both places: the third waits unaccepted
    // and is served once their time is up.
    FileDesc *idle1 = connect();
    FileDesc *idle2 = connect();
    // The third connection is made only once the limit has been reported, so it is certain to find
    // both places taken.
    ASSERT_TRUE(eventually(
        [&] { return log->contains("The stream listener serves 2 connections, its limit"); }));
    // The system completes this connection although the daemon has not accepted it. The reply
    // comes once an idle connection has timed out, after about a second.
    WireReply r = wireTransaction(connect(), ZV_PROTOCOL_VERSION, zv_route_word(2, 3, ECHO), {4});
    EXPECT_EQ(r.ack, 5);
    EXPECT_TRUE(log->contains("The stream listener accepts connections again ("));
    EXPECT_TRUE(closedByDaemon(idle1));
    EXPECT_TRUE(closedByDaemon(idle2));
    delete idle1;
    delete idle2;
    // Four went without their header: nothing, half a header and the two
    // idle ones; the stalled transaction had its header.
    const std::string idle_head = "The stream listener closed idle connections at the time-out (";
    // One line can stand for several closings, with their number behind the bracket, so the
    // numbers are added up: lines with 1 and 3 give 4. atoi stops at the first character that is
    // no digit.
    auto closed_idle = [&] {
        int sum = 0;
        for (const std::string &line : log->lines()) {
            size_t at = line.find(idle_head);
            if (at != std::string::npos) sum += std::atoi(line.c_str() + at + idle_head.size());
        }
        return sum;
    };
    EXPECT_TRUE(eventually([&] { return closed_idle() == 4; })) << log->text();
    limited.stop();
    std::system((std::string("rm -rf ") + folder).c_str());
}

TEST_F(ZvNetProcessTest, SigtermEndsServingAndMainReturnsZero) {
    ASSERT_TRUE(daemon->start());
    // The signal goes to the test process itself, since the daemon runs inside it. It ends the
    // serving and not the process because start-up has run set_sigs.
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    EXPECT_EQ(daemon->join(), 0);
    // The Unix socket's file went with its listener.
    EXPECT_NE(access((dir + "/daemon_socket").c_str(), F_OK), 0);
}

// A daemon without its configuration would serve nobody: start-up ends
// before the log, with the reader's one line.
TEST_F(ZvNetProcessTest, AConfigurationThatCannotBeReadEndsStartUpWithOne) {
    LogCapture log(DBG_ALWAYS);
    writeConfig("ZorvaConfig = missing_config\n");
    char name[] = "test_daemon";
    char *argv[] = {name, nullptr};
    // Called on the test's own thread: main returns before any listener opens, and start would
    // wait its full 20 seconds for reports that never come.
    EXPECT_EQ(daemon->main(1, argv), 1);
    EXPECT_EQ(daemon->steps, (std::vector<std::string>{"initialize", "allocateConfig"}));
    EXPECT_EQ(log->count("missing_config: No such file or directory; the configuration is not "
                         "read.\n"),
              1u)
        << log->text();
}

// The files main read are the ones the first parameter step uses; a later
// one (a reconfiguration) reads them again.
TEST_F(ZvNetProcessTest, TheFirstParameterStepReadsNothingAgain) {
    LogCapture log(DBG_ALWAYS);
    // The unknown keyword gives one warning for each reading of the master file, so counting
    // warnings counts readings.
    writeConfig("ZorvaConfig = Zorva_config\nBogus = 1\n");
    const std::string warning = "Bogus is not a master configuration keyword; it is ignored.\n";
    // Makes config call init_params during start-up, which is the first parameter step and must
    // add no second warning.
    daemon->params_in_config = true;
    ASSERT_TRUE(daemon->start());
    EXPECT_EQ(log->count(warning), 1u) << log->text();
    daemon->init_params();
    EXPECT_EQ(log->count(warning), 2u) << log->text();
}

// Every send queue waits OUTBOUND_TIMEOUT for its peer: taken when main
// reads the configuration and again at each re-read, the default when the
// keyword goes.
TEST_F(ZvNetProcessTest, TheSendQueuesStallTimeOutFollowsTheConfiguration) {
    // The time-out is one value for the whole program. The destructor puts the default back even
    // when an assertion leaves the test early, so later tests do not inherit 7 seconds or a day.
    struct Restore {
        ~Restore() { MachineQueue::setStallTimeout(MachineQueue::DEFAULT_STALL_TIMEOUT_MS); }
    } restore;
    std::ofstream(dir + "/Zorva_config") << "OUTBOUND_TIMEOUT = 7\n";
    daemon->params_in_config = true;
    ASSERT_TRUE(daemon->start());
    // The file gives seconds and the queue keeps milliseconds: 7 becomes 7000.
    EXPECT_EQ(MachineQueue::stallTimeout(), 7000);
    std::ofstream(dir + "/Zorva_config") << "OUTBOUND_TIMEOUT = 86400\n";
    daemon->init_params();
    // A whole day is 86400 * 1000 = 86400000 ms, which still fits a 32-bit int.
    EXPECT_EQ(MachineQueue::stallTimeout(), 86400000);
    // Without the keyword the default must return; keeping the day from the last reading would be
    // wrong.
    std::ofstream(dir + "/Zorva_config") << "\n";
    daemon->init_params();
    EXPECT_EQ(MachineQueue::stallTimeout(), MachineQueue::DEFAULT_STALL_TIMEOUT_MS);
}

TEST_F(ZvNetProcessTest, APortInUseFailsStartUp) {
    LogCapture log(DBG_ALWAYS);
    ZvSocket holder;
    // Port 0 takes a free port, and holder keeps it open for the whole test, so the daemon is sure
    // to find it in use.
    ASSERT_EQ(holder.listenInet(AF_INET6, nullptr, 0), 0);
    TestDaemon busy("", holder.port());
    // True although the port is taken, because a failed opening is reported as well. main then
    // ends by itself with 1, without a call to stop.
    ASSERT_TRUE(busy.start());
    EXPECT_NE(busy.open_results[0], 0);
    EXPECT_EQ(busy.join(), 1);
    EXPECT_EQ(log->count("test_daemon: A listening socket could not be opened: Address already in "
                         "use (port " +
                         std::to_string(holder.port()) + ")\n"),
              1u)
        << log->text();
}

// Start-up's gate: the wait ends only once every listener has reported, and
// a report after it takes nothing.
TEST_F(ZvNetProcessTest, TheListenerGateWaitsForEveryReportThenTakesNone) {
    LogCapture log(DBG_LOCKING);
    // main does not run here: the test opens the gate for two reports and plays the waiting thread
    // and both listeners itself.
    daemon->openListeningCount(2, "start_up");
    ASSERT_NE(daemon->listening_count, nullptr);
    EXPECT_EQ(daemon->listening_count->sharedCount(), 2);
    std::thread waiter([&] { daemon->waitForListenerReports("start_up"); });
    // One element each: a packed vector<bool> would share a word.
    std::vector<int> released(2, 0);
    std::vector<std::thread> listeners;
    // i is captured by value, and each thread writes only its own element of released.
    for (int i = 0; i < 2; ++i)
        listeners.emplace_back([&, i] { released[i] = daemon->releaseListeningCount("report"); });
    for (std::thread &t : listeners) t.join();
    waiter.join();
    EXPECT_EQ(released, (std::vector<int>{1, 1}));
    // The gate is gone once the wait is over, which is how a later report finds nothing to release
    // and gets false.
    EXPECT_EQ(daemon->listening_count, nullptr);
    EXPECT_FALSE(daemon->releaseListeningCount("report"));
    EXPECT_TRUE(log->contains(
        "LOCK: (start_up) Initialized lock listening_count as held for read by 2 readers."))
        << log->text();
    EXPECT_EQ(log->count("Releasing lock on listening_count"), 3u);
}

// A listener that never ran is reported for under the name given.
TEST_F(ZvNetProcessTest, AReportForAListenerThatNeverRanNamesIt) {
    LogCapture log(DBG_ALWAYS);
    // The result is a negative errno value; it reaches handleOpenReturn unchanged, and the log
    // shows its text with the given name in brackets.
    daemon->reportOpenFailure(-EADDRINUSE, "datagram port 7");
    EXPECT_EQ(daemon->open_results, std::vector<int>{-EADDRINUSE});
    EXPECT_TRUE(
        log->contains("test_daemon: A listening socket could not be opened: Address "
                      "already in use (datagram port 7)\n"))
        << log->text();
    // The name holds only for the time of the report and is empty again afterwards.
    EXPECT_STREQ(ZvNetProcess::listenerBeingOpened(), "");
    // One listener that cannot be opened puts the whole process into shutdown.
    EXPECT_TRUE(daemon->shuttingDown());
}

// Writes a master file naming a global file whose COMM is dir, and reads it.
TEST_F(ZvNetProcessTest, TheLocalMachineIsTheConfiguredOneOfThisHostsName) {
    char host[256];
    ASSERT_EQ(gethostname(host, sizeof host), 0);
    // The entry carries exactly the name gethostname gives, which is what the local machine is
    // looked up by.
    std::ofstream(dir + "/Zorva_config") << "machine " << host << " {\n}\n";
    ASSERT_TRUE(daemon->start());
    ASSERT_NE(daemon->getmyZvMachine(), nullptr);
    EXPECT_STREQ(daemon->getmyZvMachine()->name(), host);
    daemon->stop();

    // A configuration that does not name this host gives none.
    std::ofstream(dir + "/Zorva_config") << "machine not-this-host.invalid {\n}\n";
    TestDaemon other(dir + "/other_socket");
    // Start-up succeeds without an entry for this host; only getmyZvMachine shows it, by being
    // null.
    ASSERT_TRUE(other.start());
    EXPECT_EQ(other.getmyZvMachine(), nullptr);
    other.stop();
}

// Calls read_config directly, so a directory can be configured without running main. A failed
// ASSERT ends only this function, and the calling test goes on.
static void configureCommDirectory(const std::string &folder, const char *dir) {
    std::ofstream(folder + "/Zorva.cfg") << "ZorvaConfig = Zorva_config\n";
    std::ofstream(folder + "/Zorva_config") << "COMM = " << dir << "\n";
    ASSERT_EQ(ZvConfig::read_config((folder + "/Zorva.cfg").c_str()), 0);
}

TEST_F(ZvNetProcessTest, TheCommunicationDirectoryComesFromTheArgumentsOrTheConfiguration) {
    char folder[] = "/tmp/zvcommXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    configureCommDirectory(folder, "/var/zorva/comm");
    TestDaemon fromConfig("");
    // The first call fetches the directory from the configuration and keeps it, which is why the
    // second configuration below changes nothing for this object.
    EXPECT_STREQ(fromConfig.commDirectory().c_str(), "/var/zorva/comm");
    // Read only while the process's own string is still empty.
    configureCommDirectory(folder, "/elsewhere");
    EXPECT_STREQ(fromConfig.commDirectory().c_str(), "/var/zorva/comm");

    TestDaemon fromArgs("");
    // main reads the fixture's files, which set no COMM, so the directory can only come from the
    // -c argument.
    ASSERT_TRUE(fromArgs.start({"-f", "-c", "/opt/comm"}));
    EXPECT_STREQ(fromArgs.commDirectory().c_str(), "/opt/comm");
    fromArgs.stop();
    std::system((std::string("rm -rf ") + folder).c_str());
}

TEST(ZvNetProcessLockTest, ConfigurationLockHelpersTraceAndActOnlyWithAProcess) {
    LogCapture log(DBG_LOCKING);
    // The lock helpers are static and work on the one process object, so the first part needs that
    // no earlier test has left one behind.
    ASSERT_EQ(ZvNetProcess::theZvNetProcess, nullptr);
    ZvNetProcess::lockConfigRead();
    EXPECT_STREQ(ZvNetProcess::configState(), "");
    EXPECT_EQ(ZvNetProcess::sharedCount(), 0);
    EXPECT_TRUE(log->lines().empty());
    {
        // Building the object registers it in theZvNetProcess and the end of this block clears it
        // again.
        ZvNetProcess p(1);
        ZvNetProcess::lockConfigRead();
        EXPECT_STREQ(ZvNetProcess::configState(), "Shared Lock");
        EXPECT_EQ(ZvNetProcess::sharedCount(), 1);
        ZvNetProcess::unlockConfig();
        ZvNetProcess::lockConfigWrite();
        EXPECT_STREQ(ZvNetProcess::configState(), "Exclusive Lock");
        ZvNetProcess::unlockConfig();
        EXPECT_STREQ(ZvNetProcess::configState(), "Unlocked");
    }
    EXPECT_EQ(ZvNetProcess::theZvNetProcess, nullptr);
    // lockConfigRead was called twice, but the call without a process left no trace. The two
    // unlock lines below belong to the read lock and the write lock.
    EXPECT_EQ(log->count("Attempting to lock Configuration for read"), 1u);
    EXPECT_EQ(
        log->count("Got Configuration read lock, (Current state is Shared Lock, shared locks = 1)"),
        1u);
    EXPECT_EQ(log->count("Attempting to lock Configuration for write"), 1u);
    EXPECT_EQ(log->count("Unlocked Configuration"), 2u);
}

// The orphan check compares the parent with the one the process object
// was built under.
TEST(ZvNetProcessOrphanTest, AParentOtherThanTheWatchedOneIsReported) {
    LogCapture log(DBG_ALWAYS);
    ZvNetProcess p(1);
    // The object remembers the parent it was built under, and that one is still running.
    EXPECT_EQ(p.check_orphan(), 0);
    p.watchParent(1);  // started by process 1: no parent to lose
    EXPECT_EQ(p.check_orphan(), 0);
    EXPECT_TRUE(log->lines().empty()) << log->text();
    // Any number other than the real parent's serves, since the check compares process ids; no
    // process with this id has to exist.
    const pid_t gone = getppid() + 1;
    p.watchParent(gone);
    EXPECT_EQ(p.check_orphan(), 1);
    EXPECT_TRUE(log->contains("ZvNetProcess: The process " + std::to_string(gone) +
                              " that started this process has ended; process " +
                              std::to_string(getppid()) +
                              " is its parent now, and nothing supervises this process.\n"))
        << log->text();
}

// A real orphan: a process whose parent ends under it.
TEST(ZvNetProcessOrphanTest, AProcessWhoseParentEndsFindsItselfOrphaned) {
    // Three processes take part: the test, a parent and its child, which is the one to be
    // orphaned. result brings the child's two answers to the test. Nothing is ever written to
    // built: its end of file tells the parent that the child is ready.
    int result[2], built[2];
    ASSERT_EQ(pipe(result), 0);
    ASSERT_EQ(pipe(built), 0);
    pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        close(result[0]);
        if (fork() == 0) {
            close(built[0]);
            ZvNetProcess p(1);
            char answers[2];
            // This answer must be taken before built is closed, because the parent may end at once
            // after that.
            answers[0] = static_cast<char>('0' + p.check_orphan());
            close(built[1]);  // the parent may end now
            // It is handed to its new parent once the old one has ended.
            int found = 0;
            // The change of parent does not come at a known moment, so the check is repeated each
            // millisecond, for about 20 seconds at most.
            for (int i = 0; i < 20000 && found == 0; ++i) {
                found = p.check_orphan();
                if (found == 0) usleep(1000);
            }
            answers[1] = static_cast<char>('0' + found);
            ssize_t w = write(result[1], answers, sizeof answers);
            // _exit leaves without the exit handlers and stream buffers copied from the test
            // process; a normal return would carry on with the tests in the child.
            _exit(w == 2 ? 0 : 1);
        }
        close(result[1]);
        // The parent would never see the end of file while it held a write end of its own.
        close(built[1]);
        char c;
        ssize_t r = read(built[0], &c, 1);  // end of file once the child is built
        _exit(r == 0 ? 0 : 1);
    }
    // With the test's own write end closed, the read below ends even if the child dies without
    // answering.
    close(result[1]);
    close(built[0]);
    // This copy counts as well: the parent's read ends only when no process holds the write end.
    close(built[1]);
    int status = 0;
    // Collects the parent only. The child is no child of the test, so its answers are awaited
    // through the pipe.
    ASSERT_EQ(waitpid(parent, &status, 0), parent);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    char answers[2] = {};
    ASSERT_EQ(read(result[0], answers, sizeof answers), 2);
    close(result[0]);
    EXPECT_EQ(answers[0], '0');  // while its parent ran
    EXPECT_EQ(answers[1], '1');
}

TEST(ZvNetProcessDefaultsTest, DefaultsAnswerAsTheFrameworkGivesThem) {
    LogCapture log(DBG_ALWAYS);
    ZvNetProcess p(1);
    EXPECT_EQ(p.netprocessDgramPort(), 0);
    EXPECT_EQ(p.netprocessUnixDgramPath(), nullptr);
    // The default hands the given code back unchanged.
    EXPECT_EQ(p.statusUpdateAck(17, nullptr), 17);
    EXPECT_EQ(p.switchTableIndex(), 0);
    EXPECT_EQ(p.get_reconfig_adapters(), 0);
    EXPECT_EQ(p.get_dynamic_adapters(), 0);
    p.setMyEffectiveUid(1234);
    EXPECT_EQ(p.myEffectiveUid(), 1234u);
    // A process that expects no such list answers -1 and logs it once, without using the list,
    // which is null here.
    EXPECT_EQ(p.addStartdListToVerify(nullptr, "resmgr"), -1);
    EXPECT_EQ(log->count("ZvNetProcess::addStartdListToVerify("), 1u);
    EXPECT_EQ(
        log->count(
            ": Unexpected list of host names received in from ZvNetProcess. No action is taken.\n"),
        1u);

    struct Drain : ZvNetProcess::DrainTarget {
        int drain(int how) override { return how * 2; }
    } target;
    // Without a target the answer is 0 whatever the argument; with one the argument is passed on
    // and the target's result comes back, 4 * 2 = 8.
    EXPECT_EQ(p.drainNegotiator(4), 0);
    p.setDrainTarget(&target);
    EXPECT_EQ(p.drainNegotiator(4), 8);
}

}  // namespace
