// zvsubmit as a program against the real central manager and the
// stand-ins, with the private munged: a job of two steps is handed in and
// runs, -s returns once both steps ended, and every failure says why, with
// 7315-051 and exit 1, and sends nothing it should not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/StandinCluster.h"
#include "tests/e2e/ToolRun.h"
#include "tests/support/TestMunged.h"

namespace {

const std::string NOT_SUBMITTED =
    "zvsubmit: 7315-051 This job has not been submitted to Zorvane.\n";

std::vector<std::string> toolEnv(const std::string &master_config) {
    return {"ZORVA_MASTER_CONFIG=" + master_config, "PATH=/usr/bin:/bin"};
}

// A file the jobs' user can read.
std::string writeFile(const std::string &path, const std::string &text) {
    std::ofstream(path) << text;
    chmod(path.c_str(), 0644);
    return path;
}

// The jobs' user runs the tool; as root the test names it.
const char *asUser(const StandinCluster &c) {
    return getuid() == 0 ? c.user.c_str() : nullptr;
}

bool startCluster(StandinCluster &c) {
    return c.startNegotiator() && c.startStartd() &&
           c.logShows("Marking startd available in machine object for 127.0.0.1\n") &&
           c.startSchedd("") && c.scheddShows("the central manager enabled its queue.");
}

TEST(SubmitTool, AJobOfTwoStepsIsSubmittedAndTheWaitEndsOnceBothEnded) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    StandinCluster c(TestMunged::configLine() + "RELEASEDIR = " + binaryDir() + "\n");
    const std::string work = c.tmp / "work";
    ASSERT_EQ(mkdir(work.c_str(), 0777), 0);
    chmod(work.c_str(), 0777);
    const std::string cmd = writeFile(c.tmp / "two.cmd",
                                      "# two steps of one job\n"
                                      "#@ class = small\n"
                                      "#@ initialdir = " +
                                          work +
                                          "\n"
                                          "#@ output = echo.out\n"
                                          "#@ executable = /bin/echo\n"
                                          "#@ arguments = \"a b\" x;y\n"
                                          "#@ queue\n"
                                          "#@ output = true.out\n"
                                          "#@ executable = /bin/true\n"
                                          "#@ queue\n");
    ASSERT_TRUE(startCluster(c)) << c.report();
    ToolResult r =
        runTool(c.tmp.path(), asUser(c), "zvsubmit", {"-s", cmd}, toolEnv(c.tmp / "Zorva.cfg"));
    EXPECT_EQ(r.exit, 0) << r.err << c.report();
    EXPECT_EQ(r.out, "zvsubmit: The job \"127.0.0.1.1\" with 2 job steps has been submitted.\n");
    EXPECT_EQ(r.err, "");
    // The wait ended on both notices: both monitor programs ran.
    for (const char *step : {"127.0.0.1.1.0", "127.0.0.1.1.1"})
        EXPECT_TRUE(c.scheddShows(std::string("the monitor program of step ") + step +
                                  " ran for JOB_COMPLETED and ended with 0."))
            << step << c.report();
    EXPECT_EQ(readFile(work + "/echo.out"), "a b x;y\n");
    EXPECT_TRUE(c.logShows("127.0.0.1.1.1")) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0);
}

TEST(SubmitTool, EveryFailureSaysWhyAndTheJobIsNotSubmitted) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    StandinCluster c(TestMunged::configLine());
    const std::string master = c.tmp / "Zorva.cfg";
    // The same cluster with a munged that is not there.
    std::string config = readFile(c.tmp / "Zorva_config");
    const std::string line = TestMunged::configLine();
    config.replace(config.find(line), line.size(),
                   "MUNGE_SOCKET = " + (c.tmp / "no-munged") + "\n");
    writeFile(c.tmp / "Zorva_nomunge", config);
    writeFile(c.tmp / "Zorva_nomunge.cfg", "ZorvaConfig = Zorva_nomunge\n");
    const std::string good = writeFile(c.tmp / "good.cmd",
                                       "#@ class = small\n#@ initialdir = /tmp\n"
                                       "#@ executable = /bin/true\n#@ queue\n");
    const std::string bad = writeFile(c.tmp / "bad.cmd",
                                      "#@ class = small\n# a comment\n#@ exectuable = /bin/true\n"
                                      "#@ queue\n");
    const std::string port = std::to_string(c.schedd_port);

    // No job-queue daemon listens yet.
    ToolResult r = runTool(c.tmp.path(), asUser(c), "zvsubmit", {good}, toolEnv(master));
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("127.0.0.1 port " + port), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(NOT_SUBMITTED), std::string::npos) << r.err;

    ASSERT_TRUE(startCluster(c)) << c.report();
    struct Row {
        const char *what;
        bool as_root;
        std::string file, master, reason;
    };
    std::vector<Row> rows = {
        {"a malformed file", false, bad, master, bad + ":3: unknown keyword \"exectuable\"\n"},
        {"munged stopped", false, good, c.tmp / "Zorva_nomunge.cfg",
         "No credential could be made for the submission: "},
    };
    if (getuid() == 0)
        rows.push_back({"root", true, good, master, "refused it: root may not hand jobs in."});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        r = runTool(c.tmp.path(), row.as_root ? nullptr : asUser(c), "zvsubmit", {row.file},
                    toolEnv(row.master));
        EXPECT_EQ(r.exit, 1);
        EXPECT_EQ(r.out.find("has been submitted"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(row.reason), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(NOT_SUBMITTED), std::string::npos) << r.err;
    }
    // The malformed file and the one without a credential sent nothing:
    // only root's submission reached the stand-in, and it took none.
    if (getuid() == 0) {
        EXPECT_TRUE(c.scheddShows("a submission is refused: root may not hand jobs in."));
    }
    const std::string text = c.scheddText();
    EXPECT_EQ(text.find("took job"), std::string::npos) << c.report();
    EXPECT_EQ(text.find("a submission is refused: "),
              getuid() == 0 ? text.find("a submission is refused: root") : std::string::npos);
    EXPECT_EQ(text.find("a submission is refused: "), text.rfind("a submission is refused: "));
}

}  // namespace
