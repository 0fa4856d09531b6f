// A machine's pending, run and running-steps trees, its run-class records
// and the initiator checks that keep it off the server path until the
// starters its startd reports in use are accounted for.
#include <new>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvRunpolicy.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/thread/LockTrace.h"

namespace {

// Into this machine's tree, then into the running-steps tree of each of the
// step's machines; one machine lock at a time.
int enqueueStep(cmMachine *machine, BTreePath<cmStep, cmStep> &path, cmStep *step) {
    // Reports on the given tree alone; insertions into the running-steps trees below do not affect
    // it.
    int added = 0;
    ZV_MACHINE_LOCK_WRITE(machine->machineLock(), machine->name());
    if (path.locate_value(step, nullptr) == nullptr) {
        path.insert_element(step);
        added = 1;
    }
    ZV_MACHINE_LOCK_RELEASE(machine->machineLock(), machine->name());

    // A machine may appear more than once in run_mach. For A, A, B the second A finds the step in
    // place, so A and B each get one entry and one append_step.
    for (int i = 0; i < step->num_nodes; i++) {
        cmMachine *m = step->run_mach[i];
        // The same composed text names the lock when it is taken and when it is released, so it
        // must stay unchanged between the two.
        char lock_name[ZvLockName::SIZE];
        ZvLockName::compose(lock_name, "cm_machine[%d] for machine %s", i, m->name());
        ZV_LOCK_WRITE(m->machineLock(), lock_name);
        if (m->runningstepspath.locate_value(step, nullptr) == nullptr) {
            m->runningstepspath.insert_element(step);
            m->append_step(string(step->id()));
        }
        ZV_LOCK_RELEASE(m->machineLock(), lock_name);
    }
    return added;
}

// Takes the step out of the given tree and leaves the running-steps trees as they are. The result
// is 0 when the step was not there.
int dequeueStep(cmMachine *machine, BTreePath<cmStep, cmStep> &path, cmStep *step) {
    int removed = 0;
    ZV_MACHINE_LOCK_WRITE(machine->machineLock(), machine->name());
    if (path.locate_value(step, nullptr) != nullptr) {
        // delete_element takes no argument and removes what locate_value has just located, so no
        // other look-up on this path may come between them.
        path.delete_element();
        removed = 1;
    }
    ZV_MACHINE_LOCK_RELEASE(machine->machineLock(), machine->name());
    return removed;
}

// The central manager's record of an entry's class; an unknown class ends
// in the class look-up. Expects "classpath" held for write.
ClassRec *classOf(ZvRunclass &entry) {
    return cm::thecm->classpath.do_get(entry.get_name().c_str());
}

}  // namespace

// Differs from enqueue_running only in the tree it fills. Both enter the step in the running-steps
// trees, so walks of runningstepspath meet pending steps as well.
int cmMachine::enqueue_pending(cmStep *step) {
    return enqueueStep(this, pendingpath, step);
}

int cmMachine::enqueue_running(cmStep *step) {
    return enqueueStep(this, runpath, step);
}

int cmMachine::dequeue_pending(cmStep *step) {
    return dequeueStep(this, pendingpath, step);
}

int cmMachine::dequeue_running(cmStep *step) {
    return dequeueStep(this, runpath, step);
}

// Finds the record by class name and creates it on first use, so callers can use the result
// without a null test. The machine's tree owns the new record until freeRunclasses or
// set_initiators deletes it.
RunClassRec *cmMachine::get_runclass(ClassRec *cls) {
    RunClassRec *rec = runclasspath.locate_value(cls->name, nullptr);
    if (rec != nullptr) return rec;
    rec = new (std::nothrow) RunClassRec(cls);
    if (rec == nullptr) ZVEXCEPT("No storage for a runclass.");
    runclasspath.insert_element(rec);
    machine_check::changed(this);
    return rec;
}

void cmMachine::freeRunclasses() {
    machine_check::changed(this);
    // Starts again from the first record each time, since the one just visited is gone. It leaves
    // the tree before it is deleted, so the tree holds no pointer to freed memory.
    for (RunClassRec *rec = runclasspath.locate_first(); rec != nullptr;
         rec = runclasspath.locate_first()) {
        runclasspath.delete_element();
        delete rec;
    }
}

// Rebuilds the class maxima and the machine's starter totals from the current run policy. The
// order matters: maxima are cleared, refilled from the policy, empty records dropped, and what
// remains is added up and capped.
void cmMachine::set_initiators() {
    dprintfx(DBG_MACHINE, "Updating initiators for %s\n", name());
    machine_check::changed(this);
    // A class that has left the policy gets no entry below and so keeps 0, which makes its record
    // a candidate for removal.
    for (RunClassRec *rec = runclasspath.locate_first(); rec != nullptr;
         rec = runclasspath.locate_next())
        rec->max_count = 0;

    // A machine without a run policy offers nothing and limits nothing.
    ZvRunpolicy *policy = getCurrentRunpolicy();
    // A negative value means no limit, while 0 is a real limit that allows no starters.
    int limit = policy != nullptr ? policy->get_max_starters() : -1;
    int dstg_limit = policy != nullptr ? policy->get_dstg_max_starters() : -1;
    int entries = policy != nullptr ? policy->runclassCount() : 0;

    int draining = 0;
    BTreeManager<ClassRec, char> &classes = cm::thecm->classpath;
    ZV_LOCK_WRITE(classes.lock, "classpath");
    for (int i = 0; i < entries; i++) {
        ZvRunclass &entry = policy->runclassAt(i);
        RunClassRec *rec = get_runclass(classOf(entry));
        rec->max_count = (entry.get_state() & ZvRunclass::CLOSED_STATES) ? 0 : entry.get_max();
        // With a maximum of 4 and 6 in use this gives -2. If the class is draining, 2 starters are
        // counted as draining; in either case avail becomes 0, so availability is not negative.
        int avail = rec->max_count - entry.get_inuse();
        int class_draining = 0;
        if (avail < 0) {
            if (entry.get_state() & ZvRunclass::DRAINING_STATES) {
                class_draining = -avail;
                draining += class_draining;
            }
            avail = 0;
        }
        rec->avail_count = avail;
        rec->run_stamp = 0.0;
        rec->defer_stamp = 0;
        dprintfx(DBG_ALWAYS, "machine %s,  class %s, count = %i, inuse = %i, draining = %i\n",
                 name(), entry.get_name().c_str(), rec->max_count, entry.get_inuse(),
                 class_draining);
    }
    ZV_LOCK_RELEASE(classes.lock, "classpath");

    // delete_element leaves the position before the next record.
    for (RunClassRec *rec = runclasspath.locate_first(); rec != nullptr;
         rec = runclasspath.locate_next()) {
        // A record stays while it allows starters or still counts running or preempted steps;
        // deleting it earlier would lose those counts.
        if (rec->max_count != 0 || rec->_count.getReal() != 0 || rec->preempt_count != 0) continue;
        runclasspath.delete_element();
        delete rec;
    }

    max_starters = 0;
    dstg_max_starters = 0;
    for (RunClassRec *rec = runclasspath.locate_first(); rec != nullptr;
         rec = runclasspath.locate_next()) {
        dprintfx(DBG_MACHINE, "\t\tclass %s   max=%d   count=%d\n", rec->class_rec->name,
                 rec->max_count, rec->_count.getReal());
        if (rec->class_rec->data_stage)
            dstg_max_starters += rec->max_count;
        else
            max_starters += rec->max_count;
    }
    // Starters still busy above their class maximum are added before the cap. Maxima of 4 and 3
    // with 2 draining make 9, which a limit of 8 cuts to 8.
    max_starters += draining;
    if (limit >= 0 && max_starters > limit) max_starters = limit;
    if (dstg_limit >= 0 && dstg_max_starters > dstg_limit) dstg_max_starters = dstg_limit;

    if (dstg_max_starters != 0) {
        dprintfx(DBG_MACHINE, "Max data staging starters is %d\n", dstg_max_starters);
        dprintfx(DBG_MACHINE, "Draining staging starters is %d\n", 0);
    }
    dprintfx(DBG_MACHINE, "Max starters is %d\n", max_starters);
    dprintfx(DBG_MACHINE, "Draining starters is %d\n", draining);
}

// Compares the starters reported in use with the steps counted in the run-class records, first
// class by class and then in total, and turns the result into machine_flags. Ordinary and
// data-staging starters are kept apart throughout.
void cmMachine::check_initiators() {
    machine_check::changed(this);
    ZvRunpolicy *policy = getCurrentRunpolicy();
    int entries = policy != nullptr ? policy->runclassCount() : 0;
    bool ok = true;
    int inuse = 0, running = 0, dstg_inuse = 0, dstg_running = 0;

    BTreeManager<ClassRec, char> &classes = cm::thecm->classpath;
    ZV_LOCK_WRITE(classes.lock, "classpath");
    for (int i = 0; i < entries; i++) {
        ZvRunclass &entry = policy->runclassAt(i);
        ClassRec *cls = classOf(entry);
        RunClassRec *rec = get_runclass(cls);
        dprintfx(DBG_MACHINE,
                 "cmMachine::check_initiators: class %s, max_count=%d,starter_inuse=%d\n",
                 cls->name, rec->max_count, entry.get_inuse());
        // The machine's own count for the class, set against get_inuse(), which comes from the
        // policy entry.
        int count = rec->_count.getReal();
        if (cls->data_stage) {
            dstg_inuse += entry.get_inuse();
            dstg_running += count;
        } else {
            inuse += entry.get_inuse();
            running += count;
        }
        if (entry.get_state() & ZvRunclass::CLOSED_STATES) rec->max_count = 0;
        int avail = rec->max_count - entry.get_inuse();
        // Serves the message below; the loop sets avail_count to 0 before it ends.
        rec->avail_count = avail > 0 ? avail : 0;
        dprintfx(DBG_MACHINE, "\t\tclass %s   max=%d count=%d avail=%d\n", cls->name,
                 rec->max_count, count, rec->avail_count);
        // A difference in either direction fails the class, unless preempted or recovery starters
        // of the same kind exist that may explain it. In that case the totals after the loop
        // decide.
        if (count != entry.get_inuse()) {
            if (cls->data_stage) {
                if (dstg_preempted_initiators == 0 && dstg_recovery_initiators == 0) {
                    dprintfx(DBG_MACHINE, "Class %s dstg initiators not accounted for.\n",
                             cls->name);
                    ok = false;
                }
            } else if (preempted_initiators == 0 && recovery_initiators == 0) {
                dprintfx(DBG_MACHINE, "Class %s initiators not accounted for.\n", cls->name);
                ok = false;
            }
        }
        // Offered again only once set_initiators or the step accounting sets it.
        rec->avail_count = 0;
    }
    ZV_LOCK_RELEASE(classes.lock, "classpath");

    // Stays false when a class failed or the policy has no entries, so a machine without a run
    // policy is marked INITIATORS_MISMATCH.
    bool accounted = false;
    if (ok && entries > 0) {
        dprintfx(DBG_DETAIL,
                 "cmMachine::check_initiator: total_dstg_starter_inuse=%d, "
                 "total_dstg_runclass_count=%d, machine dstg preempt count=%d\n",
                 dstg_inuse, dstg_running, dstg_preempted_initiators);
        // Recovery and preempted starters fill the gap: 3 running, 1 recovering and 1 preempted
        // cover 5 in use. A surplus passes as well.
        bool dstg_accounted =
            dstg_running + dstg_recovery_initiators + dstg_preempted_initiators >= dstg_inuse;
        if (dstg_accounted) {
            dprintfx(DBG_ALWAYS, "All data stage initiators accounted for; machine %s\n", name());
        } else {
            dprintfx(DBG_ALWAYS, "All data stage initiators NOT accounted for; machine %s\n",
                     name());
            // Set here because accounted, below, speaks for ordinary starters alone and would not
            // report a shortfall in data staging.
            machine_flags |= INITIATORS_MISMATCH;
        }
        dprintfx(DBG_DETAIL,
                 "cmMachine::check_initiator: total_starter_inuse=%d, total_runclass_count=%d, "
                 "machine preempt count=%d\n",
                 inuse, running, preempted_initiators);
        if (running + recovery_initiators + preempted_initiators >= inuse) {
            dprintfx(DBG_ALWAYS, "All initiators accounted for; machine %s\n", name());
            accounted = true;
            // Offered as a server only when both kinds are accounted for.
            if (dstg_accounted)
                machine_flags &=
                    ~(INITIATORS_UNVERIFIED | INITIATORS_MISMATCH | VERIFY_AT_NEXT_MONITOR);
        }
    }
    if (!accounted) {
        dprintfx(DBG_ALWAYS, "All initiators NOT accounted for; machine %s\n", name());
        machine_flags |= INITIATORS_MISMATCH;
    }

    // Comes after the totals, because it may set INITIATORS_UNVERIFIED again just after they
    // cleared it.
    if (machine_flags & JOBS_UNVERIFIED) {
        // Running steps do not help here: preempted starters alone must cover those in use. With
        // none in use, 0 >= 0 holds and the mark is lifted.
        if (preempted_initiators >= inuse && dstg_preempted_initiators >= dstg_inuse) {
            machine_flags &= ~JOBS_UNVERIFIED;
        } else {
            machine_flags |= INITIATORS_UNVERIFIED;
            dprintfx(DBG_ALWAYS,
                     "Machine %s has not yet verified all jobs after being down, not yet added "
                     "to server path\n",
                     name());
        }
    }
}

// Lifts the deferral of each run class so that it can be considered afresh; maxima and
// availability stay as they are. No lock is taken here, and do_update_serverpath calls it with the
// machine's lock held.
void cmMachine::rescan_machine() {
    for (RunClassRec *rec = runclasspath.locate_first(); rec != nullptr;
         rec = runclasspath.locate_next()) {
        rec->flags &= ~RunClassRec::RUNCLASS_DEFERRED;
        rec->run_stamp = 0.0;
        rec->defer_stamp = 0;
    }
}
