// One fetch of the job mirror: the helper's job query of all jobs (31,
// flag word QUERY_ALL, user list "qryhelper") to the central manager of
// this machine, and the jobs of its answer, decoded. A refusal
// (the -1 the central manager answers in place of the answer) is logged as
// one; its reason is in the central manager's log. The answer is decoded
// on the helper's decoding thread (DecodingThread.h) while the
// transaction's thread waits. Each job is handed to
// the refresh thread as soon as it is decoded; the refresh thread then
// waits on sem, held for read by the transaction until its destructor,
// before it reads the result.
#pragma once

#include "lib/config/CmdParms.h"
#include "lib/fwork/TransAction.h"
#include "lib/thread/Semaphore.h"

class DecodingThread;
class FetchedJobs;

class GetJobsFromCM : public OutboundTransAction {
public:
    // request, decoder, jobs and sem are not owned and outlive the
    // transaction; decoder decodes the answer; jobs gets each job decoded,
    // in the answer's order; complete becomes true in the destructor when
    // the answer was read to its end.
    GetJobsFromCM(QueryParms *request, DecodingThread &decoder, FetchedJobs &jobs, Semaphore *sem,
                  bool &complete);
    // Ends jobs and releases sem's read hold: the refresh thread may go on.
    ~GetJobsFromCM() override;

    void do_command() override;
    // One attempt only: a broken answer leaves part of a list, which a
    // second attempt must not add to.
    int reInit(int) override { return REMOVE; }
    void set_thread_control() override { Thread::loseControl(); }

private:
    // The answer's jobs, up to its ending integer or the first fault; the
    // line it ended at, for the exit's line.
    int decodeAnswer();

    QueryParms *queryParms;
    DecodingThread &decoder;
    FetchedJobs &jobList;
    Semaphore *sem;
    bool &complete;
    bool whole = false;
};
