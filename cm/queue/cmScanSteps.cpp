// The central manager's step scans, which fill a visitor's step list, and
// its walks over the reporting machines.
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/ScanSteps.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

namespace {

// Collects steps into a caller's list by walking the queues that hold them, with a ScanSteps
// visitor deciding on each step. The widest scan holds the queues lock throughout and goes through
// machines, classes, deferred, held and completed steps; the narrower ones start from one machine,
// job or user. The machine walk in send_status first gathers referenced machines under MachineSync
// and calls back after releasing it.
const char *const SCAN_ALL = "scan_steps - all";
const char *const SCAN_JOB = "void cm::scan_steps(Vector<cmStep*>*, const char*, ScanSteps*)";

// The position is kept in the local level, which locate_next needs unchanged from the call before.
void select_from(BTreePath<cmStep, cmStep> &path, SimpleVector<cmStep *> *list,
                 ScanSteps *visitor) {
    BT_Path::Level level;
    for (cmStep *s = path.locate_first(level); s != nullptr; s = path.locate_next(level))
        ScanSteps::update_step_list(s, list, visitor);
}

}  // namespace

// The queues lock spans the whole scan, so a step cannot move from one queue to another between
// the passes and be missed or met twice.
void cm::scan_steps(SimpleVector<cmStep *> *list, ScanSteps *visitor) {
    lockQueues(SCAN_ALL);

    ZV_LOCK_READ(Machine::MachineSync, "MachineSync");
    BT_Path::Level level;
    for (void *p = Machine::machineNamePath.locate_first(level); p != nullptr;
         p = Machine::machineNamePath.locate_next(level)) {
        // The path yields untyped pointers, so they are turned back into Machine before the
        // dynamic cast. Entries of another machine type, or no longer current, are passed over.
        auto *m = dynamic_cast<cmMachine *>(static_cast<Machine *>(p));
        if (m == nullptr || !m->isCurrent()) continue;
        // A visitor may take a step's lock, which comes before a machine's:
        // the machine's steps are visited once its lock is released. The
        // queues lock keeps them on the machine meanwhile.
        std::vector<cmStep *> on_machine;
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        for (BTreePath<cmStep, cmStep> *path : {&m->runpath, &m->pendingpath}) {
            BT_Path::Level at;
            for (cmStep *s = path->locate_first(at); s != nullptr; s = path->locate_next(at))
                on_machine.push_back(s);
        }
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        for (cmStep *s : on_machine) ScanSteps::update_step_list(s, list, visitor);
    }
    ZV_LOCK_RELEASE(Machine::MachineSync, "MachineSync");

    classpath.scan(ClassRec::scan, list, visitor);
    dprintfx(DBG_LOCKING, " LOCK: classpath released for %s\n", SCAN_ALL);
    deferredqueue.scan(ScanSteps::update_context_list, list, visitor);
    dprintfx(DBG_LOCKING, " LOCK: deferred released for %s\n", SCAN_ALL);

    select_from(holdpath, list, visitor);
    select_from(completedpath, list, visitor);

    unlockQueues(SCAN_ALL);
}

// Takes no lock itself, unlike the scan over all queues.
void cm::scan_steps(SimpleVector<cmStep *> *list, cmMachine *machine, ScanSteps *visitor) {
    machine->schedd_steppath.scan(ScanSteps::update_list, list, visitor);
}

void cm::scan_steps(SimpleVector<cmStep *> *list, const char *job_id, ScanSteps *cmd) {
    string key(job_id);
    cmJob *job = jobpath.find_r(&key);
    // An unknown job id leaves the list as it was.
    if (job == nullptr) return;
    ZV_JOB_STEPLIST_LOCK_READ(job->stepListLock(), job->id());
    Job::step_cursor_t link = nullptr;
    for (JobStep *js = job->getFirstJobStep(link); js != nullptr; js = job->getNextJobStep(link)) {
        auto *member = dynamic_cast<cmStep *>(js);
        if (member == nullptr) continue;
        string id(member->id());
        cmStep *found = nullptr;
        // Each member is looked up again by its id, which yields a counted reference for the list.
        // A member that is not in global_steppath is skipped.
        ZV_GLOBAL_STEPPATH_FIND(found = global_steppath.find_r(&id));
        if (found == nullptr) continue;
        // The look-up's reference becomes the list's.
        if (cmd->check_step(found))
            list->insert(found);
        else
            found->rel_ref(SCAN_JOB);
    }
    ZV_JOB_STEPLIST_LOCK_RELEASE(job->stepListLock(), job->id());
    // The job's reference goes last, after its step list lock is released, because the release may
    // free the job and that lock with it.
    job->rel_ref(SCAN_JOB);
}

// Goes through each class the user has a record for, taking the queued steps of that class before
// its not-queued ones.
void cm::scan_steps(SimpleVector<cmStep *> *list, UserRec *user, ScanSteps *cmd) {
    BT_Path::Level level;
    for (AuxClassRec *uc = user->uclasspath.locate_first(level); uc != nullptr;
         uc = user->uclasspath.locate_next(level)) {
        select_from(uc->steppath, list, cmd);
        select_from(uc->notqueuedpath, list, cmd);
    }
}

int cm::send_status(int (*fn)(cmMachine *, void *), void *arg) {
    const char *const self = "static int cm::send_status(int (*)(cmMachine*, void*), void*)";
    std::vector<cmMachine *> machines;
    ZV_LOCK_READ(Machine::MachineSync, "MachineSync");
    BT_Path::Level level;
    for (void *p = Machine::machineNamePath.locate_first(level); p != nullptr;
         p = Machine::machineNamePath.locate_next(level)) {
        auto *m = dynamic_cast<cmMachine *>(static_cast<Machine *>(p));
        if (m == nullptr || !m->isCurrent()) continue;
        // Held past MachineSync, so a re-read cannot free it meanwhile.
        m->get_ref(self);
        machines.push_back(m);
    }
    ZV_LOCK_RELEASE(Machine::MachineSync, "MachineSync");

    // Starting at 1 means that a walk that finds no reporting machine returns 1.
    int r = 1;
    for (cmMachine *m : machines) {
        // After fn returns 0 no further machine is called, but the loop runs on to give back the
        // remaining references. With three machines and results 1 and 0, the third is not called,
        // 0 is returned and all three are released.
        if (r != 0) {
            ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
            // A machine that has not reported is skipped and leaves r unchanged.
            if (m->machine_flags & DAEMON_REPORTED) r = fn(m, arg);
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
        // Done after the machine lock is released, since this may be the last reference.
        m->rel_ref(self);
    }
    return r;
}

// Calls fn once with a null machine, so a callback used here must accept null.
int cm::send_cluster_status(int (*fn)(cmMachine *, void *), void *arg) {
    return fn(nullptr, arg);
}
