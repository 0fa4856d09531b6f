/*
 * Builds a step-limit order, offers it to the queue of the step's first machine and reports
 * whether it was accepted.
 */
#include "cm/daemon/StepLimitOrder.h"

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "common/StepLimitOutboundTransaction.h"
#include "lib/fwork/Debug.h"

bool queueStepLimitOrder(const char *by, cmMachine *first, const string &step_id, int limit_type) {
    StepLimitOutboundTransaction *tx = new StepLimitOutboundTransaction(step_id, limit_type);
    // Held across the queueing call so that tx stays valid until this function has finished with
    // it, even when the order is refused.
    tx->get_ref(__PRETTY_FUNCTION__);
    int queued = cm::thecm->queueStartd(first, tx);
    tx->rel_ref(__PRETTY_FUNCTION__);
    if (queued)
        dprintfx(DBG_DETAIL,
                 "%s::process: Sent StepLimitOutboundTransaction for step %s to Startd on machine "
                 "%s\n",
                 by, step_id.c_str(), first->name());
    return queued != 0;
}
