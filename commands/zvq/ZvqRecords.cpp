// The job and step records: copies of a queried job's library objects, and
// their release.
#include "commands/zvq/ZvqRecords.h"

#include <cstring>
#include <ctime>
#include <string_view>

#include "commands/zvq/ZvqRecordAlloc.h"
#include "lib/config/ClusterInfo.h"
#include "lib/config/Machine.h"
#include "lib/job/Job.h"
#include "lib/job/Node.h"
#include "lib/job/Step.h"
#include "lib/job/StepVars.h"

namespace {

// The entries joined by single blanks, cut to limit characters.
char *VectorStringToChar4(const Vector<string> &entries, const char *separator, size_t limit) {
    // The separator goes in before every entry but the first, so none leads or trails.
    string joined;
    for (int i = 0; i < entries.size(); i++) {
        if (i > 0) joined += separator;
        joined += entries[i];
    }
    char *text = zvq_dup(joined);
    // The cut is made in the copy by moving its terminator; the block keeps its size. With limit
    // 2048, a text of 2100 characters ends at index 2048 and keeps its first 2048. A limit of 0
    // means no cut.
    if (limit > 0 && strlenx(text) > limit) text[limit] = '\0';
    return text;
}

// The job identifier without its job number: the text before its last ".".
std::string_view from_host_of(const char *job_id) {
    // The result is a view into job_id, not a copy, so the identifier must outlive it.
    // "hosta.dom.12" gives "hosta.dom"; a text without a dot comes back whole.
    std::string_view host(job_id);
    size_t dot = host.rfind('.');
    return dot == std::string_view::npos ? host : host.substr(0, dot);
}

// Returned by value, so the caller has to keep the string alive until the text block is made;
// copy_step_vars parks it in MadeTexts for that.
string blocking_text(const Bound<int> &blocking) {
    switch (blocking._type) {
        case Bound<int>::UNSPECIFIED:
            return string("UNSPECIFIED");
        case Bound<int>::UNLIMITED:
            return string("UNLIMITED");
        default:
            return string(blocking._value);
    }
}

// One trailing "/" goes, unless it is the whole text.
std::string_view ckpt_dir_text(const string &dir) {
    // A view into dir, which must stay unchanged while the view is used. "/ckpt/" gives "/ckpt",
    // "/" stays "/", and "/ckpt//" loses one slash and becomes "/ckpt/".
    std::string_view text(dir.c_str(), static_cast<size_t>(dir.length()));
    if (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    return text;
}

const char *affinity_name(AffinityOption_t option) {
    // Indexed by the enumerator's own value, so the names must stay in the order of
    // AffinityOption_t. The range test below keeps a value outside the enumeration from reading
    // past the table and yields "?" instead.
    static const char *const NAMES[] = {"MCM_MEM_REQ",    "MCM_MEM_PREF",   "MCM_MEM_NONE",
                                        "MCM_SNI_REQ",    "MCM_SNI_PREF",   "MCM_SNI_NONE",
                                        "MCM_ACCUMULATE", "MCM_DISTRIBUTE", "MCM_NOT_SET"};
    return option >= MCM_MEM_REQ && option <= MCM_NOT_SET ? NAMES[option] : "?";
}

// The order is fixed: memory affinity, then adapter affinity, then task distribution, with one
// blank between them.
string mcm_text(const McmReq &mcm) {
    string text(affinity_name(mcm.memAffinity));
    text += " ";
    text += affinity_name(mcm.sniAffinity);
    text += " ";
    text += affinity_name(mcm.taskDistribution);
    return text;
}

// Empty without a processor-core request.
string pcore_text(const PCoreReq &pcore) {
    // A core type of 0 counts as no request, whatever pcoreCnt holds. Otherwise a pcoreCnt of 4
    // gives "core(4)".
    if (pcore.coreType == 0) return string();
    string text("core(");
    text += string(pcore.pcoreCnt);
    text += ")";
    return text;
}

// The codes are indexes into SHARING_BITS in flags_of, so the two must change together. This
// function yields 0, 3 or 4; 1 and 2 also have bits there but are not produced here.
int sharing_of(const Step &step) {
    switch (step.nodeUsage()) {
        case Step::NOT_SHARED:
            return 3;
        case Step::SLICE_NOT_SHARED:
            return 4;
        default:
            return 0;
    }
}

// Works partly from the record, not the step: step_type, step_mode, checkpoint, restart and
// sharing must already be filled, which fill_listed does. A serial batch step with no holds,
// CHECKPOINT_NO, restart 1 and sharing 0, and none of the other conditions, gets 32768 + 1024 +
// 128 + 4194304 + 131072 = 4359296.
int flags_of(const ZVQ_STEP &r, Step &step) {
    const int f = step.flags();
    int bits = 0;
    if (f & Step::FLAG_ORDERED) bits |= ZVQS_FAVOREDJOB;
    bits |= r.step_type == Job::INTERACTIVE ? ZVQS_INTERACTIVE : ZVQS_BATCH;
    switch (r.step_mode) {
        case Step::SERIAL:
            bits |= ZVQS_SERIAL;
            break;
        case Step::PARALLEL:
            bits |= ZVQS_PARALLEL;
            break;
        case Step::PVM:
            bits |= ZVQS_PVM;
            break;
        case Step::HALVEX:
            bits |= ZVQS_HALVEX;
            break;
        default:
            break;
    }
    if (f & Step::FLAG_USER_HOLD) bits |= ZVQS_USER_HOLD;
    // Three kinds of hold share the system hold bit. A move-job hold also gets its own bit on the
    // next test, so it shows as 8 + 134217728 and can still be told from the other two.
    if (f & (Step::FLAG_MOVE_JOB_HOLD | Step::FLAG_SYSTEM_HOLD | Step::FLAG_MODIFY_HOLD))
        bits |= ZVQS_SYSTEM_HOLD;
    if (f & Step::FLAG_MOVE_JOB_HOLD) bits |= ZVQS_MOVE_JOB_HOLD;
    // A checkpoint value outside these three sets no checkpoint bit at all.
    switch (r.checkpoint) {
        case CHECKPOINT_YES:
            bits |= ZVQS_CHECKPOINT_YES;
            break;
        case CHECKPOINT_INTERVAL:
            bits |= ZVQS_CHECKPOINT_INTERVAL;
            break;
        case CHECKPOINT_NO:
            bits |= ZVQS_CHECKPOINT_NO;
            break;
        default:
            break;
    }
    // A task migration in progress is reported as checkpointing too; the flags alone do not tell
    // the two apart.
    if (step.checkpointing() || step.taskMigrationInProgress()) bits |= ZVQS_CHECKPOINTING;
    bits |= r.restart == 0 ? ZVQS_NO_RESTART : ZVQS_RESTART;
    static const int SHARING_BITS[] = {ZVQS_SHARED, ZVQS_SHARED_STEP, ZVQS_NOT_SHARED_STEP,
                                       ZVQS_NOT_SHARED, ZVQS_SLICE_NOT_SHARED};
    // The table is in the order of the sharing codes 0 to 4: code 3 picks ZVQS_NOT_SHARED and code
    // 4 ZVQS_SLICE_NOT_SHARED. The range test guards the index.
    if (r.sharing >= 0 && r.sharing <= 4) bits |= SHARING_BITS[r.sharing];
    StepVars &vars = step.stepVars();
    if (vars.dstginStep())
        bits |= ZVQS_STAGE_IN_STEP;
    else if (vars.dstgoutStep())
        bits |= ZVQS_STAGE_OUT_STEP;
    return bits;
}

// Texts a step record is copied from that are made for it, kept until its
// text block is made.
struct MadeTexts {
    MadeTexts() = default;
    // Copying is ruled out because the destructor frees env; two copies would free the same block
    // twice.
    MadeTexts(const MadeTexts &) = delete;
    MadeTexts &operator=(const MadeTexts &) = delete;
    // env stays null for a step without an environment vector and for a brief record, and free
    // does nothing for null.
    ~MadeTexts() { free(env); }
    string blocking;
    string mcm;
    string pcore;
    char *env = nullptr;
};

// Text fields are registered with texts and point into the step's single block once it is made,
// while numbers are stored at once. Texts built here go into made because a local would be gone
// before the block is made.
void copy_step_vars(ZVQ_STEP *r, StepVars &v, ZvqTextBlock &texts, MadeTexts &made) {
    texts.add(&r->account, v.account());
    made.blocking = blocking_text(v.blocking());
    texts.add(&r->blocking, made.blocking);
    r->limits = Create_ZVQ_LIMITS(&v);
    texts.add(&r->comment, v.comment());
    // Without an environment vector the env field stays null, which differs from an empty text.
    if (Vector<string> *env = v.envRef().vector()) {
        made.env = VectorStringToChar3(env);
        // A null result is taken as running out of memory, not as an empty environment.
        if (made.env == nullptr) OutOfMemory();
        texts.add(&r->env, made.env);
    }
    texts.add(&r->err, v.errorFile());
    // A negative size is recorded as 0, so readers of the record never meet one.
    r->image_size = v.imageSize() < 0 ? 0 : v.imageSize();
    r->large_page = v.largePage();
    r->quorvex_job = (v.flags() & STEPVARS_FLAG_QUORVEX_JOB) != 0;
    // The library's steps carry no job number of the checkpoint tool.
    r->quorvex_jobID = -1;
    texts.add(&r->iwd, v.initialDir());
    texts.add(&r->shell, v.shell());
    texts.add(&r->group_name, v.group());
    r->hold = v.hold();
    texts.add(&r->in, v.inputFile());
    texts.add(&r->out, v.outputFile());
    r->notification = v.notification();
    texts.add(&r->notify_user, v.notifyUser());
    r->start_date = v.startdate();
    r->restart_on_same_nodes = v.restartOnSameNodes();
    r->restart_from_checkpoint = (v.flags() & STEPVARS_FLAG_RESTART_FROM_CKPT) != 0;
    texts.add(&r->ckpt_dir, ckpt_dir_text(v.ckptDir()));
    texts.add(&r->ckpt_file, v.ckptFile());
    texts.add(&r->ckpt_execute_dir, v.ckptExecuteDir());
    r->mpich_job = v.mpichJob();
}

}  // namespace

namespace {

// What every step record holds, the standard listing's fields among them.
void fill_listed(ZVQ_STEP *r, Step *step, ZVQ_JOB *p_job, ZvqTextBlock &texts) {
    // The job may be null here. The step then counts as a batch step and its from_host stays null.
    Job *job = step->job();
    // Reads the number from the job record, so Create_ZVQ_JOB has to set it before it makes any
    // step. A step made without a job record gets cluster 0.
    r->id.cluster = p_job != nullptr ? p_job->number : 0;
    r->id.proc = step->number();
    if (job != nullptr && job->id() != nullptr)
        texts.add(&r->id.from_host, from_host_of(job->id()));
    r->step_mode = step->mode();
    r->step_type = job != nullptr ? job->step_type() : Job::BATCH;
    r->status = step->state();
    r->prio = step->prio();
    r->queue_sysprio = step->queueSysprio();
    r->sharing = sharing_of(*step);
    StepVars &v = step->stepVars();
    r->checkpoint = v.checkpoint();
    r->restart = (v.flags() & STEPVARS_FLAG_RESTART) != 0;
    texts.add(&r->jobclass, v.jobClass());
    texts.add(&r->cluster_option, v.clusterOption());
    r->p_job = p_job;
    // A string member with its own storage, not part of the text block; preemptionlog is the same.
    r->psid = step->preemptingStepId();
}

void fill_machines(ZVQ_STEP *r, const Vector<string> &machines, int no_lists) {
    const int count = machines.size();
    // The count is set before the early return, so it can be 3 while the list is null. Readers
    // must test the list pointer and not rely on the count.
    r->machine_count = count;
    if (no_lists || count < 1) return;
    r->machine = zvq_list<ZVQ_MACH>(count);
    for (int i = 0; i < count; i++) {
        r->machine[i] = zvq_new<ZVQ_MACH>();
        // Just the name is filled; status, address and CPU usages stay zero in these machine
        // records, unlike those from Create_ZVQ_MACH.
        r->machine[i]->name = zvq_dup(machines[i]);
    }
}

// The first of step.runningOnNames() without making the list, which a
// brief record would throw away but for its first name; null without one.
const char *first_running_on(Step &step) {
    auto first_of = [](Node *n) -> const char * {
        Node::machine_cursor_t link = nullptr;
        Machine *m = n->getFirstMachine(link);
        return m != nullptr ? m->name() : nullptr;
    };
    // The order decides which name wins: the step's nodes, then its migration nodes, then the
    // running-on list the step itself holds. A node without a machine is passed over, so the
    // second node's machine can be the answer.
    UiList<Node>::cursor_t c = nullptr;
    for (Node *n = step.getFirstNode(c); n != nullptr; n = step.getNextNode(c))
        if (const char *name = first_of(n)) return name;
    for (Node *n = step.getFirstMigrationNode(c); n != nullptr; n = step.getNextMigrationNode(c))
        if (const char *name = first_of(n)) return name;
    const Vector<string> &told = step.runningOn();
    // The name still belongs to the library object; fill_first_machine copies it.
    return told.size() > 0 ? told[0].c_str() : nullptr;
}

void fill_first_machine(ZVQ_STEP *r, const char *name, int no_lists) {
    // The count is 1 or 0 here even when the step runs on more machines, so it must not be read as
    // the step's real machine count.
    r->machine_count = name != nullptr ? 1 : 0;
    if (no_lists || name == nullptr) return;
    r->machine = zvq_list<ZVQ_MACH>(1);
    r->machine[0] = zvq_new<ZVQ_MACH>();
    r->machine[0]->name = zvq_dup(name);
}

// The rest of a whole record.
void fill_rest(ZVQ_STEP *r, Step *step, const Vector<string> &machines, ZvqTextBlock &texts,
               MadeTexts &made, int no_lists) {
    texts.add(&r->name, step->stepName());
    r->dispatch_time = step->dispatched();
    r->eligible_time = step->eligible();
    r->hold_until = step->holdUntil();
    r->completion_date = step->completed();
    r->completion_code = step->rc();
    r->sysprio = step->sysprio();
    // A hold in force counts up to now.
    r->user_hold_time = step->userHold()
                            ? step->userHoldTime() - step->lastHoldTime() + time(nullptr)
                            : step->userHoldTime();
    r->class_sysprio = step->classSysprio();
    r->group_sysprio = step->groupSysprio();
    r->user_sysprio = step->userSysprio();
    r->prev_queue_sysprio = step->previousQueueSysprio();

    r->start_count = step->startCount();
    texts.add(&r->dependency, step->dependency());
    texts.add(&r->dstgDependency, step->stepVars().dstgDependency());
    texts.add(&r->task_geometry, step->taskGeometry());
    // Uses the names already gathered by the caller, which spares a second walk over the step's
    // nodes.
    r->usage = Create_ZVQ_USAGE(machines);
    r->bulkxfer = (step->flags() & Step::FLAG_BULKXFER) != 0;
    r->userxfer = (step->flags() & Step::FLAG_USERXFER) != 0;

    r->adapter_req_count = step->adapterReqCount();
    // With a count below 1 the list is null and the loop does not run.
    r->adapter_req = zvq_list<ZVQ_ADAPTER_REQ>(r->adapter_req_count);
    for (int i = 0; i < r->adapter_req_count; i++)
        r->adapter_req[i] = Create_ZVQ_ADAPTER_REQ(step->adapterReq(i));

    texts.add_or_null(&r->reservation_id, step->reservationId());
    texts.add_or_null(&r->requested_reservation_id, step->requestedReservationId());
    texts.add_or_null(&r->flexible_reservation_id, step->flexibleReservationId());
    r->preemptable = step->isPreemptable();
    const Vector<string> &wait_list = step->preemptWaitList();
    // Points into the step object instead of copying. It holds only while the record keeps its
    // reference on the step, and Free_ZVQ_STEP drops it before giving that reference back.
    r->preempt_wait_list = &wait_list;
    r->preempt_wait_count = wait_list.size();
    r->trace = step->trace();
    RSetReq &rset = step->rsetReq();
    texts.add(&r->rset, enum_to_string(rset.type));
    // Kept in made because the text is built here and has to last until the block is made; the
    // same goes for pcore below.
    made.mcm = mcm_text(rset.mcmReq);
    texts.add(&r->mcm_affinity_options, made.mcm);
    made.pcore = pcore_text(step->pcoreReq());
    texts.add(&r->task_affinity, made.pcore);
    r->cpus_per_core = step->pcoreReq().cpusPerCore;
    r->parallel_threads = step->pcoreReq().parallelThreads;

    copy_step_vars(r, step->stepVars(), texts, made);

    texts.add(&r->topology_require, step->nodeTopology());
    r->island_count[0] = step->getNumIslandsPreferred();
    r->island_count[1] = step->getNumIslandsNonPreferred();
    r->user_space_win = 0;
    r->switch_table = nullptr;
    // The count is filled even when no_lists suppresses the list.
    r->node_count = step->nodeCount();
    if (!no_lists && r->node_count >= 1) {
        r->node = zvq_list<ZVQ_NODE>(r->node_count);
        UiList<Node>::cursor_t c = nullptr;
        int i = 0;
        // The test on i keeps a node chain longer than nodeCount() from writing past the array.
        for (Node *n = step->getFirstNode(c); n != nullptr && i < r->node_count;
             n = step->getNextNode(c))
            r->node[i++] = Create_ZVQ_NODE(n, r, step);
    }

    r->coschedule = step->stepVars().coschedule();
    r->smt_required = step->stepVars().smtRequired();
    r->schedule_result = step->scheduleResult();
    texts.add(&r->striping_with_min_networks,
              (step->flags() & Step::FLAG_STRIPING_MIN_NETWORKS) ? "True" : "False");
    texts.add(&r->recurring, step->recurring() == 1 ? "True" : "False");
    // Without bit 8 in the binding method the soft field stays null; there is no text for the
    // other case.
    if (step->getReservationBindingMethod() & 8) texts.add(&r->soft, "(soft)");
    r->preemptionlog = step->preemptionlog();
}

}  // namespace

// Sequence matters: fill_listed comes first because flags_of reads its fields, and the text block
// is made last, when all texts are registered. Both fill modes share those steps and differ only
// in the middle.
ZVQ_STEP *Create_ZVQ_STEP(Step *step, ZVQ_JOB *p_job, int no_lists, ZvqFill fill) {
    if (step == nullptr) return nullptr;
    ZVQ_STEP *r = zvq_new<ZVQ_STEP>();
    r->step_obj = step;
    // This reference keeps the step alive for the record's borrowed pointers, such as
    // preempt_wait_list and schedule_result. Free_ZVQ_STEP gives it back.
    step->get_ref(__PRETTY_FUNCTION__);
    ZvqTextBlock texts;
    MadeTexts made;
    fill_listed(r, step, p_job, texts);
    if (fill == ZvqFill::STANDARD) {
        fill_first_machine(r, first_running_on(*step), no_lists);
    } else {
        // This list is gone before the text block is made. That works because the machine names
        // are duplicated one by one and never registered with texts.
        Vector<string> machines = step->runningOnNames();
        fill_machines(r, machines, no_lists);
        fill_rest(r, step, machines, texts, made, no_lists);
    }
    r->flags = flags_of(*r, *step);
    // Must run while made is still in scope, since some registered texts live there.
    r->texts = texts.make();
    return r;
}

void Update_ZVQ_STEP(ZVQ_STEP *step) {
    // Null is accepted because Create_ZVQ_JOB passes on whatever Create_ZVQ_STEP returned.
    if (step != nullptr) step->user_space_win = 0;
}

ZVQ_SWITCH *Create_ZVQ_SWITCH(Step *) {
    return nullptr;
}
void Free_ZVQ_SWITCH(ZVQ_SWITCH *) {}

void Free_ZVQ_STEP(ZVQ_STEP *step) {
    if (step == nullptr) return;
    // These fields point into the shared block, so they are cleared and not freed one by one. A
    // text field newly registered with ZvqTextBlock belongs in this list too, or it would keep
    // pointing into the block after its release.
    for (char **text : {&step->id.from_host,
                        &step->name,
                        &step->tracker,
                        &step->tracker_args,
                        &step->umask,
                        &step->dependency,
                        &step->dstgDependency,
                        &step->task_geometry,
                        &step->account,
                        &step->blocking,
                        &step->jobclass,
                        &step->comment,
                        &step->env,
                        &step->err,
                        &step->iwd,
                        &step->parallel_path,
                        &step->shell,
                        &step->group_name,
                        &step->in,
                        &step->out,
                        &step->notify_user,
                        &step->ckpt_dir,
                        &step->ckpt_file,
                        &step->ckpt_execute_dir,
                        &step->reservation_id,
                        &step->requested_reservation_id,
                        &step->rset,
                        &step->mcm_affinity_options,
                        &step->task_affinity,
                        &step->recurring,
                        &step->striping_with_min_networks,
                        &step->soft,
                        &step->cluster_option,
                        &step->flexible_reservation_id,
                        &step->topology_group,
                        &step->topology_require,
                        &step->power_policy_tag})
        *text = nullptr;
    zvq_free_text(step->texts);
    step->psid.clear();
    step->preemptionlog.clear();
    // A usage record owns texts, so its contents are released before its block.
    if (step->usage != nullptr) {
        Free_ZVQ_USAGE(step->usage);
        delete step->usage;
        step->usage = nullptr;
    }
    // A limits record holds plain numbers, so deleting the block is enough, and deleting null does
    // nothing.
    delete step->limits;
    step->limits = nullptr;
    zvq_free_list(step->machine, step->machine_count, Free_ZVQ_MACH);
    zvq_free_list(step->adapter_req, step->adapter_req_count, Free_ZVQ_ADAPTER_REQ);
    zvq_free_list(step->node, step->node_count, Free_ZVQ_NODE);
    Free_ZVQ_SWITCH(step->switch_table);
    step->switch_table = nullptr;
    // Both belong to the step object, so they are just forgotten, and before the reference below
    // is given back.
    step->preempt_wait_list = nullptr;
    step->schedule_result = nullptr;
    if (step->step_obj != nullptr) {
        step->step_obj->rel_ref(__PRETTY_FUNCTION__);
        // Clearing the pointer keeps a second call from giving the reference back twice.
        step->step_obj = nullptr;
    }
}

ZVQ_JOB *Create_ZVQ_JOB(Job *job, int no_lists, ZvqFill fill) {
    if (job == nullptr) return nullptr;
    ZVQ_JOB *r = zvq_new<ZVQ_JOB>();
    r->job_obj = job;
    job->get_ref(__PRETTY_FUNCTION__);
    r->version = 10;
    r->number = job->number();
    r->name = zvq_dup(job->name());
    r->schedd_host = zvq_dup(job->scheddHost());
    r->q_date = job->queued();

    // A job without cluster information leaves the cluster names, both schedd lists and
    // submitting_user null.
    if (ClusterInfo *info = job->clusterInfo()) {
        r->scheduling_cluster = zvq_dup(info->scheduling_cluster);
        r->submitting_cluster = zvq_dup(info->submitting_cluster);
        r->sending_cluster = zvq_dup(info->sending_cluster);
        r->user_requested_cluster = zvq_dup(info->requested_cluster);
        r->schedd_history = VectorStringToChar4(info->schedd_history, " ", 2048);
        r->outbound_schedds = VectorStringToChar4(info->local_outbound_schedds, " ", 2048);
        r->submitting_user = zvq_dup(info->submitting_user);
    }
    // The owner as the job's credential names it; a job without one has
    // none.
    if (!job->credentialUser().empty()) r->uname = zvq_dup(job->credentialUser());

    r->step_count = job->stepCount();
    r->step = zvq_list<ZVQ_STEP>(r->step_count);
    Job::step_cursor_t link = nullptr;
    int i = 0;
    // The bound on i protects the array should the job hand out more steps than stepCount()
    // reported.
    for (JobStep *js = job->getFirstJobStep(link); js != nullptr && i < r->step_count;
         js = job->getNextJobStep(link)) {
        // A job step that is not a Step makes the cast null, and the null record is stored in its
        // slot; code walking the list must allow for that. The step record keeps r as its back
        // pointer, so the job record must outlive its steps.
        ZVQ_STEP *s = Create_ZVQ_STEP(dynamic_cast<Step *>(js), r, no_lists, fill);
        Update_ZVQ_STEP(s);
        r->step[i++] = s;
    }

    // The first parallel or PVM step decides and ends the search. Modes SERIAL, PVM, PARALLEL give
    // ZVQJ_PVM; a job with neither mode, even one with a HALVEX step, stays ZVQJ_SERIAL.
    r->job_type = ZVQJ_SERIAL;
    for (i = 0; i < r->step_count; i++) {
        ZVQ_STEP *s = r->step[i];
        if (s == nullptr) continue;
        if (s->step_mode == Step::PARALLEL) {
            r->job_type = ZVQJ_PARALLEL;
            break;
        }
        if (s->step_mode == Step::PVM) {
            r->job_type = ZVQJ_PVM;
            break;
        }
    }
    return r;
}

void Free_ZVQ_JOB(ZVQ_JOB *job) {
    if (job == nullptr) return;
    // Steps go first, while the job record they point back to is still whole.
    zvq_free_list(job->step, job->step_count, Free_ZVQ_STEP);
    // Unlike a step's texts, these are separate heap copies, so each one is freed by itself.
    for (char **text : {&job->name, &job->schedd_host, &job->submit_host, &job->uname, &job->gname,
                        &job->dce_principal, &job->scheduling_cluster, &job->submitting_cluster,
                        &job->sending_cluster, &job->user_requested_cluster, &job->schedd_history,
                        &job->outbound_schedds, &job->submitting_user})
        zvq_free_text(*text);
    if (job->job_obj != nullptr) {
        job->job_obj->rel_ref(__PRETTY_FUNCTION__);
        job->job_obj = nullptr;
    }
}
