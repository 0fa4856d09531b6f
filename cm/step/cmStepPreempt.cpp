// Preempting, holding and terminating a step on someone else's decision,
// and whether a preempted step may start again.
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "cm/core/cm.h"
#include "cm/daemon/JobTerminateCommand.h"
#include "cm/daemon/PreemptJobOutboundTransaction.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/StateChangeRas.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/job/Preemption.h"
#include "lib/thread/Clock.h"
#include "lib/util/NLSTime.h"

namespace {

// The state-change record of the step towards new_state, with its first
// detail, the reason and (with_log) the preemption log.
void stateChangeRAS(cmStep *step, int new_state, const char *driver, const std::string &first,
                    bool with_log) {
    // Without a module the whole call does nothing, so callers need no check of their own.
    RASModule *ras = stateChangeRasModule(step);
    if (ras == nullptr) return;
    RASMsg msg(RAS_INFO);
    stateChangeRasHead(msg, step, new_state, driver);
    msg.appendDetail("%s", first.c_str());
    string reason;
    step->getMessages(reason);
    if (reason.length() > 0) {
        msg.appendDetail("%s", ">:Reason:");
        // Each line break becomes another ">>:" mark, so a reason with the two lines a and b goes
        // out as >>:a>>:b in one detail.
        msg.appendDetail(">>:%s", replaceAll(reason.c_str(), '\n', ">>:").c_str());
    }
    std::string log = step->preemptionlog().c_str();
    if (with_log && !log.empty()) {
        msg.appendDetail("%s", ">:Preemption log:");
        msg.appendDetail(">>:%s", replaceAll(replaceAll(log, '#', "|"), '\n', ">>:").c_str());
    }
    msg.setJobStepID(step->id());
    ras->printMsg(&msg, nullptr, 0);
}

// A state move; the reference keeps the step while the queues let go of it.
void refile(cmStep *step, Step::state_code to) REQUIRES(cm::thecm->Queues) {
    step->get_ref(__PRETTY_FUNCTION__);
    // The step leaves the queues under its old state and enters them under the new one. Setting
    // the state first would have dequeue_step work on a step whose state no longer matches how it
    // was filed.
    cm::thecm->dequeue_step(step);
    step->state(to);
    cm::thecm->enqueue_step(step);
    step->rel_ref(__PRETTY_FUNCTION__);
}

std::string holdTime() {
    char when[NLS_TIME_LEN];
    return NLS_Time_r(when, Clock::current()->now());
}

}  // namespace

// The queue takes its own reference.
void cmStep::queueScheddOrder(OutboundTransAction *tx, const char *what) {
    // This hold keeps tx alive across the call, queued or not. Callers hand over a new object and
    // must not touch it afterwards, because the rel_ref below may drop the last reference.
    tx->get_ref(__PRETTY_FUNCTION__);
    if (cm_machine == nullptr || cm_machine->queueSchedd(tx) == 0)
        dprintfx(DBG_ALWAYS, "%s for step %s was not queued: no job-queue daemon takes it.\n", what,
                 id());
    tx->rel_ref(__PRETTY_FUNCTION__);
}

// Sends the order, updates the books and writes the record, but doesn't set the new state:
// preempt_nohold does that afterwards. The switch below therefore still sees the state the step
// had when the preemption was asked for.
void cmStep::preempt() {
    auto *tx =
        new PreemptJobOutboundTransaction(id(), preemptingStepId().c_str(), isAdapterPreemptable());
    queueScheddOrder(tx, "The preempt order");
    cm::thecm->inbound_updated_queue = 1;
    // Under backfill the preempted-resource tracker gives them back.
    if (!backfillScheduler()) preempt_used_resources();
    _preempts++;
    preemptStartTime(Clock::current()->now());
    mplID(-1);

    switch (state()) {
        case STATE_RUNNING:
        case STATE_PENDING:
        case STATE_RESUME_PENDING:
        case STATE_STARTING:
        case STATE_PREEMPTED:
            break;
        // Other states skip only the record; the order, the preemption count and the start time
        // are already done by now.
        default:
            return;
    }
    bool by_user = std::strcmp(preemptor.c_str(), "user") == 0;
    std::string who, how;
    if (by_user) {
        std::string by = preemptingStepId().c_str();
        size_t start = by.find(' ');
        std::string name;
        if (start != std::string::npos) {
            // The name is the second word of the text. In "a  bob x" the first space is at 1, the
            // name starts at 3 and the next space is at 6, so substr(3, 3) gives bob. With no
            // later space the name runs to the end, and with no space at all it stays empty.
            start = by.find_first_not_of(' ', start);
            if (start != std::string::npos) name = by.substr(start, by.find(' ', start) - start);
        }
        who = "user " + name;
        how = "running a user API command";
    } else {
        who = preemptingStepId().length() > 0
                  ? std::string("step ") + preemptingStepId().c_str() + "'s"
                  : std::string("unknown");
        how = "system preemption rules";
    }
    stateChangeRAS(this, STATE_PREEMPT_PENDING, by_user ? "user command" : "system event",
                   ">:Step was requested to be suspended by " + who + " " + how + ".", true);
}

void cmStep::preempt_nohold() {
    preempt();
    // Read before refile overwrites it, so that last_status ends up with the state from before the
    // preemption.
    Step::state_code was = state();
    refile(this, STATE_PREEMPT_PENDING);
    last_status = was;
}

void cmStep::preempt_hold() {
    preempt_nohold();
}

void cmStep::preempt_unhold() {
    // This test comes before any field is touched, so a step that isn't in the user preempted
    // queue is left as it was.
    if (!cm::thecm->dequeue_userpreempted(this)) {
        dprintfx(DBG_ALWAYS, "step %s not found in user preempted queue\n", id());
        return;
    }
    preemptor = "user";
    preempted_time = Clock::current()->now();
    preemptor_end_time = -1;
    pmpt_state = PM;
    pmpt_event = R;
    // The log is generated with the new preemptor fields but with the old preempting step id,
    // which is replaced only on the next line.
    generatePreemptionLog();
    preemptingStepId("user-initiated-unpreempted");
    cm::thecm->enqueue_step_system_preempted(this);
    cm::thecm->inbound_updated_queue = 1;
}

// Both branches write the record while the step still has its old state, then refile it; the
// terminate order goes out last. The refiling means the caller must hold Queues.
void cmStep::terminate(requester_kind kind, const char *user, int how) {
    // The caller says who asks: a login may carry the system's name.
    bool user_driven = kind == USER_REQUEST;
    // A null user becomes an empty name, since building a std::string from a null pointer is
    // undefined.
    std::string requester = user_driven ? (user != nullptr ? user : "") : SYSTEM_REQUESTER;
    bool user_preempted = std::strcmp(preemptor.c_str(), "user") == 0;
    std::string who = user_driven ? "user " + requester
                      : preemptingStepId().length() > 0
                          ? std::string("step ") + preemptingStepId().c_str()
                          : "unknown " + requester;
    const char *driver = user_driven ? "user command" : "system event";

    if (how == TERMINATE_BY_REMOVE) {
        bool dump = dprintf_flag_is_set(DBG_QUEUECOUNT) != 0;
        if (dump) {
            dprintfx(DBG_QUEUECOUNT, "Removing step %s\n", id());
            dprintfx(DBG_QUEUECOUNT, "\n");
            dprintfx(DBG_QUEUECOUNT, "Queues before remove\n");
            cm::thecm->show_queues(this);
        }
        // The preemption log is left out in one case: a user asks for the removal and the step's
        // preemptor is not "user".
        stateChangeRAS(this, STATE_REMOVE_PENDING, driver,
                       ">:Step was requested to be removed by " + who + " using " +
                           (user_preempted ? "peempt by remove" : "cancel command") + ".",
                       !user_driven || user_preempted);
        refile(this, STATE_REMOVE_PENDING);
        cm::thecm->inbound_updated_queue = 1;
        if (dump) {
            dprintfx(DBG_QUEUECOUNT, "\n");
            dprintfx(DBG_QUEUECOUNT, "Queues after remove\n");
            cm::thecm->show_queues(this);
            dprintfx(DBG_QUEUECOUNT, "\n");
        }
        purgeTransActions();
    } else {
        stateChangeRAS(this, STATE_VACATE_PENDING, driver,
                       ">:Step was requested to be vacated by " + who + " using method " +
                           enum_to_string(static_cast<TerminateType_t>(how)) + ".",
                       true);
        refile(this, STATE_VACATE_PENDING);
        // Only the two hold methods set a hold and write a hold message; any other way of vacating
        // just leaves the step in VACATE_PENDING.
        if (how == TERMINATE_BY_USER_HOLD) setUserHold(1);
        if (how == TERMINATE_BY_SYSTEM_HOLD) setSystemHold();
        if (how == TERMINATE_BY_USER_HOLD || how == TERMINATE_BY_SYSTEM_HOLD) {
            RASModule *ras = RASModule::getDefRASModule();
            if (ras != nullptr && ras->isEnabledJL() && trace()) {
                string text;
                dprintfToBuf(text, "[%s]: Step was preempted and the state changed to %s hold.",
                             holdTime().c_str(), how == TERMINATE_BY_USER_HOLD ? "user" : "system");
                holdMessage(driver, text);
            }
        }
    }
    if (mode() == HALVEX) _block_initializing = false;
    // In the remove branch this comes after purgeTransActions, so that the purge can't reach the
    // order made here.
    queueScheddOrder(new JobTerminateCommand(this, how, requester.c_str()), "The terminate order");
}

// A preempted step has to wait only while its preemptor can still be found, has not finished or
// been cancelled, and still lists this step. If step A preempted B and is running, B waits; once A
// is COMPLETED, or B is gone from A's list, B may start.
bool cmStep::preemptedStepStartable() {
    if (state() != STATE_PREEMPTED) return true;
    // A search at a level of its own: a caller may hold the index for
    // reading, which the shared cursor's exclusive hold would wait on.
    string key(preemptingStepId());
    cmStep *by = cm::thecm->global_steppath.find_r(&key);
    // An id that names no step, such as the "user-initiated-unpreempted" set by preempt_unhold,
    // ends here and blocks nothing.
    if (by == nullptr) return true;
    bool startable = true;
    switch (by->state()) {
        case STATE_REMOVED:
        case STATE_CANCELED:
        case STATE_COMPLETE_PENDING:
        case STATE_COMPLETED:
            break;
        default: {
            const Vector<string> &ids = by->preemptedStepIds();
            for (int i = 0; i < ids.size() && startable; i++)
                if (std::strcmp(ids[i].c_str(), id()) == 0) startable = false;
            if (!startable)
                dprintfx(DBG_ALWAYS,
                         "BF PR: do_dispatching PREEMPTED step should wait it's preemptor "
                         "complete/canceled, but %s's preemptor in state %s\n",
                         id(), Step::stateName(by->state()));
        }
    }
    by->rel_ref("bool cmStep::preemptedStepStartable()");
    return startable;
}

// Coscheduled steps start together or not at all, so one that must still wait for its preemptor
// holds back the whole set. A step without a job has no such set and isn't held back here.
bool cmStep::coscheduleStepStartable() {
    if (cm_job == nullptr) return true;
    cmJob::step_cursor_t link = nullptr;
    for (cmStep *s = cm_job->getFirstCoscheduleStep(link); s != nullptr;
         s = cm_job->getNextCoscheduleStep(link))
        if (!s->preemptedStepStartable()) return false;
    return true;
}

namespace {

template <class Change>
void eachCoscheduled(cmJob *job, Change change) {
    if (job == nullptr) return;
    cmJob::step_cursor_t link = nullptr;
    // The cursor moves on after change has run, so change must not take the step off the job's
    // list.
    for (cmStep *s = job->getFirstCoscheduleStep(link); s != nullptr;
         s = job->getNextCoscheduleStep(link))
        change(s);
}

}  // namespace

void cmStep::turnOnScheduleForNowOnCoscheduleStep() {
    eachCoscheduled(cm_job, [](cmStep *s) { s->turnOnScheduleForNow(); });
}

void cmStep::turnOffScheduleForNowOnCoscheduleStep() {
    eachCoscheduled(cm_job, [](cmStep *s) { s->turnOffScheduleForNow(); });
}

void cmStep::turnOnTryPreemptionOnCoscheduleStep() {
    eachCoscheduled(cm_job, [](cmStep *s) {
        // Steps in other states are skipped, here and when the flag is turned off, so both calls
        // act on a step only while it is PREEMPTED.
        if (s->state() == STATE_PREEMPTED) s->turnOnTryPreemption();
    });
}

void cmStep::turnOffTryPreemptionOnCoscheduleStep() {
    eachCoscheduled(cm_job, [](cmStep *s) {
        if (s->state() == STATE_PREEMPTED) s->turnOffTryPreemption();
    });
}
