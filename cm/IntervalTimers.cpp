/*
 * Adds up the transaction counters of every machine and logs the totals in one line.
 */
#include "cm/IntervalTimers.h"

#include "lib/config/Machine.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/TransActionCounter.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"

void ShowThreadCount::IntervalAction() {
    // The last kind plus one gives the array size, so a kind added after FAILED_OUT_TRANSACTIONS
    // would be left out until this is changed.
    constexpr int KINDS = TransActionCounter::FAILED_OUT_TRANSACTIONS + 1;
    long sum[KINDS] = {};
    // Held for the whole walk, since the next step continues from the place kept in level and the
    // tree must not change in between.
    ZV_LOCK_READ(Machine::MachineSync, "MachineSync");
    BT_Path::Level level;
    for (void *p = Machine::machineNamePath.locate_first(level); p != nullptr;
         p = Machine::machineNamePath.locate_next(level)) {
        TransActionCounter *c = static_cast<Machine *>(p)->getCounter();
        for (int k = 0; k < KINDS; k++)
            sum[k] += c->getData(static_cast<TransActionCounter::countType>(k));
    }
    // Released before logging, which needs only the local sums, so writers do not wait for the
    // output.
    ZV_LOCK_RELEASE(Machine::MachineSync, "MachineSync");
    dprintfx(DBG_STATISTICS,
             "%s: %d threads running; connections %ld (%ld failed), inbound transactions %ld "
             "(%ld failed), outbound transactions %ld (%ld failed).\n",
             dprintf_command(), Thread::active_thread_list.count(),
             sum[TransActionCounter::TOTAL_CONNECTIONS],
             sum[TransActionCounter::FAILED_CONNECTIONS],
             sum[TransActionCounter::TOTAL_IN_TRANSACTIONS],
             sum[TransActionCounter::FAILED_IN_TRANSACTIONS],
             sum[TransActionCounter::TOTAL_OUT_TRANSACTIONS],
             sum[TransActionCounter::FAILED_OUT_TRANSACTIONS]);
}
