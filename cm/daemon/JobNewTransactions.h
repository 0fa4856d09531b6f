// The job lists a job-queue daemon sends of its own accord: new jobs
// (JobNew, 7) and the next occurrence of a recurring job
// (RecurringJobArrived, 171). The wire form is in docs/wire-protocol.md.
#pragma once

#include <string>
#include <vector>

#include "cm/daemon/InboundScheddTransAction.h"
#include "lib/thread/Thread.h"

class ScheddJobListCommand : public InboundScheddTransAction {
public:
    ScheddJobListCommand(ZvStream &s, Machine *m) : InboundScheddTransAction(s, m) {}
    void set_thread_control() override { Thread::loseControl(); }

protected:
    // Reads the list into cm_job_list and answers it: 1 when it was read
    // whole (a list refused is answered with nothing and leaves nothing).
    // The jobs of a daemon marked down are deleted; a recurring job's steps
    // are bound to the reservation's next occurrence, whose number the
    // answer carries. Then, under the external scheduler kind, merges
    // new_jobs_list at once (Queues, then new_jobs_list); otherwise hands
    // the jobs to new_jobs_list for the negotiation thread. Takes, one at a
    // time, the peer machine's lock, the reservation index's lock and each
    // step's query-copy lock.
    virtual int receive_steps(int recurring);

    // The identifiers of the jobs of a list taken whose first step is a
    // scale-across step, in order: the jobs themselves belong to
    // new_jobs_list once handed on.
    std::vector<std::string> scale_across_job_ids;
};

class JobNewCommand : public ScheddJobListCommand {
public:
    JobNewCommand(ZvStream &s, Machine *m) : ScheddJobListCommand(s, m) {}
    void do_command() override;

protected:
    // On a scale-across local cluster also looks for the received
    // distribute jobs that need their maps sent (jobpath's lock, write).
    int receive_steps(int recurring) override;
};

class RecurringJobArrivedCommand : public ScheddJobListCommand {
public:
    RecurringJobArrivedCommand(ZvStream &s, Machine *m) : ScheddJobListCommand(s, m) {}
    void do_command() override;
};

// Releases each job's list reference and empties the list.
void release_received_jobs(SimpleVector<cmJob *> &jobs, const char *label);
