// Three central managers of one scale-across configuration on one machine,
// each on a loopback address of its own (127.0.0.1, .2, .3) with its own
// ports and directory: the main cluster M, the local cluster A, which takes
// scale-across jobs, and B, which does not. Each is known to the others by
// the address its connections leave from.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/BuiltProgram.h"
#include "tests/e2e/DaemonRun.h"

namespace {

using std::chrono::milliseconds;

constexpr milliseconds DEADLINE{60000};

struct Member {
    const char *name;
    const char *address;
    bool main;
    bool allows;
};

const Member MEMBERS[] = {
    {"M", "127.0.0.1", true, false},
    {"A", "127.0.0.2", false, true},
    {"B", "127.0.0.3", false, false},
};

class ClusterCM {
public:
    ClusterCM(const Member &self, const std::vector<int> &negotiator,
              const std::vector<int> &collector, int index) {
        mkdir((tmp / "comm").c_str(), 0700);
        log = tmp / "NegotiatorLog";
        std::ofstream(tmp / "Zorva.cfg") << "ZorvaConfig = Zorva_config\n";
        std::ofstream cfg(tmp / "Zorva_config");
        cfg << "NEGOTIATOR_STREAM_PORT = " << negotiator[index] << "\n"
            << "COLLECTOR_STREAM_PORT = " << collector[index] << "\n"
            << "CENTRAL_MANAGER_LIST = " << self.address << "\n"
            << "MASTER_STREAM_PORT = 1\n"
            << "COMM = " << (tmp / "comm") << "\n"
            << "LOG_DIRECTORY = " << tmp.path() << "\n"
            << "CM_LOG = " << log << "\n"
            << "CM_DEBUG = D_MULTICLUSTER D_DETAIL\n"
            << "MAX_CM_CYCLE_DELAY = 0\nMIN_CM_CYCLE_DELAY = 0\n"
            << "CENTRAL_MANAGER_HEARTBEAT_INTERVAL = 1\n";
        for (int i = 0; i < 3; i++) {
            const Member &m = MEMBERS[i];
            cfg << "cluster " << m.name << " {\n"
                << (&m == &self ? "  LOCAL = true\n" : "")
                << (m.main ? "  MAIN_SCALE_ACROSS_CLUSTER = true\n" : "")
                << (m.allows ? "  ALLOW_SCALE_ACROSS_JOBS = true\n" : "")
                << "  CENTRAL_MANAGER_HOST = " << m.address << "\n"
                << "  CENTRAL_MANAGER_PORT = " << negotiator[i] << "\n}\n";
        }
        cfg << "machine " << self.address << " {\n}\n";
    }
    void start() {
        run = std::make_unique<DaemonRun>(
            builtProgram("Zorva_negotiator"), std::vector<std::string>{"-f", "-c", tmp / "comm"},
            std::vector<std::string>{"ZORVA_MASTER_CONFIG=" + (tmp / "Zorva.cfg")}, tmp / "output");
    }
    std::string logText() { return readFile(log); }
    bool shows(const std::string &text) { return logText().find(text) != std::string::npos; }
    bool logShows(const std::string &text) {
        return waitUntil([&] { return shows(text); }, DEADLINE);
    }
    bool lostPortRace() { return shows("Address already in use"); }
    bool listening(int port) {
        return shows("Listening on stream port " + std::to_string(port) + "\n");
    }
    int stopWith(int sig) {
        if (!run->signal(sig) || !run->waitExit(DEADLINE) || !run->exitedNormally()) return -1;
        return run->exitCode();
    }

    TempDir tmp;
    std::string log;
    std::unique_ptr<DaemonRun> run;
};

// All three on ports free at the time of asking; tried again with new ones
// when one lost its port to another process.
std::vector<std::unique_ptr<ClusterCM>> startAll() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<int> negotiator, collector;
        for (int i = 0; i < 3; i++) {
            negotiator.push_back(probeFreePort());
            collector.push_back(probeFreePort());
        }
        std::vector<std::unique_ptr<ClusterCM>> all;
        bool ok = true;
        for (int i = 0; i < 3 && ok; i++) {
            all.push_back(std::make_unique<ClusterCM>(MEMBERS[i], negotiator, collector, i));
            all.back()->start();
            ClusterCM &cm = *all.back();
            ok = waitUntil([&] { return cm.lostPortRace() || cm.listening(negotiator[i]); },
                           DEADLINE) &&
                 !cm.lostPortRace();
        }
        if (ok) return all;
        for (auto &cm : all) cm->stopWith(SIGTERM);
    }
    return {};
}

TEST(ThreeClusters, TheMainClusterMarksUpOnlyTheLocalClusterThatTakesScaleAcrossJobs) {
    std::vector<std::unique_ptr<ClusterCM>> all = startAll();
    ASSERT_EQ(all.size(), 3u);
    ClusterCM &m = *all[0], &a = *all[1], &b = *all[2];
    EXPECT_TRUE(m.logShows("Cluster A is marked UP.\n")) << m.logText();
    EXPECT_TRUE(a.logShows("Cluster M is marked UP.\n")) << a.logText();
    EXPECT_TRUE(
        m.logShows("SA: Received polling response from cm of local cluster, B. Cluster "
                   "does not allow scale across jobs.\n"))
        << m.logText();
    // Polled again and again, B stays down.
    EXPECT_TRUE(waitUntil(
        [&] {
            std::string text = m.logText();
            size_t first = text.find("local cluster, B. Cluster does not allow");
            return first != std::string::npos &&
                   text.find("local cluster, B. Cluster does not allow", first + 1) !=
                       std::string::npos;
        },
        DEADLINE));
    EXPECT_FALSE(m.shows("Cluster B is marked UP.\n"));
    // A's notice that it leaves comes from 127.0.0.2, which M knows as A's.
    EXPECT_EQ(a.stopWith(SIGTERM), 0);
    EXPECT_TRUE(m.logShows("Cluster A is marked DOWN.\n")) << m.logText();
    EXPECT_EQ(b.stopWith(SIGTERM), 0);
    EXPECT_EQ(m.stopWith(SIGTERM), 0);
}

}  // namespace
