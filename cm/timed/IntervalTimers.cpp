/*
 * Carries out the periodic work of two interval timers. One walks every machine, adds up their
 * transaction counters and logs the totals; the other has the Halvex block manager collect its
 * garbage. Neither keeps anything from one run to the next, so each pass starts from the current
 * state.
 */
#include "cm/timed/IntervalTimers.h"

#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/TransActionCounter.h"
#include "lib/thread/LockTrace.h"

void ShowThreadCount::IntervalAction() {
    dprintfx(DBG_TRANSACTION, "ShowThreadCount::IntervalAction: Entered\n");
    TransActionCounter sum;
    // The lock covers the walk alone: the totals gather in a local counter, so the logging below
    // runs with the lock released.
    ZV_LOCK_READ(Machine::MachineSync, "MachineSync");
    BT_Path::Level level;
    for (void *p = Machine::machineNamePath.locate_first(level); p != nullptr;
         p = Machine::machineNamePath.locate_next(level))
        sum.accumData(static_cast<Machine *>(p)->getCounter());
    ZV_LOCK_RELEASE(Machine::MachineSync, "MachineSync");

    static const struct {
        const char *format;
        TransActionCounter::countType type;
    } lines[] = {
        {"Total Connections = %d.\n", TransActionCounter::TOTAL_CONNECTIONS},
        {"Failed Connections = %d.\n", TransActionCounter::FAILED_CONNECTIONS},
        {"Total Out Transactions = %d.\n", TransActionCounter::TOTAL_OUT_TRANSACTIONS},
        {"Failed Out Transactions = %d.\n", TransActionCounter::FAILED_OUT_TRANSACTIONS},
        {"Total In Transactions = %d.\n", TransActionCounter::TOTAL_IN_TRANSACTIONS},
        {"Failed In Transactions = %d.\n", TransActionCounter::FAILED_IN_TRANSACTIONS},
    };
    for (const auto &line : lines) dprintfx(DBG_STATISTICS, line.format, sum.getData(line.type));
    dprintfx(DBG_TRANSACTION, "ShowThreadCount::IntervalAction: Exiting\n");
}

void CleanHxBlocks::IntervalAction() {
    dprintfx(DBG_TRANSACTION, "CleanHxBlocks::IntervalAction: Entered\n");
    ZvCluster *cluster = ZvConfig::this_cluster;
    cmHxBlockManager *manager = cm::thecm != nullptr ? cm::thecm->hx_block_manager : nullptr;
    // Unless all four conditions hold, the pass does nothing beyond its trace lines; they are
    // looked up anew each time.
    if (cluster != nullptr && cluster->get_hx_enabled() && cluster->get_hx_active() &&
        manager != nullptr)
        manager->garbageCollector();
    dprintfx(DBG_TRANSACTION, "CleanHxBlocks::IntervalAction: Exiting\n");
}
