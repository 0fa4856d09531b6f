// Orders to a job-queue daemon end to end: the real central manager sends
// them on the machine's own send queue to a fake daemon on loopback, at the
// cluster's SCHEDD_STREAM_PORT.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "lib/sdo/Element.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/peers/FakeSchedd.h"
#include "tests/peers/WireClient.h"
#include "tests/support/MemoryStream.h"

namespace {

constexpr std::chrono::milliseconds DEADLINE{60000};
constexpr int PROTOCOL_VERSION = 234;

std::string program() {
    const char *dir = std::getenv("ZV_TEST_BINARY_DIR");
    if (dir != nullptr && *dir != '\0') return std::string(dir) + "/bin/Zorva_negotiator";
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "bin" / "Zorva_negotiator").string();
}

// The central manager in a directory of its own, with 127.0.0.1 as its one
// machine, whose job-queue daemon listens at schedd_port.
class Negotiator {
public:
    explicit Negotiator(int schedd_port) {
        std::string comm = tmp / "comm";
        log = tmp / "NegotiatorLog";
        mkdir(comm.c_str(), 0700);
        port = probeFreePort();
        std::ofstream(tmp / "Zorva.cfg") << "ZorvaConfig = Zorva_config\n";
        std::ofstream(tmp / "Zorva_config")
            << "NEGOTIATOR_STREAM_PORT = " << port << "\n"
            << "COLLECTOR_STREAM_PORT = " << probeFreePort() << "\n"
            << "SCHEDD_STREAM_PORT = " << schedd_port << "\n"
            << "MASTER_STREAM_PORT = 1\nCOMM = " << comm << "\nLOG_DIRECTORY = " << tmp.path()
            << "\nCM_LOG = " << log << "\nCM_DEBUG = D_JOBQUEUE D_ALWAYS\nSCHEDULER_TYPE = API\n"
            << "user default {\n}\ngroup default {\n}\nclass default {\n  user default {\n  }\n}\n"
            << "machine 127.0.0.1 {\n}\n";
        run = std::make_unique<DaemonRun>(
            program(), std::vector<std::string>{"-f", "-c", comm},
            std::vector<std::string>{"ZORVA_MASTER_CONFIG=" + (tmp / "Zorva.cfg")}, tmp / "output");
    }
    std::string logText() { return readFile(log); }
    bool logShows(const std::string &text) {
        return waitUntil([&] { return logText().find(text) != std::string::npos; }, DEADLINE);
    }
    int stop() {
        if (!run->signal(SIGTERM) || !run->waitExit(DEADLINE) || !run->exitedNormally()) return -1;
        return run->exitCode();
    }

    TempDir tmp;
    std::string log;
    int port = 0;
    std::unique_ptr<DaemonRun> run;
};

// Job 1 of 127.0.0.1 as XDR words, the list ended: step 0 plain, step 1
// dependent on a dependency that is false.
std::vector<int> oneJob() {
    MemoryStream out(1 << 20);
    Job *job = new Job;
    job->get_ref("test");
    job->scheddHost("127.0.0.1");
    job->number(1);
    job->createId();
    job->queued(1700000000);
    job->credentialUser("ann");
    for (int k = 0; k < 2; k++) {
        Step *step = new Step;
        step->id((std::string(job->id()) + "." + std::to_string(k)).c_str());
        step->number(k);
        if (k == 1) {
            step->dependency("1 == 0");
            step->flags(step->flags() | Step::FLAG_DEPENDENT_STEP);
        }
        job->addStep(step);
    }
    Element::route(out, job);
    job->rel_ref("test");
    Element *end = Element::allocate_int(0);
    Element::route(out, end);
    end->deallocate();
    std::vector<char> bytes = out.bytes();
    std::vector<int> words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); i++) {
        uint32_t w;
        std::memcpy(&w, bytes.data() + 4 * i, 4);
        words[i] = static_cast<int>(ntohl(w));
    }
    return words;
}

FileDesc *connect(int port) {
    return ZvSocket::connectInet("127.0.0.1", port, 10000);
}

TEST(ScheddOrders, EligibleAndNotRunOrdersReachTheJobQueueDaemon) {
    FakeSchedd schedd;
    ASSERT_TRUE(schedd.ok());
    Negotiator n(schedd.port());
    ASSERT_TRUE(n.logShows("Listening on stream port " + std::to_string(n.port) + "\n"))
        << n.logText();
    wireTransaction(connect(n.port), PROTOCOL_VERSION,
                    zv_route_word(ZV_XactSchedd, ZV_XactCM, ScheddResetCmd), {});
    ASSERT_TRUE(n.logShows("Schedd on machine 127.0.0.1 is up\n")) << n.logText();

    int before = static_cast<int>(time(nullptr));
    WireReply r = wireTransaction(connect(n.port), PROTOCOL_VERSION,
                                  zv_route_word(ZV_XactSchedd, ZV_XactCM, JobNewCmd), oneJob());
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.ack, 1);
    ASSERT_TRUE(schedd.waitFor(JobEligibleCmd, "127.0.0.1.1.0")) << n.logText();
    ASSERT_TRUE(schedd.waitFor(JobNotRunCmd, "127.0.0.1.1.1")) << n.logText();
    int after = static_cast<int>(time(nullptr));

    // The step that is not run is never eligible; it is told so once.
    int not_run = 0;
    for (const FakeSchedd::Order &o : schedd.orders()) {
        if (o.code == JobEligibleCmd) {
            EXPECT_EQ(o.step, "127.0.0.1.1.0");
            EXPECT_GE(o.when, before);
            EXPECT_LE(o.when, after);
        } else if (o.code == JobNotRunCmd) {
            not_run++;
            EXPECT_EQ(o.step, "127.0.0.1.1.1");
            EXPECT_NE(o.text.find(": 7347-869 Step 127.0.0.1.1.1 was marked \"not runnable\" at "),
                      std::string::npos)
                << o.text;
        }
    }
    EXPECT_EQ(not_run, 1);
    EXPECT_EQ(n.stop(), 0) << n.logText();
}

}  // namespace
