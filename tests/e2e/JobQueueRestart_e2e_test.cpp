// A job-queue daemon killed while its jobs run, on the local cluster: the
// job-queue stand-in is killed with SIGKILL and started again from its
// spool. It hands nothing in again, every job completes exactly once in
// the central manager, no program runs twice, and each job that completes
// with its own program's code ran exactly once. Only a step under way at
// the kill may complete with -1, its outcome lost with the stand-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "tests/e2e/StandinCluster.h"

namespace {

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

std::string stepOf(int job) {
    return "127.0.0.1." + std::to_string(job) + ".0";
}

// The completion code each step was acknowledged with, from the stand-ins'
// output.
std::map<std::string, int> acknowledgedCodes(const std::string &output) {
    const std::string head = "reported JobCompletedCmd (10) for step ";
    std::map<std::string, int> codes;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find(head);
        if (at == std::string::npos || line.find(": answered 1.") == std::string::npos) continue;
        std::istringstream words(line.substr(at + head.size()));
        std::string step, with, completion, code;
        int value = 0;
        if (words >> step >> with >> completion >> code >> value) codes[step] = value;
    }
    return codes;
}

// The times each step became COMPLETED in the central manager's log.
std::map<std::string, int> completionsInLog(const std::string &log) {
    const std::string head = "ZV: Step ";
    std::map<std::string, int> count;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find(head);
        if (at == std::string::npos || line.find("->COMPLETED(new)") == std::string::npos) continue;
        at += head.size();
        size_t end = line.find(": state change ", at);
        if (end != std::string::npos) count[line.substr(at, end - at)]++;
    }
    return count;
}

// The runs of each step: its folder under runs/, STEP, then STEP.2, ...
std::map<std::string, int> runsOf(const std::string &runs) {
    std::map<std::string, int> count;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(runs, ec)) {
        std::string name = entry.path().filename().string();
        if (std::count(name.begin(), name.end(), '.') > 5) name.erase(name.rfind('.'));
        count[name]++;
    }
    return count;
}

TEST(JobQueueRestart, AKilledJobQueueDaemonRestartsFromItsSpoolAndRunsNoJobTwice) {
    constexpr int JOBS = 400, STARTERS = 4;
    StandinCluster c("CM_REMOVE_COMPLETED = 3600\n", STARTERS);
    const std::string folder = c.tmp / "spool";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string jobs;
    for (int i = 1; i <= JOBS; i++)
        jobs += "small /bin/sh -c \"exit " + std::to_string(i % 3) + "\"\n";
    ASSERT_TRUE(c.startMachine()) << c.report();
    ASSERT_TRUE(c.startSchedd(jobs, {"-d", folder}));

    const std::string completed = "reported JobCompletedCmd (10)";
    ASSERT_TRUE(waitUntil([&] { return occurrences(c.scheddText(), completed) >= 40; },
                          StandinCluster::DEADLINE))
        << c.report();
    ASSERT_TRUE(c.schedd->signal(SIGKILL));
    ASSERT_TRUE(c.schedd->waitExit(StandinCluster::DEADLINE));
    const std::string before = c.scheddText();
    ASSERT_LT(acknowledgedCodes(before).size(), static_cast<size_t>(JOBS))
        << "every job ended before the kill";

    DaemonRun again(
        StandinCluster::standin("zv_schedd_standin"),
        {"-j", c.tmp / "jobs.txt", "-u", c.user, "-r", std::to_string(c.run_port), "-d", folder},
        c.env(), c.tmp / "schedd-again.out");
    ASSERT_TRUE(again.started());
    auto after = [&] { return readFile(c.tmp / "schedd-again.out"); };
    auto all = [&] {
        std::map<std::string, int> codes = acknowledgedCodes(before);
        for (const auto &[step, code] : acknowledgedCodes(after())) codes[step] = code;
        return codes;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            return all().size() == static_cast<size_t>(JOBS) &&
                   occurrences(c.logText(), "->COMPLETED(new)") >= static_cast<size_t>(JOBS);
        },
        StandinCluster::DEADLINE))
        << c.report() << "\nrestarted job-queue stand-in:\n"
        << after();

    const std::string restarted = after();
    EXPECT_NE(restarted.find("the spool holds " + std::to_string(JOBS) +
                             " jobs; the job file is not handed in again."),
              std::string::npos)
        << restarted;
    EXPECT_EQ(restarted.find("handed in job"), std::string::npos) << restarted;

    const std::map<std::string, int> codes = all();
    const std::map<std::string, int> runs = runsOf(c.tmp / "runs");
    std::map<std::string, int> completions = completionsInLog(c.logText());
    size_t lost = 0;
    for (int i = 1; i <= JOBS; i++) {
        const std::string step = stepOf(i);
        SCOPED_TRACE(step);
        EXPECT_EQ(completions[step], 1);
        const auto run = runs.find(step);
        const int ran = run == runs.end() ? 0 : run->second;
        EXPECT_LE(ran, 1);
        const auto code = codes.find(step);
        ASSERT_NE(code, codes.end());
        if (code->second == -1) {
            lost++;
        } else {
            EXPECT_EQ(ran, 1);
            EXPECT_EQ(code->second, (i % 3) << 8);
        }
    }
    // Only the steps under way at the kill, at most one a starter, lost
    // their outcome.
    EXPECT_LE(lost, static_cast<size_t>(STARTERS)) << restarted;

    EXPECT_EQ(StandinCluster::stop(again), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.startd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
}

}  // namespace
