// The backfill dispatch cycle: its locks, its deadline, the passes over the
// queues in their fixed order, and its time and count.
#include <climits>
#include <ctime>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/NLSTime.h"

namespace {

// Runs one backfill dispatch cycle from its locks to its closing count. The resources are set up
// first, and then the passes go over migrating steps, preempted steps, reservations and the global
// wait queue, so what an early pass uses is gone for the later ones. One deadline, fixed before
// the set-up, is checked between passes and also handed down to them. The close of the interactive
// steps comes last, while the queues are still locked.
int configuredCycleLimit() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr ? cluster->get_negotiator_cycle_time_limit() : 0;
}

// The microsecond part may be negative and then corrects the seconds: from 10 s 900000 us to 12 s
// 100000 us is 2 - 0.8 = 1.2.
double secondsBetween(const timeval &from, const timeval &to) {
    return static_cast<double>(to.tv_sec - from.tv_sec) +
           static_cast<double>(to.tv_usec - from.tv_usec) / 1000000.0;
}

void logPreemptedCount(cm *process) {
    dprintfx(DBG_SCHEDULE, "BF PR: total preempted job steps = %d\n",
             process->systempreemptedpath.count());
}

}  // namespace

bool Hard::do_dispatching_time_is_up(time_t deadline, const char *queue_name) {
    // A deadline of 0 means no limit. The last second still counts as in time: with a deadline of
    // 100, a clock at 100 lets the pass run and 101 stops it.
    if (deadline == 0 || Clock::current()->now() <= deadline) return false;
    dprintfx(DBG_ALWAYS,
             "Exceeded NEGOTIATOR_CYCLE_TIME_LIMIT of %d, ending this dispatching cycle without "
             "examining steps in the %s queue.\n",
             configuredCycleLimit(), queue_name);
    return true;
}

void Hard::do_dispatching() {
    dprintfx(DBG_TRANSACTION, "do_dispatching: Entered\n");
    cm *process = cm::thecm;
    JobStartPreemptCollection::theInstance();
    ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
    ZV_LOCK_WRITE(process->globalTopologyPath_lock, "globalTopologyPath_lock");
    cm::thecm->lockQueues("do_dispatching");

    // This one reading dates both the timeline and the deadline, so time spent on the set-up
    // counts against the limit.
    time_t now = Clock::current()->now();
    const timeval started = Clock::current()->tod();
    dprintfx(DBG_ALWAYS, "ZV: Enter Hard::do_dispatching(). NOW = %d. Cycle %d Start.\n",
             static_cast<int>(now), process->cycle);

    RASModule *ras = RASModule::getDefRASModule();
    if (ras->isEnabledDP()) {
        char when[NLS_TIME_LEN];
        // Must exist before initializeResources runs, since the set-up appends its details to this
        // message.
        process->initRASMsg = new RASMsg(RAS_INFO);
        process->initRASMsg->setSubject("Cycle %d (%s) initialize resource RASMsg", process->cycle,
                                        NLS_Time_r(when, now));
    }

    // Only a positive limit is a limit: the configuration refuses a
    // negative one, and were one to come through, it would skip every pass.
    const int limit = configuredCycleLimit();
    time_t deadline = 0;
    if (limit > 0) {
        dprintfx(DBG_ALWAYS, "NEGOTIATOR_CYCLE_TIME_LIMIT is set to %d seconds\n", limit);
        deadline = now + limit;
    }

    // The member counts go in by reference and are filled during the call.
    initializeResources(now, machines_avail, dstg_machines_avail, num_domains, false, nullptr);

    if (ras->isEnabledDP() && process->initRASMsg != nullptr) {
        process->initRASMsg->setFuncInfo(__PRETTY_FUNCTION__, __LINE__);
        const string &text = process->initRASMsg->toString();
        // The queue is given a text of its own, because the message it came from is deleted just
        // below.
        if (ras->getEnable()) ras->queueMsg(new string(text));
    }
    delete process->initRASMsg;
    // Cleared so that nothing appends to the deleted message before the next cycle creates a new
    // one.
    process->initRASMsg = nullptr;

    ZvCluster *cluster = ZvConfig::this_cluster;
    const bool scale_across_main = cluster != nullptr && cluster->isScaleAcrossMain();
    const bool scale_across_local = cluster != nullptr && cluster->isScaleAcrossLocal();
    if (scale_across_main || scale_across_local)
        notBuiltOnce(
            "Hard::do_dispatching: the synchronisation with the other scale-across clusters is "
            "not built yet; this cycle runs without it.");

    // An empty queue skips the deadline test too, so no message is logged about migrating steps
    // that do not exist.
    if (process->migrating_step_path.count() > 0 &&
        !do_dispatching_time_is_up(deadline, "migrating steps"))
        do_dispatching_migration(deadline);

    logPreemptedCount(process);
    if (!do_dispatching_time_is_up(deadline, "preempted steps"))
        do_dispatching(process->systempreemptedpath, deadline, nullptr, nullptr);

    // The reservation pass tests the deadline itself.
    if (do_dispatching_reservation(deadline) && process->systempreemptedpath.count() > 0 &&
        !do_dispatching_time_is_up(deadline, "preempted steps (2)")) {
        dprintfx(DBG_SCHEDULE,
                 "BF PR: reserved resources have been freed - reconsidering preempted steps.\n");
        logPreemptedCount(process);
        do_dispatching(process->systempreemptedpath, deadline, nullptr, nullptr);
    }

    // Comes after the preempted and reserved steps, which have had the first claim on the free
    // machines.
    if (!do_dispatching_time_is_up(deadline, "global wait")) {
        dprintfx(DBG_SCHEDULE, "Calling do_dispatching for globalwaitpath.\n");
        do_dispatching(process->globalwaitpath, deadline, nullptr,
                       &process->secondary_globalwaitpath);
    }

    do_dispatching_post_process();
    // The machine and topology locks go before the interactive steps are closed. The queue locks
    // stay until after it, because that close takes steps out of their queues and files them
    // again.
    ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    ZV_LOCK_RELEASE(process->globalTopologyPath_lock, "globalTopologyPath_lock");
    interactive_steps_post_process();
    cm::thecm->unlockQueues("do_dispatching");

    const double elapsed = secondsBetween(started, Clock::current()->tod());
    process->total_neg_loop_time += elapsed;
    dprintfx(DBG_ALWAYS,
             "ZV: Do_hard_dispatching_time = %f seconds, cumulative = %f Cycle %d End.\n", elapsed,
             process->total_neg_loop_time, process->cycle);
    // Counted on from 0 again after the largest int.
    process->cycle = process->cycle == INT_MAX ? 0 : process->cycle + 1;
    dprintfx(DBG_TRANSACTION, "do_dispatching: Exiting(%d)\n", __LINE__);
}
