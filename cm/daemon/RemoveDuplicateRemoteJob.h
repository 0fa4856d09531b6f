// RemoveDuplicateRemoteJobOutboundTransaction (148): asks a job-queue daemon
// to remove a job from another cluster whose identifier is taken here by a
// different job. The daemon answers 1 once it removed the job; anything
// else is a failed attempt, tried again up to RETRY_MAX more times. The wire
// form is in docs/wire-protocol.md.
#pragma once

#include "lib/fwork/TransAction.h"
#include "lib/util/String.h"

class RemoveDuplicateRemoteJobOutboundTransaction : public OutboundTransAction {
public:
    static constexpr int RETRY_MAX = 5;

    explicit RemoveDuplicateRemoteJobOutboundTransaction(const char *job_id);

    void set_thread_control() override;
    void do_command() override;
    void enqueued(MachineQueue *q) override;
    int reInit(int attempts) override;

    const string &jobId() const { return job_id; }

private:
    string job_id;
    string target;  // the daemon's machine, for the error lines
};
