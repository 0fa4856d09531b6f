/*
 * Holds the behaviour the scheduler kinds share: grouping machines into domains by the classes
 * they run, stamping machine changes, keeping steps in the wall-clock queues, merging new jobs and
 * tracking the steps on step_FR_list. A step's step_FR_list_owner mirrors its place on that list,
 * so entering, leaving and destruction change the two together under step_FR_list_lock. Domain
 * numbers are written into the class records themselves, so the result for one machine depends on
 * the machines handled before it.
 */
#include "cm/sched/Scheduler.h"

#include <ctime>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"

namespace {
// The domain of a machine without run classes; each such machine founds
// its own entry.
constexpr int NO_CLASS_DOMAIN = 99999999;
}  // namespace

Scheduler::Scheduler()
    : reservation_FR_list_lock(1, 0, Semaphore::SEM_DEFAULT),
      step_FR_list_lock(1, 0, Semaphore::SEM_DEFAULT),
      preemptor_step_FR_list_lock(1, 0, Semaphore::SEM_DEFAULT),
      num_idle_machines_avail(FREE_CONNOTATION) {}

// Clears each step's owner as it comes off, so that no step is left pointing at a scheduler that
// is gone.
Scheduler::~Scheduler() {
    // The steps still listed outlive the list.
    ZV_LOCK_WRITE(step_FR_list_lock, "step_FR_list_lock");
    while (cmStep *step = step_FR_list.delete_first()) step->step_FR_list_owner = nullptr;
    ZV_LOCK_RELEASE(step_FR_list_lock, "step_FR_list_lock");
}

// The owner pointer tells whether the step is listed without a walk of the list; a second call for
// the same step changes nothing.
void Scheduler::enterStepFRList(cmStep *step) {
    if (step->step_FR_list_owner == this) return;
    step_FR_list.insert_last(step);
    step->step_FR_list_owner = this;
}

bool Scheduler::leaveStepFRList(cmStep *step) {
    ZV_LOCK_WRITE(step_FR_list_lock, "step_FR_list_lock");
    // Read under the lock because enterStepFRList sets the owner with it held; an earlier reading
    // could be stale by the time of the delete.
    bool listed = step->step_FR_list_owner == this;
    if (listed) {
        UiList<cmStep>::cursor_t at = nullptr;
        step_FR_list.delete_elem(step, at);
        step->step_FR_list_owner = nullptr;
    }
    ZV_LOCK_RELEASE(step_FR_list_lock, "step_FR_list_lock");
    if (listed)
        dprintfx(DBG_RESERVATION | DBG_CONSUMABLE, "Step %s left step_FR_list.\n", step->id());
    return listed;
}

// Numbers the classes from 1, then lets each machine pull its classes into one domain. Say A, B
// and C get 1, 2 and 3. A first machine running B and C finds no domain yet, takes the lower
// number, 2, and writes it into both. A second machine running A and C meets C's 2 among the
// domains, joins it and writes 2 into A, so one domain results.
void Scheduler::scheduler_init() {
    cm *process = cm::thecm;
    ZV_LOCK_WRITE(process->classpath.lock, "classpath");
    BT_Path::Level level;
    int next = 1;
    for (ClassRec *c = process->classpath.first(level); c != nullptr;
         c = process->classpath.next(level))
        c->class_domain = next++;
    ZV_LOCK_RELEASE(process->classpath.lock, "classpath");

    std::vector<int> domains;
    BT_Path::Level machines;
    for (cmMachine *m = process->serverpath.first(machines); m != nullptr;
         m = process->serverpath.next(machines)) {
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        bool joined = false;
        int domain = NO_CLASS_DOMAIN;
        BT_Path::Level runs;
        for (RunClassRec *r = m->runclasspath.locate_first(runs); r != nullptr && !joined;
             r = m->runclasspath.locate_next(runs)) {
            // The first run class, in the machine's own order, whose number is already a founded
            // domain decides; the test of joined in the outer loop ends the search there.
            for (int d : domains) {
                if (r->class_rec->class_domain == d) {
                    domain = d;
                    joined = true;
                    break;
                }
            }
        }
        if (!joined) {
            // A founding machine takes the lowest number among its classes. Without run classes
            // the loop does nothing and NO_CLASS_DOMAIN stays.
            for (RunClassRec *r = m->runclasspath.locate_first(runs); r != nullptr;
                 r = m->runclasspath.locate_next(runs))
                if (r->class_rec->class_domain < domain) domain = r->class_rec->class_domain;
        }
        // Has to follow the choice above, since it overwrites the numbers that choice reads. Later
        // machines running these classes then find the new domain.
        for (RunClassRec *r = m->runclasspath.locate_first(runs); r != nullptr;
             r = m->runclasspath.locate_next(runs))
            r->class_rec->class_domain = domain;
        if (!joined) domains.push_back(domain);
        dprintfx(DBG_SCHEDULE, "For machine %s, existing domain is %d, its domain is %d\n",
                 m->name(), joined ? 1 : 0, domain);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    num_domains = static_cast<int>(domains.size());
    dprintfx(DBG_SCHEDULE, "Number of domains is %d\n", num_domains);
}

void Scheduler::inform_changes(cmMachine *machine) {
    // One clock reading serves both stamps, so the scheduler's and the machine's agree; the
    // machine's is narrowed to int.
    time_t now = Clock::current()->now();
    domain_changed = now;
    machine->domain_changed = static_cast<int>(now);
    dprintfx(DBG_DETAIL,
             "inform_changes: machine %s has changes which cause bit map to be refreshed, time "
             "is %d\n",
             machine->name(), static_cast<int>(now));
}

void Scheduler::manage_wallclockqueue(cmStep *step) {
    cm *process = cm::thecm;
    const StepVars &vars = step->stepVars();
    int hard = static_cast<int>(vars.wallClockLimit().hard());
    int soft = static_cast<int>(vars.wallClockLimit().soft());
    auto state = step->state();
    // A state in neither group leaves the step's place in both queues as it is.
    bool queued = state == STATE_PENDING || state == STATE_RUNNING;
    bool unqueued = state == STATE_IDLE || state == STATE_COMPLETED || state == STATE_REMOVED;
    // -1 stands for no limit of this kind, and its queue is then left alone. Hard and soft limits
    // are judged apart, so a step may be in one queue, both or neither.
    if (hard != -1) {
        if (queued) {
            process->wallclockhardqueue.enqueue(step);
            dprintfx(DBG_SCHEDULE,
                     "Scheduler::manage_wallclockqueue::added Step %s with end_time of %d to "
                     "wallclockhardqueue\n",
                     step->id(), step->get_expected_end_time());
        } else if (unqueued) {
            process->wallclockhardqueue.dequeue(step);
            dprintfx(DBG_SCHEDULE,
                     "Scheduler::manage_wallclockqueue:: removed Step %s removed from "
                     "wallclockhardqueue\n",
                     step->id());
        }
    }
    if (soft != -1) {
        if (queued) {
            process->wallclocksoftqueue.enqueue(step);
            dprintfx(DBG_SCHEDULE,
                     "Scheduler::manage_wallclockqueue::Step %s with end_time of %d to "
                     "wallclocksoftqueue\n",
                     step->id(), step->get_soft_limit_end_time());
        } else if (unqueued) {
            process->wallclocksoftqueue.dequeue(step);
            dprintfx(DBG_SCHEDULE,
                     "Scheduler::manage_wallclockqueue:: removed Step %s from "
                     "wallclocksoftqueue\n",
                     step->id());
        }
    }
}

void Scheduler::processNewJobs(std::vector<cmJob *> *jobs) {
    dprintfx(DBG_TRACE, "processNewJobs: Entered\n");
    ZV_LOCK_WRITE(cm::thecm->new_jobs_lock, "new_jobs_list");
    // The merge comes before the loop, because the loop may give up the list's reference to a job
    // that the merge still has to read.
    cm::process_received_steps(&cm::thecm->new_jobs_list);
    for (int i = 0; i < cm::thecm->new_jobs_list.size(); i++) {
        cmJob *job = cm::thecm->new_jobs_list[i];
        // With a vector given nothing is released here, so the list's reference passes to the
        // caller along with the pointer.
        if (jobs != nullptr)
            jobs->push_back(job);
        else
            job->rel_ref(__PRETTY_FUNCTION__);
    }
    cm::thecm->new_jobs_list.clear();
    ZV_LOCK_RELEASE(cm::thecm->new_jobs_lock, "new_jobs_list");
    dprintfx(DBG_TRACE, "processNewJobs: Exiting(%d)\n", __LINE__);
}

void HoldandDefer::do_dispatching() {
    cm::do_negotiations();
}
