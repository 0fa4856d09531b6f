/*
 * Applies checkpoint and migration progress reports to steps. An inbound transaction reads its
 * record into a data object, senderStep checks that the report comes from the job's own daemon,
 * and applyToStep takes the locks and calls processData, which reaches the process overrides here.
 * Those overrides shift the step's end times, keep the wall-clock and migrating queues in line
 * with them and swap migrated machines. Machines for a migration are looked up beforehand, because
 * that may not happen under the step's lock.
 */
#include "cm/daemon/CkptTransactions.h"

#include <algorithm>
#include <cerrno>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Job.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const CKPT_FN = "virtual void CmCkptUpdateInboundTransaction::do_command()";
const char *const MIGRATE_FN = "virtual void CmMigrateUpdateInboundTransaction::do_command()";

// The step of id, with a reference, when sender is the machine of its job's
// job-queue daemon; null otherwise. A daemon reports only its own steps.
cmStep *senderStep(const string &id, Machine *sender, const char *fn) {
    // find_r is given the address of a string it may modify, so the const id is copied first.
    string key(id);
    cmStep *step = cm::thecm->global_steppath.find_r(&key);
    if (step == nullptr) return nullptr;
    Job *job = step->job();
    const char *host = job != nullptr ? job->scheddHost().c_str() : "";
    if (Machine::nameCompare(host, sender->name()) == 0) return step;
    dprintfx(DBG_ALWAYS,
             "%s: %s is not the job-queue daemon of step %s (that is %s); the update is "
             "ignored.\n",
             fn, sender->name(), step->id(), host);
    // Released after the line above, which still reads the step's id.
    step->rel_ref(fn);
    return nullptr;
}

// The sender's daemon, heard from, is up unless it is fenced.
void markUp(Machine *sender) {
    // The cast also gives null for a machine that is not a cmMachine, which is then left alone.
    cmMachine *m = dynamic_cast<cmMachine *>(sender);
    if (m != nullptr && !m->get_schedd_fenced()) m->schedd_up();
}

// Runs prepare under the queues lock, then apply under it and the step's
// lock (write), then refreshes the query copy; releases the step.
template <class Prepare, class Apply>
void applyToStep(cmStep *step, const char *queues_label, const char *fn, Prepare prepare,
                 Apply apply) {
    cm::thecm->lockQueues(queues_label);
    // prepare runs before the step is locked because findHostMachines takes the step's lock for
    // read itself; under the write lock it would block on its own thread.
    prepare();
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    apply();
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    // Done once the step's lock is free but still under the queues lock, so another update going
    // through here cannot slip in before the copy is refreshed.
    step->refreshQueryCopy();
    cm::thecm->unlockQueues(queues_label);
    step->rel_ref(fn);
}

// Where the overrides run: inside processData, which the transactions call
// holding the queues lock.
Scheduler *scheduler() {
    return cm::thecm != nullptr ? cm::thecm->the_scheduler : nullptr;
}

}  // namespace

int CmCkptUpdateData::processCkptStart(Step *step) NO_THREAD_SAFETY_ANALYSIS {
    int rc = CkptUpdateData::processCkptStart(step);
    cmStep *s = static_cast<cmStep *>(step);
    // A step being checkpointed must not run into its limits, so it leaves both queues here;
    // processCkptEnd files it again.
    cm::thecm->wallclockhardqueue.dequeue(s);
    cm::thecm->wallclocksoftqueue.dequeue(s);
    return rc;
}

int CmCkptUpdateData::processCkptEnd(Step *step) NO_THREAD_SAFETY_ANALYSIS {
    int rc = CkptUpdateData::processCkptEnd(step);
    cmStep *s = static_cast<cmStep *>(step);
    // With a start of 1000 and an end of 1300, both end times move by 300. A zero or negative
    // difference, as from a missing or misordered time, moves nothing.
    int64_t duration = ckptEndTime - ckptStartTime;
    if (duration > 0) {
        // The difference is 64 bits wide and the adjusters take an int, so it is capped before the
        // cast: 3000000000 becomes 2147483647 rather than wrapping to a negative shift.
        s->adj_expected_end_time(static_cast<int>(std::min<int64_t>(duration, INT32_MAX)));
        s->adj_soft_limit_end_time(static_cast<int>(std::min<int64_t>(duration, INT32_MAX)));
    }
    // Comes after the adjustments, so that the step is filed by its new end times.
    if (Scheduler *sched = scheduler()) sched->manage_wallclockqueue(s);
    return rc;
}

int CmMigrateUpdateData::processMigrateEnd(Step *step) NO_THREAD_SAFETY_ANALYSIS {
    cmStep *s = static_cast<cmStep *>(step);
    // A repeated end, or one for a step with no migration under way, stops here; otherwise the end
    // times would be moved twice.
    if (!s->taskMigrationInProgress()) return 0;
    int64_t duration = migrateEndTime - migrateStartTime;
    if (duration > 0) {
        s->adj_expected_end_time(static_cast<int>(std::min<int64_t>(duration, INT32_MAX)));
        s->adj_soft_limit_end_time(static_cast<int>(std::min<int64_t>(duration, INT32_MAX)));
    }
    if (Scheduler *sched = scheduler()) sched->manage_wallclockqueue(s);
    cm::thecm->dequeue_migrating_step(s);
    if (migrate_ret_code == MIGRATE_OK) {
        const int from = static_cast<int>(from_machines.size());
        const int to = static_cast<int>(to_machines.size());
        // With 3 results, 2 source hosts and 3 target hosts, n is 2: moves 0 and 1 are applied,
        // the third result is ignored and the mismatch is logged.
        const int n = std::min({host_results.size(), from, to});
        // Lists of unequal length pair up only as far as the shortest.
        if (n != host_results.size() || n != from || n != to)
            dprintfx(DBG_ALWAYS,
                     "%s: Step %s has %d host results for %d source and %d target hosts; the "
                     "first %d are applied.\n",
                     __PRETTY_FUNCTION__, s->id(), host_results.size(), from, to, n);
        for (int i = 0; i < n; i++) {
            // A non-zero result means that this host did not move, so the step keeps its old
            // machine there while the other moves still go ahead.
            if (host_results[i] != 0) continue;
            if (from_machines[i] != nullptr && to_machines[i] != nullptr)
                s->replaceMigrationMachine(from_machines[i], to_machines[i]);
            else
                dprintfx(DBG_ALWAYS,
                         "%s: A host of move %d of step %s is no machine; it keeps its machine.\n",
                         __PRETTY_FUNCTION__, i, s->id());
        }
    }
    // Reached for failed migrations too, so that the resources are given back and, with the flag
    // cleared, a new order can be filed.
    s->freeMigrationResource();
    s->taskMigrationInProgress(0);
    return 0;
}

CmMigrateUpdateData::~CmMigrateUpdateData() {
    // Gives back the references that findHostMachines collected; entries without a machine are
    // null and are skipped.
    for (std::vector<cmMachine *> *list : {&from_machines, &to_machines})
        for (cmMachine *m : *list)
            if (m != nullptr) m->rel_ref(__PRETTY_FUNCTION__);
}

void CmMigrateUpdateData::findHostMachines(cmStep *step) {
    ZV_STEP_LOCK_READ(step->stepLock(), step->id());
    // The lists are copied so that the lookups below can run after the step's lock is released.
    const Vector<string> from = step->migrateFromHosts();
    const Vector<string> to = step->migrateToHosts();
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    auto find = [](const string &name) -> cmMachine * {
        Machine *m = Machine::find_machine(name.c_str(), 1);
        cmMachine *found = dynamic_cast<cmMachine *>(m);
        // A machine of another class cannot be used here, so its reference is returned at once and
        // the name counts as not found.
        if (m != nullptr && found == nullptr) m->rel_ref(__PRETTY_FUNCTION__);
        return found;
    };
    for (int i = 0; i < from.size(); i++) from_machines.push_back(find(from[i]));
    for (int i = 0; i < to.size(); i++) to_machines.push_back(find(to[i]));
}

// ---- 93 ----

CmCkptUpdateInboundTransaction::~CmCkptUpdateInboundTransaction() {
    if (data != nullptr) data->rel_ref(CKPT_FN);
}

void CmCkptUpdateInboundTransaction::log_trans_start() {
    CkptUpdateInboundTransaction::log_trans_start();
    // act passes machine on to senderStep, which reads its name without a check, so a null is
    // stopped here.
    if (machine == nullptr) {
        zvexcept_set("NegotiatorCmd", 496, 1);
        zvexcept("CmCkptUpdateInboundTransaction created with zazedovov NULL.");
    }
}

int CmCkptUpdateInboundTransaction::readRequest() {
    data = new CmCkptUpdateData;
    data->get_ref(CKPT_FN);
    return receiveData(*data) == 0;
}

void CmCkptUpdateInboundTransaction::act() {
    dprintfx(DBG_TRANSACTION, "@@@ CkptUpdate machine %s\n", data->step_id.c_str());
    cmStep *step = senderStep(data->step_id, machine, CKPT_FN);
    if (step == nullptr) return;
    markUp(machine);
    // A checkpoint needs no machines looked up, hence the empty prepare step.
    applyToStep(
        step, "CmCkptUpdate::do_command", CKPT_FN, [] {}, [&] { data->processData(step); });
}

// ---- 239 ----

CmMigrateUpdateInboundTransaction::~CmMigrateUpdateInboundTransaction() {
    if (data != nullptr) data->rel_ref(MIGRATE_FN);
}

void CmMigrateUpdateInboundTransaction::log_trans_start() {
    MigrateUpdateInboundTransaction::log_trans_start();
    if (machine == nullptr) {
        zvexcept_set("NegotiatorCmd", 943, 1);
        zvexcept("CmMigrateUpdateInboundTransaction created with zazedovov NULL.");
    }
}

int CmMigrateUpdateInboundTransaction::readRequest() {
    data = new CmMigrateUpdateData;
    data->get_ref(MIGRATE_FN);
    // The outcome is kept in a member and 1 is returned regardless, so that act still runs and
    // sends its answer; act touches the data only when received is set.
    received = receiveData(*data) == 0;
    return 1;
}

void CmMigrateUpdateInboundTransaction::act() {
    if (received) {
        dprintfx(DBG_TRANSACTION, "@@@ MigrateUpdate machine %s\n", data->step_id.c_str());
        cmStep *step = senderStep(data->step_id, machine, MIGRATE_FN);
        if (step != nullptr) {
            markUp(machine);
            applyToStep(
                step, "CmMigrateUpdate::do_command", MIGRATE_FN,
                [&] { data->findHostMachines(step); }, [&] { data->processData(step); });
        }
    }
    // Sent on every path through act, also for an unknown step or a wrong sender, and after
    // applyToStep has released its locks.
    errorCode = send_ack(1);
    if (errorCode <= 0)
        dprintfx(DBG_ALWAYS, "Could not send ack after processing migrate update data, errno=%d.\n",
                 errno);
}
