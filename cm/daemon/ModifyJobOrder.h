// ModifyJobOutboundTransaction (35, JobModifyCmd): a step change the
// central manager made for a modification request, told to the step's
// job-queue daemon with the request's record, whose requester is the one
// the central manager verified and whose operation list carries the flag
// bits of the wall-clock changes (docs/wire-protocol.md). The daemon does
// not answer: the order is done once its record is out.
#pragma once

#include <memory>

#include "lib/config/ZvModifyParms.h"
#include "lib/fwork/TransAction.h"
#include "lib/util/String.h"

class ModifyJobOutboundTransaction : public OutboundTransAction {
public:
    // Takes the record over.
    explicit ModifyJobOutboundTransaction(std::unique_ptr<ZvModifyParms> record);

    void do_command() override;
    void enqueued(MachineQueue *q) override;

    const ZvModifyParms &record() const { return *parms; }

private:
    std::unique_ptr<ZvModifyParms> parms;
    string target;  // the daemon's machine, for the error line
};
