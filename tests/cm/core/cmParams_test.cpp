/*
 * Feeds small configuration texts to the cm's parameter reading and checks the fields, the
 * scheduler object and the log lines that come out. In the fixture tests step() does the work: it
 * reads a text into the configuration, empties the log and runs init_params, so each check after
 * it sees the state left by that reading and the lines of that reading alone. The cm lives for a
 * whole test, which lets a second step() show what a later reading changes and what it keeps. The
 * cluster settings, the RAS module and the preemption collection are reached through static
 * access, not through the cm, so the tests look at them there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/sched/Scheduler.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/RASModule.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

// Lines carry the time-stamp header; the text after it must be exact.
size_t linesEqual(const PrinterToBuffer &p, const std::string &text) {
    size_t n = 0;
    for (const std::string &l : p.lines()) {
        // The length test has to come first: with a line shorter than the text the unsigned
        // subtraction would wrap around and compare would throw.
        if (l.size() < text.size() || l.compare(l.size() - text.size(), text.size(), text) != 0)
            continue;
        // The tail counts when it is the whole line or follows a space. A text that is only the
        // end of a longer word is left out, but a longer message that ends in a space and the text
        // still counts.
        if (l.size() == text.size() || l[l.size() - text.size() - 1] == ' ') ++n;
    }
    return n;
}

// A file that cannot be opened gives an empty string, just as an empty file does, so callers
// compare with text they know to be there.
std::string fileText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Members are built in the order of declaration and destroyed in reverse, so the log is there
// before the cm and the configuration and outlives both.
class cmParamsTest : public ::testing::Test {
protected:
    LogCapture log{DBG_DETAIL};
    std::unique_ptr<cm> process = std::make_unique<cm>();
    cmTestConfig config;

    // A failed ASSERT here leaves only this helper, not the calling test, which then goes on with
    // the state of the reading before.
    void step(const std::string &text) {
        ASSERT_EQ(0, config.read(text));
        // Cleared after the text is read and before init_params, so that the counts of exactly one
        // line do not include earlier steps or the reading of the text.
        log->clear();
        // The lock is released by hand below, so nothing that can return early, such as an ASSERT,
        // may stand between the two calls.
        ZvNetProcess::lockConfigWrite();
        process->init_params();
        ZvNetProcess::unlockConfig();
    }
};

struct CycleCase {
    const char *text;
    int min, max;
    // True only where the "Invalid" line is expected. A negative minimum also ends up as 5, but
    // without that line.
    bool min_replaced;
};

TEST_F(cmParamsTest, CycleDelaysAreCheckedAndLogged) {
    // A minimum above a maximum that is not 0 is replaced by 5, or by the maximum if that is
    // smaller: 30 against 20 gives 5, 30 against 3 gives 3. Equal values pass, and a maximum of 0
    // sets no bound, so 30 stays.
    const CycleCase cases[] = {
        {"", 5, 60, false},
        {"MIN_CM_CYCLE_DELAY = 0\nMAX_CM_CYCLE_DELAY = 0\n", 0, 0, false},
        {"MIN_CM_CYCLE_DELAY = 10\nMAX_CM_CYCLE_DELAY = 10\n", 10, 10, false},
        {"MIN_CM_CYCLE_DELAY = 30\nMAX_CM_CYCLE_DELAY = 0\n", 30, 0, false},  // event-driven
        {"MIN_CM_CYCLE_DELAY = 30\nMAX_CM_CYCLE_DELAY = 20\n", 5, 20, true},
        {"MIN_CM_CYCLE_DELAY = 30\nMAX_CM_CYCLE_DELAY = 3\n", 3, 3, true},
        {"MIN_CM_CYCLE_DELAY = -1\nMAX_CM_CYCLE_DELAY = 60\n", 5, 60,
         false},  // the reading's default
        {"MIN_CM_CYCLE_DELAY = 5\nMAX_CM_CYCLE_DELAY = -10\n", 5, 60, false},  // no busy loop
    };
    for (const CycleCase &c : cases) {
        SCOPED_TRACE(c.text);
        step(c.text);
        EXPECT_EQ(c.min, process->MinCMInterval);
        EXPECT_EQ(c.max, process->MaxCMInterval);
        // The logged values are the ones in force after any replacement, not the ones read.
        EXPECT_EQ(
            1u, linesEqual(log.printer(), "Min_CM_cycle_delay = " + std::to_string(c.min) + "\n"));
        EXPECT_EQ(
            1u, linesEqual(log.printer(), "Max_CM_cycle_delay = " + std::to_string(c.max) + "\n"));
        EXPECT_EQ(c.min_replaced ? 1u : 0u, log->count("Invalid Min_CM_cycle_delay"));
    }
}

struct KindCase {
    const char *type;
    algo_type algo;
    int disabled;
    const char *line;
};

TEST(cmParamsKind, SchedulerKindComesFromSchedulerType) {
    // The name is matched without regard to case, and an empty or unknown name such as GANG falls
    // to the Hold_and_Defer scheduler. Only API turns the internal scheduler off.
    const KindCase cases[] = {
        {"BACKFILL", HARD_ALGO, 0,
         "The BACKFILL scheduler will be used, the bitmap is currently 32 bit long .\n"},
        {"backfill", HARD_ALGO, 0,
         "The BACKFILL scheduler will be used, the bitmap is currently 32 bit long .\n"},
        {"API", API_ALGO, 1,
         "The API scheduler will be used, the bitmap is currently 32 bit long .\n"},
        {"", HOLD_AND_DEFER_ALGO, 0, "The Hold_and_Defer scheduler will be used.\n"},
        {"GANG", HOLD_AND_DEFER_ALGO, 0, "The Hold_and_Defer scheduler will be used.\n"},
    };
    for (const KindCase &c : cases) {
        SCOPED_TRACE(c.type);
        LogCapture log(DBG_DETAIL);
        // Each case needs a cm of its own, since a cm keeps the first scheduler it chose.
        auto process = std::make_unique<cm>();
        cmTestConfig config;
        ASSERT_EQ(0, config.read(std::string("SCHEDULER_TYPE = ") + c.type + "\n"));
        process->init_params();
        Scheduler *s = process->the_scheduler;
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(c.algo, s->internal_scheduler);
        // The width is 32 for every kind, also for Hold_and_Defer, whose log line does not mention
        // it.
        EXPECT_EQ(32, s->NumberOfBits);
        EXPECT_EQ(c.disabled, process->disable_internal_scheduler);
        EXPECT_EQ(1u, linesEqual(log.printer(), c.line));
        switch (c.algo) {
            case HARD_ALGO:
                EXPECT_NE(nullptr, dynamic_cast<Hard *>(s));
                EXPECT_EQ(0, s->steps_considered);
                // The preemption collection must point to the very scheduler this cm chose, also
                // in the second BACKFILL case, where another cm has made its own. The cast brings
                // both sides to the base type for the comparison.
                EXPECT_EQ(static_cast<Scheduler *>(JobStartPreemptCollection::theInstance()->hard),
                          s);
                break;
            case API_ALGO:
                EXPECT_NE(nullptr, dynamic_cast<API_scheduler *>(s));
                break;
            default:
                EXPECT_NE(nullptr, dynamic_cast<HoldandDefer *>(s));
                break;
        }
    }
}

TEST_F(cmParamsTest, SchedulerIsChosenOnceAndKeptOverAReading) {
    step("SCHEDULER_TYPE = BACKFILL\n");
    Scheduler *first = process->the_scheduler;
    ASSERT_NE(nullptr, dynamic_cast<Hard *>(first));
    step("SCHEDULER_TYPE = API\n");
    // The same pointer alone would not show a changed kind or switch, so those are checked too.
    // The second reading must not announce a scheduler either.
    EXPECT_EQ(first, process->the_scheduler);
    EXPECT_EQ(HARD_ALGO, process->the_scheduler->internal_scheduler);
    EXPECT_EQ(0, process->disable_internal_scheduler);
    EXPECT_EQ(0u, log->count("scheduler will be used"));
}

// The opposite order: the switch set for the external scheduler has to survive a reading that
// names an internal one.
TEST_F(cmParamsTest, ExternalSchedulerStaysAfterAReading) {
    step("SCHEDULER_TYPE = API\n");
    Scheduler *first = process->the_scheduler;
    step("SCHEDULER_TYPE = BACKFILL\n");
    EXPECT_EQ(first, process->the_scheduler);
    EXPECT_NE(nullptr, dynamic_cast<API_scheduler *>(process->the_scheduler));
    EXPECT_EQ(1, process->disable_internal_scheduler);
}

TEST_F(cmParamsTest, MissingPriorityExpressionsFallBackToBuiltIns) {
    step("MAX_TOP_DOGS = 2\n");
    EXPECT_EQ(1u,
              linesEqual(log.printer(), "\"SYSPRIO\" expression not specified in config file\n"));
    EXPECT_EQ(1u,
              linesEqual(log.printer(), "\"MACHPRIO\" expression not specified in config file\n"));
    EXPECT_STREQ("0", ZvConfig::this_cluster->get_sysprio().c_str());
    EXPECT_STREQ("0 - (LoadAvg)", ZvConfig::this_cluster->get_machprio().c_str());
    // Shows that the one parameter given was taken over while the two expressions fell back.
    EXPECT_EQ(2, process->max_top_dogs);

    step("SYSPRIO = 0 - (QDate)\nMACHPRIO = 0 - (Cpus)\n");
    EXPECT_EQ(0u, log->count("expression not specified"));
    EXPECT_STREQ("0 - (QDate)", ZvConfig::this_cluster->get_sysprio().c_str());
    EXPECT_STREQ("0 - (Cpus)", ZvConfig::this_cluster->get_machprio().c_str());

    // Each reading starts from the file again.
    step("SYSPRIO = 0 - (QDate)\n");
    // MACHPRIO was set by the reading before; it must return to the built-in expression and not
    // linger.
    EXPECT_EQ(1u, log->count("\"MACHPRIO\" expression not specified"));
    EXPECT_STREQ("0 - (LoadAvg)", ZvConfig::this_cluster->get_machprio().c_str());
}

struct QueueCase {
    const char *text;
    int rescan;
    bool rescan_replaced;
    int hold;
    bool hold_replaced;
};

TEST_F(cmParamsTest, RescanAndParallelHoldBelowTheMinimumAreReplaced) {
    // Both values are held against the minimum cycle delay, and equality passes. With a minimum of
    // 10, a rescan of 10 stays and 9 becomes 30, while a hold of 0 becomes 50 and 10 stays. With a
    // minimum of 0, zeros are accepted.
    const QueueCase cases[] = {
        {"MIN_CM_CYCLE_DELAY = 10\nCM_RESCAN_QUEUE = 10\nCM_PARALLEL_HOLD = 0\n", 10, false, 50,
         true},
        {"MIN_CM_CYCLE_DELAY = 10\nCM_RESCAN_QUEUE = 9\nCM_PARALLEL_HOLD = 10\n", 30, true, 10,
         false},
        {"MIN_CM_CYCLE_DELAY = 0\nCM_RESCAN_QUEUE = 0\nCM_PARALLEL_HOLD = 0\n", 0, false, 0, false},
    };
    for (const QueueCase &c : cases) {
        SCOPED_TRACE(c.text);
        step(c.text);
        EXPECT_EQ(c.rescan, process->CMRescanQueue);
        // The 9 can be fixed in the text because only the second case has its rescan interval
        // replaced.
        EXPECT_EQ(c.rescan_replaced ? 1u : 0u,
                  linesEqual(log.printer(),
                             "Invalid Negotiator Rescan Queue Interval = 9 specified, default will "
                             "be used.\n"));
        EXPECT_EQ(1u, linesEqual(log.printer(),
                                 "CM Rescan Queue Interval = " + std::to_string(c.rescan) + "\n"));
        EXPECT_EQ(c.hold_replaced ? 1u : 0u,
                  linesEqual(log.printer(),
                             "Negotiator Parallel Hold Interval not specified, default of " +
                                 std::to_string(c.hold) + " will be used.\n"));
        EXPECT_EQ(1u, linesEqual(log.printer(), "Negotiator Parallel Hold Interval = " +
                                                    std::to_string(c.hold) + "\n"));
    }
}

// Sets a variable for the length of a scope, or removes it when the value is null. The name is
// kept as a bare pointer, so it must outlive the object; the callers pass literals.
class EnvVar {
public:
    EnvVar(const char *n, const char *value) : name(n) {
        if (value != nullptr)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    // The variable is removed, not put back to a value it had before.
    ~EnvVar() { unsetenv(name); }

private:
    const char *name;
};

TEST_F(cmParamsTest, EnvironmentSwitches) {
    // Only the exact text "1" switches the simulator on. That case comes last, so the others run
    // on a cm that has not yet seen it. The expected flag, 0 or 1, doubles as the expected number
    // of log lines.
    const struct {
        const char *value;
        int simulator;
    } simulator[] = {{"yes", 0}, {"01", 0}, {"", 0}, {"1", 1}};
    for (const auto &c : simulator) {
        SCOPED_TRACE(c.value);
        EnvVar v("ZV_SIMULATOR", c.value);
        step("");
        EXPECT_EQ(c.simulator, process->zv_simulator);
        EXPECT_EQ(static_cast<size_t>(c.simulator),
                  linesEqual(log.printer(), "ZV_SIMULATOR=1; running in simulator mode.\n"));
        EXPECT_EQ(static_cast<size_t>(c.simulator),
                  linesEqual(log.printer(),
                             "WARNING: ZV_SIMULATOR=1 turns off the wall-clock limits: no step "
                             "is stopped at its hard or soft limit.\n"));
    }
    // The order matters, as all cases share one cm. Values that are not positive numbers leave the
    // field alone: it stays at 1 through the first three, becomes 4, and the last "0" keeps that
    // 4.
    const struct {
        const char *value;
        int machines;
    } per_thread[] = {{"0", 1}, {"-3", 1}, {"abc", 1}, {"4", 4}, {"0", 4}};
    for (const auto &c : per_thread) {
        SCOPED_TRACE(c.value);
        EnvVar v("ZORVA_MIN_MACHINES_PER_THREAD", c.value);
        step("");
        EXPECT_EQ(c.machines, process->min_machines_per_thread);
    }
    {
        // The block ends the variable's life before the next step. This case must precede the one
        // with "1", because once on, the switch stays on even with the variable gone.
        EnvVar v("QRYHELPER_ENABLED", "2");
        step("");
        EXPECT_FALSE(process->qryhelper_enabled);
    }
    {
        EnvVar v("QRYHELPER_ENABLED", "1");
        step("");
        EXPECT_TRUE(process->qryhelper_enabled);
    }
    step("");
    EXPECT_TRUE(process->qryhelper_enabled);  // never switched off here
}

TEST_F(cmParamsTest, OstrabLimitsRunningStepsPerMachine) {
    step("");
    // The largest 32-bit int, so in effect no limit until OSTRAB is set.
    EXPECT_EQ(2147483647, process->max_steps_running_per_machine);
    step("OSTRAB = true\n");
    EXPECT_EQ(64, process->max_steps_running_per_machine);
    EXPECT_EQ(
        1u, linesEqual(log.printer(),
                       "OSTRAB(init_params): max_steps_running_per_machine is being set to 64.\n"));
}

// The four Halvex objects come once; each reading tries the control system
// until it answers.
TEST_F(cmParamsTest, HalvexObjectsAreMadeOnceAndTheControlSystemTriedAtEachReading) {
    step("");
    EXPECT_EQ(process->hx_manager, nullptr);
    EXPECT_EQ(process->hx_block_manager, nullptr);

    const std::string description = config.folder() + "/halvex.desc";
    const std::string halvex =
        "HX_ENABLED = true\nHX_SIMULATOR_DESCRIPTION = " + description + "\n";
    // The description file does not exist yet, so the control system fails to start. The objects
    // must be made all the same, with the cluster marked as not active.
    step(halvex);
    ASSERT_NE(process->hx_manager, nullptr);
    ASSERT_NE(process->hx_machine, nullptr);
    ASSERT_NE(process->hx_query_machine, nullptr);
    ASSERT_NE(process->hx_block_manager, nullptr);
    EXPECT_NE(process->hx_machine, process->hx_query_machine);
    EXPECT_EQ(
        1u, linesEqual(log.printer(), "ZV: HX: ERROR - Could not initialize the Halvex Library\n"));
    EXPECT_EQ(ZvConfig::this_cluster->get_hx_active(), 0);

    cmHxManager *manager = process->hx_manager;
    cmHxBlockManager *blocks = process->hx_block_manager;
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before the next reading opens it.
    std::ofstream(description) << "machine 1 1 1 1\n";
    step(halvex);
    EXPECT_EQ(process->hx_manager, manager);
    EXPECT_EQ(process->hx_block_manager, blocks);
    EXPECT_EQ(
        0u, linesEqual(log.printer(), "ZV: HX: ERROR - Could not initialize the Halvex Library\n"));
    EXPECT_EQ(ZvConfig::this_cluster->get_hx_active(), 1);
}

class cmParamsFilesTest : public cmParamsTest {
protected:
    std::string logDir() const { return config.folder() + "/log"; }
    // The configuration member is already built when SetUp runs, so its folder exists; the log
    // directory must not, or mkdir fails.
    void SetUp() override { ASSERT_EQ(0, mkdir(logDir().c_str(), 0700)); }
};

TEST_F(cmParamsFilesTest, DebugDumpsStayInTheLogDirectoryAndPrivate) {
    std::string target = config.folder() + "/target";
    std::ofstream(target) << "keep";
    // One dump's name is taken by a link to a file outside the log directory, the other's by an
    // old file that others may read.
    ASSERT_EQ(0, symlink(target.c_str(), (logDir() + "/CM.ZvStep").c_str()));
    std::ofstream(logDir() + "/CM.ZvReservation") << "old dump";
    ASSERT_EQ(0, chmod((logDir() + "/CM.ZvReservation").c_str(), 0644));

    // DBG_ARGUMENTS is what selects the dumps; the fixture's log starts with DBG_DETAIL alone.
    log->setEnabled(DBG_DETAIL | DBG_ARGUMENTS);
    step("LOG_DIRECTORY = " + logDir() + "\n");

    struct stat st;
    // lstat looks at the name itself, so a link left there would fail the regular file check
    // instead of being followed.
    ASSERT_EQ(0, lstat((logDir() + "/CM.ZvReservation").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The old file had mode 0644, and a mode given at open does not change a file that exists, so
    // 0600 shows that the permissions were really tightened. Size 0 shows that the old text is
    // gone.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(0, st.st_size);
    EXPECT_EQ("keep", fileText(target));  // the planted link is not followed
    EXPECT_EQ(1u, log->count("The debug dump " + logDir() + "/CM.ZvStep cannot be written"));
}

TEST_F(cmParamsFilesTest, NoDebugDumpsWithoutTheirSelection) {
    step("LOG_DIRECTORY = " + logDir() + "\n");
    struct stat st;
    EXPECT_NE(0, lstat((logDir() + "/CM.ZvReservation").c_str(), &st));
    EXPECT_NE(0, lstat((logDir() + "/CM.ZvStep").c_str(), &st));
}

TEST_F(cmParamsFilesTest, OneRasModuleAppendsOverReadings) {
    std::string ras_log = logDir() + "/CM.RAS";
    std::ofstream(ras_log) << "earlier record\n";
    step("LOG_DIRECTORY = " + logDir() + "\nTRACE_FLAG = joblife_cycle\n");
    RASModule *ras = RASModule::getDefRASModule();
    EXPECT_STREQ(ras_log.c_str(), ras->_log_path.c_str());
    EXPECT_STREQ("a", ras->_mode.c_str());
    EXPECT_EQ('/', ras->_interpreter_prog.c_str()[0]);
    EXPECT_STREQ("/usr/bin/zvrasmrg", ras->_loading_prog.c_str());
    // The module points to the timer inside this cm and does not own a copy.
    EXPECT_EQ(&process->_ras_timer, ras->_ras_timer);
    EXPECT_TRUE(ras->isEnabledJL());
    EXPECT_FALSE(ras->isEnabledDP());

    // The flags form a comma-separated list and match in either case; the first reading used lower
    // case.
    step("LOG_DIRECTORY = " + logDir() + "\nTRACE_FLAG = DISPATCHING_CYCLE, JOBLIFE_CYCLE\n");
    EXPECT_EQ(ras, RASModule::getDefRASModule());
    EXPECT_TRUE(ras->isEnabledDP());
    // The earlier record is 15 characters with its newline. Comparing only this prefix allows
    // records added after it but catches a truncated file.
    EXPECT_EQ("earlier record\n", fileText(ras_log).substr(0, 15));

    std::string ras_dir = config.folder() + "/ras";
    ASSERT_EQ(0, mkdir(ras_dir.c_str(), 0700));
    // RAS_DIRECTORY takes precedence over the log directory for the file's place. With no
    // TRACE_FLAG in this text the module is disabled again, so the flags do not carry over from
    // the reading before.
    step("LOG_DIRECTORY = " + logDir() + "\nRAS_DIRECTORY = " + ras_dir + "\n");
    EXPECT_STREQ((ras_dir + "/CM.RAS").c_str(), RASModule::getDefRASModule()->_log_path.c_str());
    EXPECT_FALSE(RASModule::getDefRASModule()->getEnable());
}

}  // namespace
