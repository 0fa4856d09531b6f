/*
 * Changes the priority of the steps named by a request. The scans started in act call check_step,
 * which picks the steps and leaves its verdict in CmdStepFound and authorized; act turns the two
 * into the answer, then has process_step_list change the picked steps through process_step.
 */
#include "cm/request/PrioCommand.h"

#include <algorithm>
#include <cstdint>

#include "cm/core/cm.h"
#include "cm/daemon/StepOrders.h"
#include "cm/request/StepRequeue.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"

namespace {

const char *const CALLER = "PrioCommand::do_command";

constexpr RequeueTexts PRIO_TEXTS = {
    "Changing prioity of step",
    "Queues before changing priority\n",
    "Queues after changing priority\n",
    "virtual void PrioCommand::process_step(cmStep*)",
};

}  // namespace

PrioCommand::PrioCommand(ZvStream &s, Machine *m) : UserCommand(s, m), authorized(0) {}

// Taps the negotiator at each destruction while the central manager object exists, even after a
// refused request.
PrioCommand::~PrioCommand() {
    if (cm::thecm != nullptr) cm::thecm->tapNegotiatorThread();
}

int PrioCommand::readRequest() {
    dprintfx(DBG_DETAIL, "Got Prio command\n");
    dprintfx(DBG_TRANSACTION, "@@@ Prio\n");
    record = std::make_unique<ZvPrioParms>(CmdParms::CMD_FROM_USER);
    Element *e = record.get();
    if (!Element::route_decode(*stream, e))
        return unreadable(DBG_ALWAYS, "Error found processing Prio command\n");
    return 1;
}

void PrioCommand::act() {
    std::unique_ptr<ZvPrioParms> p = std::move(record);
    auto refuse = [this]() { errorCode = send_ack(-1) > 0; };
    if (!initialize_for_usercommand(p.get())) {
        dprintfx(DBG_ALWAYS, "Error found processing Prio command\n");
        return refuse();
    }
    if (p->type != ZvPrioParms::PRIO_SET && p->type != ZvPrioParms::PRIO_ADJUST) {
        dprintfx(DBG_ALWAYS, "Unknown priority command type\n");
        return refuse();
    }
    CmdT = p->type;
    CmdStepList = p->step_list;
    CmdJobList = p->job_list;
    CmdValue = p->value;
    CmdStepFound = 0;
    // Starts at 1, and CmdStepFound at 0, before the scans: check_step only ever clears the one
    // and sets the other, so one refusal among many steps is remembered.
    authorized = 1;

    SimpleVector<cmStep *> steps;
    if (CmdJobList.size() > 0) scan_cmdjoblist(&steps);
    if (CmdStepList.size() > 0) scan_cmdsteplist(&steps);
    // Any refusal shows in the answer, though the permitted steps change.
    errorCode = send_ack(CmdStepFound && authorized ? 0 : -1) > 0;

    cm::thecm->lockQueues(CALLER);
    process_step_list(&steps);
    cm::thecm->unlockQueues(CALLER);
}

int PrioCommand::check_step(cmStep *step) {
    // Set before the permission test, so a refused step counts as found and the answer is -1
    // because of authorized.
    CmdStepFound = 1;
    if (check_permission(CmdUser, step) == 0) {
        authorized = 0;
        dprintfx(DBG_ALWAYS, "User %s cannot change priority of step %s\n", CmdUser.c_str(),
                 step->id());
        return 0;
    }
    // A finished or removed step is skipped without clearing authorized: a request naming only a
    // completed step the user has rights to is answered 0 and changes nothing.
    switch (step->state()) {
        case STATE_COMPLETED:
        case STATE_NOTRUN:
        case STATE_REMOVED:
        case STATE_REMOVE_PENDING:
        case STATE_CANCELED:
            dprintfx(DBG_ALWAYS, "Step %s is completed or removed\n", step->id());
            return 0;
        default:
            return 1;
    }
}

// Adjusting 95 by 20 gives 115, stored as 100; adjusting 10 by -30 gives -20, stored as 0; setting
// 150 stores 100.
int PrioCommand::calc_new_prio(int current) const {
    // In 64 bits: an adjustment near the int range does not wrap.
    int64_t v = CmdT == ZvPrioParms::PRIO_SET ? int64_t{CmdValue} : int64_t{current} + CmdValue;
    // Clamping before the cast keeps the value within int.
    return static_cast<int>(std::clamp<int64_t>(v, 0, 100));
}

// Unchecked: process_step_list runs it under the queues lock act holds.
void PrioCommand::process_step(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    // Filled by the first lambda through its reference capture, so the log line can show the
    // clamped result rather than the requested value.
    int stored = 0;
    requeueOrderedStep(
        step, PRIO_TEXTS,
        [this, &stored](cmStep *s) {
            stored = calc_new_prio(s->prio());
            s->prio(stored);
        },
        [](cmStep *s) -> OutboundTransAction * { return new JobPrioCommand(s); });
    dprintfx(DBG_DETAIL, "Changed priority of step %s to %d\n", step->id(), stored);
}
