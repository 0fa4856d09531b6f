// Jobs end to end on the local cluster: the real central manager and the
// two stand-ins. Each served job's step goes through its states in order,
// is started with one start order, runs its program with the arguments as
// written, completes with its program's code and is terminated once
// completed steps are removed; a job of a class no machine serves stays
// idle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/StandinCluster.h"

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
    ASSERT_TRUE(c.startNegotiator()) << c.report();
    ASSERT_TRUE(c.startStartd());
    ASSERT_TRUE(c.logShows("Marking startd available in machine object for 127.0.0.1\n"))
        << c.report();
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

}  // namespace
