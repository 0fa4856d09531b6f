/*
 * Sends the job query, then reads the answer job by job on the decoding thread while do_command
 * waits. Each job gets its references and its steps' links before it goes to the job list, from
 * which another thread may take it at once. The outcome is gathered in whole and handed to the
 * caller by the destructor, so a fetch that fails before or during decoding still ends the list
 * and reports itself incomplete.
 */
#include "cm/qryhelper/GetJobsFromCM.h"

#include "cm/qryhelper/DecodingThread.h"
#include "cm/qryhelper/FetchedJobs.h"
#include "cm/qryhelper/MirroredStep.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/thread/LockTrace.h"

namespace {
const char *const FETCH_LABEL = "virtual void GetJobsFromCM::do_command()";
// A receiver's refusal of a transaction: one int, then the end of record.
constexpr int REFUSAL = -1;
}  // namespace

GetJobsFromCM::GetJobsFromCM(QueryParms *request, DecodingThread &decoding, FetchedJobs &jobs,
                             Semaphore *s, bool &done)
    : OutboundTransAction(QueryJobsCmd, SockStream),
      queryParms(request),
      decoder(decoding),
      jobList(jobs),
      sem(s),
      complete(done) {
    origin(ZV_XactCM);
    destination(ZV_XactCM);
}

GetJobsFromCM::~GetJobsFromCM() {
    // Written before the list ends and the hold is released, so a thread that waits for sem reads
    // the final value.
    complete = whole;
    jobList.end();
    LockTrace::release(*sem, __PRETTY_FUNCTION__, __LINE__, "GetJobsFromCM lock");
}

void GetJobsFromCM::do_command() {
    dprintfx(DBG_TRANSACTION, "GetJobsFromCM::do_command: Enter.\n");
    int line = __LINE__;
    Element *request = queryParms;
    // Routing results are nonzero on success, so errorCode is 0 on the failing branches.
    if (!(errorCode = Element::route(*stream, request))) {
        dprintfx(DBG_ALWAYS, "GetJobsFromCM cannot route QueryParms.\n");
        line = __LINE__;
    } else if (!(errorCode = stream->endofrecord(TRUE))) {
        dprintfx(DBG_ALWAYS, "GetJobsFromCM cannot route endofrecord.\n");
        line = __LINE__;
    } else {
        stream->decode();
        // Capturing line by reference is sound because run returns after the call has finished.
        decoder.run([&] { line = decodeAnswer(); });
    }
    dprintfx(DBG_TRANSACTION, "GetJobsFromCM::do_command: Exiting(%d)\n", line);
}

int GetJobsFromCM::decodeAnswer() {
    for (bool first = true;; first = false) {
        // The type word is read here, not by the element decoder: in
        // place of the first element the central manager may have sent
        // its refusal, which is no element.
        int type = 0;
        if (!(errorCode = stream->route(type))) {
            dprintfx(DBG_ALWAYS, "GetJobsFromCM error receiving data from CM.\n");
            return __LINE__;
        }
        if (first && type == REFUSAL) {
            dprintfx(DBG_ALWAYS,
                     "GetJobsFromCM: the central manager refused the job query; its log "
                     "says why.\n");
            // Reading the type word left errorCode at success, so the failure has to be set by
            // hand.
            errorCode = 0;
            return __LINE__;
        }
        if (type == ZV_IntegerType) {
            IntElement ending;
            errorCode = ending.route(*stream);
            // The answer counts as whole once both the ending integer and the rest of its record
            // have been read.
            if (errorCode) errorCode = stream->skiprecord();
            whole = errorCode != 0;
            if (!whole) dprintfx(DBG_ALWAYS, "GetJobsFromCM error receiving data from CM.\n");
            return __LINE__;
        }
        // Nothing but jobs comes before the ending integer.
        Context *made = type == ZV_JobType ? Context::allocate_context(ZV_JobType) : nullptr;
        cmJob *job = dynamic_cast<cmJob *>(made);
        if (job == nullptr || !job->route(*stream)) {
            dprintfx(DBG_ALWAYS, "GetJobsFromCM error receiving data from CM.\n");
            // The job never reached the list, so nobody else would give it back; it is dropped
            // through its reference count.
            if (made != nullptr) {
                made->get_ref(FETCH_LABEL);
                made->rel_ref(FETCH_LABEL);
            }
            errorCode = 0;
            return __LINE__;
        }
        // This is the fetch's own reference, passed on with the job to whoever takes it from the
        // list.
        job->get_ref(FETCH_LABEL);
        Job::step_cursor_t link = nullptr;
        for (JobStep *js = job->getFirstJobStep(link); js != nullptr;
             js = job->getNextJobStep(link)) {
            cmStep *step = mirroredStep(js);
            // A step already linked to a job is skipped, so its reference is not taken twice. A
            // job with three newly linked steps leaves here with four references taken: one for
            // the fetch and one per step.
            if (step == nullptr || step->cm_job != nullptr) continue;
            step->cm_job = job;
            job->get_ref(FETCH_LABEL);
        }
        jobList.add(job);
    }
}
