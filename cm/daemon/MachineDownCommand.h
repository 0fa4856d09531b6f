// The order to a step's job-queue daemon that machines of the step were found
// down (MachFailureCmd, 2): the step id as a string element, then the names
// as a string array element; the daemon answers one int, and any value counts
// as delivered.
#pragma once

#include "lib/fwork/TransAction.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class MachineQueue;
class cmStep;

class MachineDownCommand : public OutboundTransAction {
public:
    // Keeps a reference on the step until it is destroyed; the id and the
    // names are copied, so sending reads no field of the step.
    MachineDownCommand(cmStep *step, const Vector<string> &names);
    ~MachineDownCommand() override;
    MachineDownCommand(const MachineDownCommand &) = delete;
    MachineDownCommand &operator=(const MachineDownCommand &) = delete;

    void set_thread_control() override;
    void do_command() override;
    // The step lists the order among its active transactions while it is
    // queued.
    void enqueued(MachineQueue *) override;
    void dequeued() override;

    const string &stepId() const { return stepid; }
    const Vector<string> &names() const { return machine_down; }
    // The job-queue daemon's machine, once queued.
    const string &destinationHost() const { return destination_host; }

private:
    cmStep *cm_step;
    string stepid;
    string destination_host;  // the queue's, for the log
    Vector<string> machine_down;
};
