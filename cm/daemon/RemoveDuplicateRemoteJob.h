// RemoveDuplicateRemoteJobOutboundTransaction (148): asks a job-queue daemon
// to remove a job from another cluster whose identifier is taken here by a
// different job. One-way; the wire form is in docs/wire-protocol.md.
#pragma once

#include "lib/fwork/TransAction.h"
#include "lib/util/String.h"

class RemoveDuplicateRemoteJobOutboundTransaction : public OutboundTransAction {
public:
    explicit RemoveDuplicateRemoteJobOutboundTransaction(const char *job_id);

    void set_thread_control() override;
    void do_command() override;

    const string &jobId() const { return job_id; }

private:
    string job_id;
};
