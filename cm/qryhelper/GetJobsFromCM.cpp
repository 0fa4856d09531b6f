#include "cm/qryhelper/GetJobsFromCM.h"

#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/thread/LockTrace.h"

namespace {
const char *const FETCH_LABEL = "virtual void GetJobsFromCM::do_command()";
}

GetJobsFromCM::GetJobsFromCM(QueryParms *request, UiList<Job> &jobs, Semaphore *s, bool &done)
    : OutboundTransAction(QueryJobsCmd, SockStream),
      queryParms(request),
      jobList(jobs),
      sem(s),
      complete(done) {
    origin(ZV_XactCM);
    destination(ZV_XactCM);
}

GetJobsFromCM::~GetJobsFromCM() {
    complete = whole;
    LockTrace::release(*sem, __PRETTY_FUNCTION__, __LINE__, "GetJobsFromCM lock");
}

void GetJobsFromCM::do_command() {
    dprintfx(DBG_TRANSACTION, "GetJobsFromCM::do_command: Enter.\n");
    int line = __LINE__;
    Element *request = queryParms;
    if (!(errorCode = Element::route(*stream, request))) {
        dprintfx(DBG_ALWAYS, "GetJobsFromCM cannot route QueryParms.\n");
        line = __LINE__;
    } else if (!(errorCode = stream->endofrecord(TRUE))) {
        dprintfx(DBG_ALWAYS, "GetJobsFromCM cannot route endofrecord.\n");
        line = __LINE__;
    } else {
        stream->decode();
        for (;;) {
            Element *e = nullptr;
            if (!(errorCode = Element::route_decode(*stream, e))) {
                dprintfx(DBG_ALWAYS, "GetJobsFromCM error receiving data from CM.\n");
                line = __LINE__;
                break;
            }
            if (e->type() == ZV_IntegerType) {
                e->deallocate();
                errorCode = stream->skiprecord();
                whole = errorCode != 0;
                line = __LINE__;
                break;
            }
            cmJob *job = e->type() == ZV_ContextType && e->sub_type() == ZV_JobType
                             ? dynamic_cast<cmJob *>(e)
                             : nullptr;
            if (job == nullptr) {
                // Nothing but jobs comes before the ending integer.
                dprintfx(DBG_ALWAYS, "GetJobsFromCM error receiving data from CM.\n");
                if (auto *c = dynamic_cast<Context *>(e)) {
                    c->get_ref(FETCH_LABEL);
                    c->rel_ref(FETCH_LABEL);
                } else {
                    e->deallocate();
                }
                errorCode = 0;
                line = __LINE__;
                break;
            }
            jobList.insert_first(job);
            job->get_ref(FETCH_LABEL);
            Job::step_cursor_t link = nullptr;
            for (JobStep *js = job->getFirstJobStep(link); js != nullptr;
                 js = job->getNextJobStep(link)) {
                cmStep *step = dynamic_cast<cmStep *>(js);
                if (step == nullptr || step->cm_job != nullptr) continue;
                step->cm_job = job;
                job->get_ref(FETCH_LABEL);
            }
        }
    }
    dprintfx(DBG_TRANSACTION, "GetJobsFromCM::do_command: Exiting(%d)\n", line);
}
