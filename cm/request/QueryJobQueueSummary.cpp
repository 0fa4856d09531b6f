/*
 * Counts the queue's steps by state and sends the counts as one JobSummary, or as one per user,
 * class or group. act() checks the requester, loads hx_steps, then picks summarise_queue() or
 * summarise_groups(); both walk global_steppath, pass each step through countable() and count it
 * with update_job_summary(). The index lock is released before the stream is written, so a slow
 * client does not hold up the index. Refused and unreadable requests get the ending integer too.
 */
#include "cm/request/QueryJobQueueSummary.h"

#include <memory>
#include <vector>

#include "cm/core/cm.h"
#include "cm/request/QueryJobs.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Job.h"
#include "lib/job/JobSummary.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const CALLER = "virtual void QueryJobQueueSummary::do_command()";

}  // namespace

QueryJobQueueSummary::QueryJobQueueSummary(ZvStream &s, Machine *m)
    : UserCommand(s, m), specifications(0, 5) {}

QueryJobQueueSummary::~QueryJobQueueSummary() {}

void QueryJobQueueSummary::update_job_summary(JobSummary &summary, cmStep *step) {
    // State and hold are copied under one hold of the step's lock so that they belong together;
    // the summary is the caller's own and is changed after the release.
    ZV_STEP_LOCK_READ(step->stepLock(), step->id());
    Step::state_code state = step->state();
    bool held = step->systemHold() != 0;
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    switch (state) {
        case STATE_IDLE:
        // A system hold matters only in these two states: of three idle steps with one held,
        // waiting gains 2 and held gains 1, while a running step under hold still counts as
        // running.
        case STATE_UNEXPANDED:
            (held ? summary.held : summary.waiting)++;
            break;
        case STATE_PENDING:
        case STATE_STARTING:
        case STATE_PREEMPT_PENDING:
        case STATE_RESUME_PENDING:
            summary.pending++;
            break;
        case STATE_RUNNING:
            summary.running++;
            break;
        case STATE_HOLD:
        case STATE_DEFERRED:
        case STATE_NOTQUEUED:
            summary.held++;
            break;
        case STATE_PREEMPTED:
            summary.preempted++;
            break;
        default:
            break;
    }
}

int QueryJobQueueSummary::readRequest() {
    dprintfx(DBG_TRANSACTION, "@@@ QueryJobQueueSummary\n");
    dprintfx(DBG_DETAIL, "Got Query job summary command\n");
    record = std::make_unique<QueryParms>(CmdParms::CMD_FROM_USER);
    Element *e = record.get();
    decoded = Element::route_decode(*stream, e) != 0;
    if (!decoded) dprintfx(DBG_ALWAYS, "QueryJobQueueSummary cannot receive QueryParms.\n");
    return 1;
}

// hx_steps must be loaded before the first call, or a Halvex step of another owner that the list
// would allow is left out.
bool QueryJobQueueSummary::countable(cmStep *step) {
    return continue_process_query_jobs(step, hx_steps, CmdUser) == 1;
}

void QueryJobQueueSummary::summarise_queue() {
    JobSummary summary("");
    BTreeManager<cmStep, string> &path = cm::thecm->global_steppath;
    // Steps are counted while the index is locked, so no references are taken; each step's own
    // lock is taken inside this one.
    ZV_LOCK_READ(path.lock, "global_steppath");
    BT_Path::Level level;
    for (cmStep *s = path.first(level); s != nullptr; s = path.next(level))
        if (countable(s)) update_job_summary(summary, s);
    ZV_LOCK_RELEASE(path.lock, "global_steppath");
    stream->routeFlag(zv_route_word(ZV_XactCM, ZV_XactCommand, QueryJobQueueSummaryCmd));
    stream->routingTransaction(this);
    errorCode = Element::route(*stream, &summary);
    stream->routingTransaction(nullptr);
    if (!errorCode) dprintfx(DBG_ALWAYS, "Cannot send job summary %s\n", summary.name.c_str());
    dprintfx(DBG_ALWAYS, "%s: job summary sent\n", CALLER);
    send_ending_integer();
    stream->routeFlag(0);
}

void QueryJobQueueSummary::summarise_groups() {
    std::vector<cmStep *> steps;
    BTreeManager<cmStep, string> &path = cm::thecm->global_steppath;
    ZV_LOCK_READ(path.lock, "global_steppath");
    BT_Path::Level level;
    for (cmStep *s = path.first(level); s != nullptr; s = path.next(level)) {
        if (!countable(s)) continue;
        // The grouping runs after the index lock is released, so this reference is what keeps the
        // step alive until then.
        s->get_ref(CALLER);
        steps.push_back(s);
    }
    ZV_LOCK_RELEASE(path.lock, "global_steppath");

    std::vector<std::unique_ptr<JobSummary>> summaries;
    for (cmStep *s : steps) {
        Job *job = s->job();
        // Stays null when none of the three bits is set; the step is then not counted, but its
        // reference is still given back. Otherwise it points into the job or the step, so it is
        // used only before rel_ref().
        const string *key = nullptr;
        if (job != nullptr && (CmdT & QUERY_USER))
            key = &job->credentialUser();
        else if (job != nullptr && (CmdT & QUERY_CLASS))
            key = &s->stepVars().jobClass();
        else if (job != nullptr && (CmdT & QUERY_GROUP))
            key = &s->stepVars().group();
        if (key != nullptr) {
            JobSummary *summary = nullptr;
            // Steps owned by ann, bob and ann make two summaries, in the order the names first
            // appear, and both of ann's steps go into the first.
            for (auto &made : summaries)
                if (made->name == *key) summary = made.get();
            if (summary == nullptr) {
                summaries.push_back(std::make_unique<JobSummary>(key->c_str()));
                summary = summaries.back().get();
            }
            update_job_summary(*summary, s);
        }
        s->rel_ref(CALLER);
    }
    stream->routeFlag(zv_route_word(ZV_XactCM, ZV_XactAPI, QueryJobQueueSummaryCmd));
    stream->routingTransaction(this);
    // A summary that fails is logged and the next one is still tried; with none made, the reply is
    // the ending integer alone.
    for (auto &summary : summaries)
        if (!Element::route(*stream, summary.get()))
            dprintfx(DBG_ALWAYS, "Cannot send job %s\n", summary->name.c_str());
    stream->routingTransaction(nullptr);
    send_ending_integer();
    stream->routeFlag(0);
}

void QueryJobQueueSummary::act() {
    std::unique_ptr<QueryParms> p = std::move(record);
    stream->encode();
    if (!decoded) {
        send_ending_integer();
        return;
    }
    if (!initialize_for_usercommand(p.get())) {
        dprintfx(DBG_ALWAYS, "Error found processing Query command\n");
        send_ending_integer();
        return;
    }
    CmdUserList = p->user_list;
    CmdClassList = p->class_list;
    CmdGroupList = p->group_list;
    CmdT = p->flag;
    specifications.clear();
    for (int i = 0; i < p->enum_vector.size(); i++)
        specifications.insert(static_cast<ZV_Specification>(p->enum_vector[i]));
    // Runs before either walk, so the manager's lock is not taken inside the index lock.
    load_all_hx_steps(hx_steps, CmdUser);
    // QUERY_ALL wins over the grouping bits: together with QUERY_USER it still gives one summary.
    if (CmdT & QUERY_ALL)
        summarise_queue();
    else
        summarise_groups();
    dprintfx(DBG_ALWAYS, "zvq: by %s from %s: end\n", CmdUser.c_str(),
             machine != nullptr ? machine->name() : "");
}
