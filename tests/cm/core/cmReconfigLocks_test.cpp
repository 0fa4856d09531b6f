// A re-read beside the threads that take serverpath then Queues without the
// Configuration Lock: the negotiation pass, the server-path thread and
// pending work applied in place. Each test lets the other thread ask for
// serverpath while the re-read copies the user records (Queues held), and
// both must return.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockLog.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "lib/util/String.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/HookedPrinter.h"
#include "tests/support/WaitFor.h"

// The printer's hook runs in the writing thread and hands a lock to another
// thread: the compiler's lock analysis cannot follow it.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

const std::string TEXT =
    "MAX_CM_CYCLE_DELAY = 0\nMIN_CM_CYCLE_DELAY = 0\nMACHPRIO = LoadAvg\n"
    "user default {\n}\nuser alice {\n}\nmachine m1 {\n  CPUS = 4\n}\n";
// Written while the re-read holds Queues for the user records.
const char *const USERS_LINE = "reconfig:: UserRec alice";

long threadId() {
    return static_cast<long>(syscall(SYS_gettid));
}

// The lock history holds a record of the thread for the lock in that state.
bool recorded(long tid, const char *name, LockState state) {
    for (const LockRecord &r : lockHistory())
        if (r.system_tid == tid && r.state == state && std::strcmp(r.name, name) == 0) return true;
    return false;
}

// A thread that does one piece of the central manager's work.
class Beside {
public:
    ~Beside() {
        if (thread.joinable()) thread.join();
    }
    void start(std::function<void()> work) {
        thread = std::thread([this, work] {
            tid = threadId();
            work();
            done.set_value();
        });
    }
    long id() const { return tid; }
    std::future<void> finished() { return done.get_future(); }

private:
    std::atomic<long> tid{0};
    std::promise<void> done;
    std::thread thread;
};

// A thread that waits on a lock the other holds for ever can be neither
// joined nor left behind: a wait past the bound fails the test and ends
// the process.
void returnsOrEnd(std::future<void> &f, const char *what) {
    if (f.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return;
    ADD_FAILURE() << what << " did not return: the threads wait on each other";
    std::fflush(stdout);
    std::_Exit(1);
}

class ReconfigLocksTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        // The re-read takes the master file from the environment.
        setenv("ZORVA_MASTER_CONFIG", config.masterFile().c_str(), 1);
        process = std::make_unique<cm>();
        ASSERT_EQ(config.read(TEXT), 0);
        ZvNetProcess::lockConfigWrite();
        process->init_params();
        ZvNetProcess::unlockConfig();
        ASSERT_EQ(process->MaxCMInterval, 0);
        ASSERT_NE(process->the_scheduler, nullptr);
        cm::thecm->lockQueues("test");
        ASSERT_NE(cm::do_get_user("alice"), nullptr);
        cm::thecm->unlockQueues("test");
        m1 = dynamic_cast<cmMachine *>(Machine::find_machine("m1"));
        ASSERT_NE(m1, nullptr);
        // The registry outlives each test's process object.
        m1->machine_flags &= ~(ON_SERVERPATH | SERVERPATH_CHANGE);
        m1->machprio = m1->new_machprio = 0.0f;
        m1->PowerFlags(PowerWorking);
        clearLockHistory();
    }
    void TearDown() override {
        unsetenv("ZORVA_MASTER_CONFIG");
        while (cmMachine *m = process->serverpath.first()) process->serverpath.dequeue(m);
        if (m1 != nullptr) {
            m1->machine_flags &= ~(ON_SERVERPATH | SERVERPATH_CHANGE);
            m1->rel_ref("test");
        }
        deleteClassRecords(*process);
        deleteAllRecords(cm::userpath);
        deleteAllRecords(cm::grouppath);
        delete process->globalCMFairShareHashtable;
    }

    // The execution daemon of m1 reports, up or down, and the machine is
    // queued for the server-path thread.
    void report(bool up) {
        ZV_MACHINE_LOCK_WRITE(m1->machineLock(), m1->name());
        m1->set_startd_state(string("Idle"));
        m1->max_starters = 1;
        m1->machine_flags &= ~INITIATORS_UNVERIFIED;
        if (up)
            m1->machine_flags |= STARTD_UP;
        else
            m1->machine_flags &= ~STARTD_UP;
        m1->loadavg = 1.0f;
        m1->update_serverpath();
        ZV_MACHINE_LOCK_RELEASE(m1->machineLock(), m1->name());
    }

    // SIGHUP with no maximum cycle delay: the re-read runs in the signal's
    // thread. Before it, with the lock history on, before runs; while the
    // re-read copies the user records, at_users runs, and the re-read goes
    // on once the other thread holds serverpath, or asks for it while the
    // re-read holds it. Both must then return.
    void sighupWhile(Beside &other, const std::function<void()> &before,
                     const std::function<void()> &at_users) {
        std::future<void> other_done = other.finished();
        std::atomic<bool> fired{false}, met{false};
        {
            HookedPrinter hook(DBG_DETAIL | DBG_LOCKLOG, [&](const std::string &line) {
                if (fired || line.find(USERS_LINE) == std::string::npos) return;
                fired = true;
                at_users();
                met = waitFor([&] {
                    long t = other.id();
                    if (t == 0) return false;
                    if (recorded(t, "serverpath", LOCK_HOLD)) return true;
                    return process->serverpath.lock.getWriteLockHolder() == Thread::getThread() &&
                           recorded(t, "serverpath", LOCK_REQUEST);
                });
            });
            before();
            std::future<void> reread =
                std::async(std::launch::async, [&] { process->handleSighup(); });
            returnsOrEnd(reread, "the re-read");
            returnsOrEnd(other_done, "the thread beside the re-read");
            EXPECT_EQ(hook.count("Re reading config file\n"), 1u);
        }
        EXPECT_TRUE(fired);
        EXPECT_TRUE(met) << "the other thread never asked for serverpath during the re-read";
    }

    cmTestConfig config;
    std::unique_ptr<cm> process;
    cmMachine *m1 = nullptr;
};

TEST_F(ReconfigLocksTest, ASighupDuringANegotiationPassReturns) {
    Beside pass;
    sighupWhile(
        pass, [] {}, [&] { pass.start([&] { process->the_scheduler->do_dispatching(); }); });
    EXPECT_TRUE(recorded(pass.id(), "Queues lock in do_negotiations", LOCK_HOLD));
}

// A machine that leaves the server path gives back the steps assigned to
// it, under Queues, while the server-path thread holds serverpath.
TEST_F(ReconfigLocksTest, ASighupWhileAMachineLeavesTheServerPathReturns) {
    report(true);
    ASSERT_TRUE(cm::apply_update_serverpath_list());
    ASSERT_NE(m1->machine_flags & ON_SERVERPATH, 0u);
    report(false);
    Beside worker;
    sighupWhile(
        worker, [] {}, [&] { worker.start([] { cm::apply_update_serverpath_list(); }); });
    EXPECT_TRUE(recorded(worker.id(), "Queues lock in cm::release_assigned", LOCK_HOLD));
    EXPECT_EQ(m1->machine_flags & ON_SERVERPATH, 0u);
    EXPECT_EQ(process->serverpath.count(), 0);
}

// A transaction thread's tap with no maximum delay applies the pending
// work itself. It has read the delay before the re-read takes the
// Configuration Lock, and is held at the new-jobs lock until the re-read
// copies the user records.
TEST_F(ReconfigLocksTest, ASighupWhilePendingWorkIsAppliedInPlaceReturns) {
    process->new_jobs_lock.p();
    process->verify_steps_needed = true;
    process->inbound_updated_queue = 1;
    Beside tap;
    sighupWhile(
        tap,
        [&] {
            tap.start([&] { process->tapNegotiatorThread(); });
            EXPECT_TRUE(waitFor([&] {
                return tap.id() != 0 && recorded(tap.id(), "new_jobs_list", LOCK_REQUEST);
            }));
        },
        [&] { process->new_jobs_lock.v(); });
    EXPECT_TRUE(recorded(tap.id(), "Queues lock in void cm::processPendingWork()", LOCK_HOLD));
    EXPECT_FALSE(process->verify_steps_needed);
}

}  // namespace
