// The job queue summary (231): counts of the steps by what they are doing,
// for the whole queue (one summary named "") or per user, class or group,
// then the ending integer (docs/wire-protocol.md, "Job queue summaries
// (231)"). The requester is the verified one. Runs without the
// process-wide thread control and without the queues lock: global_steppath
// is held (read) only while the index is walked, and each step's lock (read)
// only while it is counted.
#pragma once

#include <memory>

#include "cm/request/UserCmd.h"
#include "lib/config/CmdParms.h"
#include "lib/util/SimpleVector.h"

class JobSummary;
class cmStep;

class QueryJobQueueSummary : public UserCommand {
public:
    QueryJobQueueSummary(ZvStream &s, Machine *m);
    ~QueryJobQueueSummary() override;

    void set_thread_control() override { Thread::loseControl(); }
    // The attributes the record asks for; empty: every one.
    SimpleVector<ZV_Specification> *specificationVector() override { return &specifications; }

    // Adds the step to the counter its state and hold flags say, or to none
    // for a step that is ending or has ended. Takes the step's lock (read).
    static void update_job_summary(JobSummary &summary, cmStep *step);

protected:
    int readRequest() override;
    void act() override;
    void dropRequest() override { record.reset(); }

private:
    // One summary named "" of every step.
    void summarise_queue();
    // One summary per owner, class or group, by the first of QUERY_USER,
    // QUERY_CLASS and QUERY_GROUP set; none when no bit is.
    void summarise_groups();
    // Whether the step is counted: it has a job and the requester may see
    // it (the job query's Halvex visibility rule).
    bool countable(cmStep *step);

    std::unique_ptr<QueryParms> record;
    // Whether the record was read whole; one that was not gets the ending
    // integer alone.
    bool decoded = false;
    // The requester's Halvex steps, when the visibility rule applies.
    Vector<string> hx_steps;
    SimpleVector<ZV_Specification> specifications;
};
