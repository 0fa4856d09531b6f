// zvsubmit as a program against the real central manager and the
// stand-ins, with the private munged: a job of two steps is handed in and
// runs, -s returns once both steps ended, also when one was cancelled, a
// job handed in while the central manager is away reaches it once it is
// back, a job read from standard input leaves no file behind, and every
// failure says why, with 7315-051 and exit 1, and sends nothing it should
// not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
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
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
    // file closed before the path is handed on.
    std::ofstream(path) << text;
    chmod(path.c_str(), 0644);
    return path;
}

// The jobs' user runs the tool; as root the test names it.
const char *asUser(const StandinCluster &c) {
    // Null leaves the tool running as the test's own user. The pointer otherwise points into
    // c.user, so it is valid only while c lives and its user is unchanged.
    return getuid() == 0 ? c.user.c_str() : nullptr;
}

bool startCluster(StandinCluster &c) {
    return c.startMachine() && c.startSchedd("") &&
           c.scheddShows("the central manager enabled its queue.");
}

// A folder anyone may write in, for the steps' files.
std::string openFolder(const StandinCluster &c, const std::string &name) {
    const std::string dir = c.tmp / name;
    mkdir(dir.c_str(), 0777);
    // mkdir's mode is cut by the umask (0777 under 022 becomes 0755), so the mode is set again
    // here. The sticky bit lets anyone create files but stops other ordinary users from removing
    // them.
    chmod(dir.c_str(), 01777);
    return dir;
}

// One step gives the short sentence without a count; submitted(2) gives "with 2 job steps has been
// submitted."
std::string submitted(int steps) {
    return steps == 1 ? "zvsubmit: The job \"127.0.0.1.1\" has been submitted.\n"
                      : "zvsubmit: The job \"127.0.0.1.1\" with " + std::to_string(steps) +
                            " job steps has been submitted.\n";
}

TEST(SubmitTool, AJobOfTwoStepsIsSubmittedAndTheWaitEndsOnceBothEnded) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    // The two tests that wait with -s set RELEASEDIR to the built binaries, and both expect the
    // steps' monitor programs to have run.
    StandinCluster c(TestMunged::configLine() + "RELEASEDIR = " + binaryDir() + "\n");
    const std::string work = c.tmp / "work";
    ASSERT_EQ(mkdir(work.c_str(), 0777), 0);
    chmod(work.c_str(), 0777);
    // The second step names only its output and program, so class and initialdir must carry over
    // from the first. The semicolon stands outside the quotes to show that no shell splits the
    // arguments.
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
    // Read once without polling, since -s returned only after both steps had ended. A shell would
    // have cut the line at the semicolon and left "a b".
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
    // The constructor wrote this line into the configuration unchanged, so find succeeds; if it
    // did not, replace would throw. Only a tool run with Zorva_nomunge.cfg sees the change, as the
    // daemons keep Zorva.cfg.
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
    // The tool can run as root only if the test does, so this row is added only then; its null
    // user below means no change of user.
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
    // As root, the first refusal must be the one for root; as another user there must be none, so
    // find has to give npos.
    EXPECT_EQ(text.find("a submission is refused: "),
              getuid() == 0 ? text.find("a submission is refused: root") : std::string::npos);
    // First and last position agree when there is exactly one refusal, and also when there is
    // none, as both are then npos.
    EXPECT_EQ(text.find("a submission is refused: "), text.rfind("a submission is refused: "));
}

TEST(SubmitTool, AJobHandedInWhileTheCentralManagerIsAwayIsListedOnceItIsBack) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    StandinCluster c(TestMunged::configLine() + "CENTRAL_MANAGER_LIST = 127.0.0.1\n");
    // The class big has no starter here: the step stays idle, listed.
    const std::string cmd = writeFile(c.tmp / "away.cmd",
                                      "#@ class = big\n#@ initialdir = /tmp\n"
                                      "#@ executable = /bin/true\n#@ queue\n");
    ASSERT_TRUE(startCluster(c)) << c.report();
    ASSERT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();

    ToolResult r =
        runTool(c.tmp.path(), asUser(c), "zvsubmit", {cmd}, toolEnv(c.tmp / "Zorva.cfg"));
    EXPECT_EQ(r.exit, 0) << r.err << c.report();
    EXPECT_EQ(r.out, submitted(1));
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(c.scheddShows("job 127.0.0.1.1 waits for the central manager: ")) << c.report();

    // The central manager starts again on a log of its own.
    std::filesystem::rename(c.log(), c.log() + ".before");
    // startNegotiator looks for the listening lines in the whole log. With the old log still in
    // place, the first run's lines would satisfy it before the new process had opened its ports.
    ASSERT_TRUE(c.startNegotiator()) << c.report();
    const std::regex idle(
        "(^|\n)127\\.0\\.0\\.1\\.1\\.0 +[^ ]+ +[ 0-9]+/[0-9 ]+ [0-9:]+ I +[0-9]+ +big *\n");
    std::vector<std::string> env = toolEnv(c.tmp / "Zorva.cfg");
    // In NLSPATH, %N stands for the name of the message catalogue, so zvq looks for it among the
    // built files.
    env.push_back("NLSPATH=" + binaryDir() + "/%N");
    ToolResult listing;
    EXPECT_TRUE(waitUntil(
        [&] {
            // The job reaches the new central manager some time after its ports open, so zvq is
            // run afresh on each try. The listing lives outside the lambda so that a failure can
            // print the last one.
            listing = runTool(c.tmp.path(), asUser(c), "zvq", {}, env);
            return listing.exit == 0 && std::regex_search(listing.out, idle);
        },
        StandinCluster::DEADLINE))
        << listing.out << listing.err << c.report();
    // It came in the send-all the new central manager asked for.
    EXPECT_TRUE(c.scheddShows("answered SendAllJobs with 1 jobs.")) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0);
}

TEST(SubmitTool, AJobReadFromStandardInputIsSubmittedAndItsFileRemoved) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    StandinCluster c(TestMunged::configLine());
    const std::string work = openFolder(c, "work"), spare = openFolder(c, "spare");
    // Nothing stands between the two queue lines, so the second step repeats the first and both
    // write to the same echo.out.
    const std::string cmd =
        writeFile(c.tmp / "walk.cmd", "#@ class = small\n#@ initialdir = " + work +
                                          "\n#@ output = echo.out\n"
                                          "#@ executable = /bin/echo\n"
                                          "#@ arguments = from stdin\n"
                                          "#@ queue\n#@ queue\n");
    ASSERT_TRUE(startCluster(c)) << c.report();
    std::vector<std::string> env = toolEnv(c.tmp / "Zorva.cfg");
    env.push_back("TMPDIR=" + spare);
    // zvsubmit gets only "-"; the command file's path goes to runTool instead, as its last
    // argument.
    ToolResult r = runTool(c.tmp.path(), asUser(c), "zvsubmit", {"-"}, env, cmd);
    EXPECT_EQ(r.exit, 0) << r.err << c.report();
    EXPECT_EQ(r.out, submitted(2));
    // The file's line goes where the tool's messages go, on standard error.
    const std::regex written("zvsubmit: Stdin job command file written to \"" + spare +
                             "/zvsubmit\\.[A-Za-z0-9]{6}\"\\.\n");
    // The whole of standard error must match, so any further message fails the test.
    EXPECT_TRUE(std::regex_match(r.err, written)) << r.err;
    // The file is gone and nothing else was left beside it.
    EXPECT_TRUE(std::filesystem::is_empty(spare)) << r.err;
    EXPECT_TRUE(c.scheddShows("took job 127.0.0.1.1 of 2 steps from " + c.user)) << c.report();
    // Without -s the tool returns before the steps have ended, so the file is polled. Two lines
    // also show that the second step to write did not truncate the first one's output.
    EXPECT_TRUE(
        waitUntil([&] { return readFile(work + "/echo.out") == "from stdin\nfrom stdin\n"; },
                  StandinCluster::DEADLINE))
        << readFile(work + "/echo.out") << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0);
}

TEST(SubmitTool, TheWaitEndsOnceEveryStepEndedACancelledOneRemoved) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    StandinCluster c(TestMunged::configLine() + "RELEASEDIR = " + binaryDir() +
                     "\nCENTRAL_MANAGER_LIST = 127.0.0.1\n");
    // The first step sleeps so that it is still running when it is cancelled; the second ends by
    // itself.
    const std::string cmd = writeFile(c.tmp / "cancel.cmd",
                                      "#@ class = small\n#@ initialdir = /tmp\n"
                                      "#@ executable = /bin/sleep\n"
                                      "#@ arguments = 60\n#@ queue\n"
                                      "#@ executable = /bin/true\n#@ queue\n");
    ASSERT_TRUE(startCluster(c)) << c.report();
    const std::string waiting = openFolder(c, "waiting");
    // zvsubmit -s blocks until both steps have ended, and the cancel that ends the first comes
    // from this thread, so it runs in another. The lambda holds references to c, cmd and waiting;
    // they outlive it because the future is declared last and its destructor waits for the task.
    std::future<ToolResult> wait = std::async(std::launch::async, [&] {
        return runTool(waiting, asUser(c), "zvsubmit", {"-s", cmd}, toolEnv(c.tmp / "Zorva.cfg"));
    });
    // Kept and checked later instead of asserted: returning here would leave the future's
    // destructor waiting for a step that nobody had cancelled.
    const bool ran = c.scheddShows("step 127.0.0.1.1.0 runs as pid");
    ToolResult cancel = runTool(c.tmp.path(), asUser(c), "zvcancel", {"127.0.0.1.1.0"},
                                toolEnv(c.tmp / "Zorva.cfg"));
    EXPECT_TRUE(ran) << c.report();
    EXPECT_EQ(cancel.exit, 0) << cancel.out << cancel.err << c.report();
    ToolResult r = wait.get();
    EXPECT_EQ(r.exit, 0) << r.err << c.report();
    EXPECT_EQ(r.out, submitted(2));
    EXPECT_EQ(r.err, "");
    // The wait ended on the removed step's notice and the completed one's.
    EXPECT_TRUE(c.scheddShows(
        "step 127.0.0.1.1.0 ended after its terminate order; it is reported removed."))
        << c.report();
    // The order of the two endings does not matter, since each text is looked for in the whole
    // output.
    for (const char *end :
         {"127.0.0.1.1.0 ran for JOB_REMOVED", "127.0.0.1.1.1 ran for JOB_COMPLETED"})
        EXPECT_TRUE(
            c.scheddShows(std::string("the monitor program of step ") + end + " and ended with 0."))
            << end << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0);
}

TEST(SubmitTool, ThePrintedJobIsTheOneTheJobQueueTook) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    StandinCluster c(TestMunged::configLine());
    const std::string cmd = writeFile(c.tmp / "print.cmd",
                                      "#@ job_name = printed\n"
                                      "#@ class = small\n#@ initialdir = /tmp\n"
                                      "#@ executable = /bin/true\n#@ queue\n"
                                      "#@ step_name = second\n#@ queue\n");
    ASSERT_TRUE(startCluster(c)) << c.report();
    ToolResult r =
        runTool(c.tmp.path(), asUser(c), "zvsubmit", {"-P", cmd}, toolEnv(c.tmp / "Zorva.cfg"));
    EXPECT_EQ(r.exit, 0) << r.err << c.report();
    EXPECT_EQ(r.err, "");
    // The job's blocks, with the number and host of the answer and the
    // submitting user, then the submitted line.
    const std::string out = r.out;
    // rfind with position 0 can match only at the very start, so this asks whether the output
    // begins with the block's heading.
    EXPECT_EQ(out.rfind("---------- print_job        ----------\nJob::", 0), 0) << out;
    for (const std::string &line : {std::string("Job::number               :1\n"),
                                    std::string("Job::name()               :printed\n"),
                                    std::string("Job::scheddHost           :127.0.0.1\n"),
                                    "Credential::uname         :" + c.user + "\n",
                                    std::string("Job::stepCount            :2\n"),
                                    std::string("Step::name                :second\n")})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    const std::string tail = "---------- print_job        ----------\n" + submitted(2);
    // The size is compared first because the subtraction is unsigned: for output shorter than the
    // tail it would wrap to a huge position and compare would throw.
    EXPECT_TRUE(out.size() > tail.size() &&
                out.compare(out.size() - tail.size(), tail.size(), tail) == 0)
        << out;
    EXPECT_TRUE(c.scheddShows("took job 127.0.0.1.1 of 2 steps from " + c.user)) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0);
}

}  // namespace
