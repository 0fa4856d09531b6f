// Jobs end to end on the local cluster: the real central manager and the
// two stand-ins. Each served job's step goes through its states in order,
// is started with one start order, runs its program with the arguments as
// written, completes with its program's code and is terminated once
// completed steps are removed; a job of a class no machine serves stays
// idle. On a machine of a thousand starters, hundreds of jobs run at once
// and every one completes with its own program's code. A step that could
// not be run is rejected, goes back to idle and runs once it can; it is
// never completed before. A machine whose execution daemon is stopped past
// the machine update interval keeps its job-queue daemon up; one whose
// daemons are both stopped has its job-queue daemon declared down once, and
// the steps that waited then run once it is back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/StandinCluster.h"
#include "tests/support/RunGate.h"

namespace {

// The new states of the step's state changes in the log, in order.
std::vector<std::string> newStates(const std::string &log, const std::string &step) {
    const std::string mark = "ZV: Step " + step + ": state change ";
    std::vector<std::string> states;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find(mark);
        if (at == std::string::npos) continue;
        size_t last = line.rfind("->");
        size_t end = line.rfind("(new)");
        if (last != std::string::npos && end != std::string::npos && end > last)
            states.push_back(line.substr(last + 2, end - last - 2));
    }
    return states;
}

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST(LocalCluster, JobsAreNegotiatedStartedRunCompletedAndRemoved) {
    StandinCluster c("CM_REMOVE_COMPLETED = 1\n");
    ASSERT_TRUE(c.startMachine()) << c.report();
    ASSERT_TRUE(c.startSchedd(
        "small /bin/echo \"a b\" \"x;y\" \"$HOME\"\nsmall /bin/false\nbig /bin/true\n"));

    const std::vector<std::string> served = {"127.0.0.1.1.0", "127.0.0.1.2.0"};
    const std::vector<std::string> order = {"PENDING", "STARTING", "RUNNING", "COMPLETED",
                                            "TERMINATED"};
    for (const std::string &step : served) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(waitUntil([&] { return newStates(c.logText(), step).size() >= order.size(); },
                              StandinCluster::DEADLINE))
            << c.report();
        EXPECT_EQ(newStates(c.logText(), step), order) << c.report();
        EXPECT_EQ(occurrences(c.scheddText(), "JobStart (3) for step " + step + " "), 1u)
            << c.scheddText();
    }
    EXPECT_EQ(readFile(c.tmp / "runs/127.0.0.1.1.0/output"), "a b x;y $HOME\n");
    const std::string sched = c.scheddText();
    EXPECT_NE(sched.find("reported JobCompletedCmd (10) for step 127.0.0.1.1.0 with completion "
                         "code 0: answered 1."),
              std::string::npos)
        << sched;
    // The wait status of /bin/false: exit code 1.
    EXPECT_NE(sched.find("reported JobCompletedCmd (10) for step 127.0.0.1.2.0 with completion "
                         "code " +
                         std::to_string(1 << 8) + ": answered 1."),
              std::string::npos)
        << sched;

    // Passes ran all along; the class no machine serves was never placed.
    EXPECT_TRUE(newStates(c.logText(), "127.0.0.1.3.0").empty()) << c.logText();
    EXPECT_EQ(c.scheddText().find("for step 127.0.0.1.3.0"), std::string::npos) << c.scheddText();

    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.startd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
}

TEST(LocalCluster, HundredsOfJobsRunAtOnceAndEachCompletesWithItsCode) {
    constexpr int JOBS = 400, STARTERS = 1000;
    StandinCluster c("", STARTERS);
    // Each job holds at the gate until all of them run.
    RunGate gate(c.tmp / "gate");
    ASSERT_TRUE(gate.ok());
    std::string jobs;
    for (int i = 1; i <= JOBS; i++) {
        jobs += "small";
        for (const std::string &a : gate.behind({"/bin/sh", "-c", "exit " + std::to_string(i % 3)}))
            jobs += " \"" + a + "\"";
        jobs += "\n";
    }
    ASSERT_TRUE(c.startMachine()) << c.report();
    ASSERT_TRUE(c.startSchedd(jobs));

    // Every job is either run or refused before the gate opens.
    auto runs = [&] { return occurrences(c.scheddText(), " runs as pid "); };
    auto not_run = [&] { return occurrences(c.scheddText(), " was not run: "); };
    ASSERT_TRUE(waitUntil([&] { return runs() + not_run() >= JOBS; }, StandinCluster::DEADLINE))
        << c.report();
    EXPECT_EQ(runs(), static_cast<size_t>(JOBS)) << c.scheddText();
    gate.openUp();

    ASSERT_TRUE(waitUntil(
        [&] {
            return occurrences(c.scheddText(), "reported JobCompletedCmd (10)") >= JOBS &&
                   occurrences(c.logText(), "->COMPLETED(new)") >= JOBS;
        },
        StandinCluster::DEADLINE))
        << c.report();
    const std::string sched = c.scheddText();
    for (int i = 1; i <= JOBS; i++) {
        const std::string done = "reported JobCompletedCmd (10) for step 127.0.0.1." +
                                 std::to_string(i) + ".0 with completion code " +
                                 std::to_string((i % 3) << 8) + ": answered 1.";
        EXPECT_EQ(occurrences(sched, done), 1u) << done;
    }
    EXPECT_EQ(occurrences(sched, "with completion code -1"), 0u);
    EXPECT_EQ(occurrences(c.logText(), "->COMPLETED(new)"), static_cast<size_t>(JOBS));

    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.startd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
}

TEST(LocalCluster, AStepThatCouldNotRunGoesBackToIdleAndRunsOnceItCan) {
    StandinCluster c;
    ASSERT_TRUE(c.startMachine()) << c.report();
    // The machine stays up in the central manager; nothing takes runs.
    ASSERT_EQ(StandinCluster::stop(*c.startd), 0) << c.report();
    ASSERT_TRUE(c.startSchedd("small /bin/sh -c \"exit 5\"\n"));
    const std::string step = "127.0.0.1.1.0";
    ASSERT_TRUE(c.scheddShows("step " + step + " was not run: ")) << c.report();
    ASSERT_TRUE(c.scheddShows("reported JobRejectedCmd (11) for step " + step + ": answered 1."))
        << c.report();
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<std::string> states = newStates(c.logText(), step);
            return std::find(states.begin(), states.end(), "IDLE") != states.end();
        },
        StandinCluster::DEADLINE))
        << c.report();
    EXPECT_EQ(c.scheddText().find("JobCompletedCmd"), std::string::npos) << c.scheddText();

    ASSERT_TRUE(c.startStartd());
    ASSERT_TRUE(c.scheddShows("reported JobCompletedCmd (10) for step " + step +
                              " with completion code " + std::to_string(5 << 8) + ": answered 1."))
        << c.report();
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<std::string> states = newStates(c.logText(), step);
            return !states.empty() && states.back() == "COMPLETED";
        },
        StandinCluster::DEADLINE))
        << c.report();
    // Each placement that could not run went back to idle.
    std::vector<std::string> states = newStates(c.logText(), step);
    EXPECT_EQ(std::count(states.begin(), states.end(), "COMPLETED"), 1) << c.logText();
    EXPECT_EQ(std::count(states.begin(), states.end(), "IDLE"),
              static_cast<long>(occurrences(c.scheddText(), "reported JobRejectedCmd (11)")))
        << c.report();

    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.startd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
}

// Eight jobs of one program for a machine of two starters: two are started,
// six wait.
const int JOBS = 8;

std::string jobFile() {
    std::string text;
    for (int i = 0; i < JOBS; i++) text += "small /bin/true\n";
    return text;
}

std::string stepOf(int job) {
    return "127.0.0.1." + std::to_string(job) + ".0";
}

// Every job of the file was reported completed with code 0 and taken.
bool allCompleted(const StandinCluster &c) {
    const std::string sched = c.scheddText();
    for (int j = 1; j <= JOBS; j++)
        if (sched.find("reported JobCompletedCmd (10) for step " + stepOf(j) +
                       " with completion code 0: answered 1.") == std::string::npos)
            return false;
    return true;
}

size_t passes(const StandinCluster &c) {
    return occurrences(c.logText(), "Entering Monitor Machines interval - 2 secs");
}

// A short update interval; the cluster up, its execution stand-in stopped
// once it was reported, and the jobs handed in with two of them started.
// The stand-ins, which these tests stop, lead process groups of their own.
void startStopped(StandinCluster &c) {
    c.standin_group = DaemonRun::Group::OWN;
    ASSERT_TRUE(c.startMachine()) << c.report();
    ASSERT_TRUE(c.startd->signal(SIGSTOP));
    ASSERT_TRUE(c.startSchedd(jobFile()));
    ASSERT_TRUE(waitUntil([&] { return occurrences(c.scheddText(), "JobStart (3) for step") >= 2; },
                          StandinCluster::DEADLINE))
        << c.report();
}

void expectEachStartedOnce(const StandinCluster &c) {
    for (int j = 1; j <= JOBS; j++)
        EXPECT_EQ(occurrences(c.scheddText(), "JobStart (3) for step " + stepOf(j) + " "), 1u)
            << c.scheddText();
}

TEST(LocalCluster, AStoppedExecutionDaemonLeavesTheJobQueueDaemonUp) {
    StandinCluster c("MACHINE_UPDATE_INTERVAL = 2\n");
    startStopped(c);
    // Three passes: the last report of the execution stand-in is more than
    // an interval old in the last of them.
    const size_t before = passes(c);
    ASSERT_TRUE(waitUntil([&] { return passes(c) >= before + 3; }, StandinCluster::DEADLINE))
        << c.report();
    EXPECT_EQ(c.logText().find("Schedd on machine 127.0.0.1 is down"), std::string::npos)
        << c.report();

    ASSERT_TRUE(c.startd->signal(SIGCONT));
    ASSERT_TRUE(waitUntil([&] { return allCompleted(c); }, StandinCluster::DEADLINE)) << c.report();
    EXPECT_EQ(c.logText().find("Schedd on machine 127.0.0.1 is down"), std::string::npos)
        << c.report();
    expectEachStartedOnce(c);

    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.startd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
}

TEST(LocalCluster, ASilentMachineIsDownOnceAndItsWaitingStepsRunWhenItIsBack) {
    StandinCluster c("MACHINE_UPDATE_INTERVAL = 2\n");
    startStopped(c);
    ASSERT_TRUE(c.schedd->signal(SIGSTOP));
    ASSERT_TRUE(c.logShows("Schedd on machine 127.0.0.1 is down\n")) << c.report();
    // The waiting steps are moved one by one after the line.
    const auto moved = [&] { return occurrences(c.logText(), "because schedd is down.\n"); };
    EXPECT_TRUE(waitUntil([&] { return moved() >= static_cast<size_t>(JOBS - 2); },
                          StandinCluster::DEADLINE))
        << c.report();
    EXPECT_EQ(moved(), static_cast<size_t>(JOBS - 2)) << c.report();

    ASSERT_TRUE(c.schedd->signal(SIGCONT));
    ASSERT_TRUE(c.startd->signal(SIGCONT));
    ASSERT_TRUE(waitUntil([&] { return allCompleted(c); }, StandinCluster::DEADLINE)) << c.report();
    const std::string log = c.logText();
    EXPECT_EQ(occurrences(log, "Schedd on machine 127.0.0.1 is down"), 1u) << c.report();
    EXPECT_EQ(occurrences(log, "Schedd on machine 127.0.0.1 is up"), 2u) << c.report();
    expectEachStartedOnce(c);

    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.startd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
}

}  // namespace
