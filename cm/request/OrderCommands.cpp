#include "cm/request/OrderCommands.h"

#include "cm/core/cm.h"
#include "cm/daemon/JobFlagsCommand.h"
#include "cm/queue/UserRec.h"
#include "cm/request/StepRequeue.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"

namespace {

constexpr RequeueTexts ORDER_TEXTS = {
    "Ordering step",
    "Queues before order step\n",
    "Queues after order step\n",
    "virtual void OrderJobCommand::process_step(cmStep*)",
};

const char *const ENQUEUE_LABEL = "int OrderUserCommand::order_user_enqueue(Vector<cmStep*>*)";

// A step the central manager's queues order by its user's mark.
bool queueHeld(cmStep *step) {
    switch (step->state()) {
        case STATE_IDLE:
        case STATE_NOTQUEUED:
        case STATE_PREEMPTED:
        case STATE_PREEMPT_PENDING:
            return true;
        default:
            return step->isRecovery();
    }
}

bool endedState(int state) {
    switch (state) {
        case STATE_COMPLETED:
        case STATE_NOTRUN:
        case STATE_REMOVED:
        case STATE_REMOVE_PENDING:
        case STATE_CANCELED:
            return true;
        default:
            return false;
    }
}

}  // namespace

OrderUserCommand::OrderUserCommand(ZvStream &s, Machine *m) : UserCommand(s, m) {}

OrderUserCommand::~OrderUserCommand() {
    if (cm::thecm != nullptr) cm::thecm->tapNegotiatorThread();
}

int OrderUserCommand::readRequest() {
    dprintfx(DBG_DETAIL, "Got OrderUser command\n");
    dprintfx(DBG_TRANSACTION, "@@@ OrderUser\n");
    record = std::make_unique<ZvFavoruserParms>(CmdParms::CMD_FROM_USER);
    Element *e = record.get();
    if (!Element::route_decode(*stream, e))
        return unreadable(DBG_ALWAYS, "Error found processing OrderUser command\n");
    return 1;
}

void OrderUserCommand::act() {
    std::unique_ptr<ZvFavoruserParms> p = std::move(record);
    // The request is checked whole before it is answered.
    auto refuse = [this]() { errorCode = send_ack(-1) > 0; };
    if (!initialize_for_usercommand(p.get())) {
        dprintfx(DBG_ALWAYS, "Error found processing OrderUser command\n");
        return refuse();
    }
    if (!isAdministrator(CmdUser)) {
        dprintfx(DBG_ALWAYS, "Zorvane administrator must issue ORDER_USER command\n");
        return refuse();
    }
    if (p->type != FAVOR && p->type != UNFAVOR) {
        dprintfx(DBG_ALWAYS, "Unknown order user command flag\n");
        return refuse();
    }
    CmdT = p->type;
    CmdUserList = p->user_list;
    if (CmdUserList.size() == 0) {
        dprintfx(DBG_ALWAYS, "No users in the userlist\n");
        return refuse();
    }
    errorCode = send_ack(0) > 0;

    cm::thecm->lockQueues("OrderUserCommand::do_command");
    for (int i = 0; i < CmdUserList.size(); i++) order_user(CmdUserList[i].c_str());
    cm::thecm->unlockQueues("OrderUserCommand::do_command");
}

void OrderUserCommand::order_user(const char *name) {
    UserRec *user = cm::do_get_user(name);
    const bool favoured = (user->flags & UserRec::USER_FAVORED) != 0;
    if (CmdT == UNFAVOR && !favoured) {
        dprintfx(DBG_ALWAYS, "User %s not ordered\n", name);
        return;
    }
    if (CmdT == FAVOR && favoured) {
        dprintfx(DBG_ALWAYS, "User %s already ordered\n", name);
        return;
    }
    SimpleVector<cmStep *> steps;
    cm::scan_steps(&steps, user, this);
    // No step is in an index while the key it was placed by changes.
    order_user_dequeue(user, &steps);
    if (CmdT == FAVOR)
        user->flags |= UserRec::USER_FAVORED;
    else
        user->flags &= ~UserRec::USER_FAVORED;
    order_user_enqueue(user, &steps);
    steps.clear();
    dprintfx(DBG_DETAIL, CmdT == FAVOR ? "Ordered user %s\n" : "Unordered user %s\n", name);
}

void OrderUserCommand::order_user_dequeue(UserRec *user, SimpleVector<cmStep *> *steps) {
    for (int i = 0; i < steps->size(); i++) {
        cmStep *step = (*steps)[i];
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        if (queueDumpsOn())
            dprintfx(DBG_QUEUECOUNT, "Ordering user %s; dequeuing step %s\n", user->name,
                     step->id());
        showRequestQueues(step, "Queues before dequeue step\n", false);
        if (queueHeld(step)) cm::thecm->dequeue_step(step);
        if (step->cmStepFlags() & cmStep::QUEUED_STEP)
            step->dequeue_group();
        else
            step->dequeue_group_notqueued();
        showRequestQueues(step, "Queues after dequeue step\n", true);
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        step->refreshQueryCopy();
    }
}

void OrderUserCommand::order_user_enqueue(UserRec *user, SimpleVector<cmStep *> *steps) {
    for (int i = 0; i < steps->size(); i++) {
        cmStep *step = (*steps)[i];
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        if (queueDumpsOn())
            dprintfx(DBG_QUEUECOUNT, "Ordering user %s; enqueuing step %s\n", user->name,
                     step->id());
        showRequestQueues(step, "Queues before enqueue step\n", false);
        if (step->cmStepFlags() & cmStep::QUEUED_STEP)
            step->enqueue_group();
        else
            step->enqueue_group_notqueued();
        if (queueHeld(step)) cm::thecm->enqueue_step(step);
        cm::thecm->inbound_updated_queue = 1;
        showRequestQueues(step, "Queues after enqueue step\n", true);
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        step->refreshQueryCopy();
        step->rel_ref(ENQUEUE_LABEL);
    }
}

OrderJobCommand::OrderJobCommand(ZvStream &s, Machine *m) : UserCommand(s, m) {}

OrderJobCommand::~OrderJobCommand() {
    if (cm::thecm != nullptr) cm::thecm->tapNegotiatorThread();
}

int OrderJobCommand::readRequest() {
    dprintfx(DBG_DETAIL, "Got OrderJob command\n");
    dprintfx(DBG_TRANSACTION, "@@@ OrderJob\n");
    record = std::make_unique<ZvFavorjobParms>(CmdParms::CMD_FROM_USER);
    Element *e = record.get();
    if (!Element::route_decode(*stream, e))
        return unreadable(DBG_ALWAYS, "Error found processing OrderJob command\n");
    return 1;
}

void OrderJobCommand::act() {
    std::unique_ptr<ZvFavorjobParms> p = std::move(record);
    auto refuse = [this]() { errorCode = send_ack(-1) > 0; };
    if (!initialize_for_usercommand(p.get())) {
        dprintfx(DBG_ALWAYS, "Error found processing OrderJob command\n");
        return refuse();
    }
    if (!isAdministrator(CmdUser)) {
        dprintfx(DBG_ALWAYS, "Zorvane administrator must issue ORDER_JOB command\n");
        return refuse();
    }
    if (p->type != FAVOR && p->type != UNFAVOR) {
        dprintfx(DBG_ALWAYS, "Unknown order step command flag\n");
        return refuse();
    }
    CmdT = p->type;
    errorCode = send_ack(0) > 0;

    CmdJobList = p->job_list;
    CmdStepList = p->step_list;
    CmdStepFound = 0;
    SimpleVector<cmStep *> steps;
    if (CmdJobList.size() > 0) scan_cmdjoblist(&steps);
    if (CmdStepList.size() > 0) scan_cmdsteplist(&steps);
    cm::thecm->lockQueues("OrderJobCommand::do_command");
    process_step_list(&steps);
    cm::thecm->unlockQueues("OrderJobCommand::do_command");
}

int OrderJobCommand::check_step(cmStep *step) {
    CmdStepFound = 1;
    if (endedState(step->state())) {
        dprintfx(DBG_ALWAYS, "Step %s is completed or removed\n", step->id());
        return 0;
    }
    const bool ordered = (step->flags() & Step::FLAG_ORDERED) != 0;
    if (CmdT == UNFAVOR && !ordered) {
        dprintfx(DBG_ALWAYS, "Step %s not ordered\n", step->id());
        return 0;
    }
    if (CmdT == FAVOR && ordered) {
        dprintfx(DBG_ALWAYS, "Step %s already ordered\n", step->id());
        return 0;
    }
    return 1;
}

// Unchecked: process_step_list runs it under the queues lock act holds.
void OrderJobCommand::process_step(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    requeueOrderedStep(
        step, ORDER_TEXTS,
        [this](cmStep *s) {
            if (CmdT == FAVOR) {
                s->flags(s->flags() | Step::FLAG_ORDERED);
                dprintfx(DBG_DETAIL, "Ordered step %s\n", s->id());
            } else {
                s->flags(s->flags() & ~Step::FLAG_ORDERED);
                dprintfx(DBG_DETAIL, "Unordered step %s\n", s->id());
            }
        },
        [](cmStep *s) -> OutboundTransAction * { return new JobFlagsCommand(s); });
}
