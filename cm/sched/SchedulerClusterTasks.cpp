// The cluster-wide bound of a step's tasks: floating resources (the bound
// reservation's or the cluster's) and the task and step limits of the
// step's owners and class.
#include <algorithm>

#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/Scheduler.h"
#include "cm/sched/VectorMapBuild.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/util/String.h"

namespace {

// Computes how many tasks a step can have across the cluster. The bound starts at NO_LIMIT, is set
// from the floating resources, and is then lowered by the task limits of user, group, class and
// uclass; a step limit of 0 forces it to 0. Where a limit falls short of the step's minimum, a
// text is appended to the step's static_reasons, but the bound is returned all the same and the
// caller has to judge it.
constexpr int NO_LIMIT = 2147483647;

// A limit below 0 is none.
int limitOf(int value) {
    // A 0 stays 0 and is a real limit that allows no task; -1 becomes NO_LIMIT, which leaves a
    // minimum unchanged.
    return value < 0 ? NO_LIMIT : value;
}

}  // namespace

int Scheduler::getMaxTasksPossibleOnCluster(cmStep *step) {
    const char *fn = "int Scheduler::getMaxTasksPossibleOnCluster(cmStep*)";
    const int min_tasks = step->get_minimum_initiators();
    // A reference to the step's own string, so the texts stay with the step after the return and
    // add to what it already holds.
    string &reasons = step->static_reasons;
    Node *node = step->theNode();
    int bound = NO_LIMIT;
    ZvCluster *cluster = ZvConfig::this_cluster;
    // Without a cluster or a node the resource part is skipped and the bound stays at NO_LIMIT for
    // the limits below.
    if (cluster != nullptr && node != nullptr) {
        cluster->initializeResourceReqState(node, ZvCluster::ALLRES);
        cmReservation *res = step->getCurrentReservationWithFR();
        if (res != nullptr) {
            bound = res->resolveHowManyResources(node, ZvCluster::IDEAL, 0, ZvCluster::ALLRES);
            // The cluster is asked only when the reservation can carry the minimum; otherwise the
            // reservation's figure stands.
            if (bound < min_tasks) {
                appendReason(
                    reasons,
                    "Reservation Floating consumable resources can only support %d tasks\n", bound);
            } else {
                bound = cluster->resolveHowManyResources(node, ZvCluster::IDEAL, nullptr, 0,
                                                         ZvCluster::ALLRES, true);
                if (bound < min_tasks)
                    appendReason(reasons,
                                 "Floating consumable resources can only support %d tasks\n",
                                 bound);
            }
            // Gives back the reservation once for both branches above.
            res->rel_ref(fn);
        } else {
            bound = cluster->resolveHowManyResources(node, ZvCluster::IDEAL, nullptr, 0,
                                                     ZvCluster::ALLRES, false);
            if (bound < min_tasks)
                appendReason(reasons, "Floating consumable resources can only support %d tasks\n",
                             bound);
        }
    }

    const char *user = step->user_rec != nullptr ? step->user_rec->name : "";
    const char *group = step->group_rec != nullptr ? step->group_rec->name : "";
    const char *cls = step->class_rec != nullptr ? step->class_rec->name : "";
    const bool backfill = internal_scheduler == HARD_ALGO;
    // The uclass limits count only under HARD_ALGO. Otherwise the pointer is null and its entries
    // below become -1, that is, no limit.
    AuxClassRec *uclass = backfill ? step->uclass_rec : nullptr;
    // The order user, group, class, uclass must match task_lines, job_lines and names, which are
    // read with the same index. Entry 3 has no line there because its text needs two names.
    const int tasks[4] = {
        step->user_rec != nullptr ? step->user_rec->max_total_tasks : -1,
        step->group_rec != nullptr ? step->group_rec->max_total_tasks : -1,
        step->class_rec != nullptr ? step->class_rec->max_total_tasks : -1,
        uclass != nullptr ? uclass->getMaxTotalTasks() : -1,
    };
    const int jobs[4] = {
        step->user_rec != nullptr ? step->user_rec->max_steps_running : -1,
        step->group_rec != nullptr ? step->group_rec->max_steps_running : -1,
        step->class_rec != nullptr ? step->class_rec->max_steps_running : -1,
        uclass != nullptr ? uclass->getMaxStepsRunning() : -1,
    };
    const char *task_lines[3] = {"max_total_tasks = %d for user %s\n",
                                 "max_total_tasks = %d for group %s\n",
                                 "max_total_tasks = %d for class %s\n"};
    const char *job_lines[3] = {"maxjob = %d for user %s\n", "maxjob = %d for group %s\n",
                                "maxjob = %d for class %s\n"};
    const char *names[3] = {user, group, cls};
    for (int i = 0; i < 4; i++) {
        if (tasks[i] < 0) continue;
        // With limits 20, -1, 8, -1 and a minimum of 10, the bound falls to 20, then to 8. Only
        // the 8 is below the minimum, so only the class gets a reason.
        bound = std::min(bound, limitOf(tasks[i]));
        if (tasks[i] >= min_tasks) continue;
        if (i < 3)
            appendReason(reasons, task_lines[i], tasks[i], names[i]);
        else
            appendReason(reasons, "max_total_tasks = %d for class %s and user %s\n", tasks[i], cls,
                         user);
    }
    for (int i = 0; i < 4; i++) {
        // Only 0 matters here: a limit of 3 steps still lets this one run at some time, while 0
        // never does. How many steps are running now isn't considered.
        if (jobs[i] != 0) continue;
        bound = 0;
        if (i < 3)
            appendReason(reasons, job_lines[i], jobs[i], names[i]);
        else
            appendReason(reasons, "maxjob = %d for class %s and user %s\n", jobs[i], cls, user);
    }
    dprintfx(DBG_RESERVATION | DBG_SCHEDULE,
             "AR: %s: step %s: max_total_tasks=%d/%d/%d/%d(user/group/class/uclass), "
             "maxjobs=%d/%d/%d/%d(user/group/class/uclass)\n",
             fn, step->id(), tasks[0], tasks[1], tasks[2], tasks[3], jobs[0], jobs[1], jobs[2],
             jobs[3]);
    return bound;
}
