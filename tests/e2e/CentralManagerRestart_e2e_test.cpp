// A central manager killed while jobs run, and restarted by its master,
// loses no job and starts none twice: on the local cluster under the
// master, two thousand short jobs are handed in and the central manager is
// killed with SIGKILL twice while they run. Each restart relearns the jobs
// from the job-queue stand-in's list, keeps the steps it lists started on
// their machines, and start orders resume; every job then runs once, is
// started once and completes once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/MasterFolder.h"
#include "tests/e2e/StandinCluster.h"

namespace {

// A sanitizer slows the central manager several times over: fewer jobs
// there, the same kills, and jobs that outlast its slower restart, so that
// some still run when it relearns them.
// Every LONG_EVERY-th job lasts LONG_SECONDS, so a restart slowed by a
// loaded machine still finds running steps.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int JOBS = 300, STARTERS = 30, SECONDS = 5, LONG_EVERY = 30, LONG_SECONDS = 30;
#else
constexpr int JOBS = 2000, STARTERS = 200, SECONDS = 1, LONG_EVERY = 50, LONG_SECONDS = 15;
#endif

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The pid of the central manager the master started last; 0 for none.
pid_t lastNegotiatorPid(const std::string &master_log) {
    const std::string mark = "Zorva_negotiator started, pid = ";
    size_t at = master_log.rfind(mark);
    return at == std::string::npos ? 0 : std::atoi(master_log.c_str() + at + mark.size());
}

// The lines of text that hold both parts.
size_t linesWith(const std::string &text, const std::string &one, const std::string &other) {
    std::istringstream in(text);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find(one) != std::string::npos && line.find(other) != std::string::npos;
    return n;
}

// How often the central manager's log shows each step's state change to
// COMPLETED, by step.
std::map<std::string, size_t> completedChanges(const std::string &log) {
    const std::string mark = "ZV: Step ", change = ": state change ";
    std::map<std::string, size_t> found;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(mark), to = line.find(change);
        if (at == std::string::npos || to == std::string::npos || to < at ||
            line.find("->COMPLETED(new)") == std::string::npos)
            continue;
        found[line.substr(at + mark.size(), to - at - mark.size())]++;
    }
    return found;
}

std::string stepOf(int job) {
    return "127.0.0.1." + std::to_string(job) + ".0";
}

TEST(CentralManagerRestart, NoJobIsLostOrStartedTwiceWhenTheMasterRestartsAKilledCentralManager) {
    if (geteuid() != 0) GTEST_SKIP() << "the master runs only as root";
    const std::string host = localHostName();
    int master_port = probeFreePort(), dgram_port = probeFreePort();
    // The master's own machine runs the central manager alone; the stand-ins
    // are the daemons of 127.0.0.1. Updates every second tell the job-queue
    // stand-in of a restart at once.
    StandinCluster c("", STARTERS);
    // The master's own checks: a communication directory all may use.
    ASSERT_EQ(chmod((c.tmp / "comm").c_str(), 01777), 0);
    std::ofstream(c.tmp / "Zorva.cfg") << "ZorvaUserid = root\nZorvaConfig = Zorva_config\n";
    std::ofstream(c.tmp / "Zorva_config", std::ios::app)
        << "MASTER = " << masterProgram() << "\nNEGOTIATOR = " << builtProgram("Zorva_negotiator")
        << "\nMASTER_LOG = " << (c.tmp / "MasterLog") << "\nMASTER_STREAM_PORT = " << master_port
        << "\nMASTER_DGRAM_PORT = " << dgram_port
        << "\nZORVA_ADMIN = root\nMAIL_PROGRAM = /bin/true"
        << "\nCENTRAL_MANAGER_LIST = " << host << "\nMACHINE_UPDATE_INTERVAL = 2\n"
        << "machine " << host << " {\n  STARTD_RUNS_HERE = false\n  SCHEDD_RUNS_HERE = false\n}\n";
    auto master = std::make_unique<DaemonRun>(masterProgram(), std::vector<std::string>{"-f"},
                                              c.env(), c.tmp / "master.out");
    ASSERT_TRUE(master->started());
    auto masterLog = [&] { return readFile(c.tmp / "MasterLog"); };
    auto everything = [&] {
        return "master:\n" + masterLog() + readFile(c.tmp / "master.out") + "\n" + c.report();
    };
    ASSERT_TRUE(
        waitUntil([&] { return lastNegotiatorPid(masterLog()) > 0; }, StandinCluster::DEADLINE))
        << everything();
    ASSERT_TRUE(c.listening()) << everything();
    ASSERT_TRUE(c.startStartd());
    ASSERT_TRUE(c.logShows("Marking startd available in machine object for 127.0.0.1\n"))
        << everything();
    std::string jobs;
    // Each lasts long enough to be running at a restart.
    for (int i = 0; i < JOBS; i++)
        jobs += "small /bin/sleep " +
                std::to_string(i % LONG_EVERY == LONG_EVERY - 1 ? LONG_SECONDS : SECONDS) + "\n";
    ASSERT_TRUE(c.startSchedd(jobs));

    // A report the central manager took is answered 1; one whose answer a
    // kill cut off is sent again, so attempts may outnumber steps.
    auto completions = [&] {
        return linesWith(c.scheddText(), "reported JobCompletedCmd (10) for step ",
                         ": answered 1.");
    };
    auto starts = [&] { return occurrences(c.scheddText(), "JobStart (3) for step "); };
    for (int kill = 1; kill <= 2; kill++) {
        SCOPED_TRACE(kill);
        // Killed while jobs run, a third and two thirds of the way.
        ASSERT_TRUE(waitUntil([&] { return completions() >= static_cast<size_t>(kill * JOBS / 3); },
                              StandinCluster::DEADLINE))
            << everything();
        const pid_t victim = lastNegotiatorPid(masterLog());
        ASSERT_GT(victim, 0);
        ASSERT_EQ(::kill(victim, SIGKILL), 0);
        ASSERT_TRUE(waitUntil(
            [&] {
                pid_t now = lastNegotiatorPid(masterLog());
                return now > 0 && now != victim;
            },
            StandinCluster::DEADLINE))
            << everything();
        const auto restarted = std::chrono::steady_clock::now();
        const size_t before = starts();
        ASSERT_TRUE(waitUntil([&] { return starts() > before; }, StandinCluster::DEADLINE))
            << everything();
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - restarted);
        std::printf("restart %d: start orders resumed %lld ms after the master restarted it\n",
                    kill, static_cast<long long>(waited.count()));
    }
    ASSERT_TRUE(waitUntil([&] { return completions() >= static_cast<size_t>(JOBS); },
                          StandinCluster::DEADLINE))
        << everything();

    const std::string sched = c.scheddText();
    const std::string log = c.logText();
    std::map<std::string, size_t> completed_changes = completedChanges(log);
    EXPECT_FALSE(completed_changes.empty()) << "no step was seen to complete";
    EXPECT_EQ(occurrences(masterLog(), "died due to signal 9, attempting to restart"), 2u)
        << masterLog();
    for (int j = 1; j <= JOBS; j++) {
        const std::string step = stepOf(j);
        // One start order, one run, one completion with the program's code.
        EXPECT_EQ(occurrences(sched, "JobStart (3) for step " + step + " "), 1u) << step;
        EXPECT_EQ(occurrences(sched, "step " + step + " runs as pid "), 1u) << step;
        // Taken once; any other attempt went unanswered, cut off by a kill.
        const std::string completed = "reported JobCompletedCmd (10) for step " + step + " ";
        EXPECT_EQ(occurrences(sched, completed + "with completion code 0: answered 1."), 1u)
            << step;
        EXPECT_EQ(occurrences(sched, completed),
                  1u + occurrences(sched, completed + "with completion code 0: unanswered "))
            << step;
        // No central manager completed it twice: one that restarted relearns
        // a finished step as finished, and a completion sent again to it
        // changes nothing.
        EXPECT_LE(completed_changes[step], 1u) << step;
    }
    // Every listed started step was kept.
    EXPECT_EQ(occurrences(log, "No machines assigned to pending or running step"), 0u);
    EXPECT_GT(occurrences(log, "as its job-queue daemon reports.\n"), 0u);
    EXPECT_EQ(occurrences(sched, "was not run: "), 0u);

    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0) << everything();
    EXPECT_EQ(StandinCluster::stop(*c.startd), 0) << everything();
    EXPECT_EQ(StandinCluster::stop(*master), 0) << everything();
}

}  // namespace
