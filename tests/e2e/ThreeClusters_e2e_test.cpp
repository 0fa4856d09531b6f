// Three central managers of one scale-across configuration on one machine,
// each on a loopback address of its own (127.0.0.1, .2, .3) with its own
// ports and directory: the main cluster M, the local cluster A, which takes
// scale-across jobs, and B, which does not. Each is known to the others by
// the address its connections leave from. M's and A's job-queue daemons are
// fakes on addresses of their own (127.0.0.4, .5) and one port, M's a machine
// of A's configuration that M's stanza there names an inbound host.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/config/ClusterInfo.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/job/Step.h"
#include "lib/sdo/Element.h"
#include "tests/e2e/BuiltProgram.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/e2e/NegotiatorRun.h"
#include "tests/peers/ScriptedCentralManager.h"
#include "tests/peers/WireClient.h"
#include "tests/peers/WireSchedd.h"

namespace {

using std::chrono::milliseconds;

constexpr milliseconds DEADLINE{60000};
constexpr int PROTOCOL_VERSION = 234;
const char *const M_SCHEDD = "127.0.0.4";
const char *const A_SCHEDD = "127.0.0.5";

struct Member {
    const char *name;
    const char *address;
    bool main;
    bool allows;
};

// What a cluster's configuration has of its own: settings and stanzas, and
// lines in the main cluster's stanza.
struct Extra {
    std::string settings;
    std::string main_stanza;
};

const Member MEMBERS[] = {
    {"M", "127.0.0.1", true, false},
    {"A", "127.0.0.2", false, true},
    {"B", "127.0.0.3", false, false},
};

class ClusterCM {
public:
    ClusterCM(const Member &self, const std::vector<int> &negotiator,
              const std::vector<int> &collector, int index, const Extra &extra) {
        mkdir((tmp / "comm").c_str(), 0700);
        log = tmp / "NegotiatorLog";
        port = negotiator[index];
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
            << "CENTRAL_MANAGER_HEARTBEAT_INTERVAL = 1\n"
            << extra.settings;
        for (int i = 0; i < 3; i++) {
            const Member &m = MEMBERS[i];
            cfg << "cluster " << m.name << " {\n"
                << (&m == &self ? "  LOCAL = true\n" : "")
                << (m.main ? "  MAIN_SCALE_ACROSS_CLUSTER = true\n" + extra.main_stanza : "")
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
    // A line holding both texts, in that order.
    bool logLineShows(const std::string &first, const std::string &then) {
        return waitUntil(
            [&] {
                std::istringstream lines(logText());
                for (std::string line; std::getline(lines, line);) {
                    size_t at = line.find(first);
                    if (at != std::string::npos &&
                        (line + "\n").find(then, at + first.size()) != std::string::npos)
                        return true;
                }
                return false;
            },
            DEADLINE);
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
    int port = 0;
    std::unique_ptr<DaemonRun> run;
};

// All three on ports free at the time of asking; tried again with new ones
// when one lost its port to another process.
std::vector<std::unique_ptr<ClusterCM>> startAll(const std::vector<Extra> &extra = {{}, {}, {}}) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<int> negotiator, collector;
        for (int i = 0; i < 3; i++) {
            negotiator.push_back(probeFreePort());
            collector.push_back(probeFreePort());
        }
        std::vector<std::unique_ptr<ClusterCM>> all;
        bool ok = true;
        for (int i = 0; i < 3 && ok; i++) {
            all.push_back(
                std::make_unique<ClusterCM>(MEMBERS[i], negotiator, collector, i, extra[i]));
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

// A connection to a central manager on host that leaves from source, as the
// daemon on that machine would make it.
FileDesc *connectFrom(const char *source, const char *host, int port) {
    ZvSocket::setOutboundSource(source);
    FileDesc *fd = ZvSocket::connectInet(host, port, 10000);
    ZvSocket::setOutboundSource(nullptr);
    return fd;
}

WireReply sendFrom(const char *source, const char *host, int port, int code,
                   std::vector<int> body) {
    return wireTransaction(connectFrom(source, host, port), PROTOCOL_VERSION,
                           zv_route_word(ZV_XactSchedd, ZV_XactCM, code), std::move(body));
}

// The bodies the fake daemons look at, as texts: 116 its cluster names, 173
// the job and its clusters, 108 the cluster, the job and the job map's flag.
bool readOrder(int code, ZvStream &s, std::string &text) {
    if (code == RefetchJobsTx) {
        int has_list = 0;
        if (s.route(has_list) <= 0) return false;
        Vector<string> names(0, 5);
        if (has_list && !names.route(s)) return false;
        for (int i = 0; i < names.size(); i++) text += std::string(names[i].c_str()) + " ";
        return true;
    }
    if (code == DistributeJobCmd) {
        string id;
        Element *names = nullptr;
        if (s.route(id) <= 0 || !Element::route_decode(s, names) || names == nullptr) return false;
        SimpleVector<string> texts(0, 5);
        names->to_vector(texts);
        names->deallocate();
        text = id.c_str();
        for (int i = 0; i < texts.size(); i++) text += std::string(" ") + texts[i].c_str();
        return true;
    }
    if (code == SendJobMapCmd) {
        string cluster, id;
        int job_map = -1;
        if (s.route(cluster) <= 0 || s.route(id) <= 0 || s.route(job_map) <= 0) return false;
        text = std::string(cluster.c_str()) + " " + id.c_str() + " " + std::to_string(job_map);
        return true;
    }
    return true;
}

// Job number of host with one scale-across step; distributed marks the copy
// a local cluster is handed.
std::vector<int> scaleAcrossJob(const char *host, int number, bool distributed) {
    return jobListWords(host, {number}, 1, [&](Job &job, Step &step) {
        auto *info = new ClusterInfo;
        info->submitting_cluster = "M";
        job.clusterInfo(info);
        step.stepVars().scaleAcross(1);
        if (distributed) step.stepVars().setDistribute();
    });
}

// A cluster's scheduler, class and its job-queue daemon's machine.
std::string withSchedd(const char *schedd, int schedd_port) {
    return "SCHEDULER_TYPE = API\nSCHEDD_STREAM_PORT = " + std::to_string(schedd_port) +
           "\nuser default {\n}\ngroup default {\n}\nclass default {\n  user default {\n  }\n}\n"
           "machine " +
           std::string(schedd) + " {\n}\n";
}

TEST(ThreeClusters, AJobOfTheMainClusterIsDistributedToTheLocalClusterThatTakesIt) {
    WireSchedd m_schedd(jobListWords(M_SCHEDD, {}, 0), PROTOCOL_VERSION, nullptr, M_SCHEDD);
    // A reaches both daemons at its one job-queue daemon port.
    WireSchedd a_schedd(jobListWords(A_SCHEDD, {}, 0), PROTOCOL_VERSION, nullptr, A_SCHEDD,
                        m_schedd.port());
    ASSERT_TRUE(m_schedd.ok());
    ASSERT_TRUE(a_schedd.ok());
    m_schedd.setBodyReader(readOrder);
    a_schedd.setBodyReader(readOrder);
    m_schedd.setAnswer(DistributeJobCmd, 0);
    std::vector<std::unique_ptr<ClusterCM>> all =
        startAll({{withSchedd(M_SCHEDD, m_schedd.port()), ""},
                  {withSchedd(A_SCHEDD, a_schedd.port()) + "machine " + M_SCHEDD +
                       " {\n  STARTD_RUNS_HERE = false\n}\n",
                   std::string("  INBOUND_HOSTS = ") + M_SCHEDD + "\n"},
                  {}});
    ASSERT_EQ(all.size(), 3u);
    ClusterCM &m = *all[0], &a = *all[1];
    const int ms = static_cast<int>(DEADLINE.count());
    ASSERT_TRUE(m.logShows("Cluster A is marked UP.\n")) << m.logText();
    ASSERT_TRUE(a.logShows("Cluster M is marked UP.\n")) << a.logText();

    // M's daemon starts; with A up it is asked for A's jobs again.
    sendFrom(M_SCHEDD, "127.0.0.1", m.port, ScheddResetCmd, {});
    ASSERT_TRUE(m.logShows(std::string("Schedd on machine ") + M_SCHEDD + " is up\n"))
        << m.logText();
    EXPECT_TRUE(m_schedd.waitForBody(
        RefetchJobsTx, [](const std::string &t) { return t == "A "; }, ms))
        << m.logText();

    // A scale-across job handed in at M is ordered to A alone: B takes none.
    WireReply r =
        sendFrom(M_SCHEDD, "127.0.0.1", m.port, JobNewCmd, scaleAcrossJob(M_SCHEDD, 1, false));
    EXPECT_TRUE(r.replied) << m.logText();
    EXPECT_EQ(r.ack, 1);
    const std::string job = std::string(M_SCHEDD) + ".1";
    EXPECT_TRUE(m_schedd.waitForBody(
        DistributeJobCmd, [&](const std::string &t) { return t == job + " A"; }, ms))
        << m.logText();

    // Playing the distribution, A's daemon hands A its copy, which keeps
    // the name M's daemon gave the job: A marks that daemon up, gives it the
    // job's maps and tells M of the arrival, which marks A received.
    sendFrom(A_SCHEDD, "127.0.0.2", a.port, ScheddResetCmd, {});
    ASSERT_TRUE(a.logShows(std::string("Schedd on machine ") + A_SCHEDD + " is up\n"))
        << a.logText();
    r = sendFrom(A_SCHEDD, "127.0.0.2", a.port, JobNewCmd, scaleAcrossJob(M_SCHEDD, 1, true));
    EXPECT_TRUE(r.replied);
    EXPECT_EQ(r.ack, 1);
    EXPECT_TRUE(a.logShows(std::string("Remote Schedd on machine ") + M_SCHEDD + " is up\n"))
        << a.logText();
    EXPECT_TRUE(m_schedd.waitForBody(
        SendJobMapCmd, [&](const std::string &t) { return t == "A " + job + " 1"; }, ms))
        << a.logText();
    EXPECT_TRUE(a_schedd.bodiesOf(SendJobMapCmd).empty());
    EXPECT_TRUE(m.logShows("SA: ScaleAcrossStepCluster::state(" + job + ".0, A) SENT->RECEIVED\n"))
        << m.logText();
    EXPECT_FALSE(m.shows("for non-existing step")) << m.logText();

    // A list from M's daemon's machine, no central manager of a cluster, is
    // refused.
    ScriptedCentralManager stray(M_SCHEDD);
    ASSERT_TRUE(stray.ok());
    MetaReceipt refused = stray.sendMeta(m.port, {});
    EXPECT_TRUE(refused.replied);
    EXPECT_EQ(refused.receipt, -1);

    // With M gone, A's next arrival is given up after its last attempt and
    // M marked down; a reset from M's daemon then has A mark M up again.
    ASSERT_EQ(m.stopWith(SIGTERM), 0);
    r = sendFrom(A_SCHEDD, "127.0.0.2", a.port, JobNewCmd, scaleAcrossJob(M_SCHEDD, 2, true));
    EXPECT_TRUE(r.replied);
    EXPECT_TRUE(a.logShows(": Could not send MetaOutboundTransaction to CM on ")) << a.logText();
    // The first try and three retries.
    EXPECT_TRUE(a.logLineShows("Giving up transaction MetaCmd to ", " after 4 attempts.\n"))
        << a.logText();
    EXPECT_TRUE(a.logShows("Cluster M is marked DOWN.\n")) << a.logText();
    sendFrom(M_SCHEDD, "127.0.0.2", a.port, RemoteScheddResetCmd, {});
    EXPECT_TRUE(a.logShows("SA: Starting thread to mark cluster M to UP state.\n")) << a.logText();
    EXPECT_EQ(a.stopWith(SIGTERM), 0);
    EXPECT_EQ(all[2]->stopWith(SIGTERM), 0);
}

}  // namespace
