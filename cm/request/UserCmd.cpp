// The request handlers' base: selection scans, routing and the ending integer.
#include "cm/request/UserCmd.h"

#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const SCAN_USERS = "void UserCommand::scan_userlist(Vector<cmStep*>*)";
const char *const SCAN_STEPS = "void UserCommand::scan_cmdsteplist(Vector<cmStep*>*)";
const char *const SCAN_HOSTS = "void UserCommand::scan_hostlist(Vector<cmStep*>*)";
const char *const SCAN_CLASSES = "void UserCommand::scan_classlist(Vector<cmStep*>*)";
const char *const SCAN_GROUPS = "void UserCommand::scan_grouplist(Vector<cmStep*>*)";
const char *const RELEASE = "static void UserCommand::release_refs(Vector<cmStep*>*)";

// Every step of global_steppath, each with a reference labelled label,
// collected under the index's read lock.
std::vector<cmStep *> allSteps(const char *label) {
    std::vector<cmStep *> steps;
    BTreeManager<cmStep, string> &path = cm::thecm->global_steppath;
    ZV_LOCK_READ(path.lock, "global_steppath");
    BT_Path::Level level;
    for (cmStep *s = path.first(level); s != nullptr; s = path.next(level)) {
        // Taken while the index is still locked, so that the steps stay valid after the lock is
        // released. The caller then owes one rel_ref for each element, whether or not it selects
        // the step.
        s->get_ref(label);
        steps.push_back(s);
    }
    ZV_LOCK_RELEASE(path.lock, "global_steppath");
    return steps;
}

// The names of a list up to its first empty one.
int namesBeforeEmpty(const Vector<string> &names) {
    // The first empty name ends the list even if others follow: for "a", "", "b" the result is 1
    // and "b" is never compared.
    int n = 0;
    while (n < names.size() && !names[n].empty()) n++;
    return n;
}

// Appends step once per name of names (up to the first empty one) that
// field equals, each with a reference.
void appendPerMatch(SimpleVector<cmStep *> *v, cmStep *step, const string &field,
                    const Vector<string> &names, const char *label) {
    int n = namesBeforeEmpty(names);
    // There is no break after a match, so a name listed twice appends the step twice, and each
    // entry then holds a reference of its own.
    for (int i = 0; i < n; i++) {
        if (field != names[i]) continue;
        step->get_ref(label);
        v->insert(step);
    }
}

}  // namespace

UserCommand::UserCommand(ZvStream &s, Machine *m)
    : ZvUserCommand(s, m),
      CmdUserList(0, 5),
      CmdHostList(0, 5),
      CmdStepList(0, 5),
      CmdJobList(0, 5),
      CmdGroupList(0, 5),
      CmdClassList(0, 5),
      CmdReservationList(0, 5),
      CmdBlockList(0, 5),
      CmdMidplaneList(0, 5),
      CmdDataList(0, 5),
      CmdOpList(0, 5),
      CmdElemList(0, 5) {}

UserCommand::~UserCommand() {}

// Adds a step once for each list entry that equals its job's user and passes check_step, so a user
// named twice gives two entries. Each entry takes its own reference, and the one from allSteps is
// dropped at the end of the step's turn. Unlike the host, class and group scans, an empty name
// does not end this list.
void UserCommand::scan_userlist(SimpleVector<cmStep *> *v) {
    if (CmdUserList.size() == 0) {
        dprintfx(DBG_ALWAYS, "No users in the userlist\n");
        return;
    }
    for (cmStep *step : allSteps(SCAN_USERS)) {
        for (int i = 0; i < CmdUserList.size(); i++) {
            Job *job = step->job();
            if (job == nullptr || job->credentialUser() != CmdUserList[i] || !check_step(step))
                continue;
            step->get_ref(SCAN_USERS);
            v->insert(step);
        }
        step->rel_ref(SCAN_USERS);
    }
}

void UserCommand::scan_cmdjoblist(SimpleVector<cmStep *> *v) {
    if (CmdJobList.size() == 0) {
        dprintfx(DBG_ALWAYS, "No jobs in the joblist\n");
        return;
    }
    for (int i = 0; i < CmdJobList.size(); i++) {
        // Reset for each name, so that the test after the scan speaks for this job alone and not
        // for an earlier one. A job that is not found is only logged, and the scan goes on.
        CmdStepFound = 0;
        cm::thecm->scan_steps(v, CmdJobList[i].c_str(), this);
        if (CmdStepFound == 0)
            dprintfx(DBG_ALWAYS, "Job %s does not exist\n", CmdJobList[i].c_str());
    }
}

void UserCommand::scan_cmdsteplist(SimpleVector<cmStep *> *v) {
    if (CmdStepList.size() == 0) {
        dprintfx(DBG_ALWAYS, "No steps in the steplist\n");
        return;
    }
    for (int i = 0; i < CmdStepList.size(); i++) {
        cmStep *step = nullptr;
        ZV_GLOBAL_STEPPATH_FIND(step = cm::thecm->global_steppath.find_r(&CmdStepList[i]));
        if (step == nullptr) {
            dprintfx(DBG_ALWAYS, "Step %s does not exist\n", CmdStepList[i].c_str());
            continue;
        }
        // The look-up's reference becomes the vector's.
        if (check_step(step))
            v->insert(step);
        else
            step->rel_ref(SCAN_STEPS);
    }
}

// Hosts that find_machine does not know are passed over without a message. The look-up's reference
// is released after the scan, also when the machine turns out not to be a cmMachine.
void UserCommand::scan_hostlist(SimpleVector<cmStep *> *v) {
    int n = namesBeforeEmpty(CmdHostList);
    if (n == 0) {
        dprintfx(DBG_ALWAYS, "No hosts in the hostlist\n");
        return;
    }
    for (int i = 0; i < n; i++) {
        Machine *m = Machine::find_machine(CmdHostList[i].c_str(), 1);
        if (m == nullptr) continue;
        if (cmMachine *cm_machine = dynamic_cast<cmMachine *>(m))
            cm::scan_steps(v, cm_machine, this);
        m->rel_ref(SCAN_HOSTS);
    }
}

// Selects by class name alone: check_step is not asked here, in contrast to the user and step list
// scans. A step that matches nothing loses its allSteps reference and leaves no trace in the
// vector.
void UserCommand::scan_classlist(SimpleVector<cmStep *> *v) {
    if (namesBeforeEmpty(CmdClassList) == 0) {
        dprintfx(DBG_ALWAYS, "No classes in the classlist\n");
        return;
    }
    for (cmStep *step : allSteps(SCAN_CLASSES)) {
        appendPerMatch(v, step, step->stepVars().jobClass(), CmdClassList, SCAN_CLASSES);
        step->rel_ref(SCAN_CLASSES);
    }
}

void UserCommand::scan_grouplist(SimpleVector<cmStep *> *v) {
    if (namesBeforeEmpty(CmdGroupList) == 0) {
        dprintfx(DBG_ALWAYS, "No groups in the grouplist\n");
        return;
    }
    for (cmStep *step : allSteps(SCAN_GROUPS)) {
        appendPerMatch(v, step, step->stepVars().group(), CmdGroupList, SCAN_GROUPS);
        step->rel_ref(SCAN_GROUPS);
    }
}

// Collects the steps of every job in jobpath without any filter. It takes no references, unlike
// the scans built on allSteps, so these entries must not be given to release_refs.
void UserCommand::scan_joblist(SimpleVector<cmStep *> *v) {
    cm *process = cm::thecm;
    // The order is global_steppath first, then jobpath, released in reverse. Code that holds both
    // must take them in this same order, or two threads could wait for each other.
    ZV_LOCK_READ(process->global_steppath.lock, "global_steppath");
    ZV_LOCK_READ(process->jobpath.lock, "jobpath");
    BT_Path::Level level;
    for (cmJob *job = process->jobpath.first(level); job != nullptr;
         job = process->jobpath.next(level)) {
        Job::step_cursor_t link = nullptr;
        for (JobStep *js = job->getFirstJobStep(link); js != nullptr;
             js = job->getNextJobStep(link))
            if (cmStep *step = dynamic_cast<cmStep *>(js)) v->insert(step);
    }
    ZV_LOCK_RELEASE(process->jobpath.lock, "jobpath");
    ZV_LOCK_RELEASE(process->global_steppath.lock, "global_steppath");
}

// Sends each job once, however many of its steps were selected; the chosen step identifiers stay
// in step_ids_list while this command is set as the stream's routing transaction. Having nothing
// to send counts as success (1), and the first job that fails ends the call with 0. The list is
// emptied on every way out.
int UserCommand::route_joblist(SimpleVector<cmStep *> *steps, int code) {
    step_ids_list.clear();
    std::vector<cmJob *> jobs;
    jobs.reserve(static_cast<size_t>(steps->size()));
    for (int i = 0; i < steps->size(); i++) {
        cmStep *step = (*steps)[i];
        step_ids_list.insert(step->id());
        cmJob *job = dynamic_cast<cmJob *>(step->job());
        // A job's steps mostly come one after another.
        if (job != nullptr && (jobs.empty() || jobs.back() != job)) jobs.push_back(job);
    }
    // The test above drops only neighbouring repeats: steps of jobs A, A, B, A leave A, B, A,
    // hence this second pass.
    first_of_each_job(jobs);
    if (jobs.empty()) {
        step_ids_list.clear();
        return 1;
    }
    int word = zv_route_word(ZV_XactCM, ZV_XactCommand, code);
    bool copies = cmStep::queryCopies();
    for (cmJob *job : jobs) {
        if (copies) job->copyStepsForQuery();
        stream->routeFlag(word);
        stream->routingTransaction(this);
        ZV_JOB_STEPLIST_LOCK_READ(job->stepListLock(), job->id());
        int rc = Element::route(*stream, job);
        ZV_JOB_STEPLIST_LOCK_RELEASE(job->stepListLock(), job->id());
        // The stream's transaction and flag are reset before rc is looked at, so a failed job does
        // not leave them set for whatever is routed next.
        stream->routingTransaction(nullptr);
        stream->routeFlag(0);
        if (!rc) {
            dprintfx(DBG_ALWAYS, "Cannot send job %s\n", job->id());
            step_ids_list.clear();
            return 0;
        }
    }
    step_ids_list.clear();
    return 1;
}

// What goes out for each entry is the step's job, so two steps of one job send it twice. A step
// without a job counts as a failure, and the step's lock is released on that way out too.
int UserCommand::route_steplist(SimpleVector<cmStep *> *steps) {
    for (int i = 0; i < steps->size(); i++) {
        cmStep *step = (*steps)[i];
        ZV_STEP_LOCK_READ(step->stepLock(), step->id());
        stream->routeFlag(0);
        Job *job = step->job();
        if (job == nullptr || !Element::route(*stream, job)) {
            dprintfx(DBG_ALWAYS, "Cannot send step %s\n", step->id());
            ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
            return 0;
        }
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    }
    return 1;
}

// Gives back one reference per entry, so a step entered twice is released twice. The vector keeps
// its pointers, which must not be used through it afterwards.
void UserCommand::release_refs(SimpleVector<cmStep *> *steps) {
    for (int i = 0; i < steps->size(); i++) (*steps)[i]->rel_ref(RELEASE);
}

// The value is 2 without a user name, 1 for an administrator and 0 for any other user. A failure
// is only logged, and the end of record is attempted even when the integer could not be sent.
void UserCommand::send_ending_integer() {
    int value = CmdUser.empty() ? 2 : isAdministrator(CmdUser) ? 1 : 0;
    Element *e = Element::allocate_int(value);
    if (!Element::route(*stream, e)) dprintfx(DBG_ALWAYS, "Cannot send ending integer indicator\n");
    if (!stream->endofrecord(TRUE)) dprintfx(DBG_ALWAYS, "Cannot send end of record\n");
    e->deallocate();
}

// The lists have a rank: users come before jobs and steps, and hosts select only when none of
// those is given. Next to a higher list, hosts set check_host instead: with one user and one host,
// scan_userlist runs with check_host at 1 and scan_hostlist does not run. The flag is set before
// the scans because they call check_step as they go. The result true means that a list was named,
// not that a step was found.
bool UserCommand::scan_named_steps(SimpleVector<cmStep *> *v) {
    check_host = 0;
    if (CmdUserList.size() > 0) {
        check_host = CmdHostList.size() > 0;
        scan_userlist(v);
    } else if (CmdJobList.size() > 0 || CmdStepList.size() > 0) {
        check_host = CmdHostList.size() > 0;
        if (CmdJobList.size() > 0) scan_cmdjoblist(v);
        if (CmdStepList.size() > 0) scan_cmdsteplist(v);
    } else if (CmdHostList.size() > 0) {
        scan_hostlist(v);
    } else {
        return false;
    }
    return true;
}
