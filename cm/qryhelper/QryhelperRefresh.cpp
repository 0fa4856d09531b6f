// The refresh thread: every QRYHELPER_INTERVAL seconds, counted from the
// end of the last rebuild, one fetch of all jobs from the central manager
// of this machine over its Unix socket and a rebuild of the mirror. A fetch
// that did not come back whole (no central manager, an answer cut off, a
// request that could not be sent) changes nothing: the previous mirror
// stays. A post of cm_event ends the wait early.
#include <climits>
#include <cstdlib>
#include <vector>

#include "cm/qryhelper/DecodingThread.h"
#include "cm/qryhelper/FetchedJobs.h"
#include "cm/qryhelper/GetJobsFromCM.h"
#include "cm/qryhelper/JobMirror.h"
#include "cm/qryhelper/cmQueryHelper.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Job.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Timer.h"
#include "lib/util/CString.h"

namespace {

constexpr int DEFAULT_INTERVAL = 5;
const char *const FETCH_LOCK = "GetJobsFromCM lock";
const char *const LABEL = "static void cm::negotiateThread(void*)";

// One fetch, its answer decoded on decoder, each job entered into the
// mirror's new indexes while the ones after it are still decoded; true
// when its answer was read to its end.
bool fetch(cmQueryHelper *helper, QueryParms &request, DecodingThread &decoder, JobMirror &mirror) {
    Semaphore *sem = new Semaphore(0, 1);
    dprintfx(DBG_LOCKING,
             "LOCK: (%s) Initialized lock %s as held for read by %d readers.  Current state is "
             "%s, %d shared locks\n",
             LABEL, FETCH_LOCK, 1, sem->state(), sem->sharedCount());
    bool complete = false;
    FetchedJobs jobs;
    // The queue owns the transaction and destroys it, sent or not; its
    // destructor ends jobs and gives the read hold back.
    helper->queueLocalNegotiator(new GetJobsFromCM(&request, decoder, jobs, sem, complete),
                                 helper->localNegotiatorPath().c_str());
    std::vector<Job *> batch;
    while (jobs.take(batch)) {
        for (Job *job : batch) mirror.enter(job);
        batch.clear();
    }
    ZV_LOCK_WRITE(*sem, FETCH_LOCK);
    ZV_LOCK_RELEASE(*sem, FETCH_LOCK);
    delete sem;
    return complete;
}

}  // namespace

int cmQueryHelper::refreshInterval(const char *value) {
    if (value == nullptr) return DEFAULT_INTERVAL;
    int seconds = atoix(value);
    if (seconds >= 1) return seconds < INT_MAX / 1000 ? seconds : INT_MAX / 1000;
    // Below a second the helper would query the central manager without a
    // pause.
    dprintfx(DBG_ALWAYS,
             "QRYHELPER_INTERVAL = \"%s\" is not a number of seconds of at least 1; the job "
             "mirror is refreshed every second.\n",
             value);
    return 1;
}

void cmQueryHelper::negotiateThread(void *process) {
    cmQueryHelper *helper = static_cast<cmQueryHelper *>(process);
    int interval = refreshInterval(std::getenv("QRYHELPER_INTERVAL"));
    // Built once. Over the Unix socket the connection proves who asks: the
    // request carries no credential.
    QueryParms request(CmdParms::CMD_FROM_USER);
    request.command = QueryJobsCmd;
    request.flag = QUERY_ALL;
    request.user_list.insert(string("qryhelper"));
    // Kept with the mirror: every mirror is decoded in the same arena.
    DecodingThread decoder;
    JobMirror mirror;
    Timer timer;
    for (;;) {
        dprintfx(DBG_ALWAYS, "Get updated jobs from CM.\n");
        if (fetch(helper, request, decoder, mirror)) {
            mirror.publish();
        } else {
            dprintfx(DBG_ALWAYS,
                     "The job mirror was not refreshed: no whole answer came from the central "
                     "manager; the previous mirror is kept.\n");
            mirror.discard();
        }
        if (timer.enable(interval * 1000, &helper->cm_event) <= 0) continue;
        helper->cm_event.wait();
        timer.cancel();
        helper->cm_event.reset();
    }
}
