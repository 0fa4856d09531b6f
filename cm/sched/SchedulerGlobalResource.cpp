// The cluster-wide resource check of a step, made before any machine is
// looked at: the class's machines and initiators, the running-step quotas,
// the owners' and class's total-task limits and the floating resources, at
// the current point of the timeline.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/Scheduler.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/job/Node.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// A member of a scale-across group that is not its main cluster runs only
// its share of a scale-across step.
bool localScaleAcrossMember(ZvCluster *cluster) {
    // No cluster, or one outside a multicluster, answers false, and the step's full minimum then
    // applies.
    if (cluster == nullptr || cluster->get_multicluster() == 0) return false;
    // getMCluster hands out a reference, so the flag is read into a local before rel_ref gives it
    // back.
    ZvMCluster *own = cluster->getMCluster();
    if (own == nullptr) return false;
    const bool main = own->flagIsSet(ZvMCluster::MAIN_SCALE_ACROSS) != 0;
    own->rel_ref("bool Scheduler::globalResource_check(cmStep*, int&, int&)");
    return !main;
}

// The least the step needs of this cluster: nodes and tasks.
void minimumNeeds(cmStep *step, int &nodes, int &tasks) {
    // The full minimums stand unless the step is scale-across, has neither a host list nor a task
    // geometry, and this cluster is a member of the group without being its main one.
    nodes = step->get_minimum_nodes();
    tasks = step->get_minimum_initiators();
    if (!step->scaleAcross() || step->hostListCount() >= 1 || step->taskGeometry().length() > 0 ||
        !localScaleAcrossMember(ZvConfig::this_cluster))
        return;
    UiList<Node>::cursor_t cursor = nullptr;
    Node *first = step->getFirstNode(cursor);
    Node *last = first;
    // After the walk, first is the head and last the tail of the node list. Unspecified blocking
    // reads the tail's initiator count, a blocking factor reads the head's instances.
    for (Node *n = first; n != nullptr; n = step->getNextNode(cursor)) last = n;
    const Bound<int> &blocking = step->stepVars().blocking();
    // A member cluster needs to offer just one node's share to be worth considering.
    nodes = 1;
    if (blocking._type == Bound<int>::UNSPECIFIED) {
        // A step without nodes needs 0 tasks, so the minimum cannot cause a shortage against
        // counts of 0 or more.
        tasks = last != nullptr ? last->initiatorCount(0) : 0;
    } else if (blocking._type == Bound<int>::VALUE && blocking._value == 1) {
        tasks = 1;
    } else {
        // A factor below 1 (packing) leaves no remainder to divide by: one
        // task, as with blocking 1.
        const int factor = blocking._value;
        const int instances = first != nullptr ? first->minInstances() : 0;
        // The minimum is the size of the last block, which may be short. 10 instances with factor
        // 4 leave blocks of 4, 4 and 2, so 2 tasks; 8 instances divide evenly, so the full block
        // of 4 counts.
        if (factor < 1)
            tasks = 1;
        else
            tasks = instances % factor != 0 ? instances % factor : factor;
    }
}

// One total-task limit of the step's owners or class.
struct TaskLimit {
    uint64_t log_category;
    const char *record;  // the record kind the log names
    const char *kind;    // the word the reason names
    std::string name;
    int limit;  // below 0 none
    // Points at the counter inside the owner's record and is read when the limit is tested; the
    // list does not own it.
    const ResourceAmount<int> *used;
    // Called on the step when this limit is the one that refuses it.
    void (Step::*mark)();
};

// Refuses: formats the text, records it and logs it after the prefix.
void refuse(const char *prefix, const char *format, ...) __attribute__((format(printf, 2, 3)));
void refuse(const char *prefix, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    string text;
    // The text is formatted once and then logged through %s, so a percent sign inside a name is
    // not taken as a format.
    RASMsg::formatString(text, format, ap);
    va_end(ap);
    SchedulingReasons::addReason(text);
    dprintfx(DBG_SCHEDULE, "%s%s", prefix, text.c_str());
}

// A shortage of the class's machines or initiators: the step's global
// schedule result and a reason.
void notEnough(cmStep *step, const char *what, const char *result_format, const char *reason_format,
               int available, int needed) {
    // Both formats receive the same four arguments in the same order: what, step id, available,
    // needed. A new format must therefore take two strings and then two ints.
    string result;
    dprintfToBuf(result, result_format, what, step->id(), available, needed);
    StepScheduleResult::storeGlobalScheduleResult(717, result);
    refuse("do_schedule_step: ", reason_format, what, step->id(), available, needed);
}

// The tasks of node the cluster's floating resources allow now; a shortage
// refuses the step unless it is bypassed already.
int clusterFloating(ZvCluster *cluster, Node *node, cmStep *step, int min_tasks,
                    bool floating_elsewhere, bool &bypassed) {
    const int allowed = cluster->resolveHowManyResources(node, ZvCluster::NOW, nullptr, 0,
                                                         ZvCluster::ALLRES, floating_elsewhere);
    dprintfx(DBG_RESERVATION | DBG_CONSUMABLE | DBG_SCHEDULE,
             "globalResource_check:: Floating resource supports for step %s (STATE: %s), "
             "max_total_tasks = %d, required = %d.\n",
             step->id(), Step::stateName(step->state()), allowed, min_tasks);
    // bypassed is read as well as set: after an earlier refusal the count is still worked out and
    // returned, but no second reason is added.
    if (!bypassed && min_tasks > allowed) {
        refuse("globalResource_check: ",
               "Floating resources allow %d tasks now, %d needed for this step.\n", allowed,
               min_tasks);
        bypassed = true;
    }
    return allowed;
}

}  // namespace

bool Scheduler::globalResource_check(cmStep *step, int &max_nodes, int &max_tasks) {
    const char *me = "bool Scheduler::globalResource_check(cmStep*, int&, int&)";
    // Becomes true at the first refusal and is the return value: true holds the step back. Later
    // tests then add no reason of their own, yet most still lower the maxima, so the closing text
    // shows the tightest figures found.
    bool bypassed = false;
    int min_nodes = 0;
    int min_tasks = 0;
    minimumNeeds(step, min_nodes, min_tasks);
    max_nodes = step->get_maximum_nodes();
    max_tasks = step->get_maximum_initiators();
    dprintfx(DBG_CONSUMABLE,
             "globalResource_check:: Step %s's nodes required[min/max] = %d/%d, tasks "
             "required[min/max] = %d/%d.\n",
             step->id(), min_nodes, max_nodes, min_tasks, max_tasks);

    // A step without a class record skips both the machine and the initiator test, and its own
    // maxima stay in force.
    if (ClassRec *cls = step->class_rec) {
        const int machines = cls->num_node_avail.getVirtual();
        dprintfx(DBG_CONSUMABLE, "globalResource_check:: Class \"%s\"'s avail machine = %d.\n",
                 cls->name, machines);
        // With blocking given in some form, too few machines does not refuse the step here; the
        // cap on max_nodes below still applies.
        if (step->stepVars().blocking()._type == Bound<int>::UNSPECIFIED && min_nodes > machines) {
            notEnough(step, "machines",
                      "Not enough %s to start step %s, machines with available class initiators "
                      "= %d, needed = %d\n",
                      "Not enough %s to start step %s, available = %d, needed = %d\n", machines,
                      min_nodes);
            bypassed = true;
        }
        // The cap also matters when the step passes: a step wanting 4 to 16 nodes with 10 machines
        // available goes on with a maximum of 10.
        max_nodes = std::min(max_nodes, machines);

        const int initiators = cls->num_init_avail.getVirtual();
        dprintfx(DBG_CONSUMABLE, "globalResource_check:: Class \"%s\"'s avail initiator = %d.\n",
                 cls->name, initiators);
        // Tested only if the machine count did not refuse already, so one class shortage is
        // reported, not two.
        if (!bypassed && min_tasks > initiators) {
            const char *format =
                "Not enough %s to start step %s, initiators available = %d, initiators needed = "
                "%d\n";
            notEnough(step, "class initiators", format, format, initiators, min_tasks);
            bypassed = true;
        }
        max_tasks = std::min(max_tasks, initiators);
    }

    // The quota check records its own reason, so it is run only while nothing has refused the
    // step. Its refusal sets both maxima to 0, and the minimums taken below cannot raise them
    // again.
    if (!bypassed && check_global_quotas(step) != 0) {
        bypassed = true;
        max_nodes = 0;
        max_tasks = 0;
    }

    // The order of the entries decides which limit is named when several are passed: user, group,
    // class, then class-user. Records the step lacks add no entry.
    std::vector<TaskLimit> limits;
    if (UserRec *u = step->user_rec)
        limits.push_back({DBG_CONSUMABLE, "UserRec", "user", u->name, u->max_total_tasks,
                          &u->cur_total_tasks, &Step::setUserMaxTasks});
    if (GroupRec *g = step->group_rec)
        limits.push_back({DBG_CONSUMABLE, "GroupRec", "group", g->name, g->max_total_tasks,
                          &g->cur_total_tasks, &Step::setGroupMaxTasks});
    if (ClassRec *c = step->class_rec)
        limits.push_back({DBG_CONSUMABLE, "ClassRec", "class", c->name, c->max_total_tasks,
                          &c->cur_total_tasks, &Step::setClassMaxTasks});
    if (AuxClassRec *uc = step->uclass_rec)
        limits.push_back({DBG_DETAIL, "UClassRec", "class-user",
                          std::string(uc->className()) + "-" + uc->userName(),
                          uc->getMaxTotalTasks(), &uc->cur_total_tasks,
                          &Step::setClassUserMaxTasks});
    for (const TaskLimit &l : limits) {
        const int used = l.used->getVirtual();
        dprintfx(l.log_category,
                 "globalResource_check:: %s %s, max_total_tasks = %d, cur_total_tasks = %d.\n",
                 l.record, l.name.c_str(), l.limit, used);
        // A limit below 0 means none; it is skipped after logging, before it can refuse the step
        // or lower max_tasks.
        if (l.limit < 0) continue;
        // The sum is made in 64 bits so that two large ints cannot overflow. With limit 10 and 8
        // in use, a minimum of 3 gives 11 and refuses; a minimum of 2 passes and max_tasks is
        // capped at 2.
        if (!bypassed && static_cast<int64_t>(used) + min_tasks > l.limit) {
            (step->*l.mark)();
            refuse("globalResource_check: ",
                   "max_total_tasks(%d) exceeded for %s %s. %d in use, %d needed for this step.\n",
                   l.limit, l.kind, l.name.c_str(), used, min_tasks);
            bypassed = true;
        }
        // A limit already passed leaves no task, never a negative count.
        max_tasks = std::min(max_tasks, std::max(0, l.limit - used));
    }

    // Remembers whether the step was refused before floating resources were looked at. A floating
    // shortage can be lifted further down, but a class, quota or task-limit refusal must stand.
    const bool bypassed_before_resources = bypassed;
    if (bypassed) dprintfx(DBG_CONSUMABLE, "Bypass is true before checking resources. \n");

    Node *node = step->theNode();
    ZvCluster *cluster = ZvConfig::this_cluster;
    cmReservation *res = nullptr;
    // Without a node or a cluster the floating resources are left out altogether, and res stays
    // null.
    if (node != nullptr && cluster != nullptr) {
        // The request state is set up before the resolve calls that work on this node.
        cluster->initializeResourceReqState(node, ZvCluster::ALLRES);
        // The reference taken here is held until the end of the function, where the reservation is
        // used once more and then released.
        res = step->getCurrentReservationWithFR();
        int allowed;
        if (res != nullptr) {
            dprintfx(DBG_RESERVATION | DBG_CONSUMABLE | DBG_SCHEDULE,
                     "%s: Step %s is bound to reservation %s, checking reservation floating "
                     "resource.\n",
                     me, step->id(), res->getReservationID());
            // The reservation is asked first. The cluster is asked afterwards only if the
            // reservation covers the minimum and nothing else has refused the step.
            allowed = res->resolveHowManyResources(node, ZvCluster::NOW, 0, ZvCluster::ALLRES);
            dprintfx(DBG_RESERVATION | DBG_CONSUMABLE | DBG_SCHEDULE,
                     "globalResource_check:: Reservation Floating resource supports for step %s "
                     "(STATE: %s), max_total_tasks = %d, required = %d.\n",
                     step->id(), Step::stateName(step->state()), allowed, min_tasks);
            if (!bypassed && min_tasks > allowed) {
                refuse("globalResource_check: ",
                       "Reservation Floating resources allow %d tasks now, %d needed for this "
                       "step.\n",
                       allowed, min_tasks);
                bypassed = true;
            } else if (!bypassed) {
                allowed = clusterFloating(cluster, node, step, min_tasks, true, bypassed);
            }
        } else {
            allowed = clusterFloating(cluster, node, step, min_tasks, false, bypassed);
        }
        cluster->setNodeResourcesToScheduling(node);

        if (res == nullptr) {
            // A shortage now does not hold the step back when its run window
            // meets no reservation's floating resources: the plan decides.
            const time_t start = virtual_spaces().getTimeAtCurrentVirtualSpace();
            // The run window starts at the current point of the timeline, not at the wall clock's
            // now, and lasts for the time the step is still expected to run: start 1000 with 600
            // remaining ends at 1600.
            const time_t end = start + step->expectedWallClockRemaining(0);
            // An overlap refuses the step even when the count above was large enough.
            if (step->overlapsTimeRegionFR(start, end)) {
                dprintfx(DBG_RESERVATION, "%s: **OVERLAP** Job will overlap at time(%i,%i).....\n",
                         me, static_cast<int>(start), static_cast<int>(end));
                bypassed = true;
            } else if (!bypassed_before_resources) {
                dprintfx(DBG_RESERVATION,
                         "globalREsource_check overlap is ok for FR....continue... \n");
                // Restoring the step's own maximum keeps the present shortage from capping
                // max_tasks. Needing 4 with 2 allowed and a maximum of 8, the step was refused
                // above; with no overlap, allowed becomes 8 and the refusal is lifted.
                allowed = step->get_maximum_initiators();
                bypassed = false;
            }
        }
        // A negative count is not taken as a limit, so it cannot push max_tasks below 0.
        if (allowed >= 0) max_tasks = std::min(max_tasks, allowed);
    }

    dprintfx(DBG_CONSUMABLE | DBG_SCHEDULE,
             "globalResource_check:: With the global resource constrains, Step %s's maximum "
             "possible nodes = %d, max possible tasks = %d\n\n",
             step->id(), max_nodes, max_tasks);

    // Comes after all the tests, so the maxima in the summary are final. It is added behind
    // whatever specific reason a test has recorded.
    if (bypassed) {
        string text;
        dprintfToBuf(text,
                     "Global resources could not meet the minimum nodes and/or tasks "
                     "requirements: maximum possible nodes = %d, max possible tasks = %d\n",
                     max_nodes, max_tasks);
        SchedulingReasons::addReason(text);
        dprintfx(DBG_SCHEDULE | DBG_DETAIL,
                 "globalResource_check:: The step %s will be bypassed: %s\n", step->id(),
                 text.c_str());
        RASModule *ras = RASModule::getDefRASModule();
        // The message belongs to the step and may be absent, so both the module and the pointer
        // are tested.
        if (ras != nullptr && ras->isEnabledDP() && step->scheRASMsg != nullptr)
            step->scheRASMsg->setDetail(
                ">:Global Resouces>>:Can't meet the minimum nodes and/or tasks "
                "requirements>>>:maximum possible nodes:%d, max possible tasks:%d\n",
                max_nodes, max_tasks);
    }

    dprintfx(DBG_CONSUMABLE,
             "%s: Set scheduled resources to unknown if NotSchedulingBy. line(%i)\n", me, __LINE__);
    // Reached whether or not the step is held back, under the same condition as the resource check
    // above, so what was set up there is finished here. The reservation is released only after its
    // last use.
    if (node != nullptr && cluster != nullptr) {
        if (res != nullptr) {
            res->setResourcesToScheduling(node);
            res->rel_ref(me);
        }
        cluster->setResourcesToScheduling(node);
    }
    return bypassed;
}
