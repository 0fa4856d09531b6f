// zvq's standard listing, run as the program on the fixture back-end: each
// listing against its golden file (tests/commands/zvq/golden/), with and
// without the catalogue. ZV_UPDATE_GOLDEN=1 rewrites the files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/commands/zvq/ZvqFixtureJobs.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestMunged.h"

namespace {

using zvq_fixture::JobShape;
using zvq_fixture::StepShape;

using Outcome = ProgramOutcome;

// Runs zvq with the words and the environment (NAME=value entries).
Outcome zvq(const std::vector<std::string> &words, const std::vector<std::string> &env) {
    return runProgram(ZVQ_PROGRAM, words, env);
}

// Beside this file; a relative file name is the build directory's.
std::string goldenDir() {
    std::filesystem::path here(__FILE__);
    if (here.is_relative()) here = std::filesystem::path(ZVQ_CATALOG_DIR) / here;
    return (here.parent_path() / "golden").lexically_normal().string();
}

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

StepShape step(int state, int flags = 0, const char *cls = "small") {
    StepShape s;
    s.state = state;
    s.flags = flags;
    s.job_class = cls;
    return s;
}

// Steps in every state class, in an order the listing must change.
std::vector<JobShape> fixtureJobs() {
    JobShape a;
    a.number = 1;
    a.queued = 1700000000;  // 11/14 22:13 UTC
    StepShape running = step(STATE_RUNNING);
    running.machines = {"node1.example.com", "node2.example.com"};
    running.queue_sysprio = 5;
    StepShape allocated = step(STATE_IDLE);
    allocated.machines = {"node3.example.com"};
    StepShape migrating = step(STATE_MIGRATE_RUNNING);
    migrating.machines = {"10.1.2.3"};
    a.steps = {step(STATE_COMPLETED),
               running,
               step(STATE_IDLE),
               step(STATE_IDLE, Step::FLAG_USER_HOLD),
               step(STATE_HOLD, Step::FLAG_USER_HOLD | Step::FLAG_SYSTEM_HOLD),
               allocated,
               migrating,
               step(STATE_MIGRATE_PENDING),
               step(STATE_REMOVE_PENDING),
               step(STATE_CANCELED)};

    JobShape b;
    b.number = 2;
    b.owner = "averylongownername";
    b.queued = 1690000000;  // older: first among equal keys
    StepShape across = step(STATE_RUNNING, 0, "a_long_class_name");
    across.cluster_option = "scale_across";
    StepShape idle_across = step(STATE_IDLE);
    idle_across.cluster_option = "SCALE_ACROSS";
    idle_across.machines = {"node4"};
    StepShape halvex = step(STATE_RUNNING);
    halvex.mode = Step::HALVEX;
    halvex.hx_block = "BLOCK-001";
    halvex.hx_nodes = 32;
    halvex.hx_job_status = HXV_JOB_RUNNING;
    halvex.hx_block_status = HXV_BLOCK_INITIALIZED;
    StepShape halvex_idle = step(STATE_IDLE);
    halvex_idle.mode = Step::HALVEX;
    halvex_idle.hx_block = "BLOCK-002";
    b.steps = {step(STATE_IDLE), across,      idle_across,          step(STATE_PREEMPTED),
               halvex,           halvex_idle, step(STATE_DEFERRED), step(STATE_PENDING)};

    JobShape c;
    c.host = "a-very-long-host-name-here.example.com";
    c.number = 1234567;
    c.owner = "carol";
    c.queued = 1700003600;
    c.steps = {step(STATE_IDLE, 0, "big")};
    return {a, b, c};
}

class ZvqListing : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/zvqlistXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        std::ofstream(dir + "/Zorva.cfg") << "ZorvaConfig = " << dir << "/Zorva_config\n";
        std::ofstream(dir + "/Zorva_config")
            << "CENTRAL_MANAGER_LIST = 127.0.0.1\nZORVA_ADMIN = root\nLOG_DIRECTORY = " << dir
            << "\nmachine 127.0.0.1 {\n}\n"
            << TestMunged::configLine();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::vector<std::string> env(bool catalogue) const {
        return {"ZORVA_MASTER_CONFIG=" + dir + "/Zorva.cfg",
                std::string("NLSPATH=") + (catalogue ? ZVQ_CATALOG_DIR "/%N" : "/nonexistent/%N"),
                std::string(ZV_QUERY_FIXTURE) + "=" + dir + "/answer", "TZ=UTC",
                "PATH=/usr/bin:/bin"};
    }

    // The listing of args against the golden file, both ways.
    void expectGolden(const std::vector<std::string> &args, const std::string &golden, int status) {
        std::string shown = "zvq";
        for (const auto &a : args) shown += " " + a;
        SCOPED_TRACE(shown + " -> " + golden);
        const std::string path = goldenDir() + "/" + golden;
        Outcome run = zvq(args, env(true));
        const char *update = std::getenv("ZV_UPDATE_GOLDEN");
        if (update != nullptr && std::string(update) == "1") std::ofstream(path) << run.out;
        EXPECT_EQ(run.out, readFile(path));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, status);
        Outcome plain = zvq(args, env(false));
        EXPECT_EQ(plain.out, run.out);
        EXPECT_EQ(plain.status, status);
    }

    static constexpr const char *ZV_QUERY_FIXTURE = "ZV_TEST_ONLY_QUERY_FIXTURE";
    std::string dir;
};

TEST_F(ZvqListing, ListingsOfTheFixtureJobs) {
    ASSERT_TRUE(zvq_fixture::writeAnswer(dir + "/answer", fixtureJobs()));
    const struct {
        std::vector<std::string> args;
        const char *golden;
    } cases[] = {
        // Sorted by state, then queue priority, then age; the count line
        // of every step it counts; cut columns.
        {{}, "standard.txt"},
        // Columns as wide as their longest text.
        {{"-W"}, "wide.txt"},
        // A selection counts "in query".
        {{"-u", "alice"}, "selection.txt"},
        // Halvex steps only, every step counted.
        {{"-b"}, "halvex.txt"},
        // A job-queue daemon's listing: its order, the Job CPU column, the
        // count line once.
        {{"-x", "-h", "127.0.0.1"}, "extended.txt"},
    };
    for (const auto &c : cases) expectGolden(c.args, c.golden, 0);
}

TEST_F(ZvqListing, AnAnswerWithoutJobsHasNoStatus) {
    ASSERT_TRUE(zvq_fixture::writeAnswer(dir + "/answer", {}));
    for (bool catalogue : {false, true}) {
        Outcome run = zvq({}, env(catalogue));
        EXPECT_EQ(run.out, "zvq: There is currently no job status to report.\n");
        EXPECT_EQ(run.status, 0);
    }
    // Steps only in states that are listed but never counted.
    JobShape done;
    done.steps = {step(STATE_COMPLETED), step(STATE_REMOVED), step(STATE_SUBMISSION_ERR)};
    ASSERT_TRUE(zvq_fixture::writeAnswer(dir + "/answer", {done}));
    expectGolden({}, "uncounted.txt", 0);
}

// The Submitted column: month right-aligned, day left-aligned, hour and
// minute with their zeros, in the zone TZ names.
TEST_F(ZvqListing, TheSubmittedColumnAlignsItsParts) {
    const struct {
        time_t queued;
        const char *shown;
    } cases[] = {
        {1672888020, " 1/5  03:07"},  // 2023-01-05 03:07 UTC
        {1703514600, "12/25 14:30"}, {1696118400, "10/1  00:00"},
        {1709251140, " 2/29 23:59"}, {1694336700, " 9/10 09:05"},
    };
    std::vector<JobShape> jobs;
    for (const auto &c : cases) {
        JobShape j;
        j.number = static_cast<int>(jobs.size()) + 1;
        j.queued = c.queued;
        j.steps = {step(STATE_IDLE), step(STATE_IDLE)};
        jobs.push_back(j);
    }
    ASSERT_TRUE(zvq_fixture::writeAnswer(dir + "/answer", jobs));
    Outcome run = zvq({}, env(false));
    ASSERT_EQ(run.status, 0);
    std::istringstream lines(run.out);
    std::vector<std::string> shown(std::size(cases) * 2);
    for (std::string line; std::getline(lines, line);) {
        int number = 0, step_number = 0;
        if (std::sscanf(line.c_str(), "127.0.0.1.%d.%d", &number, &step_number) != 2) continue;
        ASSERT_GE(number, 1);
        ASSERT_LE(number, static_cast<int>(std::size(cases)));
        ASSERT_TRUE(step_number == 0 || step_number == 1) << line;
        ASSERT_GT(line.size(), 47u) << line;
        shown[(number - 1) * 2 + step_number] = line.substr(36, 11);
    }
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].shown);
        // Both steps of a job show their job's time.
        EXPECT_EQ(shown[i * 2], cases[i].shown);
        EXPECT_EQ(shown[i * 2 + 1], cases[i].shown);
    }
}

}  // namespace
