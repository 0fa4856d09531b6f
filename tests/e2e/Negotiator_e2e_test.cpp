// The central manager program end to end: started as the master starts it
// ("-f -c <comm>") with a configuration written in a private directory, it
// listens, notifies its master, runs negotiation passes, serves and refuses
// transactions, and stops on its signals with the exit status a master
// relies on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/peers/FakePeer.h"
#include "tests/peers/WireClient.h"

namespace {

using std::chrono::milliseconds;

// Generous: sanitizer builds under a parallel test run are slow to start.
constexpr milliseconds DEADLINE{60000};
constexpr int CONNECT_TIMEOUT_MS = 10000;
constexpr int PROTOCOL_VERSION = 234;
const char *const SOCKET_NAME = "negotiator_unix_stream_socket";

// The build's program: under ZV_TEST_BINARY_DIR, else beside the folder of
// this test program.
std::string program() {
    const char *dir = std::getenv("ZV_TEST_BINARY_DIR");
    if (dir != nullptr && *dir != '\0') return std::string(dir) + "/bin/Zorva_negotiator";
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "bin" / "Zorva_negotiator").string();
}

std::string hostName() {
    char name[256] = {0};
    gethostname(name, sizeof name - 1);
    return name;
}

// One central manager in a directory of its own: the master file, the
// global configuration, the communication and log directories.
class Negotiator {
public:
    struct Settings {
        int negotiator_port = 0;
        int collector_port = 0;
        int master_port = 1;  // nobody listens there unless a fake master does
        int max_cycle_delay = 0;
        int min_cycle_delay = 0;
        mode_t comm_mode = 0700;
        bool names_this_machine = true;
        std::string cm_debug = "D_SCHEDULE";
        // Appended to the global configuration as it stands.
        std::string extra_config;
    };

    // shared_comm: another one's communication directory instead of its own.
    explicit Negotiator(const Settings &s, const std::string &shared_comm = "") : settings(s) {
        comm = shared_comm.empty() ? tmp / "comm" : shared_comm;
        log = tmp / "NegotiatorLog";
        if (shared_comm.empty()) {
            mkdir(comm.c_str(), 0700);
            chmod(comm.c_str(), s.comm_mode);
        }
        std::ofstream(tmp / "Zorva.cfg") << "ZorvaConfig = Zorva_config\n";
        std::ofstream cfg(tmp / "Zorva_config");
        cfg << "NEGOTIATOR_STREAM_PORT = " << s.negotiator_port << "\n"
            << "COLLECTOR_STREAM_PORT = " << s.collector_port << "\n"
            << "MASTER_STREAM_PORT = " << s.master_port << "\n"
            << "COMM = " << comm << "\n"
            << "LOG_DIRECTORY = " << tmp.path() << "\n"
            << "CM_LOG = " << log << "\n"
            << "CM_DEBUG = " << s.cm_debug << "\n"
            << "MAX_CM_CYCLE_DELAY = " << s.max_cycle_delay << "\n"
            << "MIN_CM_CYCLE_DELAY = " << s.min_cycle_delay << "\n";
        // A loopback peer is named as whatever its address resolves to here.
        if (s.names_this_machine)
            cfg << "machine " << hostName() << " {\n}\n"
                << "machine localhost {\n}\nmachine 127.0.0.1 {\n}\n";
        cfg << s.extra_config;
    }

    void start() {
        run = std::make_unique<DaemonRun>(
            program(), std::vector<std::string>{"-f", "-c", comm},
            std::vector<std::string>{"ZORVA_MASTER_CONFIG=" + (tmp / "Zorva.cfg")}, tmp / "output");
    }

    std::string logText() { return readFile(log); }
    // What a failing check shows: the log and the program's own output.
    std::string report() { return "log:\n" + logText() + "output:\n" + readFile(tmp / "output"); }
    bool logShows(const std::string &text) {
        return waitUntil([&] { return logText().find(text) != std::string::npos; }, DEADLINE);
    }
    // Up: all three listeners have reported their sockets.
    bool up() {
        return logShows("Listening on stream port " + std::to_string(settings.negotiator_port) +
                        "\n") &&
               logShows("Listening on stream port " + std::to_string(settings.collector_port) +
                        "\n") &&
               logShows("Listening on Unix stream socket " + socketPath() + "\n");
    }
    bool lostPortRace() { return logText().find("Address already in use") != std::string::npos; }
    // All three listeners have reported, without waiting.
    bool listening() {
        std::string text = logText();
        auto has = [&](const std::string &t) { return text.find(t) != std::string::npos; };
        return has("Listening on stream port " + std::to_string(settings.negotiator_port) + "\n") &&
               has("Listening on stream port " + std::to_string(settings.collector_port) + "\n") &&
               has("Listening on Unix stream socket " + socketPath() + "\n");
    }
    std::string socketPath() const { return comm + "/" + SOCKET_NAME; }

    // Ends the run with the signal and returns its exit code; -1 when it did
    // not end normally within the deadline.
    int stopWith(int sig) {
        if (!run->signal(sig) || !run->waitExit(DEADLINE) || !run->exitedNormally()) return -1;
        return run->exitCode();
    }
    int exitCodeWithin() {
        if (!run->waitExit(DEADLINE) || !run->exitedNormally()) return -1;
        return run->exitCode();
    }

    TempDir tmp;
    Settings settings;
    std::string comm;
    std::string log;
    std::unique_ptr<DaemonRun> run;
};

// Starts a central manager on two ports free at the time of asking; when
// another process took one of them first, tries again with new ones.
std::unique_ptr<Negotiator> startOnFreePorts(Negotiator::Settings s) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        s.negotiator_port = probeFreePort();
        s.collector_port = probeFreePort();
        auto n = std::make_unique<Negotiator>(s);
        n->start();
        // Lost the race: a listener could not bind; the run ends by itself.
        if (waitUntil([&] { return n->lostPortRace() || n->listening(); }, DEADLINE) &&
            !n->lostPortRace())
            return n;
        n->exitCodeWithin();
    }
    return nullptr;
}

FileDesc *connectLoopback(int port) {
    return ZvSocket::connectInet("127.0.0.1", port, CONNECT_TIMEOUT_MS);
}

struct StopCase {
    int sig;
    const char *logged;
};

std::ostream &operator<<(std::ostream &out, const StopCase &c) {
    return out << "signal " << c.sig;
}

class NegotiatorStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(NegotiatorStops, ListensNotifiesItsMasterPassesAndEndsWithZero) {
    FakePeer master(1, FakePeer::ANY_ADDRESS);
    ASSERT_TRUE(master.ok());
    Negotiator::Settings s;
    s.master_port = master.port();
    s.max_cycle_delay = 1;
    auto n = startOnFreePorts(s);
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(n->up()) << n->logText();

    for (int port : {n->settings.negotiator_port, n->settings.collector_port}) {
        FileDesc *fd = connectLoopback(port);
        EXPECT_NE(fd, nullptr) << "port " << port;
        delete fd;
    }
    FileDesc *local = ZvSocket::connectUnix(n->socketPath().c_str(), CONNECT_TIMEOUT_MS);
    EXPECT_NE(local, nullptr);
    delete local;

    EXPECT_TRUE(master.waitForCode(CMnotifyCmd));
    // Passes keep coming on the cycle delays.
    EXPECT_TRUE(waitUntil(
        [&] {
            std::string text = n->logText();
            size_t first = text.find("Dispatching.\n");
            return first != std::string::npos &&
                   text.find("Dispatching.\n", first + 1) != std::string::npos;
        },
        DEADLINE));

    EXPECT_EQ(n->stopWith(GetParam().sig), 0);
    EXPECT_NE(n->logText().find(GetParam().logged), std::string::npos) << n->logText();
}

INSTANTIATE_TEST_SUITE_P(Signals, NegotiatorStops,
                         ::testing::Values(StopCase{SIGTERM, "Killed by SIGTERM\n"},
                                           StopCase{SIGINT, "Killed by SIGINT\n"}),
                         [](const ::testing::TestParamInfo<StopCase> &info) {
                             return std::string(info.param.sig == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

TEST(Negotiator, AnswersRegisteredCodesAndRefusesOthersAndGoesOn) {
    auto n = startOnFreePorts({});
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(n->up()) << n->logText();
    const int port = n->settings.negotiator_port;

    struct Case {
        int code;
        int ack;
    };
    // Registered codes answer what their class answers; an unregistered one
    // is refused with -1.
    for (const Case &c : {Case{QueryJobsCmd, 1}, Case{RemoveCmd, 1}, Case{PrioCmd, 1},
                          Case{JobStartCmd, -1}, Case{QueryJobsCmd, 1}}) {
        WireReply r = wireTransaction(connectLoopback(port), PROTOCOL_VERSION,
                                      zv_route_word(ZV_XactCommand, ZV_XactCM, c.code), {});
        EXPECT_TRUE(r.replied) << "code " << c.code;
        EXPECT_EQ(r.ack, c.ack) << "code " << c.code;
        EXPECT_TRUE(r.record_ended) << "code " << c.code;
    }
    EXPECT_TRUE(n->logShows("transaction code 3 is not served")) << n->logText();
    EXPECT_EQ(n->stopWith(SIGTERM), 0);
}

// Peers are named by the connection and must be machines of the
// configuration.
TEST(Negotiator, RefusesAPeerTheConfigurationDoesNotName) {
    Negotiator::Settings s;
    s.names_this_machine = false;
    auto n = startOnFreePorts(s);
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(n->up()) << n->logText();
    WireReply r = wireTransaction(connectLoopback(n->settings.negotiator_port), PROTOCOL_VERSION,
                                  zv_route_word(ZV_XactCommand, ZV_XactCM, QueryJobsCmd), {});
    EXPECT_TRUE(r.replied);
    EXPECT_EQ(r.ack, -1);
    EXPECT_TRUE(n->logShows("is not a known machine")) << n->logText();
    EXPECT_EQ(n->stopWith(SIGTERM), 0);
}

// The configured machines are numbered as they are made and initialised at
// the parameter step, each adapter named in the log.
TEST(Negotiator, NumbersTheConfiguredMachinesAndNamesTheirAdapters) {
    Negotiator::Settings s;
    s.names_this_machine = false;
    s.cm_debug = "D_SCHEDULE D_DETAIL";
    s.extra_config =
        "machine alpha {\n  ADAPTERS = en0:ethernet sn0:switch:16\n}\n"
        "machine beta {\n  ADAPTERS = ib0:infiniband:4:0.5\n}\n";
    auto n = startOnFreePorts(s);
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(n->up()) << n->logText();
    for (const char *line : {
             "Machine Number index is 0, adapter list size is 2\n",
             "The adapter \"en0\" is in machine alpha with type ethernet and isCurrent = 1\n",
             "The adapter \"sn0\" is in machine alpha with type switch and isCurrent = 1\n",
             "Machine Number index is 1, adapter list size is 1\n",
             "The adapter \"ib0\" is in machine beta with type infiniband and isCurrent = 1\n",
         })
        EXPECT_TRUE(n->logShows(line)) << line << n->report();
    EXPECT_EQ(n->logText().find("Machine Number index is 2"), std::string::npos) << n->logText();
    EXPECT_EQ(n->stopWith(SIGTERM), 0);
}

TEST(Negotiator, SecondInstanceOnTakenPortsExitsNonZeroAndFirstGoesOn) {
    auto first = startOnFreePorts({});
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->up()) << first->logText();

    Negotiator second(first->settings, first->comm);
    second.start();
    EXPECT_NE(second.exitCodeWithin(), 0);
    EXPECT_NE(second.logText().find("Address already in use"), std::string::npos)
        << second.logText();

    // The first one keeps its ports and its Unix socket.
    FileDesc *fd = connectLoopback(first->settings.negotiator_port);
    EXPECT_NE(fd, nullptr);
    delete fd;
    FileDesc *local = ZvSocket::connectUnix(first->socketPath().c_str(), CONNECT_TIMEOUT_MS);
    EXPECT_NE(local, nullptr);
    delete local;
    EXPECT_EQ(first->stopWith(SIGTERM), 0);
}

TEST(Negotiator, TakenCollectorPortEndsStartUpBeforeTheNegotiationThread) {
    ZvSocket taken;
    ASSERT_TRUE(taken.listenInet(AF_INET6, nullptr, 0) == 0 ||
                taken.listenInet(AF_INET, nullptr, 0) == 0);
    Negotiator::Settings s;
    s.collector_port = taken.port();
    s.max_cycle_delay = 1;
    Negotiator n(s);
    n.start();
    EXPECT_EQ(n.exitCodeWithin(), 1) << n.report();
    std::string text = n.logText();
    EXPECT_NE(text.find("Address already in use"), std::string::npos) << text;
    EXPECT_EQ(text.find("Dispatching.\n"), std::string::npos) << text;
}

TEST(Negotiator, SighupRereadsTheConfigurationAndServesOn) {
    auto n = startOnFreePorts({});
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(n->up()) << n->logText();
    ASSERT_TRUE(n->run->signal(SIGHUP));
    EXPECT_TRUE(n->logShows("Re reading config file\n")) << n->logText();
    FileDesc *fd = connectLoopback(n->settings.negotiator_port);
    EXPECT_NE(fd, nullptr);
    delete fd;
    EXPECT_EQ(n->stopWith(SIGTERM), 0);
}

struct CommDirCase {
    mode_t mode;
    bool starts;
};

std::ostream &operator<<(std::ostream &out, const CommDirCase &c) {
    return out << "mode " << std::oct << static_cast<unsigned>(c.mode) << std::dec;
}

class NegotiatorCommDirectory : public ::testing::TestWithParam<CommDirCase> {};

// Only the daemon's user may be able to replace its socket: a directory
// others may write refuses start-up, unless its sticky bit keeps them from
// removing what is not theirs.
TEST_P(NegotiatorCommDirectory, StartsOnlyWhereOthersCannotReplaceTheSocket) {
    Negotiator::Settings s;
    s.comm_mode = GetParam().mode;
    Negotiator n(s);
    n.start();
    if (GetParam().starts) {
        EXPECT_TRUE(n.logShows("Listening on Unix stream socket " + n.socketPath() + "\n"))
            << n.logText();
        EXPECT_EQ(n.stopWith(SIGTERM), 0);
    } else {
        EXPECT_EQ(n.exitCodeWithin(), 1);
        EXPECT_EQ(n.logText().find("Listening on Unix stream socket"), std::string::npos)
            << n.logText();
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, NegotiatorCommDirectory,
                         ::testing::Values(CommDirCase{0700, true}, CommDirCase{0755, true},
                                           CommDirCase{01777, true}, CommDirCase{0777, false},
                                           CommDirCase{0770, false}),
                         [](const ::testing::TestParamInfo<CommDirCase> &info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "mode%04o",
                                           static_cast<unsigned>(info.param.mode));
                             return std::string(name);
                         });

}  // namespace
