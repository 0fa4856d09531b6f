// The job lists a job-queue daemon sends of its own accord: new jobs
// (JobNew, 7) and the next occurrence of a recurring job
// (RecurringJobArrived, 171). The wire form is in docs/wire-protocol.md.
#pragma once

#include "cm/InboundScheddTransAction.h"
#include "lib/thread/Thread.h"

class ScheddJobListCommand : public InboundScheddTransAction {
public:
    ScheddJobListCommand(ZvStream &s, Machine *m) : InboundScheddTransAction(s, m) {}
    void set_thread_control() override { Thread::loseControl(); }
    void do_command() override;

protected:
    // Reads the list into cm_job_list: 1 when it was read whole. A list
    // refused leaves nothing in cm_job_list. Then, under the external
    // scheduler kind, merges new_jobs_list at once (Queues, then
    // new_jobs_list); otherwise hands the jobs to new_jobs_list for the
    // negotiation thread.
    int receive_steps(int recurring);
};

class JobNewCommand : public ScheddJobListCommand {
public:
    JobNewCommand(ZvStream &s, Machine *m) : ScheddJobListCommand(s, m) {}
};

class RecurringJobArrivedCommand : public ScheddJobListCommand {
public:
    RecurringJobArrivedCommand(ZvStream &s, Machine *m) : ScheddJobListCommand(s, m) {}
};

// Releases each job's list reference and empties the list.
void release_received_jobs(SimpleVector<cmJob *> &jobs, const char *label);
