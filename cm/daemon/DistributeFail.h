// Bodies: cm/daemon/DistributeFail.cpp.
// DistributeFailInboundTransaction (183, DistributeFailCmd): a job-queue
// daemon that carried out a distribution order (173) reports that the job
// did not reach one cluster. Reason 1 offers that cluster the job again,
// any other gives it up. The wire form is in docs/wire-protocol.md.
//
// Admitted only from a machine whose stanza runs a job-queue daemon, and
// acted on only when the sender is the daemon of the step's job, the
// machine the distribution order went to: any other report is answered 1
// like every report, logged and dropped.
#pragma once

#include "lib/fwork/TransAction.h"
#include "lib/util/String.h"

class DistributeFailInboundTransaction : public InboundTransAction {
public:
    // The retry reason; any other value is a final failure.
    static constexpr int REASON_RETRY = 1;

    DistributeFailInboundTransaction(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}

    int commandFilter() override;

protected:
    int readRequest() override;
    // Answers 1 first, then posts the cluster on the step's _distribute
    // table under the step's _scale_across_lock (write). Takes the step
    // index's read lock inside the look-up; no central-manager lock.
    void act() override;

private:
    string step_id;
    int reason = 0;
    string cluster_name;
};
