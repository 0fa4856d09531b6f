// The central manager program end to end: started as the master starts it
// ("-f -c <comm>") with a configuration written in a private directory, it
// listens, notifies its master, runs negotiation passes, serves and refuses
// transactions, and stops on its signals with the exit status a master
// relies on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "lib/FairShare/FairShare.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "tests/e2e/BuiltProgram.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/peers/FakePeer.h"
#include "tests/peers/FakeResourceManager.h"
#include "tests/peers/WireClient.h"
#include "tests/support/MemoryStream.h"

namespace {

using std::chrono::milliseconds;

// Generous: sanitizer builds under a parallel test run are slow to start.
constexpr milliseconds DEADLINE{60000};
constexpr int CONNECT_TIMEOUT_MS = 10000;
constexpr int PROTOCOL_VERSION = 234;
const char *const SOCKET_NAME = "negotiator_unix_stream_socket";

std::string program() {
    return builtProgram("Zorva_negotiator");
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
        std::string extra;  // cluster-wide lines after the standard ones
        std::string cm_debug = "D_SCHEDULE";
        // Machine stanzas after the standard ones.
        std::string machines;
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
            << "MIN_CM_CYCLE_DELAY = " << s.min_cycle_delay << "\n"
            << s.extra;
        // The loopback addresses and this host's own.
        if (s.names_this_machine)
            cfg << "machine " << hostName() << " {\n}\n"
                << "machine localhost {\n}\nmachine 127.0.0.1 {\n}\nmachine ::1 {\n}\n";
        cfg << s.machines;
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

// Registered codes whose work is not built yet and unregistered codes are
// both refused with -1, each with its own reason in the log, and the daemon
// serves the next connection.
TEST(Negotiator, RefusesWhatItDoesNotServeAndGoesOn) {
    auto n = startOnFreePorts({});
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(n->up()) << n->logText();
    const int port = n->settings.negotiator_port;

    struct Case {
        int code;
        const char *logged;
    };
    for (const Case &c :
         {Case{MakeReservationCmd, "transaction MakeReservationCmd is not served yet.\n"},
          Case{ChangeReservationCmd, "transaction ChangeReservationCmd is not served yet.\n"},
          Case{JobStartCmd, "transaction code 3 is not served"},
          Case{RemoveReservationCmd, "transaction RemoveReservationCmd is not served yet.\n"}}) {
        WireReply r = wireTransaction(connectLoopback(port), PROTOCOL_VERSION,
                                      zv_route_word(ZV_XactCommand, ZV_XactCM, c.code), {});
        EXPECT_TRUE(r.replied) << "code " << c.code;
        EXPECT_EQ(r.ack, -1) << "code " << c.code;
        EXPECT_TRUE(r.record_ended) << "code " << c.code;
        EXPECT_TRUE(n->logShows(c.logged)) << n->logText();
    }
    EXPECT_EQ(n->stopWith(SIGTERM), 0);
}

// Raw bytes of XDR words, for record marks written by hand.
std::string words(std::initializer_list<uint32_t> list) {
    std::string out;
    for (uint32_t w : list)
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(w >> shift));
    return out;
}

// Everything the daemon sends until it closes the connection; "?" when it
// neither sends nor closes within the deadline.
std::string readToEnd(FileDesc *fd) {
    std::string got;
    char buf[64];
    for (;;) {
        struct pollfd p = {fd->fd(), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(DEADLINE.count())) != 1) return "?";
        ssize_t n = ::read(fd->fd(), buf, sizeof buf);
        if (n <= 0) return got;
        got.append(buf, static_cast<size_t>(n));
    }
}

TEST(Negotiator, LeavesACutOffRequestUnansweredAndServesAnEmptyFirstFragment) {
    auto n = startOnFreePorts({});
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(n->up()) << n->logText();
    const uint32_t word =
        static_cast<uint32_t>(zv_route_word(ZV_XactCommand, ZV_XactCM, MakeReservationCmd));

    // A fragment announcing far more than arrives before the half-close.
    std::unique_ptr<FileDesc> cut(connectLoopback(n->settings.negotiator_port));
    ASSERT_NE(cut, nullptr);
    std::string request = words({0x7FFFFFFFu, PROTOCOL_VERSION, word});
    ASSERT_EQ(cut->write(request.data(), static_cast<int>(request.size())),
              static_cast<int>(request.size()));
    ASSERT_EQ(::shutdown(cut->fd(), SHUT_WR), 0);
    EXPECT_EQ(readToEnd(cut.get()), "");
    EXPECT_TRUE(
        n->logShows("The request of transaction MakeReservationCmd (123) was cut off before the "
                    "end of its record; it is not answered.\n"))
        << n->logText();

    // The same request after an empty first fragment is whole.
    std::unique_ptr<FileDesc> whole(connectLoopback(n->settings.negotiator_port));
    ASSERT_NE(whole, nullptr);
    request = words({0, 0x80000008u, PROTOCOL_VERSION, word});
    ASSERT_EQ(whole->write(request.data(), static_cast<int>(request.size())),
              static_cast<int>(request.size()));
    ASSERT_EQ(::shutdown(whole->fd(), SHUT_WR), 0);
    // Answered: a refusal, as every code not served yet.
    EXPECT_EQ(readToEnd(whole.get()), words({0x80000004u, 0xFFFFFFFFu}));
    EXPECT_EQ(n->stopWith(SIGTERM), 0);
    std::string text = n->logText();
    size_t first = text.find("was cut off");
    EXPECT_EQ(text.find("was cut off", first + 1), std::string::npos) << text;
    EXPECT_EQ(text.find("malformed transaction header"), std::string::npos) << text;
}

// A job modification gets a refusal, not a bare acknowledgement where its
// answer belongs; a repeated request is refused again but logged once.
TEST(Negotiator, RefusesAJobModificationAndLogsTheCodeOnce) {
    auto n = startOnFreePorts({});
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(n->up()) << n->logText();
    for (int i = 0; i < 2; i++) {
        WireReply r =
            wireTransaction(connectLoopback(n->settings.negotiator_port), PROTOCOL_VERSION,
                            zv_route_word(ZV_XactCommand, ZV_XactCM, MakeReservationCmd), {});
        EXPECT_TRUE(r.replied) << i;
        EXPECT_EQ(r.ack, -1) << i;
        EXPECT_TRUE(r.record_ended) << i;
    }
    const std::string line =
        "Zorva_negotiator: transaction MakeReservationCmd is not served yet.\n";
    ASSERT_TRUE(n->logShows(line)) << n->logText();
    EXPECT_EQ(n->stopWith(SIGTERM), 0);
    std::string text = n->logText();
    size_t first = text.find(line);
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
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
                                  zv_route_word(ZV_XactCommand, ZV_XactCM, MakeReservationCmd), {});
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
    s.machines =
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

// Line 10 of the global file is the first of the extra lines.
TEST(Negotiator, SysprioThatDoesNotParseIsReplacedByTheBuiltInAndServes) {
    Negotiator::Settings s;
    s.extra = "SYSPRIO = (QDate - 1\n";
    auto n = startOnFreePorts(s);
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(n->up()) << n->report();
    std::string warning = (n->tmp / "Zorva_config") +
                          ", line 10: the expression \"(QDate - 1\" of SYSPRIO does not parse; the "
                          "built-in expression \"0\" is used.\n";
    EXPECT_TRUE(waitUntil(
        [&] {
            return (n->logText() + readFile(n->tmp / "output")).find(warning) != std::string::npos;
        },
        DEADLINE))
        << n->report();
    // The built-in took the text's place, so the keyword counts as given.
    EXPECT_EQ(n->logText().find("\"SYSPRIO\" expression not specified"), std::string::npos)
        << n->report();
    WireReply r = wireTransaction(connectLoopback(n->settings.negotiator_port), PROTOCOL_VERSION,
                                  zv_route_word(ZV_XactCommand, ZV_XactCM, MakeReservationCmd), {});
    // Served: the command table's refusal of a code it does not serve yet.
    EXPECT_EQ(r.ack, -1);
    EXPECT_TRUE(
        n->logShows("Zorva_negotiator: transaction MakeReservationCmd is not served yet.\n"))
        << n->logText();
    EXPECT_EQ(n->stopWith(SIGTERM), 0);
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

// Each configuration that cannot be used ends start-up with status 1 and one
// line that says why; the line is on standard error, and in the log too when
// the log was open by then.
struct BadStartCase {
    const char *name;
    // Changes the directory of a central manager that would start.
    std::function<void(Negotiator &)> spoil;
    std::function<std::string(Negotiator &)> line;
    bool logged;  // the log was open when the line was written
};

std::ostream &operator<<(std::ostream &out, const BadStartCase &c) {
    return out << c.name;
}

class NegotiatorBadStart : public ::testing::TestWithParam<BadStartCase> {};

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The thread word ("T123") of the first log line holding the text.
std::string threadOfLine(const std::string &log, const std::string &text) {
    size_t at = log.find(text);
    if (at == std::string::npos) return "";
    size_t start = log.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    size_t t = log.find(" T", start);
    if (t == std::string::npos || t > at) return "";
    return log.substr(t + 1, log.find(' ', t + 1) - t - 1);
}

// With a maximum cycle delay the signals only ask: every re-read runs in
// the negotiation thread, after its pending line, and the new delay holds.
TEST(Negotiator, WithAMaximumDelaySighupRereadsInTheNegotiationThread) {
    Negotiator::Settings s;
    s.max_cycle_delay = 60;
    auto n = startOnFreePorts(s);
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(n->up()) << n->logText();
    ASSERT_TRUE(n->logShows("Enabling dispatching timer for 60 seconds.\n")) << n->logText();
    std::string cfg = readFile(n->tmp / "Zorva_config");
    size_t at = cfg.find("MAX_CM_CYCLE_DELAY = 60\n");
    ASSERT_NE(at, std::string::npos);
    cfg.replace(at, 24, "MAX_CM_CYCLE_DELAY = 30\n");
    std::ofstream(n->tmp / "Zorva_config") << cfg;

    // Pending signals of one kind merge: the second goes once the first is
    // handled.
    ASSERT_TRUE(n->run->signal(SIGHUP));
    ASSERT_TRUE(n->logShows("cm::handleSighup() requests NEGOTIATOR CYCLE\n")) << n->logText();
    ASSERT_TRUE(n->run->signal(SIGHUP));
    EXPECT_TRUE(waitUntil(
        [&] {
            return occurrences(n->logText(), "cm::handleSighup() requests NEGOTIATOR CYCLE\n") == 2;
        },
        DEADLINE))
        << n->logText();
    EXPECT_TRUE(n->logShows("Enabling dispatching timer for 30 seconds.\n")) << n->logText();
    // A re-read in the signal thread would leave more re-reads than pending
    // lines for ever.
    const char *pending = "Reconfig is pending, perform the reconfig in the dispatch thread.\n";
    const char *reread = "Re reading config file\n";
    EXPECT_TRUE(waitUntil(
        [&] {
            std::string log = n->logText();
            return occurrences(log, reread) == occurrences(log, pending);
        },
        DEADLINE))
        << n->logText();
    std::string log = n->logText();
    EXPECT_GE(occurrences(log, reread), 1u) << log;
    // Each line carries its thread: the re-read's is the negotiation loop's.
    EXPECT_EQ(threadOfLine(log, reread), threadOfLine(log, "Enabling dispatching timer"));
    EXPECT_NE(threadOfLine(log, reread), "");
    EXPECT_EQ(n->stopWith(SIGTERM), 0);
}

TEST_P(NegotiatorBadStart, ExitsWithOneAndItsLineOnce) {
    ZvSocket taken;
    ASSERT_TRUE(taken.listenInet(AF_INET6, nullptr, 0) == 0 ||
                taken.listenInet(AF_INET, nullptr, 0) == 0);
    Negotiator::Settings s;
    s.negotiator_port = taken.port();
    Negotiator n(s);
    GetParam().spoil(n);
    n.start();
    EXPECT_EQ(n.exitCodeWithin(), 1) << n.report();
    std::string line = GetParam().line(n);
    EXPECT_EQ(occurrences(readFile(n.tmp / "output"), line), 1u) << line << "\n" << n.report();
    EXPECT_EQ(occurrences(n.logText(), line), GetParam().logged ? 1u : 0u) << line << "\n"
                                                                           << n.report();
}

// Only the busy-port case leaves the configuration usable: the others spoil
// it first, and would bind nothing.
void freePort(Negotiator &n) {
    n.settings.negotiator_port = probeFreePort();
    std::string cfg = readFile(n.tmp / "Zorva_config");
    std::string from = "NEGOTIATOR_STREAM_PORT = ";
    size_t at = cfg.find(from);
    size_t end = cfg.find('\n', at);
    cfg.replace(at, end - at, from + std::to_string(n.settings.negotiator_port));
    std::ofstream(n.tmp / "Zorva_config") << cfg;
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, NegotiatorBadStart,
    ::testing::Values(
        BadStartCase{"missingMasterFile",
                     [](Negotiator &n) { std::filesystem::remove(n.tmp / "Zorva.cfg"); },
                     [](Negotiator &n) {
                         return "Cannot open the configuration file " + (n.tmp / "Zorva.cfg") +
                                ": No such file or directory; the configuration is not read.\n";
                     },
                     false},
        BadStartCase{"unreadableMasterFile",
                     [](Negotiator &n) {
                         std::filesystem::remove(n.tmp / "Zorva.cfg");
                         std::filesystem::create_directory(n.tmp / "Zorva.cfg");
                     },
                     [](Negotiator &n) {
                         return "Cannot open the configuration file " + (n.tmp / "Zorva.cfg") +
                                ": not a regular file; the configuration is not read.\n";
                     },
                     false},
        BadStartCase{"globalFileADirectory",
                     [](Negotiator &n) {
                         std::filesystem::remove(n.tmp / "Zorva_config");
                         std::filesystem::create_directory(n.tmp / "Zorva_config");
                     },
                     [](Negotiator &n) {
                         return "Cannot open the configuration file " + (n.tmp / "Zorva_config") +
                                ": not a regular file; the configuration is not read.\n";
                     },
                     false},
        BadStartCase{"globalFileMissing",
                     [](Negotiator &n) { std::filesystem::remove(n.tmp / "Zorva_config"); },
                     [](Negotiator &n) {
                         return "Cannot open the configuration file " + (n.tmp / "Zorva_config") +
                                ": No such file or directory; the configuration is not read.\n";
                     },
                     false},
        BadStartCase{"stanzaLeftOpen",
                     [](Negotiator &n) {
                         std::ofstream(n.tmp / "Zorva_config", std::ios::app)
                             << "machine open_one {\n";
                     },
                     [](Negotiator &n) {
                         std::string cfg = readFile(n.tmp / "Zorva_config");
                         int lines = static_cast<int>(occurrences(cfg, "\n"));
                         return (n.tmp / "Zorva_config") + ", line " + std::to_string(lines) +
                                ": the machine stanza open_one opened at line " +
                                std::to_string(lines) +
                                " is not closed; the configuration is not read.\n";
                     },
                     false},
        BadStartCase{"unknownUserid",
                     [](Negotiator &n) {
                         std::ofstream(n.tmp / "Zorva.cfg") << "ZorvaUserid = zv_no_such_user\n";
                     },
                     [](Negotiator &n) {
                         return (n.tmp / "Zorva.cfg") +
                                ", line 1: the ZorvaUserid zv_no_such_user is not a known user; "
                                "the configuration is not read.\n";
                     },
                     false},
        BadStartCase{"portInUse", [](Negotiator &) {},
                     [](Negotiator &n) {
                         return "Zorva_negotiator: A listening socket could not be opened: Address "
                                "already in use (port " +
                                std::to_string(n.settings.negotiator_port) + ")\n";
                     },
                     true},
        BadStartCase{"missingCommDirectory",
                     [](Negotiator &n) {
                         freePort(n);
                         std::filesystem::remove(n.comm);
                     },
                     [](Negotiator &n) {
                         return "Zorva_negotiator: The communication directory " + n.comm +
                                " does not exist; the Unix stream socket is not opened.\n";
                     },
                     true},
        BadStartCase{"commDirectoryAFile",
                     [](Negotiator &n) {
                         freePort(n);
                         std::filesystem::remove(n.comm);
                         std::ofstream(n.comm) << "";
                     },
                     [](Negotiator &n) {
                         return "Zorva_negotiator: The communication directory " + n.comm +
                                " is not a directory; the Unix stream socket is not opened.\n";
                     },
                     true}),
    [](const ::testing::TestParamInfo<BadStartCase> &info) {
        return std::string(info.param.name);
    });

}  // namespace

namespace {

// Counts the entries of a folder of /proc/PID.
int procEntries(int pid, const char *what) {
    std::error_code ec;
    int n = 0;
    for (auto it =
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/" + what, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// A non-blocking loopback connection from a local address of the caller's
// choice; -1 when it cannot be made.
int connectFrom(const char *local, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, local, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

constexpr int IDLE_CONNECTIONS = 1000;
constexpr int LIMIT = 200;

}  // namespace

// Idle connections hold at most the bound of threads and descriptors, each
// is closed once its time is up, and a configured machine is served all
// the while on another listener.
TEST(Negotiator, IdleConnectionsAreBoundedAndClosedAfterTheirTime) {
    rlimit nofile{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &nofile), 0);
    rlim_t need = IDLE_CONNECTIONS + 256;
    if (nofile.rlim_cur < need) {
        ASSERT_GE(nofile.rlim_max, need) << "too few descriptors allowed";
        nofile.rlim_cur = need;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &nofile), 0);
    }
    Negotiator::Settings s;
    s.extra = "MAX_CONNECTIONS = " + std::to_string(LIMIT) + "\nCONNECTION_TIMEOUT = 1\n";
    auto n = startOnFreePorts(s);
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(n->up()) << n->logText();
    const int pid = n->run->id();
    const int threads0 = procEntries(pid, "task");
    const int fds0 = procEntries(pid, "fd");
    // Past the connections: the listeners' idle threads, its own
    // descriptors that come and go (log, a client being served).
    const int slack = 16;

    std::vector<int> idle;
    for (int i = 0; i < IDLE_CONNECTIONS; ++i) {
        int fd = connectFrom("127.0.0.1", n->settings.negotiator_port);
        ASSERT_GE(fd, 0) << "connection " << i;
        idle.push_back(fd);
    }
    size_t open_left = idle.size();
    std::vector<bool> closed(idle.size(), false);
    int max_threads = 0, max_fds = 0, served = 0;
    auto sweep = [&] {
        max_threads = std::max(max_threads, procEntries(pid, "task"));
        max_fds = std::max(max_fds, procEntries(pid, "fd"));
        // A configured machine is served meanwhile.
        WireReply r =
            wireTransaction(connectLoopback(n->settings.collector_port), PROTOCOL_VERSION,
                            zv_route_word(ZV_XactCommand, ZV_XactCM, MakeReservationCmd), {});
        // The command table's refusal: the request went through.
        if (r.replied && r.ack == -1) ++served;
        for (size_t i = 0; i < idle.size(); ++i) {
            if (closed[i]) continue;
            char c;
            ssize_t got = recv(idle[i], &c, 1, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                closed[i] = true;
                --open_left;
            }
        }
        return open_left == 0;
    };
    EXPECT_TRUE(waitUntil(sweep, milliseconds(120000))) << open_left << " still open";
    for (int fd : idle) close(fd);

    EXPECT_LE(max_threads, threads0 + LIMIT + slack);
    EXPECT_LE(max_fds, fds0 + LIMIT + slack);
    EXPECT_GT(served, 0);
    EXPECT_TRUE(
        n->logShows("Zorva_negotiator: transaction MakeReservationCmd is not served yet.\n"))
        << n->logText();
    EXPECT_TRUE(
        n->logShows("Refused a connection from 127.0.0.1: no transaction header within 1 s.\n"))
        << n->logText();
    EXPECT_TRUE(n->logShows("The negotiator listener serves " + std::to_string(LIMIT) +
                            " connections, its limit"));
    EXPECT_EQ(n->stopWith(SIGTERM), 0);
}

// ::1 is a machine of the local cluster; 127.0.0.2 is none and is refused
// as it connects, before it sends anything.
TEST(Negotiator, ServesIPv6LoopbackAndRefusesAnUnconfiguredAddressAtOnce) {
    Negotiator::Settings s;
    // Long enough that only a refusal at accept answers within it.
    s.extra = "CONNECTION_TIMEOUT = 600\n";
    auto n = startOnFreePorts(s);
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(n->up()) << n->logText();
    FileDesc *v6 = ZvSocket::connectInet("::1", n->settings.negotiator_port, CONNECT_TIMEOUT_MS);
    if (v6 == nullptr) GTEST_SKIP() << "no IPv6 loopback here";
    WireReply r = wireTransaction(v6, PROTOCOL_VERSION,
                                  zv_route_word(ZV_XactCommand, ZV_XactCM, MakeReservationCmd), {});
    // Served through the command table, which refuses what it does not
    // serve yet; not refused at accept.
    EXPECT_TRUE(r.replied);
    EXPECT_EQ(r.ack, -1);
    EXPECT_TRUE(
        n->logShows("Zorva_negotiator: transaction MakeReservationCmd is not served yet.\n"))
        << n->logText();
    EXPECT_EQ(n->logText().find("Refused a connection from ::1"), std::string::npos);

    int fd = connectFrom("127.0.0.2", n->settings.negotiator_port);
    ASSERT_GE(fd, 0);
    // Nothing is sent: the refusal comes without the daemon reading.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, static_cast<int>(DEADLINE.count())), 1);
    unsigned char reply[8];
    ssize_t got = recv(fd, reply, sizeof reply, MSG_WAITALL);
    close(fd);
    ASSERT_EQ(got, 8);
    int32_t ack = static_cast<int32_t>(ntohl(*reinterpret_cast<uint32_t *>(reply + 4)));
    EXPECT_EQ(ack, -1);
    EXPECT_TRUE(
        n->logShows("Refused a connection from 127.0.0.2 on the negotiator listener: "
                    "127.0.0.2 is not a known machine.\n"))
        << n->logText();
    EXPECT_EQ(n->stopWith(SIGTERM), 0);
}

namespace {

// One whole request record of XDR bytes encoded by body, as raw bytes.
std::string recordOf(int code, const std::function<bool(NetStream &)> &body) {
    MemoryStream s;
    int version = PROTOCOL_VERSION;
    int word = zv_route_word(ZV_XactIgnore, ZV_XactCM, code);
    if (!s.route(version) || !s.route(word) || !body(s)) return "";
    std::vector<char> bytes = s.bytes();
    std::string out = words({0x80000000u | static_cast<uint32_t>(bytes.size())});
    out.append(bytes.begin(), bytes.end());
    return out;
}

// The energy-data sender's and the master's reports are served and not
// answered: the daemon reads the record, acts, and closes.
TEST(Negotiator, ServesTheEnergyAndDaemonReportsWithoutAnAnswer) {
    Negotiator::Settings settings;
    settings.cm_debug = "D_SCHEDULE D_DETAIL D_TRANSACTION";
    // The energy reports come only from a manager machine: the loopback
    // sender is one here.
    settings.extra = "CENTRAL_MANAGER_LIST = " + hostName() + " localhost 127.0.0.1 ::1\n";
    auto n = startOnFreePorts(settings);
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(n->up()) << n->logText();
    struct Case {
        int port;
        std::string request;
        const char *logged;
    };
    const Case cases[] = {
        {n->settings.collector_port,
         recordOf(SendChgPowerStateRetCodeCmd,
                  [](NetStream &s) {
                      int count = 1;
                      string host("localhost");
                      int state = 8;
                      return s.route(count) && s.route(host) && s.route(state);
                  }),
         "[EA]: node = localhost, state = 8.\n"},
        {n->settings.collector_port,
         recordOf(SendEnergyAwareInfoTransaction,
                  [](NetStream &s) {
                      ZvCluster *c = new ZvCluster;
                      c->get_ref("test");
                      ZV_LOCK_WRITE(c->energyAwareLock(), "test");
                      c->set_energy_aware_enabled(1);
                      c->set_energy_coeffs({0.5, 2.0});
                      ZV_LOCK_RELEASE(c->energyAwareLock(), "test");
                      bool ok = Element::route(s, c) != 0;
                      c->rel_ref("test");
                      return ok;
                  }),
         "Energy enabled = 1, rc = 1.\n"},
        {n->settings.negotiator_port,
         recordOf(SendDaemonsRunsHereCmd,
                  [](NetStream &s) {
                      int startd = 1;
                      int schedd = 0;
                      return s.route(startd) && s.route(schedd);
                  }),
         "@@@ SendDaemonsRunsHere\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged);
        ASSERT_FALSE(c.request.empty());
        std::unique_ptr<FileDesc> fd(connectLoopback(c.port));
        ASSERT_NE(fd, nullptr);
        ASSERT_EQ(fd->write(c.request.data(), static_cast<int>(c.request.size())),
                  static_cast<int>(c.request.size()));
        ASSERT_EQ(::shutdown(fd->fd(), SHUT_WR), 0);
        EXPECT_EQ(readToEnd(fd.get()), "");
        EXPECT_TRUE(n->logShows(c.logged)) << n->logText();
    }
    EXPECT_EQ(n->stopWith(SIGTERM), 0);
    std::string text = n->logText();
    EXPECT_EQ(text.find("is not served yet"), std::string::npos) << text;
    EXPECT_EQ(text.find("Failed to decode"), std::string::npos) << text;
}

// A job-queue daemon's fair-share table is answered with the interval and
// merged, the daemon recorded as contributing.
TEST(Negotiator, AnswersAFairShareTableWithTheInterval) {
    Negotiator::Settings settings;
    settings.cm_debug = "D_FAIRSHARE";
    settings.extra = "FAIR_SHARE_TOTAL_SHARES = 100\nFAIR_SHARE_INTERVAL = 9\n";
    auto n = startOnFreePorts(settings);
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(n->up()) << n->logText();
    std::string request = recordOf(SendFairShareDataCmd, [](NetStream &s) {
        string name("jq_table");
        int count = 1;
        FairShareData rec(string("ann"), FairShareData::FS_USER, 30.0, 0.0, 1700000000);
        return s.route(name) && s.route(count) && rec.routeFastPath(s, "test");
    });
    ASSERT_FALSE(request.empty());
    std::unique_ptr<FileDesc> fd(connectLoopback(n->settings.negotiator_port));
    ASSERT_NE(fd, nullptr);
    ASSERT_EQ(fd->write(request.data(), static_cast<int>(request.size())),
              static_cast<int>(request.size()));
    ASSERT_EQ(::shutdown(fd->fd(), SHUT_WR), 0);
    EXPECT_EQ(readToEnd(fd.get()), words({0x80000004u, 9}));
    EXPECT_TRUE(n->logShows("to contributing_schedds. Number of Schedds = 1\n")) << n->logText();
    EXPECT_TRUE(n->logShows("Update globalCMFairShareHashtable with USER_ann from "))
        << n->logText();
    EXPECT_EQ(n->stopWith(SIGTERM), 0);
}

}  // namespace

// A fake resource manager forwards execution-daemon reports: the machine's
// startd comes up with the first, and goes down with a "Down" report.
TEST(Negotiator, ForwardedStartdReportsBringAMachineUpAndDown) {
    Negotiator::Settings s;
    s.cm_debug = "D_SCHEDULE D_TRANSACTION";
    s.machines = "machine alpha {\n  CPUS = 4\n}\n";
    auto n = startOnFreePorts(s);
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(n->up()) << n->logText();

    StartdReport up{"alpha"};
    ASSERT_TRUE(sendForwardedReport(connectLoopback(n->settings.collector_port), PROTOCOL_VERSION,
                                    forwardedReport({{"rack", {up}}})));
    EXPECT_TRUE(n->logShows("Marking startd available in machine object for alpha\n"))
        << n->report();
    EXPECT_TRUE(n->logShows("ForwardStartdInfo: machine group rack not found.\n")) << n->report();

    StartdReport down{"alpha", "Down"};
    StartdReport stranger{"nowhere"};
    ASSERT_TRUE(sendForwardedReport(connectLoopback(n->settings.collector_port), PROTOCOL_VERSION,
                                    forwardedReport({{"rack", {down, stranger}}})));
    EXPECT_TRUE(n->logShows("Startd on machine alpha is down\n")) << n->report();
    EXPECT_TRUE(n->logShows("No machine stanza names nowhere; its report is skipped.\n"))
        << n->report();
    EXPECT_TRUE(n->logShows("cm_machine alpha is to be added to machine_down_list\n"))
        << n->report();
    std::string text = n->logText();
    EXPECT_LT(text.find("Marking startd available"), text.find("Startd on machine alpha is down"));
    EXPECT_EQ(n->stopWith(SIGTERM), 0);
}

// Under the backfill scheduler two alike machines that a fake resource
// manager reports up join the server path, each stamping the scheduler's
// machine changes, and end in one machine group with neither pending; the
// negotiation passes are the backfill cycle's.
TEST(Negotiator, UnderBackfillTwoAlikeReportedMachinesEndInOneGroupNonePending) {
    Negotiator::Settings s;
    s.cm_debug = "D_ALWAYS D_DETAIL D_TRANSACTION";
    s.extra = "SCHEDULER_TYPE = BACKFILL\n";
    s.max_cycle_delay = 1;
    s.machines = "machine alpha {\n  CPUS = 4\n}\nmachine beta {\n  CPUS = 4\n}\n";
    auto n = startOnFreePorts(s);
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(n->up()) << n->logText();
    ASSERT_TRUE(sendForwardedReport(connectLoopback(n->settings.collector_port), PROTOCOL_VERSION,
                                    forwardedReport({{"rack", {{"alpha"}, {"beta"}}}})));
    for (const char *m : {"alpha", "beta"}) {
        EXPECT_TRUE(n->logShows("inform_changes: machine " + std::string(m) +
                                " has changes which cause bit map to be refreshed"))
            << n->report();
        EXPECT_TRUE(n->logShows("grouping machine " + std::string(m) + " exiting.\n"));
    }
    EXPECT_TRUE(n->logShows("ZV: Enter Hard::do_dispatching(). NOW = ")) << n->report();
    EXPECT_EQ(n->stopWith(SIGTERM), 0);

    // The last word on each machine: in a group of two, not pending.
    const std::string text = n->logText();
    std::string group;
    for (const char *m : {"alpha", "beta"}) {
        const std::string added = "add machine, [\"" + std::string(m) + "\":";
        const size_t at = text.rfind(added);
        ASSERT_NE(at, std::string::npos) << text;
        const std::string into = "group, [\"";
        const size_t open = text.find(into, at) + into.size();
        const std::string in = text.substr(open, text.find('"', open) - open);
        if (group.empty()) group = in;
        EXPECT_EQ(in, group) << m;
        // "unset machine" ends with "set machine": the last line of either
        // kind must be the unset one.
        const size_t set = text.rfind("set machine, [\"" + std::string(m) + "\":");
        const size_t unset = text.rfind("unset machine, [\"" + std::string(m) + "\":");
        EXPECT_TRUE(set == std::string::npos || (unset != std::string::npos && unset + 2 == set))
            << m;
    }
    EXPECT_NE(text.find("to   group, [\"" + group + "\":2:"), std::string::npos) << text;
}

// The rebalance of system priorities runs once at start-up and then every
// interval; with an interval of 0 it never runs. The machine monitor, armed
// for one second, marks the points: its first pass comes after the
// rebalance's first, and its third after a rebalance would have run twice.
TEST(Negotiator, RebalancesSystemPrioritiesAtOnceAndEveryIntervalOrNever) {
    const char *const entered = "Rebalance::IntervalAction: Entered\n";
    const char *const interval = "Entering Rebalancing waiting jobs interval - 2 secs \n";
    const char *const monitor = "MonitorMachines::IntervalAction: Exiting\n";
    for (int seconds : {2, 0}) {
        SCOPED_TRACE("interval " + std::to_string(seconds));
        Negotiator::Settings s;
        s.cm_debug = "D_TRANSACTION D_DETAIL";
        s.extra = "CM_RECALCULATE_SYSPRIO_INTERVAL = " + std::to_string(seconds) +
                  "\nMACHINE_UPDATE_INTERVAL = 1\n";
        auto n = startOnFreePorts(s);
        ASSERT_NE(n, nullptr);
        ASSERT_TRUE(n->up()) << n->report();
        ASSERT_TRUE(n->logShows(monitor)) << n->report();
        if (seconds > 0) {
            std::string text = n->logText();
            EXPECT_LT(text.find(entered), text.find(monitor)) << n->report();
            EXPECT_LT(text.find(interval), text.find(monitor)) << n->report();
            EXPECT_TRUE(waitUntil(
                [&] {
                    std::string t = n->logText();
                    return occurrences(t, entered) >= 2 && occurrences(t, interval) >= 2;
                },
                DEADLINE))
                << n->report();
        } else {
            EXPECT_TRUE(
                waitUntil([&] { return occurrences(n->logText(), monitor) >= 3; }, DEADLINE))
                << n->report();
            EXPECT_EQ(n->logText().find("Rebalanc"), std::string::npos) << n->report();
        }
        EXPECT_EQ(n->stopWith(SIGTERM), 0);
    }
}
