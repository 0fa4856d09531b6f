// The master's signals end to end with the fake daemons: SIGHUP re-reads and
// brings the daemons in line, SIGINT restarts every daemon under the same
// master, SIGUSR2 reaches them all, and the time-wait switch is on only
// while daemons are being stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/FakeDaemonFolder.h"

namespace {

using std::chrono::milliseconds;

constexpr milliseconds DEADLINE{30000};

class MasterSignals : public FakeDaemonFolder {
protected:
    // The execution and job-queue daemons run here, the first as given.
    void configureHere(bool startd, const std::string &more = "") {
        configure("machine " + localHostName() + " {\n STARTD_RUNS_HERE = " +
                  (startd ? "true" : "false") + "\n SCHEDD_RUNS_HERE = true\n}\n" + more);
    }
    bool logHas(const std::string &text) { return output().find(text) != std::string::npos; }
};

TEST_F(MasterSignals, SighupRereadsStartsStopsAndRefusesAProgramThatCannotRun) {
    configureHere(true);
    auto m = start({"-f"});
    ASSERT_TRUE(m->started());
    ASSERT_TRUE(waitUntil(
        [&] { return count("Zorva_schedd", "ready") == 1 && count("Zorva_startd", "ready") == 1; },
        DEADLINE))
        << output();

    // Nothing changed: each running daemon gets SIGHUP, none starts.
    ASSERT_TRUE(m->signal(SIGHUP));
    ASSERT_TRUE(waitUntil(
        [&] {
            return count("Zorva_schedd", "signal 1") == 1 && count("Zorva_startd", "signal 1") == 1;
        },
        DEADLINE))
        << output();
    EXPECT_TRUE(logHas("Received SIGHUP. Rereading configuration files...\n")) << output();

    // The execution daemon turned off is stopped and not started again.
    configureHere(false);
    ASSERT_TRUE(m->signal(SIGHUP));
    ASSERT_TRUE(waitUntil(
        [&] {
            return count("Zorva_schedd", "signal 1") == 2 &&
                   count("Zorva_startd", "signal 15") == 1;
        },
        DEADLINE))
        << output();
    EXPECT_EQ(count("Zorva_startd", "signal 1"), 1);

    // Turned on again, it starts.
    configureHere(true);
    ASSERT_TRUE(m->signal(SIGHUP));
    ASSERT_TRUE(waitUntil([&] { return count("Zorva_startd", "ready") == 2; }, DEADLINE))
        << output();
    EXPECT_EQ(count("Zorva_startd", "start"), 2);
    EXPECT_EQ(count("Zorva_schedd", "start"), 1);

    // A job-queue daemon whose program is gone: left alone, the master ends.
    configureHere(true, "SCHEDD = " + (dir / "gone") + "\n");
    ASSERT_TRUE(m->signal(SIGHUP));
    ASSERT_TRUE(m->waitExit(DEADLINE)) << output();
    ASSERT_TRUE(m->exitedNormally()) << output();
    EXPECT_NE(m->exitCode(), 0) << output();
    EXPECT_EQ(count("Zorva_schedd", "signal 1"), 3);
    EXPECT_EQ(count("Zorva_schedd", "start"), 1);
    EXPECT_TRUE(logHas("Zorvane will be terminated.\n")) << output();
}

TEST_F(MasterSignals, SigintRestartsEveryDaemonUnderTheSameMasterAndSigusr2ReachesThem) {
    std::string sw = dir / "tcp_tw_recycle";
    std::ofstream(sw) << "0\n";
    int port = -1;
    std::unique_ptr<DaemonRun> m;
    // The port may be taken between the probe and the master's bind.
    for (int attempt = 0; attempt < 5 && m == nullptr; ++attempt) {
        port = probeFreePort();
        configureHere(true, "MASTER_STREAM_PORT = " + std::to_string(port) + "\n");
        m = start({"-f"}, {"ZV_ENABLE_TCP_REUSE=Yes", "ZV_TEST_ONLY_TCP_TW_RECYCLE_FILE=" + sw,
                           "ZV_FAKE_DAEMON_WATCH=" + sw});
        bool up = waitUntil([&] { return m->exited() || connects(port); }, DEADLINE);
        if (!up || m->exited()) m.reset();
    }
    ASSERT_NE(m, nullptr) << output();
    ASSERT_TRUE(waitUntil(
        [&] { return count("Zorva_schedd", "ready") == 1 && count("Zorva_startd", "ready") == 1; },
        DEADLINE))
        << output();

    ASSERT_TRUE(m->signal(SIGINT));
    ASSERT_TRUE(waitUntil(
        [&] { return count("Zorva_schedd", "ready") == 2 && count("Zorva_startd", "ready") == 2; },
        DEADLINE))
        << output();
    EXPECT_NE(output().find("Received SIGINT. Killing and restarting all daemons...\n"),
              std::string::npos)
        << output();
    for (const char *who : {"Zorva_schedd", "Zorva_startd"}) {
        std::vector<std::string> pids = values(who, "pid=");
        ASSERT_EQ(pids.size(), 2u) << who;
        EXPECT_NE(pids[0], pids[1]) << who;
        // Off at each start, on while the daemon was stopped.
        EXPECT_EQ(values(who, "watch="), (std::vector<std::string>{"0", "1", "0"})) << who;
    }
    EXPECT_FALSE(m->exited());
    EXPECT_TRUE(connects(port));
    EXPECT_EQ(readFile(sw)[0], '0');

    ASSERT_TRUE(m->signal(SIGUSR2));
    ASSERT_TRUE(waitUntil(
        [&] {
            return count("Zorva_schedd", "signal 12") == 1 &&
                   count("Zorva_startd", "signal 12") == 1;
        },
        DEADLINE))
        << output();

    // The shutdown stops them with the switch on and turns it off again.
    ASSERT_TRUE(m->signal(SIGTERM));
    ASSERT_TRUE(m->waitExit(DEADLINE)) << output();
    ASSERT_TRUE(m->exitedNormally()) << output();
    EXPECT_EQ(m->exitCode(), 0) << output();
    EXPECT_EQ(values("Zorva_schedd", "watch=").back(), "1");
    EXPECT_EQ(readFile(sw)[0], '0');
}

}  // namespace
