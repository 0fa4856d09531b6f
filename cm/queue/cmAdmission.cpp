// Admission of a step to its user, group and class queues, the entry of a
// new step into the system, and the rescan marks of a freed running slot.
#include <unistd.h>

#include <climits>
#include <ctime>
#include <string>

#include "cm/core/cm.h"
#include "cm/daemon/JobNotRunQueue.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/Admission.h"
#include "cm/queue/AdmissionRun.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/KeyExchange.h"
#include "cm/queue/UserRec.h"
#include "cm/queue/cmQueueFatal.h"
#include "cm/step/DstgSchedHelper.h"
#include "cm/step/StateChangeRas.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/Expression.h"
#include "lib/util/NLSTime.h"
#include "lib/util/String.h"

namespace {

[[noreturn]] void queuesFatal(int line, const char *format, const char *a, const char *b = "") {
    zvexcept_set("cm/Queues", line, 1);
    zvexcept(format, a, b);
}

// fatal takes the step's id as its one argument. The failed search leaves level at the step's
// place, which insert_element uses.
void insertNotQueued(AuxClassRec *rec, cmStep *step, const char *fatal) {
    BT_Path::Level level;
    if (rec->notqueuedpath.locate_value(level, step, nullptr) != nullptr)
        queuesFatal(__LINE__, fatal, step->id());
    rec->notqueuedpath.insert_element(level, step);
}

// The states that file a step as not queued without looking at dependencies or limits; a state not
// listed goes on through admission.
bool isNotQueuedState(int state) {
    switch (state) {
        case STATE_HOLD:
        case STATE_DEFERRED:
        case STATE_REMOVED:
        case STATE_REMOVE_PENDING:
        case STATE_CANCELED:
        case STATE_NOTRUN:
        case STATE_NOTQUEUED:
        case STATE_COMPLETED:
            return true;
        default:
            return false;
    }
}

void setDependent(cmStep *step, bool on) {
    int word = step->flags();
    step->flags(on ? word | Step::FLAG_DEPENDENT_STEP : word & ~Step::FLAG_DEPENDENT_STEP);
}

string notQueuedPrefix(cmStep *step) {
    string text;
    return dprintfToBuf(text, "Step %s not queued; ", step->id());
}

// Adds a record's "not queued" line to the reason, and to the lines the log
// shows one by one.
void addNotQueued(string &why, std::vector<std::string> &lines, cmStep *step, const string &line) {
    // why keeps the line's newline so that several reasons stand below each other, while the log's
    // copy loses it.
    string text = notQueuedPrefix(step);
    text += line;
    why += text;
    lines.push_back(withoutFinalNewline(text.c_str()));
}

// Within the user-in-class queue, ordered by the user's own priorities, the
// keys of the system order are handed along so that the system order of
// the user's steps in the class follows the user's order. The keys travel
// with C from step to step: its lock is handed on along the walk.
void orderByUserPriority(cm *process, cmStep *n) NO_THREAD_SAFETY_ANALYSIS {
    AuxClassRec *uc = n->uclass_rec;
    // When the run defers the step, it is filed in the user-in-class queue below but no keys are
    // exchanged now.
    const bool deferred = process->admission_run != nullptr && process->admission_run->defer(n);
    BT_Path::Level level;
    if (uc->steppath.locate_value(level, n, nullptr) != nullptr)
        queuesFatal(__LINE__, "Step %s already in user class queue.", n->id());
    uc->steppath.insert_element(level, n);
    dprintfx(DBG_DETAIL, "New step id - %s, New StepCnt %d\n", n->id(), n->StepCnt);
    if (deferred) return;
    KeyExchange keys(process, n->class_rec,
                     dprintf_flag_is_set(DBG_DETAIL) || dprintf_flag_is_set(DBG_QUEUECOUNT));

    // Backward pass: a step ahead of n in the user's order must not sort after it in the system
    // order. With A, B, n in the user's order at system places 20, 30, 10, B and n swap (B 10, n
    // 30), then A and B (A 10, B 20), which ends at 10, 20, 30.
    BT_Path::Level back;
    uc->steppath.locate_value(back, n, nullptr);
    cmStep *p = uc->steppath.locate_previous(back);
    if (p != nullptr) {
        dprintfx(DBG_DETAIL, "Previous step id - %s, Previous StepCnt %d\n", p->id(), p->StepCnt);
        if (step_prio_compare(p, n) > 0) {
            dprintfx(DBG_DETAIL, "Reposition previous steps on system queues\n");
            cmStep *c = n;
            while (p != nullptr && step_prio_compare(p, c) > 0) {
                // Out of the system queues before its keys change, since a filed step is found by
                // them.
                keys.takeOut(p);
                cm::swap_key(c, p);
                // c has its final keys only now, after the swap with its predecessor. n is left
                // out, as it was not taken out here.
                if (c != n) keys.putBack(c);
                c = p;
                p = uc->steppath.locate_previous(back);
            }
            if (c != n) keys.putBack(c);
        }
    }

    // Forward pass, starting with the keys n now has: an idle step behind n must not sort before
    // it. With n, C, D at 30, 10, 20, n and C swap (n 10, C 30), then C and D (C 20, D 30).
    BT_Path::Level forward;
    uc->steppath.locate_value(forward, n, nullptr);
    cmStep *s = uc->steppath.locate_next(forward);
    if (s == nullptr) return;
    dprintfx(DBG_DETAIL, "Next step id - %s, Next StepCnt %d\n", s->id(), s->StepCnt);
    if (step_prio_compare(s, n) >= 0) return;
    dprintfx(DBG_DETAIL, "Reposition following steps on system queues\n");
    cmStep *c = n;
    for (; s != nullptr && step_prio_compare(s, c) < 0; s = uc->steppath.locate_next(forward)) {
        // A step that is not idle keeps its keys and its place; the walk passes over it.
        if (s->state() != STATE_IDLE) continue;
        keys.takeOut(s);
        cm::swap_key(c, s);
        if (c != n) keys.putBack(c);
        c = s;
    }
    if (c != n) keys.putBack(c);
}

// Expects the step's lock held.
void markHeldRescan(cmStep *step) {
    if (step->state() != STATE_IDLE) return;
    dprintfx(DBG_SCHEDULE, "Rescan needed for step %s\n", step->id());
    step->class_rec->flags |= ClassRec::CLASS_RESCAN;
    step->step_stamp = cm::thecm->get_based_time();
}

// A step of the job-queue daemon's machine; the caller holds the lock of
// the step that left, which is marked under it.
void markRescan(cmStep *step, void *left, void *) {
    // The caller's lock covers this step already; taking it again here would lock it twice.
    if (step == left) {
        markHeldRescan(step);
        return;
    }
    ZV_LOCK_WRITE(step->stepLock(), ZvLockName(OTHER_STEP_LOCK, step->id()));
    markHeldRescan(step);
    ZV_LOCK_RELEASE(step->stepLock(), ZvLockName(OTHER_STEP_LOCK, step->id()));
}

// Marking for a rescan every step of the records' admitted queues but the
// step that left.
void rescanAdmitted(BTreePath<AuxClassRec, char> &records, cmStep *left) {
    BT_Path::Level level;
    for (AuxClassRec *rec = records.locate_first(level); rec != nullptr;
         rec = records.locate_next(level)) {
        BT_Path::Level at;
        for (cmStep *s = rec->steppath.locate_first(at); s != nullptr;
             s = rec->steppath.locate_next(at))
            if (s != left) markRescan(s, left, nullptr);
    }
}

}  // namespace

// A step is not queued for its user and its group alike, so it goes into both records' queues;
// finding it in either is fatal.
void admission_file_notqueued(cmStep *step) {
    insertNotQueued(step->uclass_rec, step, "Step %s already in user class not queued queue.");
    insertNotQueued(step->gclass_rec, step, "Step %s already in group class not queued queue.");
}

void admission_sysprio(cmStep *step) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    int value = 0;
    if (cluster == nullptr || cluster->sysprio_expr() == nullptr ||
        evaluate_int(cluster->sysprio_expr(), step, value) < 0) {
        dprintfx(DBG_ALWAYS, "Cannot evaluate \"SYSPRIO\" for step %s\n", step->id());
        // A failed evaluation may have left something in value; such a step gets priority 0.
        value = 0;
    } else {
        dprintfx(DBG_DETAIL, "SYSPRIO for step %s is %d\n", step->id(), value);
    }
    step->sysprio(value);
    // previousQueueSysprio changes only along with the queue's value: when that goes from 5 to 8
    // it becomes 5, and evaluating to 8 again leaves it at 5.
    if (value != step->queueSysprio()) {
        step->previousQueueSysprio(step->queueSysprio());
        step->queueSysprio(value);
    }
}

void admission_ras(cmStep *step, int new_state, const char *heading, const string &reason) {
    RASModule *ras = stateChangeRasModule(step);
    if (ras == nullptr) return;
    RASMsg msg(RAS_INFO);
    stateChangeRasHead(msg, step, new_state, "system event");
    // Each line break becomes a marker, so the reason stays one detail line: a, newline, b is
    // printed as >>:a>>:b.
    std::string folded = replaceAll(reason.c_str(), '\n', ">>:");
    msg.appendDetail("%s", heading);
    msg.appendDetail("%s", ">:Reason:");
    msg.appendDetail(">>:%s", folded.c_str());
    msg.setJobStepID(step->id());
    ras->printMsg(&msg, nullptr, 0);
}

// Decides where a step is filed. It must be in none of its user-in-class and group-in-class queues
// on entry. Held and ended states and a down schedd lead to the not queued queues at once; then
// come the dependency and, for a step not yet marked QUEUED_STEP, the limits and the counters. A
// step that passes all of these goes into the user-in-class queue, where keys may be exchanged,
// and then into the group's. add_step_queue calls this with the step's lock held.
void cm::add_to_user(cmStep *step) {
    UserRec *u = step->user_rec;
    GroupRec *g = step->group_rec;
    AuxClassRec *uc = step->uclass_rec;
    AuxClassRec *gc = step->gclass_rec;
    if (admission_run != nullptr) admission_run->touching(step);
    const bool queued = (step->cmStepFlags() & cmStep::QUEUED_STEP) != 0;
    dprintfx(DBG_QUEUECOUNT, "add_to_user: %s (%s) queued: %d.\n", step->id(),
             Step::stateName(step->state()), queued ? 1 : 0);

    if (uc->find_step(step) != nullptr)
        queuesFatal(__LINE__, "Step %s already in user class queue.", step->id());
    if (uc->find_notqueued_step(step) != nullptr)
        queuesFatal(__LINE__, "Step %s already in user class not queued queue.", step->id());
    // The step must have been counted in steps_total before it comes here, so zero means broken
    // accounts.
    if (u->steps_total == 0)
        queuesFatal(__LINE__, "User %s step count zero and step %s is queued.", u->name,
                    step->id());
    if (gc->find_step(step) != nullptr)
        queuesFatal(__LINE__, "Step %s already in group class queue.", step->id());
    if (gc->find_notqueued_step(step) != nullptr)
        queuesFatal(__LINE__, "Step %s already in group class not queued queue.", step->id());
    if (g->steps_total == 0)
        queuesFatal(__LINE__, "Group %s step count zero and step %s is queued.", g->name,
                    step->id());

    // An idle step of a down schedd is filed like a held one though its state stays idle; it alone
    // is reported below.
    const bool schedd_down =
        step->state() == STATE_IDLE && (step->flags() & Step::FLAG_SCHEDD_DOWN) != 0;
    if (isNotQueuedState(step->state()) || schedd_down) {
        admission_file_notqueued(step);
        if (queued) unqueue_step(step);
        if (schedd_down) {
            string reason;
            dprintfToBuf(reason, "Step's schedd host %s was marked down.",
                         step->cm_machine != nullptr ? step->cm_machine->name() : "");
            admission_ras(step, STATE_NOTQUEUED, ">:Step not queued.", reason);
        }
        return;
    }

    // On 0 the step is neither filed nor counted here.
    if (DstgSchedHelper::theInstance()->evaluateDstgDependency(step) == 0) return;

    string reason;
    bool pending = false;
    if (step->dependentStep()) {
        // A step with an open dependency leaves below before QUEUED_STEP is set, so the two must
        // not meet.
        if (queued) queuesFatal(__LINE__, "Unresolved dependent step %s was queued.", step->id());
        // A dependent step without a dependency text counts as fulfilled.
        int value = 1;
        bool truth = true;
        if (step->dependency().length() != 0) {
            if (!step->dependencyCanBeEvaluated(&value)) {
                pending = true;
                dprintfToBuf(reason, "Step %s not queued; dependency cannot yet be determined.\n",
                             step->id());
                dprintfx(DBG_QUEUECOUNT, "%s\n", withoutFinalNewline(reason).c_str());
            } else {
                truth = value != 0;
            }
        }
        if (!pending && !truth) {
            // A dependency known to be false is final here: the step is handed to
            // queue_job_not_run and filed as not queued, and none of the queued counters is
            // raised.
            step->state(STATE_NOTRUN);
            if (step->cm_job != nullptr) {
                std::string attribute = std::string("machine.") + step->stepName().c_str();
                step->cm_job->setStepAttribute(attribute.c_str(), string(""));
            }
            setDependent(step, false);
            char when[NLS_TIME_LEN];
            dprintfToBuf(reason, 32, 19,
                         "%s: 7347-869 Step %s was marked \"not runnable\" at %s\n due to "
                         "dependency.\n",
                         dprintf_command(), step->id(), NLS_Time_r(when, Clock::current()->now()));
            step->messages(reason);
            queue_job_not_run(step);
            admission_file_notqueued(step);
            dprintfx(DBG_DETAIL, "Step %s not run; dependency FALSE\n", step->id());
            admission_ras(step, STATE_NOTRUN, ">:Step not run.", reason);
            return;
        }
        if (!pending) {
            // Cleared before the limits are tested, which are told whether the step is still
            // dependent.
            setDependent(step, false);
            dprintfx(DBG_DETAIL, "Step %s to be queued; dependency TRUE\n", step->id());
        }
    }

    // A step that already holds QUEUED_STEP was counted when it got the mark, so limits and
    // counters are passed over and it is only ordered and filed again.
    if (!queued) {
        // Only an idle step is held back by limits; one in another state, say running, is counted
        // and queued regardless.
        if (step->state() == STATE_IDLE) {
            const int dependent = step->dependentStep() ? 1 : 0;
            // All three are tested before any is acted on, so the reason names every full record
            // and each leaves its mark on the step.
            const bool user_full = u->test_maxqueued_user(dependent) == 0;
            const bool group_full = g->test_maxqueued_group(dependent) == 0;
            const bool class_full = uc->test_maxqueued(dependent) == 0;
            string why;
            std::vector<std::string> lines;
            string line;
            if (user_full) {
                addNotQueued(why, lines, step,
                             dprintfToBuf(line, 14, 725,
                                          "User = %1$s has reached the maximum number of job "
                                          "steps allowed in the queue.\n",
                                          u->name));
                step->setUserMaxQueued();
                u->flags |= UserRec::USER_MAX_QUEUED;
                u->msg_maxqueued_user();
            }
            if (group_full) {
                addNotQueued(why, lines, step,
                             dprintfToBuf(line, 14, 726,
                                          "Group = %1$s has reached the maximum number of job "
                                          "steps allowed in the queue.\n",
                                          g->name));
                step->setGroupMaxQueued();
                g->flags |= GroupRec::GROUP_MAX_QUEUED;
                g->msg_maxqueued_group();
            }
            if (class_full) {
                addNotQueued(why, lines, step,
                             dprintfToBuf(line, 14, 727,
                                          "User = %1$s has reached the maximum number of job "
                                          "steps allowed in the queue for class %2$s.\n",
                                          u->name, uc->className()));
                step->setClassUserMaxQueued();
                uc->_max_queued = true;
            }
            if (user_full || group_full || class_full) {
                // Left before the counters: a step held back by a limit does not count among the
                // queued ones.
                reason += why;
                for (const std::string &l : lines) dprintfx(DBG_QUEUECOUNT, "%s\n", l.c_str());
                admission_file_notqueued(step);
                admission_ras(step, STATE_NOTQUEUED, ">:Step not queued.", reason);
                return;
            }
        }

        // Admitted after all: marks of an earlier refusal go.
        step->clearMaxQueued();
        u->incrementStepsQueued();
        g->incrementStepsQueued();
        uc->incrementStepsQueued();
        // A pending step takes up a place in the queued counters and is counted as dependent too,
        // but is filed as not queued and does not get QUEUED_STEP.
        if (pending) {
            admission_file_notqueued(step);
            u->incrementDependentStepsQueued();
            g->incrementDependentStepsQueued();
            uc->incrementDependentStepsQueued();
            if (!(step->state() == STATE_IDLE && step->systemHold() != 0))
                admission_ras(step, STATE_NOTQUEUED, ">:Step not queued.", reason);
            return;
        }

        step->cmStepFlags(cmStep::QUEUED_STEP, true);
        // A later max_q_date becomes the step's queue date. _qdate is relative to NegotiatorTime:
        // with 1500 against 1000 it is 500. SYSPRIO is evaluated after that, so an expression that
        // uses the dates sees the new ones.
        if (step->max_q_date > step->q_date) {
            step->q_date = step->max_q_date;
            step->adj_q_date = step->max_q_date;
            step->_qdate = step->max_q_date - static_cast<int>(NegotiatorTime);
            admission_sysprio(step);
            if (dprintf_flag_is_set(DBG_QUEUECOUNT)) {
                dprintfx(DBG_QUEUECOUNT, "\n");
                dprintfx(DBG_QUEUECOUNT, "Queues when setting sysprio in add_to_user:\n");
                show_queues(step);
                dprintfx(DBG_QUEUECOUNT, "\n");
            }
        }
    }

    orderByUserPriority(this, step);
    step->enqueue_group();
}

void cm::add_step_queue(cmStep *step) {
    // Keeps the step alive through the final show_queues, which runs after the step's lock is
    // released.
    step->get_ref(nullptr);
    BTreeManager<cmStep, cmStep> &schedd_steps = step->cm_machine->schedd_steppath;
    if (schedd_steps.enqueue(step, step) != 1)
        queuesFatal(__LINE__, "Step %s already in schedd queue.", step->id());
    const bool show = dprintf_flag_is_set(DBG_QUEUECOUNT);
    if (show) {
        dprintfx(DBG_QUEUECOUNT, "Adding new step %s to system\n", step->id());
        dprintfx(DBG_QUEUECOUNT, "Queues before adding new step\n");
        dprintfx(DBG_QUEUECOUNT, "\n");
        show_queues(step);
    }
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    if (admission_run != nullptr) admission_run->entering(step);
    // Before enqueue_step, because add_to_user may change the step's keys and priority, by which
    // the system queues are ordered.
    add_to_user(step);
    enqueue_step(step);
    if (admission_run != nullptr) admission_run->entering(nullptr);
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    if (show) {
        dprintfx(DBG_QUEUECOUNT, "\n");
        dprintfx(DBG_QUEUECOUNT, "Queues after adding new step\n");
        show_queues(step);
        dprintfx(DBG_QUEUECOUNT, "\n");
    }
    step->rel_ref(nullptr);
}

void cm::check_maxrunning(cmStep *step) {
    // Only a step that was on its way to running, running or being vacated held a slot to give
    // back.
    switch (step->last_status) {
        case STATE_PENDING:
        case STATE_STARTING:
        case STATE_RUNNING:
        case STATE_VACATE_PENDING:
            break;
        default:
            return;
    }
    cmMachine *schedd = step->cm_machine;
    // Marked only when the limit had been reached: with a maximum of 5, a count of 4 after the
    // step left means others may have waited, while at 3 a slot was free already. The user and
    // group tests below work alike.
    if (schedd != nullptr && schedd->steps_scheduled.getReal() + 1 == schedd->max_steps_scheduled)
        schedd->schedd_steppath.scan(markRescan, step, nullptr);
    UserRec *u = step->user_rec;
    if (u != nullptr && u->steps_running.getReal() + 1 == u->max_steps_running)
        rescanAdmitted(u->uclasspath, step);
    GroupRec *g = step->group_rec;
    if (g != nullptr && g->steps_running.getReal() + 1 == g->max_steps_running)
        rescanAdmitted(g->gclasspath, step);
}
