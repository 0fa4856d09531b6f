// The lock order table and its run-time check through the trace layer.
#include "lib/thread/LockOrder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"

// These tests take locks against the order on purpose and leave them held
// in processes that die: the compiler's lock analysis is not for them.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

Thread *const origin = Thread::setup();

TEST(LockOrderTable, RanksRiseAndNamesAreUnique) {
    std::set<std::string> names;
    for (int i = 0; i < lock_order_size; ++i) {
        const LockOrderEntry &e = lock_order_table[i];
        EXPECT_TRUE(names.insert(e.name).second) << e.name;
        if (i > 0) {
            EXPECT_LE(lock_order_table[i - 1].rank, e.rank) << e.name;
        }
    }
    ASSERT_NE(lock_order_find("Lock for Step %s"), nullptr);
    EXPECT_EQ(lock_order_find("Lock for Step %s")->kind, LOCK_ORDER_SINGLE);
    EXPECT_LT(lock_order_find("serverpath")->rank, lock_order_find("Queues lock in %s")->rank);
    EXPECT_EQ(lock_order_find("no such lock"), nullptr);
}

// The row a name's address keeps is the row of its text: for the table's
// own names, a literal not listed, a read-only copy of a listed text, and a
// buffer whose text changes between requests; on every thread.
void rowsMatchTheText() {
    static const char listed_copy[] = "serverpath";
    auto check = [](const char *name) {
        for (int round = 0; round < 2; ++round)  // looked up, then kept
            EXPECT_EQ(lock_order_row(name), lock_order_find(name)) << name;
    };
    for (int i = 0; i < lock_order_size; ++i) {
        EXPECT_EQ(lock_order_row(lock_order_table[i].name), &lock_order_table[i]);
        check(lock_order_table[i].name);
    }
    check("no such lock");
    check(listed_copy);
    EXPECT_EQ(lock_order_row(listed_copy), lock_order_find("serverpath"));
    char buffer[ZvLockName::SIZE];
    for (const char *text : {"serverpath", "no such lock", "Lock for Step %s", "serverpath", ""}) {
        std::snprintf(buffer, sizeof buffer, "%s", text);
        check(buffer);
    }
}

TEST(LockOrderTable, RowKeptByAddressIsTheRowOfTheText) {
    rowsMatchTheText();
    std::thread other(rowsMatchTheText);
    other.join();
}

#ifdef ZV_LOCK_ORDER_CHECK

// Two locks taken one inside the other through the generic trace forms.
struct Pair {
    const char *outer;
    const char *inner;
    bool dies;
};

const Pair pairs[] = {
    {"serverpath", "globalTopologyPath_lock", false},
    {"globalTopologyPath_lock", "serverpath", true},
    {"JobStartPreemptCollection", "global_steppath", true},
    {"lock for machine %s", "lock for machine %s", false},  // the machines of a step
    {"startds_to_verify", "cluster_cm_lock", true},         // both innermost
    // The start and preempt collection: a step, then its victims and other
    // steps, then their machines; the block manager's lock is let go first.
    {"Lock for Step %s", "Lock for another Step %s", false},
    {"Lock for another Step %s", "Lock for another Step %s", false},
    {"Lock for another Step %s", "lock for machine %s", false},
    {"Lock for another Step %s", "hx_block_manager.lock", false},
    {"hx_machine.lock", "hx_block_manager.lock", false},
    {"not listed", "serverpath", false},
    {"cluster_cm_lock", "not listed", false},
};

void takeBoth(const Pair &p) {
    Semaphore a, b;
    ZV_LOCK_WRITE(a, ZvLockName(p.outer, "x"));
    ZV_LOCK_READ(b, ZvLockName(p.inner, "y"));
    ZV_LOCK_RELEASE(b, ZvLockName(p.inner, "y"));
    ZV_LOCK_RELEASE(a, ZvLockName(p.outer, "x"));
}

TEST(LockOrderDeathTest, AgainstTheTableEndsWithBothNames) {
    for (const Pair &p : pairs) {
        SCOPED_TRACE(std::string(p.outer) + " then " + p.inner);
        if (p.dies) {
            EXPECT_DEATH(takeBoth(p), std::string("Lock order: ") + p.inner +
                                          " \\(rank [0-9]+\\) requested while holding " + p.outer);
        } else {
            takeBoth(p);
        }
    }
}

// A start lets the block manager's lock go before it locks machines.
TEST(LockOrderDeathTest, TheBlockManagersLockIsNeverHeldIntoAMachineLock) {
    EXPECT_DEATH(takeBoth({"hx_block_manager.lock", "lock for machine %s", true}),
                 "Lock order: lock for machine y \\(rank [0-9]+\\) requested while holding "
                 "hx_block_manager.lock");
}

// The machine groups: the manager's inside a member's lock and the groups'
// table, the library's report groups outside their members' locks.
const Pair group_pairs[] = {
    {"lock for machine %s", "globalMachineGroup_lock, canGroup others?", false},
    {"globalMachineGroup_lock, try reuse/new.", "lock for machine group %p", false},
    {"lock for machine %s", "lock for machine group %p", false},
    {"lock for reported machine group %p", "lock for machine %s", false},
};

void machineInsideGroup() {
    Semaphore group, machine;
    ZV_MACHINE_GROUP_LOCK_READ(group, &group);
    ZV_MACHINE_LOCK_READ(machine, "m1");
}

void reportedGroupInsideMachine() {
    Semaphore group, machine;
    ZV_MACHINE_LOCK_READ(machine, "m1");
    ZV_REPORTED_GROUP_LOCK_READ(group, &group);
}

TEST(LockOrderDeathTest, AManagersGroupComesAfterItsMembersAndAReportedGroupBefore) {
    for (const Pair &p : group_pairs) {
        SCOPED_TRACE(std::string(p.outer) + " then " + p.inner);
        takeBoth(p);
    }
    EXPECT_DEATH(machineInsideGroup(),
                 "Lock order: lock for machine m1 \\(rank 150\\) requested while holding lock for "
                 "machine group ");
    EXPECT_DEATH(reportedGroupInsideMachine(),
                 "Lock order: lock for reported machine group .* requested while holding lock for "
                 "machine m1");
}

void takeTwoSteps() {
    Semaphore queues, s1, s2;
    ZV_LOCK_WRITE(queues, ZvLockName("Queues lock in %s", "test"));
    ZV_STEP_LOCK_READ_PROMOTABLE(s1, "host.1.0");
    ZV_STEP_LOCK_WRITE(s2, "host.2.0");
}

TEST(LockOrderDeathTest, SecondStepLockEndsWithBothStepsAndTheHeldSet) {
    EXPECT_DEATH(takeTwoSteps(),
                 "Lock for Step host.2.0 .*requested while holding Lock for Step host.1.0 .*held: "
                 "Queues lock in test, Lock for Step host.1.0");
}

// A held lock's name in the fatal text is the name the lock was taken
// with, whatever its form: fixed, composed and cut at 127 characters (by
// an argument shorter or longer than that), with a null argument, or with a
// pointer argument its format does not show.
void holdThenBreakTheOrder(const ZvLockName &name) {
    Semaphore held, outer;
    ZV_LOCK_WRITE(held, name);
    ZV_LOCK_WRITE(outer, "serverpath");
}

std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (std::string(".[]()*+?{}|^$\\").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

TEST(LockOrderDeathTest, HeldNamesAreWrittenAsTaken) {
    const std::string long_id(200, 'x'), cut_id(120, 'y');
    int object = 0;
    const ZvLockName fixed("cluster_cm_lock");
    const ZvLockName cut("Queues lock in %s", cut_id.c_str());
    const ZvLockName cut_long("Queues lock in %s", long_id.c_str());
    const ZvLockName null_arg("Lock for Step %s", static_cast<const char *>(nullptr));
    const ZvLockName pointer("MachineSync", static_cast<const void *>(&object));
    for (const ZvLockName *name : {&fixed, &cut, &cut_long, &null_arg, &pointer}) {
        char text[ZvLockName::SIZE];
        name->copyTo(text);
        SCOPED_TRACE(text);
        EXPECT_DEATH(holdThenBreakTheOrder(*name),
                     "requested while holding " + escaped(text) +
                         " \\(rank [0-9]+\\); held: " + escaped(text) + "\n");
    }
}

// The Configuration Lock's holder is checked like any other, for write as
// for read: threads that take serverpath then Queues run beside it.
void underTheConfigurationLock(bool write, const std::vector<const char *> &order) {
    SemaphoreConfig config;
    if (write)
        ZV_CONFIG_LOCK_WRITE(config);
    else
        ZV_CONFIG_LOCK_READ(config);
    std::vector<std::unique_ptr<Semaphore>> locks;
    for (const char *name : order) {
        locks.push_back(std::make_unique<Semaphore>());
        ZV_LOCK_WRITE(*locks.back(), ZvLockName(name, "cm::reconfig"));
    }
    for (size_t i = order.size(); i-- > 0;)
        ZV_LOCK_RELEASE(*locks[i], ZvLockName(order[i], "cm::reconfig"));
    ZV_CONFIG_LOCK_RELEASE(config);
}

TEST(LockOrderDeathTest, TheConfigurationHolderIsCheckedToo) {
    const std::vector<const char *> in_order = {"serverpath", "globalTopologyPath_lock",
                                                "Queues lock in %s", "MachineSync"};
    for (bool write : {true, false}) {
        SCOPED_TRACE(write ? "write" : "read");
        underTheConfigurationLock(write, in_order);
        EXPECT_DEATH(underTheConfigurationLock(write, {"Queues lock in %s", "serverpath"}),
                     "serverpath \\(rank [0-9]+\\) requested while holding Queues lock in "
                     "cm::reconfig");
        EXPECT_DEATH(underTheConfigurationLock(write, {"MachineSync", "globalTopologyPath_lock"}),
                     "globalTopologyPath_lock \\(rank [0-9]+\\) requested while holding "
                     "MachineSync");
    }
}

// A read lock is held for the check whichever way the lock found the
// reader's record: its first read by any thread takes the lock's own record
// without the mutex, a later reader takes over a free record or gets a new
// one under it.
enum class StepBefore { Never, ReadAndLetGo, HeldByAnother };

void readStepThenBreakTheOrder(StepBefore before) {
    Semaphore step, index;
    std::thread other;
    std::atomic<bool> reading{false}, done{false};
    if (before == StepBefore::ReadAndLetGo) {
        std::thread([&] {
            ZV_STEP_LOCK_READ(step, "host.1.0");
            ZV_STEP_LOCK_RELEASE(step, "host.1.0");
        }).join();
    } else if (before == StepBefore::HeldByAnother) {
        other = std::thread([&] {
            ZV_STEP_LOCK_READ(step, "host.1.0");
            reading = true;
            while (!done) std::this_thread::yield();
            ZV_STEP_LOCK_RELEASE(step, "host.1.0");
        });
        while (!reading) std::this_thread::yield();
    }
    ZV_STEP_LOCK_READ(step, "host.1.0");
    ZV_LOCK_READ(index, "global_steppath");
    done = true;
    other.join();
}

TEST(LockOrderDeathTest, AReadStepLockIsCheckedHoweverItsRecordWasFound) {
    for (StepBefore before :
         {StepBefore::Never, StepBefore::ReadAndLetGo, StepBefore::HeldByAnother}) {
        SCOPED_TRACE(static_cast<int>(before));
        EXPECT_DEATH(readStepThenBreakTheOrder(before),
                     "Lock order: global_steppath \\(rank 110\\) requested while holding Lock "
                     "for Step host.1.0 \\(rank 130\\); held: Lock for Step host.1.0\n");
    }
}

TEST(LockOrder, NestedReadAndReleasedLocksAreNotChecked) {
    Semaphore queues, step, serverpath;
    ZvLockName q("Queues lock in %s", "test");
    ZV_LOCK_READ(queues, q);
    ZV_STEP_LOCK_READ(step, "host.1.0");
    ZV_LOCK_READ(queues, q);  // nested read of a lock already held
    ZV_LOCK_RELEASE(queues, q);
    ZV_STEP_LOCK_RELEASE(step, "host.1.0");
    ZV_LOCK_RELEASE(queues, q);
    // Nothing is held any more: an outer lock may be taken again.
    ZV_LOCK_WRITE(serverpath, "serverpath");
    ZV_STEP_LOCK_WRITE(step, "host.1.0");
    ZV_STEP_LOCK_RELEASE(step, "host.1.0");
    ZV_STEP_LOCK_WRITE(step, "host.1.0");  // the same step again after its release
    ZV_STEP_LOCK_RELEASE(step, "host.1.0");
    ZV_LOCK_RELEASE(serverpath, "serverpath");
    EXPECT_TRUE(queues.unlocked());
    EXPECT_TRUE(step.unlocked());
}

#endif

}  // namespace
