// The running-step quotas a step must pass to start anywhere in the
// cluster, and the wall-clock limit that planning by end times needs.
#include <string>
#include <utility>
#include <vector>

#include "cm/machine/cmMachine.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/NetStream.h"
#include "lib/fwork/RASModule.h"
#include "lib/fwork/ZvExcept.h"

namespace {

// One running-step quota: who it limits, its limit (below 0 none), the
// counter it compares and the flag-word mark a refusal leaves.
struct Quota {
    const char *kind;  // null: the job-queue daemon machine
    std::string name;
    int shown;  // the limit as the text shows it
    int limit;
    const ResourceAmount<int> *count;
    void (Step::*mark)();
};

// The quotas of the step, in the order they are tested; a record the step
// lacks limits nothing.
std::vector<Quota> quotasOf(cmStep *step) {
    std::vector<Quota> quotas;
    if (cmMachine *m = step->cm_machine)
        quotas.push_back({nullptr, m->name(), m->max_steps_scheduled, m->get_max_jobs_scheduled(),
                          &m->steps_scheduled, &Step::setMaxStepsScheduled});
    if (UserRec *u = step->user_rec)
        quotas.push_back({"user", u->name, u->max_steps_running, u->max_steps_running,
                          &u->steps_running, &Step::setUserMaxJobs});
    if (GroupRec *g = step->group_rec)
        quotas.push_back({"group", g->name, g->max_steps_running, g->max_steps_running,
                          &g->steps_running, &Step::setGroupMaxJobs});
    if (AuxClassRec *uc = step->uclass_rec)
        quotas.push_back({"class-user", std::string(uc->className()) + "-" + uc->userName(),
                          uc->getMaxStepsRunning(), uc->getMaxStepsRunning(), &uc->steps_running,
                          &Step::setClassUserMaxJobs});
    if (ClassRec *c = step->class_rec)
        quotas.push_back({"class", c->name, c->max_steps_running, c->max_steps_running,
                          &c->steps_running, &Step::setClassMaxJobs});
    return quotas;
}

}  // namespace

int Scheduler::check_global_quotas(cmStep *step) {
    dprintfx(DBG_TRACE, "%s: Entered\n", "int Scheduler::check_global_quotas(cmStep*)");
    if ((step->flags() & Step::FLAG_SCHEDD_DOWN) != 0) {
        RASModule *ras = RASModule::getDefRASModule();
        if (ras != nullptr && ras->isEnabledDP() && step->scheRASMsg != nullptr)
            step->scheRASMsg->appendDetail(">:Schedd for Step is not available");
        ZVEXCEPT("Schedd for step %s is not available.", step->id());
    }

    const int wall_clock = i64toi32(std::as_const(step->stepVars()).wallClockLimit().hard());
    dprintfx(DBG_SCHEDULE, "Job step %s limit is %d\n", step->id(), wall_clock);
    if (wall_clock == -1) {
        const string text("Step is not scheduled because wall_clock_limit is not specified.\n");
        SchedulingReasons::addReason(text);
        dprintfx(DBG_SCHEDULE, "Step %s: check_global_quotas: %s", step->id(), text.c_str());
        return -1;
    }

    for (const Quota &q : quotasOf(step)) {
        if (q.limit < 0 || q.count->getVirtual() < q.limit) continue;
        string text;
        if (q.kind == nullptr)
            dprintfToBuf(text,
                         "max_jobs_scheduled=%d is exceeded on Schedd machine %s: %d is running, "
                         "%d is reserved.\n",
                         q.shown, q.name.c_str(), q.count->getReal(), q.count->getVirtual());
        else
            dprintfToBuf(text, "maxjobs=%d is exceeded for %s %s: %d is running, %d is reserved.\n",
                         q.shown, q.kind, q.name.c_str(), q.count->getReal(),
                         q.count->getVirtual());
        SchedulingReasons::addReason(text);
        dprintfx(DBG_SCHEDULE, "check_global_quotas: Step %s: %s", step->id(), text.c_str());
        (step->*q.mark)();
        return -1;
    }
    return 0;
}
