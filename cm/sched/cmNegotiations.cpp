// The classic negotiation cycle of the hold-and-defer scheduler: two passes
// over the server list, each machine with a free starter taking the best
// waiting step of the classes it serves.
#include <ctime>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/SchedStructs.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/Printer.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"

namespace {

// Runs one negotiation cycle: do_negotiations takes the serverpath and Queues locks, reopens or
// defers the class records of each machine, refreshes the resource inventories, and then calls
// negotiate_machs with pass 1 and again with pass 0. A pass walks the server list and, for a
// machine with room, asks negotiate_steps class by class for a step, which assign_step places and
// start_step starts once it is complete. Machines gathered in reorder get their load and list
// position updated after both passes. If neither pass chose a step, the steps on minimumpath are
// started; otherwise another cycle is requested.
const char *const PASS_SIGNATURE = "int cm::negotiate_machs(Vector<cmMachine*>*, int)";

// Whether the class is busy on the machine; logs why.
bool classBusy(RunClassRec *rec) {
    ClassRec *cls = rec->class_rec;
    const int count = rec->_count.getVirtual();
    const int running = cls->steps_running.getVirtual();
    const bool machine_full = count >= rec->max_count;
    // A negative max_steps_running means no limit for the class, while 0 is a real limit that zero
    // running steps already reach. With a limit of 4, 3 running steps leave room and 4 do not.
    const bool class_full = cls->max_steps_running >= 0 && running >= cls->max_steps_running;
    if (!machine_full && !class_full) return false;
    // When both limits are reached, the one of the machine's own record is logged.
    if (!machine_full)
        dprintfx(DBG_SCHEDULE, "\t\tClass %s is busy: steps_running(real, virt)=(%d, %d), max=%d\n",
                 cls->name, cls->steps_running.getReal(), running, cls->max_steps_running);
    else
        dprintfx(DBG_SCHEDULE, "\t\tRunClass %s is busy: steps_running=%d, max=%d\n", cls->name,
                 count, rec->max_count);
    return true;
}

void printServerPath(bool before) {
    Printer *printer = Printer::defPrinter();
    if (printer == nullptr || !printer->isEnabled(DBG_MACHINE)) return;
    dprintfx(DBG_MACHINE,
             before ? "\nServer list order before update\n" : "Server list order after update\n");
    BT_Path::Level level;
    cm::thecm->serverpath.do_scan(level, nullptr, nullptr, nullptr);
}

}  // namespace

// Unchecked: the machine's lock is given up and taken back around the
// chosen step's lock, which the analysis cannot follow across the branches.
int cm::negotiate_machs(SimpleVector<cmMachine *> *reorder, int pass) NO_THREAD_SAFETY_ANALYSIS {
    // Read once, so the class records closed in this pass all carry the same run_stamp. The stamp
    // must not be 0.0, which marks a record as still to be scanned.
    const double pass_stamp = thecm->get_based_time();
    int result = 0;
    BT_Path::Level level;
    for (cmMachine *m = thecm->serverpath.first(level); m != nullptr;
         m = thecm->serverpath.next(level)) {
        auto *alloc = new Machine_Allocation;
        alloc->cm_machine = m;
        alloc->get_ref(PASS_SIGNATURE);
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        // The block runs once, and break is the way out to the shared cleanup below. Every way out
        // must hold the machine's lock in some mode, because the release after the block is
        // unconditional.
        do {
            if (m->machine_flags & SERVERPATH_CHANGE) {
                dprintfx(DBG_SCHEDULE, "Machine %s is no longer available.\n", m->name());
                break;
            }
            // The first pass wipes the mark, and the second skips a machine that carries it again,
            // so one marked in between gets no further step in this cycle.
            if (pass == 1)
                m->machine_flags &= ~STEP_ASSIGNED;
            else if (m->machine_flags & STEP_ASSIGNED)
                break;
            const int running = m->runningStepCount().getVirtual();
            // Both starter limits add up: with 4 and 1, a machine running 4 steps is still
            // searched and one running 5 is passed over. The virtual count decides; the real one
            // is only logged.
            if (running >= m->max_starters + m->dstg_max_starters) {
                dprintfx(DBG_SCHEDULE,
                         "Machine %s is busy: steps_running(real, virt)=(%d, %d), "
                         "max_starters=%d, dstg_max_starters=%d\n",
                         m->name(), m->runningStepCount().getReal(), running, m->max_starters,
                         m->dstg_max_starters);
                break;
            }
            dprintfx(DBG_SCHEDULE, "Looking for step to run on machine %s, pass=%d\n", m->name(),
                     pass);
            cmStep *chosen = nullptr;
            BT_Path::Level runs;
            for (RunClassRec *rec = m->runclasspath.locate_first(runs); rec != nullptr;
                 rec = m->runclasspath.locate_next(runs)) {
                ClassRec *cls = rec->class_rec;
                dprintfx(DBG_SCHEDULE, "\tChecking class %s max=%d count=%d steps=%d\n", cls->name,
                         rec->max_count, rec->_count.getVirtual(),
                         static_cast<int>(cls->waitpath.size()));
                if (classBusy(rec)) continue;
                // A nonzero run_stamp says the waiting steps were already scanned for this
                // machine, so the class is skipped until do_negotiations zeroes the stamp or sets
                // RUNCLASS_DEFERRED.
                if (rec->run_stamp != 0.0 && (rec->flags & RunClassRec::RUNCLASS_DEFERRED) == 0)
                    continue;
                // The selection takes each step's lock and the machine's
                // inside it.
                ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
                // chosen outlives the class loop: what one class yields is handed to the call for
                // the next, and the step is settled only after the last class.
                int rc = negotiate_steps(alloc, rec, &cls->waitpath, chosen, pass);
                ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
                // Pass 1 and a result of 1 leave the stamps as they were, so the class stays open
                // for a later scan.
                if (pass == 1 || rc == 1) continue;
                if (rec->run_stamp == 0.0) rec->defer_stamp = 0;
                // defer_stamp keeps the time of the first scan that returned -1. A rescan let in
                // by RUNCLASS_DEFERRED does not move it, so repeated rescans cannot postpone the
                // full one.
                if (rec->defer_stamp == 0 && rc == -1) rec->defer_stamp = Clock::current()->now();
                rec->flags &= ~RunClassRec::RUNCLASS_DEFERRED;
                rec->run_stamp = pass_stamp;
                dprintfx(DBG_SCHEDULE, "\t\tRunClass done scanning, run_stamp=%f, defer_stamp=%d\n",
                         rec->run_stamp, static_cast<int>(rec->defer_stamp));
            }
            if (chosen == nullptr) break;
            // A step's lock comes before a machine's: the machine is let go
            // while the chosen step's lock is taken, under Queues and
            // serverpath, which keep the choice current.
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
            ZV_STEP_LOCK_WRITE(chosen->stepLock(), chosen->id());
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            const int complete = assign_step(alloc, chosen, reorder);
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
            // An incomplete step is not started, yet result still becomes 1, which makes
            // do_negotiations ask for another cycle.
            if (complete) start_step(chosen);
            ZV_STEP_LOCK_RELEASE(chosen->stepLock(), chosen->id());
            result = 1;
            chosen->refreshQueryCopy();
            // Taken so that the release after the block has a lock to give up, as it has on the
            // break paths.
            ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
        } while (false);
        alloc->rel_ref(PASS_SIGNATURE);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        dprintfx(DBG_LOCKING,
                 " LOCK: Released lock for cm_machine for machine %s in cm::negotiate_machs\n",
                 m->name());
    }
    return result;
}

void cm::adjust_loadavg_machs(SimpleVector<cmMachine *> *machines, SimpleVector<int> *counts) {
    printServerPath(true);
    for (int i = 0; i < machines->size(); i++) {
        cmMachine *m = (*machines)[i];
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        const bool leaves = (m->machine_flags & SERVERPATH_CHANGE) != 0;
        const float was = m->machprio;
        // The machine leaves the list before adjust_loadavg can change machprio, on which its
        // position depends. One that stays is resorted from its former priority, and only if the
        // value changed.
        if (leaves) thecm->dequeue_serverpath(m);
        // counts runs parallel to machines and must be as long; without it each machine counts
        // once.
        m->adjust_loadavg(counts != nullptr ? (*counts)[i] : 1);
        machine_check::changed(m);
        if (leaves)
            m->machine_flags &= ~SERVERPATH_CHANGE;
        else if (m->machprio != was)
            thecm->resort_serverpath(m, was);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    printServerPath(false);
    Printer *printer = Printer::defPrinter();
    if (printer != nullptr && printer->isEnabled(DBG_MACHINE)) dprintfx(DBG_MACHINE, "\n");
}

void cm::do_negotiations() {
    // serverpath is locked before Queues, and both stay held through the two passes, which let go
    // of machine locks in between and rely on these to keep the list and the waiting steps steady.
    ZV_LOCK_WRITE(thecm->serverpath.lock, "serverpath");
    thecm->lockQueues("do_negotiations");
    const time_t now = Clock::current()->now();
    const double start = thecm->get_based_time();

    BT_Path::Level level;
    for (cmMachine *m = thecm->serverpath.first(level); m != nullptr;
         m = thecm->serverpath.next(level)) {
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        BT_Path::Level runs;
        for (RunClassRec *rec = m->runclasspath.locate_first(runs); rec != nullptr;
             rec = m->runclasspath.locate_next(runs)) {
            if (rec->run_stamp == 0.0) continue;
            // With CMRescanQueue at 300, a record deferred at 1000 is kept at 1300 and reopened at
            // 1301.
            if (rec->defer_stamp != 0 && now - rec->defer_stamp > thecm->CMRescanQueue) {
                dprintfx(DBG_SCHEDULE,
                         "Machine %s class %s defer time passed, will rescan all steps\n",
                         m->name(), rec->class_rec->name);
                rec->run_stamp = 0.0;
                rec->defer_stamp = 0;
                rec->flags &= ~RunClassRec::RUNCLASS_DEFERRED;
            } else if (rec->class_rec->flags & ClassRec::CLASS_RESCAN) {
                // The class wants another look before the time is up: the flag lets the pass scan
                // it, while run_stamp and defer_stamp stay.
                rec->flags |= RunClassRec::RUNCLASS_DEFERRED;
            }
        }
        Scheduler::consumableResourceInventoryForMachine(m);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    ZV_LOCK_WRITE(thecm->classpath.lock, "classpath");
    BT_Path::Level classes;
    for (ClassRec *cls = thecm->classpath.first(classes); cls != nullptr;
         cls = thecm->classpath.next(classes))
        ClassRec::set_scan_off(cls, nullptr, nullptr);
    ZV_LOCK_RELEASE(thecm->classpath.lock, "classpath");
    Scheduler::consumableResourceInventoryForCluster(0);
    dprintfx(DBG_SCHEDULE, "Count of available servers is %d\n", thecm->serverpath.count());

    SimpleVector<cmMachine *> reorder(0, 5);
    const int first = negotiate_machs(&reorder, 1);
    const int second = negotiate_machs(&reorder, 0);
    if (reorder.size() > 0) {
        // Done only now because negotiate_machs walks serverpath with a cursor, and this call
        // removes and moves its entries.
        adjust_loadavg_machs(&reorder, nullptr);
        reorder.clear();
    }
    if (first == 0 && second == 0) {
        // The head is fetched anew each round, so the loop ends only because dequeue_minimum takes
        // the started step off the path.
        for (cmStep *s = minimumpath.locate_first(); s != nullptr; s = minimumpath.locate_first()) {
            ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
            start_step(s);
            ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
            s->refreshQueryCopy();
            thecm->dequeue_minimum(s);
        }
    } else {
        dprintfx(DBG_SCHEDULE, "cm::do_negotiations requests NEGOTIATOR CYCLE\n");
        requestNegotiation();
    }
    ZV_LOCK_RELEASE(thecm->serverpath.lock, "serverpath");
    thecm->inbound_updated_queue = 0;
    thecm->unlockQueues("do_negotiations");

    // The division turns microseconds into seconds: a difference of 2500000 gives 2.5.
    const double elapsed = (thecm->get_based_time() - start) / 1000000.0;
    thecm->total_neg_loop_time += elapsed;
    dprintfx(DBG_SCHEDULE, "Do_negotiations time = %f seconds, cumulative = %f\n", elapsed,
             thecm->total_neg_loop_time);
}
