/*
 * Checks the cm object itself: its values after construction, the types its factories make, its
 * port and socket path, its count of top dogs, its availability space and its administrators. Each
 * test has a fresh cm, which is also cm::thecm, and must delete the fair-share table through
 * release before the cm goes. The cluster configuration, by contrast, is shared by the whole
 * program. The test of the default port needs it to be absent, so the test that reads a
 * configuration stands last.
 */
#include "cm/core/cm.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmProcessors.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/sched/SchedWindowAllocation.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvConfig.h"
#include "lib/sdo/ContextFactory.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"

namespace {

// Tests may end the cm early, or make further ones on the stack; whoever ends one calls release on
// it first.
class CmTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
    }
    // The fair-share table lives as long as the process; a test ends it.
    void TearDown() override {
        // A test that has already reset process leaves null here, so the table is not deleted
        // twice.
        if (process) release(*process);
    }
    // Static and given the cm as an argument, so that it serves the extra objects in the tests as
    // well as the fixture's own.
    static void release(cm &p) { delete p.globalCMFairShareHashtable; }
    std::unique_ptr<cm> process;
};

// A scheduler that tells when it is destroyed.
struct WatchedScheduler : Scheduler {
    // The flag must outlive the scheduler, because the destructor writes through the pointer.
    explicit WatchedScheduler(bool *gone) : gone(gone) {}
    ~WatchedScheduler() override { *gone = true; }
    void do_dispatching() override {}
    bool *gone;
};

// mkdtemp writes the name into the array it is given, so the template cannot be a literal. The
// mode is set by chmod afterwards, which the umask does not reduce. The caller removes the
// directory.
std::string makeDir(mode_t mode) {
    char tmpl[] = "/tmp/cm_test_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    chmod(dir.c_str(), mode);
    return dir;
}

TEST_F(CmTest, ConstructionLeavesTheValuesTheProcessStartsFrom) {
    EXPECT_EQ(cm::thecm, process.get());
    EXPECT_EQ(process->the_scheduler, nullptr);
    EXPECT_EQ(process->max_top_dogs, 1);
    EXPECT_EQ(process->max_steps_running_per_machine, 2147483647);
    EXPECT_EQ(process->min_machines_per_thread, 1);
    EXPECT_EQ(process->hxsched_log_fd, -1);
    EXPECT_EQ(process->hxsched_pipe[0], nullptr);
    EXPECT_EQ(process->hxsched_pipe[1], nullptr);
    EXPECT_EQ(process->listening_count, nullptr);
    EXPECT_EQ(process->inbound_updated_queue, 0);
    // The clock may move between construction and check, so a few seconds of difference are
    // allowed.
    EXPECT_NEAR(static_cast<double>(process->NegotiatorTime), static_cast<double>(time(nullptr)),
                5.0);
    ASSERT_NE(process->globalCMFairShareHashtable, nullptr);
    EXPECT_STREQ(process->globalCMFairShareHashtable->name.c_str(), "globalCMFairShareHashtable");
    EXPECT_STREQ(process->_scale_across_synchronize._name.c_str(), "[dispatch cycle]");
    // Addresses are compared: the synchronizer must use the lock, event and timer of this very cm,
    // not some of its own.
    EXPECT_EQ(process->_scale_across_synchronize._lock, &process->_scale_across_lock);
    EXPECT_EQ(process->_scale_across_synchronize._event, &process->_scale_across_event);
    EXPECT_EQ(process->_scale_across_synchronize._timer, &process->_scale_across_timer);
    EXPECT_EQ(process->transactionOrigin(), 3);
    EXPECT_EQ(process->default_timer_interval(), 60);
    EXPECT_STREQ(process->myDebugName(), "cm_debug");
}

// The calls go through the library's base classes, yet each result must be the central manager's
// derived type. A dynamic_cast that gives null shows a factory left at the library's type.
TEST_F(CmTest, TheLibraryMakesTheCentralManagersOwnObjects) {
    Step *step = Step::createNew();
    EXPECT_NE(dynamic_cast<cmStep *>(step), nullptr);
    // Steps, jobs and machines are counted objects, so they end by taking and giving back one
    // reference. The managers and processors below are simply deleted by unique_ptr.
    step->get_ref("test");
    step->rel_ref("test");
    Job *job = Job::createNew();
    EXPECT_NE(dynamic_cast<cmJob *>(job), nullptr);
    job->get_ref("test");
    job->rel_ref("test");
    Machine *machine = Machine::createNew();
    EXPECT_NE(dynamic_cast<cmMachine *>(machine), nullptr);
    machine->get_ref("test");
    machine->rel_ref("test");

    std::unique_ptr<CpuManager> cpus(CpuManager::createNew());
    EXPECT_NE(dynamic_cast<cmCpuManager *>(cpus.get()), nullptr);
    std::unique_ptr<McmManager> mcms(McmManager::createNew());
    EXPECT_NE(dynamic_cast<cmMcmManager *>(mcms.get()), nullptr);
    std::unique_ptr<PCoreManager> pcores(PCoreManager::createNew());
    EXPECT_NE(dynamic_cast<cmPCoreManager *>(pcores.get()), nullptr);
    std::unique_ptr<ZvMcm> mcm(ZvMcm::createNew());
    EXPECT_NE(dynamic_cast<cmMcm *>(mcm.get()), nullptr);
    std::unique_ptr<ZvPCore> pcore(ZvPCore::createNew());
    EXPECT_NE(dynamic_cast<cmPCore *>(pcore.get()), nullptr);
}

TEST_F(CmTest, ScaleAcrossRecordsArriveAsTheirOwnTypes) {
    // The range has twenty numbers, of which 159 has no record and must give null. The other
    // nineteen must report the type they were asked for, and the caller deletes them.
    for (int type = 156; type <= 175; type++) {
        Context *c = context_factory().allocate(static_cast<ZV_Type>(type));
        if (type == 159) {
            EXPECT_EQ(c, nullptr);
            continue;
        }
        ASSERT_NE(c, nullptr) << type;
        EXPECT_EQ(c->sub_type(), type);
        delete c;
    }
}

TEST_F(CmTest, WithoutAClusterConfigurationTheNegotiatorPortIs9614) {
    // A precondition and not a result: a configuration read earlier in the same program could
    // supply another port.
    ASSERT_EQ(ZvConfig::this_cluster, nullptr);
    EXPECT_EQ(process->netprocessStreamPort(), 9614);
}

TEST_F(CmTest, TheUnixPathIsBuiltOnceInTheCommunicationDirectory) {
    std::string dir = makeDir(0755);
    process->commDirectory() = dir.c_str();
    const char *path = process->netprocessUnixPath();
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), dir + "/negotiator_unix_stream_socket");
    // The path was built by the first call, so a later change of directory must not alter it.
    process->commDirectory() = "/elsewhere";
    EXPECT_EQ(std::string(process->netprocessUnixPath()), dir + "/negotiator_unix_stream_socket");
    rmdir(dir.c_str());
}

// Modes 0700 and 0755 let nobody else write. 01777 does, but its sticky bit keeps other users from
// removing or renaming the entry. 0777 and 0775 give others or the group that power, so the path
// is refused with null.
TEST_F(CmTest, TheUnixSocketGoesOnlyWhereOtherUsersCannotReplaceIt) {
    struct Case {
        mode_t mode;
        bool opened;
    } cases[] = {{0700, true}, {0755, true}, {01777, true}, {0777, false}, {0775, false}};
    for (const Case &c : cases) {
        // Each mode needs its own cm, since a path once built is kept and would answer for the
        // next directory too.
        cm other;
        std::string dir = makeDir(c.mode);
        other.commDirectory() = dir.c_str();
        EXPECT_EQ(other.netprocessUnixPath() != nullptr, c.opened) << std::oct << c.mode;
        rmdir(dir.c_str());
        release(other);
    }
    // A directory that cannot be examined is refused in the same way as one with the wrong mode.
    cm missing;
    missing.commDirectory() = "/nonexistent/comm";
    EXPECT_EQ(missing.netprocessUnixPath(), nullptr);
    release(missing);
}

TEST_F(CmTest, OnlyPrimaryStepsOfCoscheduledTopDogsCount) {
    auto coscheduled = [](bool secondary) {
        cmStep *s = new cmStep;
        // This flag value makes the step coscheduled. The plain step is made without it, so its
        // secondary mark has no effect on the count.
        s->stepVars().insert(ZV_VarStepVarsFlags, Element::allocate_int(32));
        s->secondary_coschedule_step = secondary;
        return s;
    };
    cmStep *secondary = coscheduled(true);
    cmStep *primary = coscheduled(false);
    cmStep *plain = new cmStep;
    plain->secondary_coschedule_step = true;  // not coscheduled: counts anyway
    // The test's own references keep the steps alive until the TopDogs built on them have left the
    // inner scope.
    for (cmStep *s : {secondary, primary, plain}) s->get_ref("test");
    {
        TopDog secondary_dog(secondary), primary_dog(primary), plain_dog(plain);
        SchedWindowAllocation window(nullptr);

        EXPECT_EQ(process->countOfTopDogs(), 0);
        // The first three entries add nothing: a secondary step's top dog, an allocation that is
        // no top dog, and a null. The primary step then makes the count 1 and the plain one 2.
        process->resource_allocation_list.insert(&secondary_dog);
        process->resource_allocation_list.insert(&window);
        process->resource_allocation_list.insert(nullptr);
        EXPECT_EQ(process->countOfTopDogs(), 0);
        process->resource_allocation_list.insert(&primary_dog);
        EXPECT_EQ(process->countOfTopDogs(), 1);
        process->resource_allocation_list.insert(&plain_dog);
        EXPECT_EQ(process->countOfTopDogs(), 2);
        // The list holds addresses of objects on this stack, so it must be emptied before they go
        // out of scope.
        process->resource_allocation_list.clear();
    }
    for (cmStep *s : {secondary, primary, plain}) s->rel_ref("test");
}

TEST_F(CmTest, TheClusterAvailabilitySpaceIsMadeOnceBoundToTheScheduler) {
    bool gone = false;
    process->the_scheduler = new WatchedScheduler(&gone);
    // Its callers hold the start and preempt collection's lock, which the
    // first call's retrieval hands back held for write.
    JobStartPreemptCollection *coll = JobStartPreemptCollection::theInstance();
    // Taken for read, but found held for write after the call. It is still one hold, so a single
    // release ends it.
    ZV_LOCK_READ(coll->lock, "JobStartPreemptCollection");
    ClusterAvailabilityVSpace *first = process->getClusterAvailabilityVSpace();
    EXPECT_TRUE(coll->lock.lockedExclusive());
    ZV_LOCK_RELEASE(coll->lock, "JobStartPreemptCollection");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getIndex(), -1);
    EXPECT_EQ(first->getLastScheduleStepIndex(), -1);
    EXPECT_EQ(first->getBestSolutionIndex(), 100000000);
    EXPECT_EQ(first->getBestSolutionAccumulator(), nullptr);
    // Nothing holds resources: no trial can succeed.
    EXPECT_EQ(first->getTotalResourceContainers(), 0);
    EXPECT_EQ(first->solutionExistsAtCurrentIndex(), 0);
    time_t created = process->_cas_create_time;
    EXPECT_NE(created, 0);
    // Set back by 100 seconds so that a second creation would show. Within the same second an
    // unchanged time would prove nothing.
    process->_cas_create_time = created - 100;
    EXPECT_EQ(process->getClusterAvailabilityVSpace(), first);
    EXPECT_EQ(process->_cas_create_time, created - 100);
    // The test deletes the space and clears the pointer, so the cm ends without an address that is
    // no longer valid.
    delete first;
    process->_cas = nullptr;
    // The scheduler tells `gone` when it goes: end the process object while
    // `gone` still lives.
    release(*process);
    process.reset();
}

TEST_F(CmTest, TheDestructorDeletesTheSchedulerOnlyWhenThereIsOne) {
    bool gone = false;
    process->the_scheduler = new WatchedScheduler(&gone);
    // The table has to go first, as it is reached through the cm that the next line destroys.
    release(*process);
    process.reset();
    EXPECT_TRUE(gone);
    cm never_configured;  // no scheduler: nothing to delete
    release(never_configured);
}

TEST_F(CmTest, AdministratorsAreTheClustersExactNames) {
    std::string dir = makeDir(0700);
    // The first file only names the second, which holds the settings. Each temporary stream closes
    // at the end of its statement, so both files are complete before they are read.
    std::ofstream(dir + "/Zorva.cfg") << "ZorvaConfig = " << dir << "/Zorva_config\n";
    std::ofstream(dir + "/Zorva_config")
        << "ZORVA_ADMIN = alice, bob\nNEGOTIATOR_STREAM_PORT = 19614\n";
    ASSERT_EQ(ZvConfig::read_config((dir + "/Zorva.cfg").c_str()), 0);
    struct Case {
        const char *name;
        // The whole name must match, letter case included: "Alice" differs from alice in case and
        // "ali" is only its beginning, so both give 0.
        int admin;
    } cases[] = {{"alice", 1}, {"bob", 1}, {"carol", 0}, {"Alice", 0}, {"ali", 0}, {"", 0}};
    for (const Case &c : cases) EXPECT_EQ(process->admin_uidcmp(c.name), c.admin) << c.name;
    // The port now comes from the configuration just read, in place of the default 9614.
    EXPECT_EQ(process->netprocessStreamPort(), 19614);
    // rmdir removes only an empty directory, so both files go first.
    unlink((dir + "/Zorva.cfg").c_str());
    unlink((dir + "/Zorva_config").c_str());
    rmdir(dir.c_str());
}

}  // namespace
