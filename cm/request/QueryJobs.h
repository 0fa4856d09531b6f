// The job query (31, and 147 from a job-queue daemon): the jobs a
// QueryParms record selects, each with its selected steps, then the ending
// integer (docs/wire-protocol.md, code 31). Runs without the process-wide
// thread control.
//
// The selection and the answer are apart: the steps are collected (each
// with a reference) under the locks the rule needs, and only then is the
// answer written to the client, holding no lock but one job's step-list
// lock (read) while that job is encoded. A client that reads slowly
// therefore keeps no scan, no queue and no pass waiting. Under QUERY_ALL
// the selection is the path's walk alone: each job's steps are checked as
// the job is sent, so that the first job goes out without waiting for the
// check of the others.
//
// Locks: global_steppath (read) while the candidates are collected; the
// queues lock while the last cycle's top dogs are collected; check_step
// takes the start and preempt collection (read), then the step's lock
// (write), then step_for_query_lock (read) and the query copy's lock.
#pragma once

#include <memory>
#include <vector>

#include "cm/request/UserCmd.h"
#include "lib/config/CmdParms.h"
#include "lib/sdo/ZV_Specification.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class Job;
class cmJob;
class cmStep;

class QueryJobs : public UserCommand {
public:
    QueryJobs(ZvStream &s, Machine *m);
    ~QueryJobs() override;

    void set_thread_control() override;
    SimpleVector<ZV_Specification> *specificationVector() override { return &specifications; }
    // Under QUERY_ALL every element; otherwise a step only when it is one
    // of step_ids_list.
    int enableRoute(Element *e) override;
    int validateFailure() override;
    // Non-zero when the step may be reported (the host list, when
    // check_host is set). Refreshes a starting step's out-of-date wait list
    // and, with option bit 1, the step's class-limit mark.
    int check_step(cmStep *step) override;
    // 1 when every step of the job passes check_step. Takes the job's
    // step-list lock (read).
    int check_job(cmJob *job);
    // The same with the job's step-list lock held (read) by the caller.
    int checkSteps(cmJob *job);

    // The answer: the jobs of the steps (under QUERY_ALL, those selectAll
    // chose), routed under code, then the ending integer; gives back the
    // steps' references. Holds no lock but one job's step-list lock at a
    // time.
    void answer(SimpleVector<cmStep *> &steps, int code);

    // Hands the request and the client's connection to the query helper
    // (cm/request/QueryHandOver.cpp): 1 when the request ends here, the
    // connection the helper's (or closed after a failure); 0 when it is to
    // be answered here: no socket, no helper listening, or a helper that is
    // neither ZorvaUserid nor root. Takes no lock.
    virtual int handOver(QueryParms &p);

    // The options word's bit that asks for the class-limit mark.
    static constexpr int OPTION_CLASS_LIMIT = 1;

protected:
    int readRequest() override;
    void act() override;
    void dropRequest() override { QObjPtr.reset(); }
    // The requester of the record p, into CmdUser: by default verified from
    // the connection (initialize_for_usercommand); 0 refuses the query.
    virtual int verifyRequester(QueryParms *p) { return initialize_for_usercommand(p); }

    std::unique_ptr<QueryParms> QObjPtr;
    // Whether the record was read whole; one that was not gets the ending
    // integer alone.
    bool decoded = false;

private:
    // The steps a request selects, by the first rule that applies, each
    // with a reference; the reply code into code.
    void select(SimpleVector<cmStep *> &steps, int &code, const Vector<string> &hx_steps);
    void selectAll(SimpleVector<cmStep *> &steps, const Vector<string> &hx_steps);
    // QUERY_ALL's jobs, one step each in steps (selectAll's) and its job at
    // the same place in walked_jobs (a job repeated out of turn goes once,
    // at its first): each job whose steps all pass check_step is routed
    // under code, checked and routed in one hold of its step-list lock
    // (read), or, when steps are copied for queries, checked in one hold,
    // copied, and routed in the next. Stops at the first job that fails to
    // go.
    void routeWholeJobs(SimpleVector<cmStep *> &steps, int code);
    void selectTopDogs(SimpleVector<cmStep *> &steps);
    void selectFiltered(SimpleVector<cmStep *> &steps, const Vector<string> &hx_steps);
    void selectListed(SimpleVector<cmStep *> &steps, const Vector<string> &hx_steps);
    // Whether the step matches every list of CmdT's filter bits; reads
    // only the step's and its job's fields, so it may run under
    // global_steppath (read), before the step is referenced.
    bool matchesLists(cmStep *step);
    void refreshWaitList(cmStep *step);
    void refreshClassLimit(cmStep *step);

    int options = 0;
    SimpleVector<ZV_Specification> specifications;
    // The job of each step selectAll kept, at the same places; handed to
    // routeWholeJobs, which takes it over.
    std::vector<Job *> walked_jobs;
};

// Whether a daemon running as uid may stand at the other end of a client's
// hand-over: root or the product's own user (the master's user id). The
// central manager checks the helper by it, the helper the central manager.
bool hand_over_peer_trusted(uid_t uid);

// Whether the step may appear in the answer to requester: a step of no job
// never; a Halvex step of another user, while the three Halvex switches are
// on and requester is no administrator, only when hx_steps names it.
int continue_process_query_jobs(cmStep *step, const Vector<string> &hx_steps,
                                const string &requester);
// Fills hx_steps with the step identifiers of the requester's Halvex jobs
// when the per-user rule applies to the requester (the three switches on,
// no administrator); takes "hx_manager.lock" (write) for the look-up.
void load_all_hx_steps(Vector<string> &hx_steps, const string &requester);
