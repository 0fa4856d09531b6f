// Two central managers of a scale-across configuration on loopback, each in
// a directory of its own with its own ports: the main cluster polls the
// local one, each marks the other up, and the local one tells the main when
// it stops, or contacts it first through an inbound job-queue daemon.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/fwork/AllCommands.h"
#include "tests/e2e/BuiltProgram.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/peers/FakePeer.h"

namespace {

using std::chrono::milliseconds;

// The bound on each single wait, not a pause: waitUntil returns as soon as its condition holds, so
// only a failing run takes the full minute.
constexpr milliseconds DEADLINE{60000};

std::string program() {
    return builtProgram("Zorva_negotiator");
}

// Both objects of a pair get the same four numbers, since each configuration names the other
// cluster's negotiator port as well as its own.
struct Ports {
    int main_negotiator, main_collector, local_negotiator, local_collector;
};

// One cluster's central manager: its own directory, ports and log; the two
// cluster stanzas name both central managers on 127.0.0.1.
class ClusterCM {
public:
    // Only writes files; nothing runs until start(). Both sides get the same two stanzas, and
    // LOCAL = true alone tells them apart: under main for the main cluster, under east for the
    // other. main_extra goes into the main stanza of both.
    ClusterCM(bool is_main, const Ports &p, const std::string &main_extra) {
        mkdir((tmp / "comm").c_str(), 0700);
        log = tmp / "NegotiatorLog";
        int negotiator = is_main ? p.main_negotiator : p.local_negotiator;
        int collector = is_main ? p.main_collector : p.local_collector;
        std::ofstream(tmp / "Zorva.cfg") << "ZorvaConfig = Zorva_config\n";
        // The stream is flushed and closed when the constructor returns, so the file is complete
        // before start() can launch a daemon that reads it.
        std::ofstream cfg(tmp / "Zorva_config");
        cfg << "NEGOTIATOR_STREAM_PORT = " << negotiator << "\n"
            << "COLLECTOR_STREAM_PORT = " << collector << "\n"
            << "MASTER_STREAM_PORT = 1\n"
            << "COMM = " << (tmp / "comm") << "\n"
            << "LOG_DIRECTORY = " << tmp.path() << "\n"
            << "CM_LOG = " << log << "\n"
            << "CM_DEBUG = D_MULTICLUSTER D_DETAIL\n"
            << "MAX_CM_CYCLE_DELAY = 0\nMIN_CM_CYCLE_DELAY = 0\n"
            << "CENTRAL_MANAGER_HEARTBEAT_INTERVAL = 1\n"
            << "cluster main {\n"
            << (is_main ? "  LOCAL = true\n" : "") << "  MAIN_SCALE_ACROSS_CLUSTER = true\n"
            << "  CENTRAL_MANAGER_HOST = 127.0.0.1\n"
            << "  CENTRAL_MANAGER_PORT = " << p.main_negotiator << "\n"
            << main_extra << "}\n"
            << "cluster east {\n"
            << (is_main ? "" : "  LOCAL = true\n") << "  ALLOW_SCALE_ACROSS_JOBS = true\n"
            << "  CENTRAL_MANAGER_HOST = 127.0.0.1\n"
            << "  CENTRAL_MANAGER_PORT = " << p.local_negotiator << "\n}\n"
            << "machine localhost {\n}\nmachine 127.0.0.1 {\n}\n";
    }
    void start() {
        run = std::make_unique<DaemonRun>(
            program(), std::vector<std::string>{"-f", "-c", tmp / "comm"},
            std::vector<std::string>{"ZORVA_MASTER_CONFIG=" + (tmp / "Zorva.cfg")}, tmp / "output");
    }
    // Reads the whole file anew on each call and gives an empty string while the daemon has not
    // yet created it, so polling may begin right after start().
    std::string logText() { return readFile(log); }
    bool logShows(const std::string &text) {
        return waitUntil([&] { return logText().find(text) != std::string::npos; }, DEADLINE);
    }
    bool lostPortRace() { return logText().find("Address already in use") != std::string::npos; }
    bool listening(int port) {
        // The newline ends the number: without it, port 2345 would also be found in a line about
        // port 23456.
        return logText().find("Listening on stream port " + std::to_string(port) + "\n") !=
               std::string::npos;
    }
    // Call it only after start(), as run is null before. The result is -1 when the signal could
    // not be sent, the deadline passed or a signal ended the child; an exit code is never
    // negative, so the two cannot be confused.
    int stopWith(int sig) {
        if (!run->signal(sig) || !run->waitExit(DEADLINE) || !run->exitedNormally()) return -1;
        return run->exitCode();
    }

    TempDir tmp;
    std::string log;
    // Declared last so that it is destroyed first: a daemon still running is killed and reaped
    // before tmp removes the directory it works in.
    std::unique_ptr<DaemonRun> run;
};

struct Pair {
    std::unique_ptr<ClusterCM> main, local;
};

// Both central managers on ports free at the time of asking; tried again
// with new ones when a daemon lost its port to another process.
Pair startPair(const std::string &main_extra = "") {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A claim made by a probe lasts until this process ends, so a later attempt does not draw
        // the same claimed ports again.
        Ports p{probeFreePort(), probeFreePort(), probeFreePort(), probeFreePort()};
        Pair pair{std::make_unique<ClusterCM>(true, p, main_extra),
                  std::make_unique<ClusterCM>(false, p, main_extra)};
        pair.main->start();
        // Either outcome ends the wait, so a lost port costs no full deadline; the check that
        // follows must therefore ask again which one it was.
        bool ok = waitUntil(
            [&] { return pair.main->lostPortRace() || pair.main->listening(p.main_negotiator); },
            DEADLINE);
        if (ok && !pair.main->lostPortRace()) {
            pair.local->start();
            ok = waitUntil(
                [&] {
                    return pair.local->lostPortRace() || pair.local->listening(p.local_negotiator);
                },
                DEADLINE);
            if (ok && !pair.local->lostPortRace()) return pair;
            pair.local->stopWith(SIGTERM);
        }
        // Reached after a timeout as well as a lost port. The exit code is ignored, since the next
        // attempt starts with new directories and ports.
        pair.main->stopWith(SIGTERM);
    }
    // Both pointers are null after three failed attempts, which is why each test asserts on main
    // before using the pair.
    return Pair{};
}

// Each line is looked for in the other side's log: this one in the main's, MAIN_UP in the local
// cluster's.
const char *const EAST_UP = "Cluster east is marked UP.\n";
const char *const MAIN_UP = "Cluster main is marked UP.\n";

TEST(ClusterLinks, ThePollMarksBothUpAndTheLocalClustersStopMarksItDown) {
    Pair pair = startPair();
    ASSERT_NE(pair.main, nullptr);
    EXPECT_TRUE(
        pair.main->logShows("SA: Received polling response from cm of local cluster, "
                            "east. Cluster allows scale across jobs.\n"))
        << pair.main->logText();
    EXPECT_TRUE(pair.main->logShows(EAST_UP)) << pair.main->logText();
    ASSERT_TRUE(pair.local->logShows(MAIN_UP)) << pair.local->logText();

    // The local cluster stops first, while the main still runs to log the DOWN line.
    EXPECT_EQ(pair.local->stopWith(SIGTERM), 0);
    EXPECT_TRUE(pair.main->logShows("Cluster east is marked DOWN.\n")) << pair.main->logText();
    EXPECT_EQ(pair.main->stopWith(SIGTERM), 0);
}

TEST(ClusterLinks, WithTheMainStoppedTheLocalClusterStillEndsWithZero) {
    Pair pair = startPair();
    ASSERT_NE(pair.main, nullptr);
    ASSERT_TRUE(pair.local->logShows(MAIN_UP)) << pair.local->logText();
    // The reverse order: the local cluster's own stop now finds no main to tell, and must still
    // end with 0 within the deadline.
    EXPECT_EQ(pair.main->stopWith(SIGTERM), 0);
    EXPECT_EQ(pair.local->stopWith(SIGTERM), 0) << pair.local->logText();
}

TEST(ClusterLinks, TheFirstContactGoesThroughTheInboundJobQueueDaemonAndAResetFollows) {
    // Made before the pair because its port goes into both configurations, and so also destroyed
    // after both daemons.
    FakePeer schedd(1);
    ASSERT_TRUE(schedd.ok());
    Pair pair = startPair("  INBOUND_HOSTS = 127.0.0.1\n  INBOUND_SCHEDD_PORT = " +
                          std::to_string(schedd.port()) + "\n");
    ASSERT_NE(pair.main, nullptr);
    EXPECT_TRUE(schedd.waitForCode(RemoteCMContactCmd));
    EXPECT_TRUE(pair.main->logShows("SA: Starting thread to reset cluster east state.\n"))
        << pair.main->logText();
    EXPECT_EQ(pair.local->stopWith(SIGTERM), 0);
    EXPECT_EQ(pair.main->stopWith(SIGTERM), 0);
}

}  // namespace
