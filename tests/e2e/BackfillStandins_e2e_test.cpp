// The backfill scheduler of the real central manager with the stand-ins,
// whose steps carry a node of four tasks each.
// - Two machines of four starters: two steps start at once, one on each;
//   the third starts once the job-queue stand-in reported one of them
//   completed, on its machine, charged by the preempted-resources tracker.
// - One machine: a step of class small, made preemptable by an
//   administrator's modification, runs; a step of class big, whose rule
//   preempts small ones by suspend, suspends it, runs within its place once
//   it is reported preempted and completes; then the small one is resumed
//   and completes with code 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "standins/RunUser.h"
#include "standins/StepPreemptable.h"
#include "tests/e2e/StandinCluster.h"
#include "tests/support/RunGate.h"

namespace {

const char *const STEP1 = "127.0.0.1.1.0";
const char *const STEP2 = "127.0.0.1.2.0";
const char *const STEP3 = "127.0.0.1.3.0";

// The stand-in cluster under the backfill scheduler, with the machine
// stanzas and class stanzas given in place of its own, and the scheduling
// lines in the central manager's log.
void configure(StandinCluster &c, const std::string &settings, const std::string &stanzas) {
    const std::string path = c.tmp / "Zorva_config";
    std::string text = readFile(path);
    text = text.substr(0, text.find("user default {"));
    const std::string debug = "CM_DEBUG = D_ALWAYS D_DETAIL D_JOBQUEUE";
    text.replace(text.find(debug), debug.size(), debug + " D_SCHEDULE");
    std::ofstream(path) << text << "SCHEDULER_TYPE = BACKFILL\n"
                        << settings << "user default {\n}\ngroup default {\n}\n"
                        << "class default {\n  user default {\n  }\n}\n"
                        << stanzas;
}

// The machine stanza of a machine of four starters serving the classes.
std::string machine(const std::string &name, const std::string &classes) {
    return "machine " + name + " {\n  MAX_STARTERS = 4\n  CLASS = " + classes + "\n}\n";
}

// The execution stand-in reporting the machines.
bool startStartd(StandinCluster &c, const std::vector<std::string> &machines) {
    std::vector<std::string> args{"-d", c.tmp.path(), "-r", std::to_string(c.run_port)};
    for (const std::string &m : machines) args.insert(args.end(), {"-m", m});
    c.startd = std::make_unique<DaemonRun>(StandinCluster::standin("zv_startd_standin"), args,
                                           c.env(), c.tmp / "startd.out");
    return c.startd->started();
}

// Where a text first shows in a text, npos when nowhere.
size_t at(const std::string &text, const std::string &what, size_t from = 0) {
    return text.find(what, from);
}

std::string completed(const char *step, int code) {
    return std::string("reported JobCompletedCmd (10) for step ") + step +
           " with completion code " + std::to_string(code) + ": answered 1.\n";
}

std::string startOrder(const char *step) {
    return std::string("JobStart (3) for step ") + step + " dispatched at ";
}

// The end of the first whole negotiation pass that began after from with
// the machines' counts of running steps and tasks, as the pass's inventory
// lists them; npos when none did yet.
size_t passWith(const std::string &log, size_t from,
                const std::vector<std::pair<std::string, std::string>> &counts) {
    for (size_t pass = at(log, "Enter Hard::do_dispatching()", from); pass != std::string::npos;
         pass = at(log, "Enter Hard::do_dispatching()", pass + 1)) {
        // A pass has ended once the next one began.
        const size_t end = at(log, "Enter Hard::do_dispatching()", pass + 1);
        if (end == std::string::npos) return std::string::npos;
        bool all = true;
        for (const auto &[name, count] : counts) {
            const size_t m = at(log, "Machine " + name + " with index number", pass);
            const size_t line = at(log, "\n", m);
            all = all && m < end && line != std::string::npos &&
                  at(log, count, line) == at(log, "Running steps", line);
        }
        if (all) return end;
    }
    return std::string::npos;
}

// The machine named by the first decrement after the step's completion.
std::string givenBackOn(const std::string &log, const char *step) {
    const std::string what = "after decrement on machine ";
    const size_t done = at(log, std::string("Got JobCompleted command for ") + step + "\n");
    const size_t d = at(log, what, done);
    if (done == std::string::npos || d == std::string::npos) return "";
    const size_t name = d + what.size();
    return log.substr(name, at(log, ",", name) - name);
}

TEST(BackfillStandins, TwoFourTaskStepsStartAndTheThirdAfterACompletedReport) {
    StandinCluster c;
    configure(c, "",
              "class small {\n  user default {\n  }\n}\n" + machine("127.0.0.1", "small(4)") +
                  machine("127.0.0.2", "small(4)"));
    RunGate first(c.tmp / "gate1"), second(c.tmp / "gate2");
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_TRUE(c.startNegotiator()) << c.report();
    ASSERT_TRUE(startStartd(c, {"127.0.0.1", "127.0.0.2"}));
    for (const char *m : {"127.0.0.1", "127.0.0.2"})
        ASSERT_TRUE(
            c.logShows(std::string("Marking startd available in machine object for ") + m + "\n"))
            << c.report();
    const std::string job = "small wall_clock_limit=600 tasks=4 ";
    ASSERT_TRUE(c.startSchedd(job + "/usr/bin/flock -s " + (c.tmp / "gate1") + " /bin/true\n" +
                              job + "/usr/bin/flock -s " + (c.tmp / "gate2") + " /bin/true\n" +
                              job + "/bin/true\n"));
    for (const char *s : {STEP1, STEP2})
        ASSERT_TRUE(c.scheddShows(std::string("reported JobStartedCmd (9) for step ") + s +
                                  ": answered 1.\n"))
            << c.report();
    // Each start charged four tasks: one step on each machine. A whole pass
    // with both running leaves the third idle.
    const std::vector<std::pair<std::string, std::string>> both = {
        {"127.0.0.1", "Running steps = 1, Running tasks/dstg = 4/0"},
        {"127.0.0.2", "Running steps = 1, Running tasks/dstg = 4/0"}};
    ASSERT_TRUE(waitUntil([&] { return passWith(c.logText(), 0, both) != std::string::npos; },
                          StandinCluster::DEADLINE))
        << c.report();
    const std::string charged = c.logText();
    for (const char *s : {STEP1, STEP2})
        EXPECT_NE(at(charged, std::string("BF PR: VR -R..V0(") + s + " by ASSIGN_STEP)\n"),
                  std::string::npos)
            << s;
    EXPECT_EQ(at(charged, std::string("(") + STEP3 + " by ASSIGN_STEP)"), std::string::npos);

    first.openUp();
    ASSERT_TRUE(c.scheddShows(completed(STEP3, 0))) << c.report();
    const std::string out = c.scheddText();
    EXPECT_LT(at(out, completed(STEP1, 0)), at(out, startOrder(STEP3))) << out;
    // The second still runs: the third took the first's place, and each
    // completion gave its four tasks back there.
    EXPECT_EQ(at(out, completed(STEP2, 0)), std::string::npos) << out;
    const std::string done3 = std::string("Got JobCompleted command for ") + STEP3 + "\n";
    const std::string classes = "after decrement, cur_total_tasks for class=4 user=4";
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string text = c.logText();
            return at(text, classes, at(text, done3)) != std::string::npos;
        },
        StandinCluster::DEADLINE))
        << c.report();
    const std::string log = c.logText();
    const std::string freed = givenBackOn(log, STEP1);
    EXPECT_TRUE(freed == "127.0.0.1" || freed == "127.0.0.2") << c.report();
    EXPECT_EQ(givenBackOn(log, STEP3), freed) << c.report();
    EXPECT_NE(at(log, std::string("BF PR: VR -R..V0(") + STEP3 + " by ASSIGN_STEP)\n"),
              std::string::npos);
    for (const char *s : {STEP1, STEP3}) {
        const size_t done = at(log, std::string("Got JobCompleted command for ") + s + "\n");
        EXPECT_NE(at(log, "runclass_rec->count=0 tasks_running=0 steps_running=0", done),
                  std::string::npos)
            << s;
        EXPECT_NE(at(log, classes, done), std::string::npos) << s;
    }
    second.openUp();
    EXPECT_TRUE(c.scheddShows(completed(STEP2, 0))) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.startd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
}

// The machine a request over the Unix socket comes from.
std::string ownHostName() {
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "";
}

// An administrator's modification making the step preemptable, over the
// central manager's Unix socket; its status (0 done), INT_MIN for none.
int makePreemptable(const StandinCluster &c, const char *step) {
    int status = INT_MIN;
    std::string why;
    return modifyPreemptable(c.tmp / "comm/negotiator_unix_stream_socket", step, 1, status, why)
               ? status
               : INT_MIN;
}

// The state changes the log shows for the step, in order.
std::vector<std::string> stateChanges(const std::string &log, const char *step) {
    std::vector<std::string> states;
    const std::string head = std::string("ZV: Step ") + step + ": state change ";
    for (size_t p = at(log, head); p != std::string::npos; p = at(log, head, p + 1)) {
        const size_t to = at(log, "(cur)->", p) + 7;
        states.push_back(log.substr(to, at(log, "(new)", to) - to));
    }
    return states;
}

// Where the log shows the step's first change to the state after from.
size_t stateChangeAt(const std::string &log, const char *step, const std::string &state,
                     size_t from) {
    const std::string head = std::string("ZV: Step ") + step + ": state change ";
    for (size_t p = at(log, head, from); p != std::string::npos; p = at(log, head, p + 1))
        if (at(log, "->" + state + "(new)", p) == at(log, "(cur)->", p) + 5) return p;
    return std::string::npos;
}

TEST(BackfillStandins, ABigStepSuspendsASmallOneRunsInItsPlaceAndTheSmallOneResumes) {
    StandinCluster c;
    configure(c, "PREEMPTION_SUPPORT = FULL\nZORVA_ADMIN = " + ownUserName() + "\n",
              "class small {\n  user default {\n  }\n}\n"
              "class big {\n  PREEMPT_CLASS = small:ENOUGH:SUSPEND\n  user default {\n  }\n}\n" +
                  machine("127.0.0.1", "small(4) big(4)") + "machine " + ownHostName() + " {\n}\n");
    RunGate gate(c.tmp / "gate");
    ASSERT_TRUE(gate.ok());
    ASSERT_TRUE(c.startMachine()) << c.report();
    // The big one is handed in once the small one runs.
    std::ofstream(c.tmp / "big.txt") << "big wall_clock_limit=600 tasks=4 /bin/true\n";
    ASSERT_TRUE(c.startSchedd(
        "small wall_clock_limit=600 tasks=4 /usr/bin/flock -s " + (c.tmp / "gate") + " /bin/true\n",
        {"-J", c.tmp / "big.txt"}));
    ASSERT_TRUE(c.scheddShows(std::string("reported JobStartedCmd (9) for step ") + STEP1 +
                              ": answered 1.\n"))
        << c.report();
    EXPECT_EQ(makePreemptable(c, STEP1), 0) << c.report();

    ASSERT_TRUE(c.scheddShows(std::string("JobPreempt (95) for step ") + STEP1 + " by " + STEP2 +
                              ", answered 1.\n"))
        << c.report();
    ASSERT_TRUE(c.scheddShows(completed(STEP2, 0))) << c.report();
    ASSERT_TRUE(c.scheddShows(std::string("JobResume (96) for step ") + STEP1 + ", answered 1.\n"))
        << c.report();
    ASSERT_TRUE(c.logShows(std::string("Got JobResumed command for ") + STEP1)) << c.report();
    gate.openUp();
    ASSERT_TRUE(c.scheddShows(completed(STEP1, 0))) << c.report();

    const std::string out = c.scheddText();
    // The big one starts in the small one's place once that is reported
    // preempted, and the small one is resumed once the big one completed.
    const size_t preempted = at(out, std::string("step ") + STEP1 + " is preempted.\n");
    ASSERT_NE(preempted, std::string::npos) << out;
    EXPECT_LT(preempted, at(out, startOrder(STEP2))) << out;

    // The central manager applies a report after answering it.
    ASSERT_TRUE(waitUntil(
        [&] { return stateChangeAt(c.logText(), STEP1, "COMPLETED", 0) != std::string::npos; },
        StandinCluster::DEADLINE))
        << c.report();
    const std::string log = c.logText();
    EXPECT_EQ(stateChanges(log, STEP1),
              (std::vector<std::string>{"PENDING", "STARTING", "RUNNING", "PREEMPT_PENDING",
                                        "PREEMPTED", "RESUME_PENDING", "RUNNING", "COMPLETED"}))
        << c.report();
    EXPECT_LT(at(log, std::string("Got JobCompleted command for ") + STEP2 + "\n"),
              stateChangeAt(log, STEP1, "RESUME_PENDING", 0))
        << c.report();
    // Resume-pending until the resumed report came.
    const size_t resumed = at(log, std::string("Got JobResumed command for ") + STEP1);
    const size_t resume_pending = stateChangeAt(log, STEP1, "RESUME_PENDING", 0);
    EXPECT_LT(resume_pending, resumed) << c.report();
    EXPECT_GT(stateChangeAt(log, STEP1, "RUNNING", resume_pending), resumed) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.startd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
}

}  // namespace
