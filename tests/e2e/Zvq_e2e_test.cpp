// zvq as a program against the real central manager of the local cluster
// (the stand-ins hand in the jobs and run them): the standard listing and
// its count line while a step runs and another waits, a held step, a
// cancelled one, the selections, and the failures when a central manager
// is not there, for one cluster and for two of -X.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/StandinCluster.h"
#include "tests/e2e/ToolRun.h"
#include "tests/support/RunGate.h"
#include "tests/support/TestMunged.h"

namespace {

const std::string HEADER =
    "Id                       Owner      Submitted   ST PRI Class        Running On ";
const std::string SEPARATOR =
    "------------------------ ---------- ----------- -- --- ------------ -----------";
const std::string NO_STATUS = "zvq: There is currently no job status to report.\n";

std::string ownUser() {
    struct passwd *pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_name : "";
}

std::vector<std::string> toolEnv(const std::string &master_config, bool catalogue) {
    std::vector<std::string> env{"ZORVA_MASTER_CONFIG=" + master_config, "PATH=/usr/bin:/bin"};
    if (catalogue) env.push_back("NLSPATH=" + binaryDir() + "/%N");
    return env;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

// The listing line of step n of 127.0.0.1 in state st, of class and running
// on where; the owner is cut to its column.
std::regex stepLine(int n, const std::string &st, const std::string &cls,
                    const std::string &where = "") {
    return std::regex("127\\.0\\.0\\.1\\." + std::to_string(n) +
                      "\\.0 +[^ ]{1,10} +[ 1][0-9]/[0-9 ]{2} [0-9]{2}:[0-9]{2} " + st +
                      " +[0-9]+ +" + cls + " +" + where + " *");
}

// A standard listing: header, separator, the step lines matching rows in
// order, an empty line and the count line.
bool isListing(const std::string &out, const std::vector<std::regex> &rows,
               const std::string &count) {
    std::vector<std::string> l = lines(out);
    if (l.size() != rows.size() + 4 || l[0] != HEADER || l[1] != SEPARATOR) return false;
    for (size_t i = 0; i < rows.size(); i++)
        if (!std::regex_match(l[2 + i], rows[i])) return false;
    return l[2 + rows.size()].empty() && l.back() == count;
}

std::string countLine(const char *kind, int total, int waiting, int pending, int running,
                      int held) {
    return std::to_string(total) + " job step(s) in " + kind + ", " + std::to_string(waiting) +
           " waiting, " + std::to_string(pending) + " pending, " + std::to_string(running) +
           " running, " + std::to_string(held) + " held, 0 preempted";
}

class ZvqRun {
public:
    ZvqRun(const StandinCluster &c, const char *as) : c(c), as(as) {}
    ToolResult operator()(const std::vector<std::string> &args, bool catalogue = true) const {
        return runTool(c.tmp.path(), as, "zvq", args, toolEnv(c.tmp / "Zorva.cfg", catalogue));
    }
    // Runs zvq until its listing is as expected; the last run.
    ToolResult until(const std::vector<std::regex> &rows, const std::string &count) const {
        ToolResult last;
        waitUntil(
            [&] {
                last = (*this)({});
                return last.exit == 0 && isListing(last.out, rows, count);
            },
            StandinCluster::DEADLINE);
        return last;
    }

private:
    const StandinCluster &c;
    const char *as;
};

TEST(Zvq, ListsTheStepsOfTheLocalCluster) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    StandinCluster c(TestMunged::configLine() + "CENTRAL_MANAGER_LIST = 127.0.0.1\n");
    RunGate gate(c.tmp / "gate");
    ASSERT_TRUE(gate.ok());
    std::string jobs = "small";
    for (const std::string &a : gate.behind({"/bin/true"})) jobs += " \"" + a + "\"";
    // The second job's class has no starter here: it waits.
    jobs += "\nbig /bin/true\n";
    ASSERT_TRUE(c.startMachine()) << c.report();
    ASSERT_TRUE(c.startSchedd(jobs));
    ASSERT_TRUE(c.scheddShows("step 127.0.0.1.1.0 runs as pid")) << c.report();

    const bool root = getuid() == 0;
    const std::string owner = root ? c.user : ownUser();
    const char *as_owner = root ? owner.c_str() : nullptr;
    const ZvqRun zvq(c, as_owner);
    const std::regex running = stepLine(1, "R ", "small", "127\\.0\\.0\\.1");
    const std::regex waiting = stepLine(2, "I ", "big");
    ToolResult r = zvq.until({running, waiting}, countLine("queue", 2, 1, 0, 1, 0));
    EXPECT_TRUE(isListing(r.out, {running, waiting}, countLine("queue", 2, 1, 0, 1, 0)))
        << r.out << r.err << c.report();
    EXPECT_EQ(r.err, "");
    // The catalogue's texts are the built-in ones.
    ToolResult plain = zvq({}, false);
    EXPECT_TRUE(isListing(plain.out, {running, waiting}, countLine("queue", 2, 1, 0, 1, 0)))
        << plain.out;

    struct Row {
        std::vector<std::string> args;
        std::string out;
        int exit;
    };
    const std::vector<Row> rows = {
        {{"127.0.0.1.99"}, NO_STATUS, 0},
        {{"-u", "no_such_user"}, NO_STATUS, 0},
    };
    for (bool catalogue : {false, true}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(row.args[0] + (catalogue ? " (catalogue)" : ""));
            ToolResult t = zvq(row.args, catalogue);
            EXPECT_EQ(t.out, row.out) << t.err;
            EXPECT_EQ(t.err, "");
            EXPECT_EQ(t.exit, row.exit);
        }
    }
    // A selection counts "in query".
    ToolResult mine = zvq({"-u", owner});
    EXPECT_TRUE(isListing(mine.out, {running, waiting}, countLine("query", 2, 1, 0, 1, 0)))
        << mine.out;
    // The summaries: one line per owner and the total, or the total alone.
    const std::string counts =
        " 2 job steps in queue, 1 waiting, 0 pending, 1 running, 0 held, 0 "
        "preempted.\n";
    for (bool catalogue : {false, true}) {
        ToolResult users = zvq({"-S", "user"}, catalogue);
        EXPECT_EQ(users.out, owner + ":" + counts + "Total:" + counts) << users.err;
        EXPECT_EQ(users.exit, 0);
        ToolResult total = zvq({"-S", "total"}, catalogue);
        EXPECT_EQ(total.out, "Total:" + counts) << total.err;
        EXPECT_EQ(total.exit, 0);
    }
    // The job-queue daemon's own listing, of a host and of a job: its lines
    // in its order, the count line once.
    ToolResult daemons = zvq({"-x", "-h", "127.0.0.1"});
    std::vector<std::string> x = lines(daemons.out);
    ASSERT_EQ(x.size(), 6u) << daemons.out << daemons.err;
    EXPECT_EQ(x[0],
              "Id                Owner     Submitted   ST PRI Class    Running On Job CPU      ");
    EXPECT_EQ(x[1],
              "----------------- --------- ----------- -- --- -------- ---------- -------------");
    EXPECT_TRUE(std::regex_match(x[2], std::regex("127\\.0\\.0\\.1\\.1\\.0 .* R  .*"))) << x[2];
    EXPECT_TRUE(std::regex_match(x[3], std::regex("127\\.0\\.0\\.1\\.2\\.0 .* I  .*"))) << x[3];
    EXPECT_EQ(x[4], "");
    EXPECT_EQ(x[5], countLine("query", 2, 1, 0, 1, 0));
    EXPECT_EQ(daemons.exit, 0);
    ToolResult of_job = zvq({"-x", "127.0.0.1.2"});
    x = lines(of_job.out);
    ASSERT_EQ(x.size(), 5u) << of_job.out << of_job.err;
    EXPECT_TRUE(std::regex_match(x[2], std::regex("127\\.0\\.0\\.1\\.2\\.0 .* I  .*"))) << x[2];
    EXPECT_EQ(x[4], countLine("query", 1, 1, 0, 0, 0));
    ToolResult one = zvq({"127.0.0.1.2.0"});
    EXPECT_TRUE(isListing(one.out, {waiting}, countLine("query", 1, 1, 0, 0, 0))) << one.out;

    // A held step shows H and counts as held.
    const std::vector<std::string> env = toolEnv(c.tmp / "Zorva.cfg", true);
    ToolResult held = runTool(c.tmp.path(), as_owner, "zvhold", {"127.0.0.1.2.0"}, env);
    ASSERT_EQ(held.exit, 0) << held.out << held.err;
    const std::regex on_hold = stepLine(2, "H ", "big");
    r = zvq.until({running, on_hold}, countLine("queue", 2, 0, 0, 1, 1));
    EXPECT_TRUE(isListing(r.out, {running, on_hold}, countLine("queue", 2, 0, 0, 1, 1)))
        << r.out << c.report();

    // A cancelled step is listed, not counted, until it is retired.
    ToolResult cancelled = runTool(c.tmp.path(), as_owner, "zvcancel", {"127.0.0.1.1.0"}, env);
    ASSERT_EQ(cancelled.exit, 0) << cancelled.out << cancelled.err;
    const std::regex removing = stepLine(1, "(RP|CA)", "small", "");
    r = zvq.until({on_hold, removing}, countLine("queue", 1, 0, 0, 0, 1));
    EXPECT_TRUE(isListing(r.out, {on_hold, removing}, countLine("queue", 1, 0, 0, 0, 1)))
        << r.out << c.report();
    gate.openUp();

    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.startd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
    for (bool catalogue : {false, true}) {
        ToolResult gone = zvq({}, catalogue);
        EXPECT_EQ(gone.out,
                  "zvq: 7315-301 An error occurred while receiving data from the "
                  "Zorva_negotiator daemon on host 127.0.0.1.\n")
            << gone.err;
        EXPECT_EQ(gone.exit, 1);
    }
}

// The tool's configuration for -X: the clusters c1 and c2, c2 its own,
// each with the central manager at its port of 127.0.0.1.
std::string writeClusters(const TempDir &dir, int c1_port, int c2_port) {
    std::ofstream(dir / "Zorva.cfg") << "ZorvaConfig = Zorva_config\n";
    std::ofstream(dir / "Zorva_config")
        << TestMunged::configLine() << "CENTRAL_MANAGER_LIST = 127.0.0.1\n"
        << "NEGOTIATOR_STREAM_PORT = " << c2_port << "\nLOG_DIRECTORY = " << dir.path() << "\n"
        << "cluster c1 {\n  CENTRAL_MANAGER_HOST = 127.0.0.1\n  CENTRAL_MANAGER_PORT = " << c1_port
        << "\n  INBOUND_HOSTS = 127.0.0.1\n}\n"
        << "cluster c2 {\n  LOCAL = true\n  CENTRAL_MANAGER_HOST = 127.0.0.1\n"
        << "  CENTRAL_MANAGER_PORT = " << c2_port << "\n}\nmachine 127.0.0.1 {\n}\n";
    return dir / "Zorva.cfg";
}

TEST(Zvq, OnePassPerClusterOfTheClusterList) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    const std::string settings = TestMunged::configLine() + "CENTRAL_MANAGER_LIST = 127.0.0.1\n";
    StandinCluster c1(settings), c2(settings);
    for (StandinCluster *c : {&c1, &c2}) {
        ASSERT_TRUE(c->startMachine()) << c->report();
        // No starter serves the class: the step waits.
        ASSERT_TRUE(c->startSchedd("big /bin/true\n"));
        ASSERT_TRUE(c->logShows("127.0.0.1.1.0")) << c->report();
    }
    TempDir tool;
    chmod(tool.path().c_str(), 0755);
    const std::string config = writeClusters(tool, c1.negotiator_port, c2.negotiator_port);
    const bool root = getuid() == 0;
    const char *as_owner = root ? c1.user.c_str() : nullptr;
    auto zvq = [&](bool catalogue) {
        return runTool(tool.path(), as_owner, "zvq", {"-X", "c1", "c2"},
                       toolEnv(config, catalogue));
    };
    const std::regex waiting = stepLine(1, "I ", "big");
    const std::string count = countLine("queue", 1, 1, 0, 0, 0);
    // Each pass is its banner and its listing; an empty line ends a pass
    // another follows.
    auto pass = [&](const std::string &out, const std::string &cluster, size_t &at) {
        const std::string banner = "===== Cluster " + cluster + " =====\n\n";
        if (out.compare(at, banner.size(), banner) != 0) return false;
        size_t end = out.find(count + "\n", at);
        if (end == std::string::npos) return false;
        end += count.size() + 1;
        bool ok =
            isListing(out.substr(at + banner.size(), end - at - banner.size()), {waiting}, count);
        at = end;
        return ok;
    };
    ToolResult both;
    ASSERT_TRUE(waitUntil(
        [&] {
            both = zvq(true);
            size_t at = 0;
            return both.exit == 0 && pass(both.out, "c1", at) &&
                   both.out.compare(at, 1, "\n") == 0 && pass(both.out, "c2", ++at) &&
                   at == both.out.size();
        },
        StandinCluster::DEADLINE))
        << both.out << both.err;

    EXPECT_EQ(StandinCluster::stop(*c1.schedd), 0) << c1.report();
    EXPECT_EQ(StandinCluster::stop(*c1.startd), 0) << c1.report();
    EXPECT_EQ(StandinCluster::stop(*c1.negotiator), 0) << c1.report();
    for (bool catalogue : {false, true}) {
        SCOPED_TRACE(catalogue ? "catalogue" : "built-in texts");
        ToolResult one = zvq(catalogue);
        const std::string banner = "===== Cluster c1 =====\n\n";
        const std::string failed =
            "zvq: 7315-304 An error occurred while receiving data from the Zorva_negotiator daemon "
            "in cluster c1.\n";
        ASSERT_EQ(one.out.rfind(banner, 0), 0u) << one.out;
        // The library's reason, then the message; no empty line after a
        // failed pass.
        size_t at = one.out.find(failed);
        ASSERT_NE(at, std::string::npos) << one.out;
        at += failed.size();
        EXPECT_TRUE(pass(one.out, "c2", at)) << one.out;
        EXPECT_EQ(at, one.out.size()) << one.out;
        EXPECT_EQ(one.exit, 1);
    }
    EXPECT_EQ(StandinCluster::stop(*c2.schedd), 0) << c2.report();
    EXPECT_EQ(StandinCluster::stop(*c2.startd), 0) << c2.report();
    EXPECT_EQ(StandinCluster::stop(*c2.negotiator), 0) << c2.report();
}

}  // namespace
