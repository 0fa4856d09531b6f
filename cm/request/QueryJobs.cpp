#include "cm/request/QueryJobs.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cm.h"
#include "cm/halvex/cmHxManager.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/queue/ClassRec.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"

namespace {

const char *const COLLECT = "QueryJobs::do_command";

// The three switches of the per-user rule for Halvex steps.
bool hxVisibilityRuleOn() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr && cluster->get_hx_enabled() && cluster->get_hx_active() &&
           cluster->get_hx_jobs_private();
}

// A whole queue's jobs were filed long apart, so each job, its step list's
// lock, its first step and that step's waiting-queue and message locks are
// cache misses, most found only through the one before. Asked for in two
// stages some jobs ahead, they come while the jobs before are written: the
// objects first, then, once those have come, the locks' state and the texts
// they point at.
constexpr size_t OBJECTS_AHEAD = 8;
constexpr size_t LOCKS_AHEAD = 4;

void prefetchAhead(const std::vector<Job *> &jobs, const std::vector<cmStep *> &firsts, size_t at) {
    if (at + OBJECTS_AHEAD < jobs.size() && jobs[at + OBJECTS_AHEAD] != nullptr) {
        Job *job = jobs[at + OBJECTS_AHEAD];
        // Its kind, identifier, host and owner lie in its first lines.
        for (size_t line = 0; line < 3; line++)
            __builtin_prefetch(reinterpret_cast<const char *>(job) + 64 * line);
        __builtin_prefetch(&job->stepListLock());
        __builtin_prefetch(&job->stepList());
        // The answer and the check read fields all over the step.
        cmStep *step = firsts[at + OBJECTS_AHEAD];
        for (size_t offset = 0; offset < sizeof(cmStep); offset += 64)
            __builtin_prefetch(reinterpret_cast<const char *>(step) + offset);
    }
    if (at + LOCKS_AHEAD < jobs.size() && jobs[at + LOCKS_AHEAD] != nullptr) {
        Job *job = jobs[at + LOCKS_AHEAD];
        job->stepListLock().prefetch();
        __builtin_prefetch(job->scheddHost().c_str());
        __builtin_prefetch(job->credentialUser().c_str());
        cmStep *step = firsts[at + LOCKS_AHEAD];
        step->prefetchQueueLock();
        step->prefetchMessagesLock();
        __builtin_prefetch(step->id());
    }
}

bool contains(const Vector<string> &names, const string &name) {
    for (int i = 0; i < names.size(); i++)
        if (names[i] == name) return true;
    return false;
}

// Every step of global_steppath that wanted accepts and the requester may
// see, and then kept accepts, each referenced, in the path's order. wanted
// is asked first: a query of a few jobs neither judges nor references the
// others' steps, whose counts every concurrent query would write. With
// owners, only the steps the owner index holds for them (and those it holds
// for no owner) are read; wanted still decides.
template <class Wanted, class Kept>
void visibleSteps(std::vector<cmStep *> &out, const Vector<string> &hx_steps,
                  const string &requester, const Vector<string> *owners, Wanted wanted, Kept kept) {
    cm *process = cm::thecm;
    BTreeManager<cmStep, string> &path = process->global_steppath;
    auto take = [&](cmStep *s) {
        if (!wanted(s) || continue_process_query_jobs(s, hx_steps, requester) != 1 || !kept(s))
            return;
        s->get_ref(COLLECT);
        out.push_back(s);
    };
    ZV_LOCK_READ(path.lock, "global_steppath");
    if (owners != nullptr) {
        std::vector<cmStep *> candidates;
        process->steps_by_owner.candidates(*owners, candidates);
        for (cmStep *s : candidates) take(s);
    } else {
        BT_Path::Level level;
        for (cmStep *s = path.first(level); s != nullptr; s = path.next(level)) take(s);
    }
    ZV_LOCK_RELEASE(path.lock, "global_steppath");
}

// The record asks for the queue positions: it names no attribute, or one
// of the two.
bool wantsQueuePositions(const Vector<int> &attributes) {
    if (attributes.size() == 0) return true;
    for (int i = 0; i < attributes.size(); i++)
        if (attributes[i] == ZV_VarStepQueueId || attributes[i] == ZV_VarStepQueueIndex)
            return true;
    return false;
}

}  // namespace

int continue_process_query_jobs(cmStep *step, const Vector<string> &hx_steps,
                                const string &requester) {
    Job *job = step->job();
    if (job == nullptr) return 0;
    int answer = 1;
    // The switches first, then the step's own mode: the switches are off
    // on most clusters and the mode is a line of the step a walk need not
    // read; the owner's name is a text compare in another object.
    if (hxVisibilityRuleOn() && step->mode() == Step::HALVEX &&
        job->credentialUser() != requester && !cm::thecm->admin_uidcmp(requester))
        answer = contains(hx_steps, string(step->id())) ? 1 : 0;
    if (dprintf_flag_is_set(DBG_HALVEX))
        dprintfx(DBG_HALVEX, "zvq: step %s, continue_flag is %d.\n", step->id(), answer);
    return answer;
}

void load_all_hx_steps(Vector<string> &hx_steps, const string &requester) {
    int admin = cm::thecm->admin_uidcmp(requester);
    dprintfx(DBG_HALVEX, "zvq: user: %s, ZV_admin: %d.\n", requester.c_str(), admin);
    cmHxManager *manager = cm::thecm->hx_manager;
    if (!hxVisibilityRuleOn() || admin || manager == nullptr) return;
    std::vector<std::pair<uint64_t, std::string> > jobs;
    ZV_LOCK_WRITE(manager->lock, "hx_manager.lock");
    int rc = manager->userJobs(requester.c_str(), jobs);
    ZV_LOCK_RELEASE(manager->lock, "hx_manager.lock");
    if (rc != 0) {
        dprintfx(DBG_ALWAYS, "zvq: HX: ERROR reading Halvex jobs from the database (rc=%d)\n", rc);
        return;
    }
    for (const auto &[number, id] : jobs) {
        dprintfx(DBG_HALVEX, "zvq: HX: DBJobID=\"%llu\" JobID=\"%s\"\n",
                 static_cast<unsigned long long>(number), id.c_str());
        hx_steps.insert(string(id.c_str()));
    }
}

QueryJobs::QueryJobs(ZvStream &s, Machine *m) : UserCommand(s, m), specifications(0, 5) {}

QueryJobs::~QueryJobs() {}

void QueryJobs::set_thread_control() {
    Thread::loseControl();
}

int QueryJobs::readRequest() {
    dprintfx(DBG_TRANSACTION, "@@@ QueryJobs\n");
    dprintfx(DBG_ALWAYS, "Enter QueryJobs::do_command for CM.\n");
    QObjPtr = std::make_unique<QueryParms>(CmdParms::CMD_FROM_USER);
    Element *e = QObjPtr.get();
    decoded = Element::route_decode(*stream, e) != 0;
    if (!decoded) dprintfx(DBG_ALWAYS, "QueryJobs::do_command error receiving QueryParms.\n");
    return 1;
}

int QueryJobs::validateFailure() {
    dprintfx(DBG_ALWAYS, "Validation check failed for Query, returning null step\n");
    stream->encode();
    send_ending_integer();
    return errorCode;
}

int QueryJobs::enableRoute(Element *e) {
    if ((CmdT & QUERY_ALL) || e->sub_type() != ZV_StepType) return 1;
    auto *step = dynamic_cast<Step *>(e);
    return step != nullptr && step_ids_list.count(step->id()) != 0 ? 1 : 0;
}

void QueryJobs::act() {
    std::unique_ptr<QueryParms> p = std::move(QObjPtr);
    int code = zv_route_code(routeFlag());
    // A record read only in part is answered from nothing.
    if (!decoded) {
        stream->encode();
        send_ending_integer();
        return;
    }
    if (!verifyRequester(p.get())) {
        dprintfx(DBG_ALWAYS, "Error found processing Query command\n");
        stream->encode();
        send_ending_integer();
        return;
    }
    // The helper learns the requester verified here, not the record's claim.
    p->name = CmdUser;
    bool helper_refresh =
        p->flag == QUERY_ALL && p->user_list.size() == 1 && p->user_list[0] == "qryhelper";
    if (cm::thecm->qryhelper_enabled && !helper_refresh && handOver(*p)) return;
    dprintfx(DBG_DETAIL,
             code == QueryJobScheddCmd ? "Got QueryJobScheddCmd\n" : "Got Query jobs command\n");

    CmdUserList = p->user_list;
    CmdHostList = p->host_list;
    CmdStepList = p->step_list;
    CmdJobList = p->job_list;
    CmdClassList = p->class_list;
    CmdGroupList = p->group_list;
    CmdReservationList = p->reservation_list;
    CmdT = p->flag;
    options = p->options;
    check_host = 0;
    specifications.clear();
    for (int i = 0; i < p->enum_vector.size(); i++)
        specifications.insert(static_cast<ZV_Specification>(p->enum_vector[i]));
    const char *from = machine != nullptr ? machine->name() : "";
    dprintfx(DBG_ALWAYS, "zvq: by %s from %s: start\n", CmdUser.c_str(), from);

    if (code != QueryJobScheddCmd && wantsQueuePositions(p->enum_vector))
        cm::thecm->update_queue_info();
    Vector<string> hx_steps(0, 5);
    load_all_hx_steps(hx_steps, CmdUser);

    SimpleVector<cmStep *> steps;
    int reply_code = QueryJobsCmd;
    select(steps, reply_code, hx_steps);
    answer(steps, reply_code);
    dprintfx(DBG_ALWAYS, "zvq: by %s from %s: end\n", CmdUser.c_str(), from);
}

void QueryJobs::select(SimpleVector<cmStep *> &steps, int &code, const Vector<string> &hx_steps) {
    int medium = (CmdT & QUERY_MEDIUM) ? QueryJobMediumCmd : QueryJobsCmd;
    if (CmdT & QUERY_ALL) {
        code = zv_route_code(routeFlag()) == QueryJobScheddCmd ? QueryJobScheddCmd : QueryJobsCmd;
        selectAll(steps, hx_steps);
    } else if (CmdT & QUERY_TOP_DOG) {
        code = medium;
        selectTopDogs(steps);
    } else if (CmdStepList.size() == 0 && CmdJobList.size() == 0) {
        code = medium;
        selectFiltered(steps, hx_steps);
    } else {
        code = medium;
        selectListed(steps, hx_steps);
    }
}

void QueryJobs::selectAll(SimpleVector<cmStep *> &steps, const Vector<string> &hx_steps) {
    // The first visible step of each unbroken run of a job's steps stands
    // for the job; the answer judges the job and sends it whole. Its steps
    // are not examined here: the answer starts as soon as the path is read.
    std::vector<cmStep *> firsts;
    Job *last = nullptr;
    walked_jobs.clear();
    visibleSteps(
        firsts, hx_steps, CmdUser, nullptr, [](cmStep *) { return true; },
        [this, &last](cmStep *s) {
            Job *job = s->job();
            if (std::exchange(last, job) == job) return false;
            walked_jobs.push_back(job);
            return true;
        });
    // The walk's references become the answer's.
    for (cmStep *step : firsts) steps.insert(step);
}

void QueryJobs::selectTopDogs(SimpleVector<cmStep *> &steps) {
    // The cycle changes the list under the queues lock: its steps are
    // taken with a reference there, and examined after.
    std::vector<cmStep *> dogs;
    cm *process = cm::thecm;
    process->lockQueues(COLLECT);
    SimpleVector<TopDog *> &list = process->top_dogs_from_last_dispatching_cycle;
    for (int i = 0; i < list.size(); i++) {
        cmStep *step = list[i]->cm_step;
        if (step == nullptr) continue;
        step->get_ref(COLLECT);
        dogs.push_back(step);
    }
    process->unlockQueues(COLLECT);

    auto take = [&](cmStep *step) {
        if (!check_step(step)) return;
        step->get_ref(COLLECT);
        steps.insert(step);
        if (!dprintf_flag_is_set(DBG_DETAIL)) return;
        dprintfx(DBG_DETAIL,
                 "TD: QUERY_TOP_DOG: step %s: start time = %d, considered at %d, is_top_dog = %d\n",
                 step->id(), static_cast<int>(step->estimatedStartTime()),
                 static_cast<int>(step->consideredAt()), step->isTopDogInLastDispatchingCycle());
    };
    for (cmStep *step : dogs) {
        cmJob *job = dynamic_cast<cmJob *>(step->job());
        if (!step->stepVars().coschedule()) {
            take(step);
        } else if (job != nullptr) {
            ZV_JOB_STEPLIST_LOCK_READ(job->stepListLock(), job->id());
            Job::step_cursor_t link = nullptr;
            for (cmStep *member = job->getFirstCoscheduleStep(link); member != nullptr;
                 member = job->getNextCoscheduleStep(link))
                take(member);
            ZV_JOB_STEPLIST_LOCK_RELEASE(job->stepListLock(), job->id());
        }
        step->rel_ref(COLLECT);
    }
    dprintfx(DBG_DETAIL, "TD: QUERY_TOP_DOG: %d top dogs were found.\n", steps.size());
}

bool QueryJobs::matchesLists(cmStep *step) {
    Job *job = step->job();
    if ((CmdT & QUERY_HOST) && !contains(CmdHostList, job->scheddHost())) return false;
    if ((CmdT & QUERY_USER) && !contains(CmdUserList, job->credentialUser())) return false;
    if ((CmdT & QUERY_CLASS) && !contains(CmdClassList, step->stepVars().jobClass())) return false;
    if ((CmdT & QUERY_GROUP) && !contains(CmdGroupList, step->stepVars().group())) return false;
    if ((CmdT & QUERY_RESERVATION_ID) && !contains(CmdReservationList, step->reservationId()))
        return false;
    if ((CmdT & QUERY_HX_JOB) && step->mode() != Step::HALVEX) return false;
    return true;
}

void QueryJobs::selectFiltered(SimpleVector<cmStep *> &steps, const Vector<string> &hx_steps) {
    std::vector<cmStep *> visible;
    const Vector<string> *owners = (CmdT & QUERY_USER) ? &CmdUserList : nullptr;
    visibleSteps(
        visible, hx_steps, CmdUser, owners,
        [this](cmStep *s) { return s->job() != nullptr && matchesLists(s); },
        [](cmStep *) { return true; });
    for (cmStep *step : visible) {
        if (step->job() != nullptr && check_step(step)) {
            step->get_ref(COLLECT);
            steps.insert(step);
        }
        step->rel_ref(COLLECT);
    }
}

void QueryJobs::selectListed(SimpleVector<cmStep *> &steps, const Vector<string> &hx_steps) {
    SimpleVector<cmStep *> named;
    if (CmdJobList.size() > 0) scan_cmdjoblist(&named);
    if (CmdStepList.size() > 0) scan_cmdsteplist(&named);
    for (int i = 0; i < named.size(); i++) {
        if (continue_process_query_jobs(named[i], hx_steps, CmdUser) != 1) continue;
        named[i]->get_ref(COLLECT);
        steps.insert(named[i]);
    }
    release_refs(&named);
}

void QueryJobs::answer(SimpleVector<cmStep *> &steps, int code) {
    stream->encode();
    if (CmdT & QUERY_ALL) {
        routeWholeJobs(steps, code);
        dprintfx(DBG_ALWAYS, "zvq: All steps sent\n");
    } else {
        route_joblist(&steps, code);
    }
    send_ending_integer();
    release_refs(&steps);
}

void QueryJobs::routeWholeJobs(SimpleVector<cmStep *> &steps, int code) {
    // The jobs' kind is asked as each is sent, not before the first goes;
    // the walk listed them, so no step is read again before the first.
    std::vector<Job *> listed = std::move(walked_jobs);
    walked_jobs.clear();
    std::vector<cmStep *> firsts;  // each job's first selected step
    firsts.reserve(static_cast<size_t>(steps.size()));
    for (int i = 0; i < steps.size(); i++) firsts.push_back(steps[i]);
    first_of_each_job(listed, &firsts);
    const int word = zv_route_word(ZV_XactCM, ZV_XactCommand, code);
    const bool copies = cmStep::queryCopies();
    for (size_t i = 0; i < listed.size(); i++) {
        prefetchAhead(listed, firsts, i);
        cmJob *job = dynamic_cast<cmJob *>(listed[i]);
        if (job == nullptr) continue;
        // A query copy is made from the steps as the check left them.
        if (copies) {
            if (!check_job(job)) continue;
            job->copyStepsForQuery();
        }
        ZV_JOB_STEPLIST_LOCK_READ(job->stepListLock(), job->id());
        if (!copies && !checkSteps(job)) {
            ZV_JOB_STEPLIST_LOCK_RELEASE(job->stepListLock(), job->id());
            continue;
        }
        stream->routeFlag(word);
        stream->routingTransaction(this);
        int rc = Element::route(*stream, job);
        stream->routingTransaction(nullptr);
        stream->routeFlag(0);
        ZV_JOB_STEPLIST_LOCK_RELEASE(job->stepListLock(), job->id());
        if (!rc) {
            dprintfx(DBG_ALWAYS, "Cannot send job %s\n", job->id());
            return;
        }
    }
}

int QueryJobs::check_job(cmJob *job) {
    ZV_JOB_STEPLIST_LOCK_READ(job->stepListLock(), job->id());
    int rc = checkSteps(job);
    ZV_JOB_STEPLIST_LOCK_RELEASE(job->stepListLock(), job->id());
    return rc;
}

int QueryJobs::checkSteps(cmJob *job) {
    Job::step_cursor_t link = nullptr;
    for (JobStep *js = job->getFirstJobStep(link); js != nullptr; js = job->getNextJobStep(link)) {
        cmStep *step = dynamic_cast<cmStep *>(js);
        if (step != nullptr && !check_step(step)) return 0;
    }
    return 1;
}

int QueryJobs::check_step(cmStep *step) {
    if (check_host) {
        Job *job = step->job();
        bool ours = false;
        for (int i = 0; i < CmdHostList.size() && !CmdHostList[i].empty() && !ours; i++)
            ours = job != nullptr && job->scheddHost() == CmdHostList[i];
        if (!ours) return 0;
    }
    CmdStepFound = 1;
    if (!step->waitingOnStepsUpToDate()) refreshWaitList(step);
    if (options & OPTION_CLASS_LIMIT) refreshClassLimit(step);
    return 1;
}

void QueryJobs::refreshWaitList(cmStep *step) {
    JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
    collection->locsemread();
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    if (collection->buildPreemptWaitList(step) > 0) {
        step->clearMessages();
        if (cmStep::queryCopies()) {
            ZV_LOCK_READ(step->step_for_query_lock, "step_for_query_lock");
            if (cmStep *twin = step->getStepForQuery()) {
                ZV_LOCK_WRITE(twin->stepLock(), ZvLockName(cmStep::QUERY_COPY_LOCK, twin->id()));
                twin->clearMessages();
                ZV_LOCK_RELEASE(twin->stepLock(), ZvLockName(cmStep::QUERY_COPY_LOCK, twin->id()));
            }
            ZV_LOCK_RELEASE(step->step_for_query_lock, "step_for_query_lock");
        }
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    collection->unlocksem();
}

void QueryJobs::refreshClassLimit(cmStep *step) {
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    ClassRec *cls = step->class_rec;
    bool full = cls != nullptr && cls->max_steps_running >= 0 &&
                cls->steps_running.getReal() >= cls->max_steps_running;
    bool marked = (step->flags() & Step::FLAG_CLASS_MAXJOBS) != 0;
    if (full != marked) {
        step->flags(full ? step->flags() | Step::FLAG_CLASS_MAXJOBS
                         : step->flags() & ~Step::FLAG_CLASS_MAXJOBS);
        if (cmStep::queryCopies()) {
            ZV_LOCK_READ(step->step_for_query_lock, "step_for_query_lock");
            if (cmStep *twin = step->getStepForQuery()) {
                ZV_LOCK_WRITE(twin->stepLock(), ZvLockName(cmStep::QUERY_COPY_LOCK, twin->id()));
                twin->flags(step->flags());
                ZV_LOCK_RELEASE(twin->stepLock(), ZvLockName(cmStep::QUERY_COPY_LOCK, twin->id()));
            }
            ZV_LOCK_RELEASE(step->step_for_query_lock, "step_for_query_lock");
        }
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
}
