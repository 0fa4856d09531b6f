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
    // recurring: 1 for RecurringJobArrived (171), 0 for JobNew (7).
    ScheddJobListCommand(ZvStream &s, Machine *m, int recurring)
        : InboundScheddTransAction(s, m), is_recurring(recurring) {}
    void set_thread_control() override { Thread::loseControl(); }

protected:
    // Reads the list into cm_job_list: whole, or refused with nothing kept.
    int readRequest() override;
    void act() override;
    // Releases the jobs read.
    void dropRequest() override;

    // Answers the list read whole into cm_job_list with 1. The jobs of a
    // daemon marked down are deleted; a recurring job's steps are bound to
    // the reservation's next occurrence, whose number the answer carries.
    // Then, under the external scheduler kind, merges new_jobs_list at once
    // (Queues, then new_jobs_list); otherwise hands the jobs to
    // new_jobs_list for the negotiation thread. Takes, one at a time, the
    // peer machine's lock, jobpath's lock, the reservation index's lock and
    // each step's query-copy lock.
    virtual int receive_steps(int recurring);

    // The identifiers of the jobs of a list taken whose first step is a
    // scale-across step, in order: the jobs themselves belong to
    // new_jobs_list once handed on.
    std::vector<std::string> scale_across_job_ids;

private:
    const int is_recurring;
};

class JobNewCommand : public ScheddJobListCommand {
public:
    JobNewCommand(ZvStream &s, Machine *m) : ScheddJobListCommand(s, m, 0) {}

protected:
    int readRequest() override;
    // On a scale-across local cluster also looks for the received
    // distribute jobs that need their maps sent (jobpath's lock, write).
    int receive_steps(int recurring) override;

private:
    // Queues the job's map and credential map (108) on the job-queue
    // daemon of the job, first marking that daemon up when it is not
    // (and not fenced), under its machine's lock (write); nothing when
    // either map cannot be built or the daemon is no machine here.
    static void sendJobMaps(cmJob *job);
};

class RecurringJobArrivedCommand : public ScheddJobListCommand {
public:
    RecurringJobArrivedCommand(ZvStream &s, Machine *m) : ScheddJobListCommand(s, m, 1) {}

protected:
    int readRequest() override;
};

// Releases each job's list reference and empties the list.
void release_received_jobs(SimpleVector<cmJob *> &jobs, const char *label);
// The same for a refused list, which may have built many steps before its
// fault: what they took goes back to the system at once (malloc_trim;
// docs/framework.md, "Memory").
void release_refused_jobs(SimpleVector<cmJob *> &jobs, const char *label);
