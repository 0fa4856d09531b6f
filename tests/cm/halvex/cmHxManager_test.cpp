// The Halvex manager: its counts of jobs in the queues and running, and,
// against the simulated control system, the machine's load with each of its
// results, the control-system jobs, the hardware held in error and the drain
// file.
#include "cm/halvex/cmHxManager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cm/halvex/cmHxMachine.h"
#include "lib/config/ZvCluster.h"
#include "platform/hxsim/HxSim.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/platform/hxsim/SimulatorOf.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// A step counts as queued in the tested states until it is terminated, and as running while it
// runs or waits to be vacated. A preempted step therefore stays in the queue count but leaves the
// running one. The increment and the decrement get the same state here, and that pairing is what
// brings both counts back to zero.
TEST(CmHxManager, JobCountsFollowTheStateAndComeBackToZero) {
    struct Case {
        Step::state_code state;
        int queued;
        int running;
    };
    const Case cases[] = {
        {STATE_IDLE, 1, 0},      {STATE_RUNNING, 1, 1},    {STATE_VACATE_PENDING, 1, 1},
        {STATE_PREEMPTED, 1, 0}, {STATE_TERMINATED, 0, 0},
    };
    // A new manager for each case starts both counts at zero.
    for (const Case &c : cases) {
        cmHxManager hx;
        hx.incrementHxJobCounts(c.state);
        EXPECT_EQ(hx.hxJobsInQueue(), c.queued) << c.state;
        EXPECT_EQ(hx.hxJobsRunning(), c.running) << c.state;
        hx.decrementHxJobCounts(c.state);
        EXPECT_EQ(hx.hxJobsInQueue(), 0) << c.state;
        EXPECT_EQ(hx.hxJobsRunning(), 0) << c.state;
    }
}

// Jobs 7 and 9 belong to the same step and block, which makes the choice between them visible. Job
// 8 is terminated, and its block B2 lies on the midplane in error.
const char *const TWO_MIDPLANES =
    "machine 2 1 1 1\n"
    "midplane M1000 state ERROR\n"
    "block B1 status INITIALIZED midplanes M0000\n"
    "block B2 status INITIALIZED midplanes M1000\n"
    "job 7 step c1.1.0 block B1\n"
    "job 8 step c1.2.0 block B2 status TERMINATED\n"
    "job 9 step c1.1.0 block B1 status RUNNING\n";

// Holds one manager and one empty machine model per test. A test installs a simulator, then calls
// load and looks at the return code, the model, the cluster's active flag and the log.
class cmHxManagerTest : public ::testing::Test {
protected:
    void SetUp() override { configure("HX_ENABLED = true\n"); }
    // Resets the active flag after reading the text, so a test starts disconnected whatever an
    // earlier one left in the shared cluster object.
    void configure(const std::string &text) {
        ASSERT_EQ(readTestConfiguration(text), 0);
        ZvConfig::this_cluster->set_hx_active(0);
    }
    // The simulator of the description, installed and connected.
    HxSim *install(const char *description) {
        std::unique_ptr<HxSim> sim = simulatorOf(description);
        // The raw pointer is taken before the move, which empties the unique_ptr. The manager owns
        // the simulator from then on, so the pointer is good for as long as the manager keeps it.
        HxSim *raw = sim.get();
        manager.hxvsched = std::move(sim);
        ZvConfig::this_cluster->set_hx_active(1);
        return raw;
    }
    // Runs a load under the machine's write lock, since loadResources may build, change or wipe
    // the model. The result waits in rc so that the lock is released before returning.
    int load() {
        ZV_LOCK_WRITE(machine.lock, "hx_machine.lock");
        int rc = manager.loadResources(&machine, cmHxManager::LOAD_CYCLE);
        ZV_LOCK_RELEASE(machine.lock, "hx_machine.lock");
        return rc;
    }

    cmHxManager manager;
    cmHxMachine machine;
};

TEST_F(cmHxManagerTest, LoadsBuildsRefreshesRebuildsAndFails) {
    HxSim *sim = install("machine 2 1 1 1\n");
    {
        LogCapture log(DBG_SCHEDULE | DBG_DETAIL);
        EXPECT_EQ(load(), HxManager::ZV_HX_SUCCESS) << log->text();
        EXPECT_TRUE(machine.initialized());
        EXPECT_TRUE(log->contains("resources not initialized; invoking initResources()"));
        EXPECT_TRUE(log->contains("HX: cmHxManager::loadResources() - end successfully\n"));
    }
    // The count is compared with its value after the build, so the check does not depend on how
    // many summaries the build itself read.
    int summaries = sim->calls(HxSimOp::BriefSystemData);
    EXPECT_EQ(load(), HxManager::ZV_HX_SUCCESS);
    EXPECT_EQ(sim->calls(HxSimOp::BriefSystemData), summaries + 1);  // a refresh only

    // Other hardware: wiped and built again in the same call.
    HxSimMachine bigger;
    std::string error;
    // Four midplanes instead of two make the refresh report changed hardware. The load has to act
    // on that itself and return success, not pass the code on.
    ASSERT_TRUE(HxSimMachine::parse("machine 4 1 1 1\n", bigger, error)) << error;
    sim->replaceHardware(bigger);
    {
        LogCapture log(DBG_ALWAYS);
        EXPECT_EQ(load(), HxManager::ZV_HX_SUCCESS) << log->text();
        EXPECT_TRUE(log->contains("resources have changed. Must wipe old info and re-init!\n"));
        EXPECT_EQ(machine.machineShape().getMidplaneCount(), 4);
    }

    // A failing read: Halvex absent, the model empty.
    sim->failNext(HxSimOp::FullSystemData, HxManager::ZV_HX_ERROR);
    {
        LogCapture log(DBG_ALWAYS);
        EXPECT_EQ(load(), HxManager::ZV_HX_ERROR);
        EXPECT_TRUE(
            log->contains("HX: ERROR occured while trying to load Halvex system resources "
                          "(rc=1). Setting Halvex Absent\n"))
            << log->text();
    }
    // The failed read clears the active flag as well as the model. The next steps rely on this:
    // the load after it starts out disconnected.
    EXPECT_EQ(ZvConfig::this_cluster->get_hx_active(), 0);
    EXPECT_FALSE(machine.initialized());

    // Not active and the control system silent: 3, the model untouched.
    sim->active(false);
    EXPECT_EQ(load(), HxManager::ZV_HX_NOT_ACTIVE);
    EXPECT_FALSE(machine.initialized());
    // It answers again: the next load connects and builds.
    sim->active(true);
    EXPECT_EQ(load(), HxManager::ZV_HX_SUCCESS);
    // The test does not set the flag here, so the value 1 shows that the load made the connection
    // itself.
    EXPECT_EQ(ZvConfig::this_cluster->get_hx_active(), 1);
    EXPECT_TRUE(machine.initialized());
}

TEST_F(cmHxManagerTest, WithoutHalvexNothingIsAsked) {
    HxSim *sim = install("machine 1 1 1 1\n");
    // Configured after the install, because install sets the active flag and configure clears it
    // again. The simulator stays in place, and its counters can show that it was never called.
    configure("");
    EXPECT_EQ(load(), HxManager::ZV_HX_NOT_SUPPORTED);
    for (int op = 0; op < static_cast<int>(HxSimOp::Count); op++)
        EXPECT_EQ(sim->calls(static_cast<HxSimOp>(op)), 0) << op;
}

// The control system reports M1000 as ERROR, and a bare build of the model would keep that state.
// The manager's load goes further: it remembers the midplane as failing and sets it to drained in
// the model, while M0000 stays available.
TEST_F(cmHxManagerTest, FailingMidplanesAreHeldInErrorAndDrainedAfterEveryLoad) {
    install(TWO_MIDPLANES);
    LogCapture log(DBG_ALWAYS);
    ASSERT_EQ(load(), HxManager::ZV_HX_SUCCESS) << log->text();
    EXPECT_TRUE(log->contains(
        "The midplane M1000 is in Error, so it is put into Zorvane Drained state.\n"));
    // The record of failing midplanes belongs to the manager, so it is read under the manager's
    // lock and not the machine's.
    ZV_LOCK_READ(manager.lock, "hx_manager.lock");
    EXPECT_TRUE(manager.isMidplaneInError("M1000"));
    EXPECT_FALSE(manager.isMidplaneInError("M0000"));
    ZV_LOCK_RELEASE(manager.lock, "hx_manager.lock");
    ASSERT_NE(machine.findMP("M1000"), nullptr);
    EXPECT_EQ(machine.findMP("M1000")->state(), HXV_HW_ZV_DRAINED);
    EXPECT_EQ(machine.findMP("M0000")->state(), HXV_HW_AVAILABLE);
    EXPECT_TRUE(
        log->contains("Zorvane has detected some problem with a block using midplane "
                      "M1000, marking as "));
}

TEST_F(cmHxManagerTest, JobsGoToTheirStepsAndRunningBlocks) {
    HxSim *sim = install(TWO_MIDPLANES);
    // The three vectors are parallel, with a step's job id and state at the index of its name. The
    // order differs from that of the jobs in the description, so results have to be placed by
    // name.
    std::vector<std::string> ids = {"c1.2.0", "c1.1.0", "c1.3.0"};
    // The values 5 and 6 differ from the -1 of the others, so a reset of a step without jobs would
    // be noticed.
    std::vector<int> job_ids = {-1, -1, 5};
    std::vector<int> states = {-1, -1, 6};
    // The lock is held until the end of the test because loadJobs updates the manager's maps and
    // blockToJob returns pointers that are dereferenced below.
    ZV_LOCK_WRITE(manager.lock, "hx_manager.lock");
    EXPECT_EQ(manager.loadJobs(ids, job_ids, states), 0);
    // Terminated jobs are not active: c1.2.0 keeps none; c1.1.0 takes the
    // later of its two jobs; c1.3.0 has none and keeps what it had.
    EXPECT_EQ(job_ids, (std::vector<int>{-1, 9, 5}));
    EXPECT_EQ(states, (std::vector<int>{-1, HXV_JOB_RUNNING, 6}));
    ASSERT_NE(manager.blockToJob("B1"), nullptr);
    EXPECT_EQ(*manager.blockToJob("B1"), "c1.1.0");
    // The terminated job 8 was the one job on B2, so the block has no step.
    EXPECT_EQ(manager.blockToJob("B2"), nullptr);

    // A refused read keeps the maps and leaves the vectors alone.
    sim->failNext(HxSimOp::Jobs, HxManager::ZV_HX_ERROR);
    // Jobs 7 and 9 are still in the simulator, so any write despite the refused read would replace
    // a -1.
    std::vector<int> untouched = {-1, -1, -1};
    std::vector<int> untouched_states = untouched;
    {
        LogCapture log(DBG_ALWAYS);
        EXPECT_EQ(manager.loadJobs(ids, untouched, untouched_states), 1);
        EXPECT_TRUE(log->contains("ZV: HX: ERROR reading Halvex jobs from the database (rc=1)\n"));
    }
    EXPECT_EQ(untouched, (std::vector<int>{-1, -1, -1}));
    ASSERT_NE(manager.blockToJob("B1"), nullptr);
    ZV_LOCK_RELEASE(manager.lock, "hx_manager.lock");
}

// The drain file's patterns each drain the midplanes they match; each read
// starts afresh.
TEST_F(cmHxManagerTest, TheDrainFileDrainsTheMidplanesItMatches) {
    install("machine 4 1 1 1\n");
    ASSERT_EQ(load(), HxManager::ZV_HX_SUCCESS);
    TempDir dir;
    const std::string path = dir / "drain";
    // Lists the midplanes marked for draining in the order the model walks them. The names are
    // copied, so a list stays comparable after a later read changes the marks.
    auto drained = [&] {
        std::vector<std::string> names;
        size_t cursor = 0;
        for (cmHxMP *mp = machine.getFirstMP(cursor); mp != nullptr; mp = machine.getNextMP(cursor))
            if (mp->_on_drain_list) names.emplace_back(mp->location().c_str());
        return names;
    };
    setenv("ZV_HX_DRAIN_FILE", path.c_str(), 1);
    unsetenv("ZV_BP_DRAIN_FILE");
    // The comment and the empty line are skipped, and the blanks around M[12]000 are trimmed
    // before it matches M1000 and M2000. The M3000 line drains nothing because of the text behind
    // the name. The lone parenthesis is not a valid pattern, and it is passed over without failing
    // the read. The temporary stream closes at the end of the statement, so the file is complete
    // before it is read.
    std::ofstream(path) << "# comment M0000\n\n  M[12]000  \nM3000 # not this\n(\n";
    {
        LogCapture log(DBG_SCHEDULE);
        EXPECT_EQ(manager.readHXDrainFile(&machine), 0);
        EXPECT_TRUE(log->contains("HX: readHXDrainFile: Midplanes drained: M1000 M2000 \n"))
            << log->text();
    }
    EXPECT_EQ(drained(), (std::vector<std::string>{"M1000", "M2000"}));

    // A pattern need not cover the whole name: M0 is enough for M0000 and occurs in none of the
    // others. M1000 and M2000 lose their marks from the read before.
    std::ofstream(path) << "M0\n";
    EXPECT_EQ(manager.readHXDrainFile(&machine), 0);
    EXPECT_EQ(drained(), (std::vector<std::string>{"M0000"}));

    // The older variable stands in for an empty one.
    setenv("ZV_HX_DRAIN_FILE", "", 1);
    setenv("ZV_BP_DRAIN_FILE", path.c_str(), 1);
    {
        LogCapture log(DBG_ALWAYS);
        EXPECT_EQ(manager.readHXDrainFile(&machine), 0);
        EXPECT_TRUE(log->contains("readHXDrainFile: ZV_BP_DRAIN_FILE is deprecated"));
    }
    EXPECT_EQ(drained(), (std::vector<std::string>{"M0000"}));

    // No file: nothing drained.
    setenv("ZV_BP_DRAIN_FILE", (dir / "absent").c_str(), 1);
    {
        LogCapture log(DBG_ALWAYS);
        EXPECT_EQ(manager.readHXDrainFile(&machine), -1);
        EXPECT_TRUE(
            log->contains("ERROR in int cmHxManager::readHXDrainFile(cmHxMachine*) const: "
                          "Cannot open drain file, "));
    }
    // Even a read that fails takes away the marks of the one before, so M0000 does not stay
    // drained when the file disappears.
    EXPECT_TRUE(drained().empty());
    // The environment belongs to the whole process, so both variables are removed before the test
    // ends. With neither set the read gives -1 as well.
    unsetenv("ZV_BP_DRAIN_FILE");
    unsetenv("ZV_HX_DRAIN_FILE");
    EXPECT_EQ(manager.readHXDrainFile(&machine), -1);
}

}  // namespace
