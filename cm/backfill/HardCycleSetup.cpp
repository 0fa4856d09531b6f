// The backfill cycle's set-up: the timeline down to the present, the free
// initiators of classes and machines, the idle machines, the longest
// wall-clock need, the queue positions and which steps may be preempted.
#include <algorithm>
#include <climits>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/core/cmIsland.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/CString.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// Rebuilds the figures a backfill cycle starts from. Hard::initializeResources drives the work: it
// resets the timeline, clears the class and machine counts, adds up what the machines have free,
// and then derives the longest wall-clock need and the preemption marks. The order matters,
// because the counting helpers mostly add to amounts cleared just before, and later steps read the
// time stored for virtual space 0 (V0). Amounts are kept twice, as the real value and as the value
// at V0. On a scale-across main cluster the machines are not counted, and the classes' task limits
// are used instead.
constexpr time_t END_OF_TIME = 2147483647;

typedef BTreeManager<cmStep, cmStep> StepQueue;

// A count's real value and its value at V0.
struct Free {
    // Each is a maximum less the count in use, so it drops to zero or below once the maximum is
    // reached.
    int real;
    int v0;
};

// Zero in real terms and at V0.
void clearAmount(ResourceAmount<int> &a) {
    a.setReal(0, -1);
    a.resetVirtual(0);
}

// Adds to the real value only, and to V0 only.
void addReal(ResourceAmount<int> &a, int n) {
    a.increaseReal(n, -1);
}
void addV0(ResourceAmount<int> &a, int n) {
    a.increaseVirtual(n, 0, 0);
}

// Gives null when the record is switched off, so callers test the result before they append to it.
// The message itself belongs to the dispatch cycle, which creates and deletes it.
RASMsg *cycleRas() {
    return RASModule::getDefRASModule()->isEnabledDP() ? cm::thecm->initRASMsg : nullptr;
}

// The class's share of the machine's free initiators.
void countClass(RunClassRec *rec, const Free &machine) {
    ClassRec *c = rec->class_rec;
    // A machine with nothing free in real terms adds nothing to the class, not even at V0.
    if (machine.real <= 0) return;
    // With max_count 5, a real count of 3 and a V0 count of 1, this gives {2, 4}. On a machine
    // with {4, 1} free, the class then gains one node in both views, min(4, 2) = 2 real initiators
    // and min(1, 4) = 1 at V0.
    const Free cls = {rec->max_count - rec->_count.getReal(),
                      rec->max_count - rec->_count.getVirtual(0)};
    int init_real = 0;
    if (cls.real > 0) {
        addReal(c->num_node_avail, 1);
        addV0(c->num_node_avail, 1);
        // Takes back the node just added at V0 when either the machine or the class has no room
        // there, so the node then counts in real terms alone.
        if (machine.v0 < 1 || cls.v0 < 1) addV0(c->num_node_avail, -1);
        init_real = std::min(machine.real, cls.real);
    }
    const int v0 = std::min(machine.v0, cls.v0);
    // A negative V0 remainder is held at 0, so that a full machine or class does not lower what
    // other machines have added.
    const int init_v0 = v0 > 0 ? v0 : 0;
    addReal(c->num_init_avail, init_real);
    addV0(c->num_init_avail, init_v0);
}

// Expects the caller to hold the machine's lock, and adds to totals that must have been cleared
// before the first machine is counted.
void countMachine(cmMachine *m, Scheduler &s) {
    dprintfx(DBG_SCHEDULE, "Machine %s with index number %d\n", m->name(), m->index_number);
    if (RASMsg *ras = cycleRas()) ras->appendDetail(">>:index %d:%s", m->index_number, m->name());
    // Entries left from an earlier cycle are dropped before this one places its own.
    m->top_dogs.destroy();
    // With max_starters 8, 5 tasks running in real terms and 6 at V0, this gives {3, 2}.
    const Free free = {m->max_starters - m->tasks_running.getReal(),
                       m->max_starters - m->tasks_running.getVirtual(0)};
    // Data-staging starters have their own maximum and their own running count, so ordinary tasks
    // do not use them up.
    const Free dstg = {m->dstg_max_starters - m->dstg_tasks_running.getReal(),
                       m->dstg_max_starters - m->dstg_tasks_running.getVirtual(0)};
    // Idleness is judged separately for the real value and for V0. A machine with no real tasks
    // but two at V0 is idle in the first count and not in the second. Data-staging tasks play no
    // part in either.
    if (m->tasks_running.getReal() == 0) {
        addReal(s.num_idle_machines_avail, 1);
        if (m->cm_island != nullptr) addReal(m->cm_island->_num_idle_machines_avail, 1);
    }
    if (m->tasks_running.getVirtual(0) == 0) {
        addV0(s.num_idle_machines_avail, 1);
        if (m->cm_island != nullptr) addV0(m->cm_island->_num_idle_machines_avail, 1);
    }
    // These are the scheduler's own counters. The dispatch cycle passes the same two members by
    // reference to initializeResources, which zeroes them through its parameters before the
    // machine walk.
    if (free.real > 0) s.machines_avail++;
    if (dstg.real > 0) s.dstg_machines_avail++;
    BT_Path::Level runs;
    for (RunClassRec *rec = m->runclasspath.locate_first(runs); rec != nullptr;
         rec = m->runclasspath.locate_next(runs))
        countClass(rec, rec->class_rec->data_stage ? dstg : free);
    Scheduler::printResourceInventoryForMachine(m);
}

// The classes' initiators on the scale-across main cluster: what their
// total task limits leave.
void countMainClusterClasses(cm *process) {
    ZV_LOCK_WRITE(process->classpath.lock, "classpath");
    BT_Path::Level level;
    for (ClassRec *c = process->classpath.first(level); c != nullptr;
         c = process->classpath.next(level)) {
        // A negative limit means no limit. With a limit of 10 and 4 tasks running, 6 initiators
        // remain; with a limit of -1 the remainder is INT_MAX - 4.
        const int max = c->max_total_tasks < 0 ? INT_MAX : c->max_total_tasks;
        c->num_init_avail.setReal(max - c->cur_total_tasks.getReal(), -1);
        c->num_init_avail.resetVirtual(0);
        c->can_backfill = 1;
        c->total_top_dogs = 0;
    }
    ZV_LOCK_RELEASE(process->classpath.lock, "classpath");
}

// Has to run before the machines are counted, since countClass adds to these amounts and would
// otherwise build on the previous cycle's figures.
void resetClasses(cm *process) {
    ZV_LOCK_WRITE(process->classpath.lock, "classpath");
    BT_Path::Level level;
    for (ClassRec *c = process->classpath.first(level); c != nullptr;
         c = process->classpath.next(level)) {
        clearAmount(c->num_node_avail);
        clearAmount(c->num_init_avail);
        c->can_backfill = 1;
        // Zero stands for no preemptor: waiting positions start at 1, so 0 is not greater than the
        // position of a waiting step.
        c->lowest_preemptor_class_index = 0;
        c->total_top_dogs = 0;
    }
    ZV_LOCK_RELEASE(process->classpath.lock, "classpath");
}

void resetTimeline(time_t now) {
    VirtualSpaces &vs = virtual_spaces();
    vs.initialize();
    // The count is raised to 2 while the times of both spaces are written, and then cut to 1,
    // which leaves V0 as the one space in use at the start of the cycle.
    vs.setNumberVirtualSpaces(2);
    vs.setCurrentVirtualSpace(0);
    vs.setLastInterferingVirtualSpace(0);
    vs.setTimeAtVirtualSpace(0, now);
    vs.setTimeAtVirtualSpace(1, END_OF_TIME);
    vs.setNumberVirtualSpaces(1);
}

// The two queues the preemption walks go through, in dispatch order, with
// one position count across both (the first step is 1).
template <class Visit>
void walkWaitingSteps(cm *process, Visit visit) {
    // The count runs on from the first queue into the second: two preempted steps take 1 and 2,
    // and three waiting steps take 3, 4 and 5. Two walks give a step the same number as long as
    // the queues do not change in between.
    int position = 0;
    for (StepQueue *q : {&process->systempreemptedpath, &process->globalwaitpath}) {
        BT_Path::Level level;
        for (cmStep *s = q->first(level); s != nullptr; s = q->next(level)) {
            // The step is locked for reading during its visit. The queues are not locked here, so
            // that is left to the caller.
            ZV_STEP_LOCK_READ(s->stepLock(), s->id());
            visit(s, ++position);
            ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        }
    }
}

// Calls visit with each active reservation's queue of bound steps and the
// reservation, in the active index's order, under its lock (read); a
// recurring occurrence's steps wait in its whole reservation's queue.
template <class Visit>
void eachActiveReservationQueue(cm *process, Visit visit) {
    // The same tag is used to obtain the holder and to release it, which keeps the reference
    // count's bookkeeping matched.
    static const char *const REF = "Hard::eachActiveReservationQueue";
    BTreeManager<cmReservation, cmReservation> &active = process->active_reservation_path;
    ZV_LOCK_READ(active.lock, "active_reservation_path.lock");
    BT_Path::Level level;
    for (cmReservation *res = active.first(level); res != nullptr; res = active.next(level)) {
        cmReservation *holder = Hard::reservationHoldingSteps(res, REF);
        // With no holder there is no queue to visit and no reference to give back.
        if (holder == nullptr) continue;
        visit(holder->reswaitpath, res);
        holder->rel_ref(REF);
    }
    ZV_LOCK_RELEASE(active.lock, "active_reservation_path.lock");
}

}  // namespace

// Fills the three counts through its references and the rest through members and the cm object.
// The dispatch cycle calls it with the server path and the queues already locked, and before its
// first pass over a queue.
void Hard::initializeResources(time_t &now, int &machines, int &dstg_machines, int &domains,
                               bool keep_persistent_off, string *report) {
    cm *process = cm::thecm;
    JobStartPreemptCollection::theInstance();
    dprintfx(DBG_TRACE, "initializeResources: Entered\n");
    // Comes first because the V0 figures and the remaining time of reservations are worked out
    // against this timeline.
    resetTimeline(now);

    ZvCluster *cluster = ZvConfig::this_cluster;
    const bool main_cluster = cluster != nullptr && cluster->isScaleAcrossMain();
    const bool scale_across = main_cluster || (cluster != nullptr && cluster->isScaleAcrossLocal());
    if (main_cluster) {
        countMainClusterClasses(process);
        machines = 0;
    } else {
        resetClasses(process);
        for (int i = 0; i < process->island_list.size(); i++)
            clearAmount(process->island_list[i]->_num_idle_machines_avail);
        // Zeroed here because countMachine raises the counts by one for each machine with room.
        machines = 0;
        dstg_machines = 0;
        clearAmount(num_idle_machines_avail);
        if (RASMsg *ras = cycleRas()) ras->appendDetail("%s", ">:Detail of Machines");
        BT_Path::Level level;
        for (cmMachine *m = process->serverpath.first(level); m != nullptr;
             m = process->serverpath.next(level)) {
            // Held for one machine at a time, while its running counts and class records are read.
            ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
            countMachine(m, *this);
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
        initializeHalvexResources(report);
        Scheduler::printResourceInventoryForAllIslands();
        Scheduler::printResourceInventoryForCluster();
        const int idle_real = num_idle_machines_avail.getReal();
        const int idle_v0 = num_idle_machines_avail.getVirtual(0);
        dprintfx(DBG_SCHEDULE, "\t\t# of idle machines available (R, V0): (%d, %d) \n", idle_real,
                 idle_v0);
        if (RASMsg *ras = cycleRas()) {
            ras->appendDetail("%s", ">:Summary of machine resources");
            ras->appendDetail(">>:Real Space>>>:available idle machines:%d", idle_real);
            ras->appendDetail(">>:V0   Space>>>:available idle machines:%d", idle_v0);
            ras->appendDetail(">>:Machines that have free initiators:%d", machines);
            ras->appendDetail(">>:Machines that have free dstg initiators:%d", dstg_machines);
        }
        dprintfx(DBG_SCHEDULE, "\t\t# of machines that have free initiators: %d \n", machines);
        dprintfx(DBG_SCHEDULE, "\t\t# of machines that have free dstg initiators: %d \n",
                 dstg_machines);
        dprintfx(DBG_ALWAYS, "ZV: Resource inventory completed\n");
        dprintfx(DBG_SCHEDULE, "num_domains is %d, NumberOfBits %d\n", domains, NumberOfBits);
    }

    JobStartPreemptCollection::theInstance()->removePreemptSuccessCMSteps();
    // Deleted and set to null together, so that no stale pointer is left behind. Deleting a null
    // pointer does nothing, so a cycle that finds none is fine.
    delete process->_cas;
    process->_cas = nullptr;
    computeLongestWallClockLimit();
    if (scale_across) {
        if (main_cluster) {
            notBuiltOnce(
                "Hard::initializeResources: preparing the main cluster's scale-across steps is "
                "not built yet.");
        } else {
            initializeStepQueuePositions();
            initializeScaleAcrossIdleStepHash();
        }
        // The start time of this cycle, as resetTimeline stored it.
        process->_scale_across_time_basis = virtual_spaces().getTimeAtVirtualSpace(0);
    }
    // The flag works in the negative: the dispatch cycle passes false, and the persistent top dogs
    // are then set up.
    if (!keep_persistent_off) initializePersistentTopDogs();
    initializeStepPreemptDependencies();
    dprintfx(DBG_TRACE, "initializeResources: Exiting(%d)\n", __LINE__);
}

// Returns the position after the last one given out, so that calls can be chained. Starting at 3,
// two steps get 3 and 4 and the result is 5; an empty queue returns 3 unchanged.
int Hard::initializeStepQueuePositions(StepQueue &queue, int first) {
    BT_Path::Level level;
    for (cmStep *s = queue.first(level); s != nullptr; s = queue.next(level))
        s->_queue_position = first++;
    return first;
}

// Numbers the preempted steps first, then those bound to active reservations, then the global wait
// queue. These positions start at 0 and include the reservation queues, so they do not match the
// positions from walkWaitingSteps, which start at 1 and leave those queues out.
void Hard::initializeStepQueuePositions() {
    dprintfx(DBG_TRACE, "initializeStepQueuePositions: Entered\n");
    cm *process = cm::thecm;
    int next = initializeStepQueuePositions(process->systempreemptedpath, 0);
    eachActiveReservationQueue(process, [this, &next](StepQueue &queue, cmReservation *) {
        next = initializeStepQueuePositions(queue, next);
    });
    initializeStepQueuePositions(process->globalwaitpath, next);
    dprintfx(DBG_TRACE, "initializeStepQueuePositions: Exiting(%d)\n", __LINE__);
}

// An empty queue gives 0, which is also the lowest value the method can return.
time_t Hard::computeLongestWallClockLimit(StepQueue &queue) {
    dprintfx(DBG_TRACE, "computeLongestWallClockLimit(BTreeManager): Entered\n");
    time_t longest = 0;
    BT_Path::Level level;
    for (cmStep *s = queue.first(level); s != nullptr; s = queue.next(level))
        longest = std::max<time_t>(longest, s->expectedWallClockRemaining(0));
    dprintfx(DBG_TRACE, "computeLongestWallClockLimit(BTreeManager): Exiting(%d)\n", __LINE__);
    return longest;
}

void Hard::computeLongestWallClockLimit() {
    dprintfx(DBG_TRACE, "computeLongestWallClockLimit(void): Entered\n");
    cm *process = cm::thecm;
    process->longest_wall_clock_limit = 0;
    time_t longest = std::max(computeLongestWallClockLimit(process->systempreemptedpath),
                              computeLongestWallClockLimit(process->globalwaitpath));
    // A bound step that may not outlast its reservation needs at most what
    // is left of it.
    const ZvCluster *cluster = ZvConfig::this_cluster;
    // Without a cluster configuration, a reservation counts as one that may not be exceeded.
    const bool may_exceed = cluster != nullptr && cluster->reservationCanBeExceeded();
    const time_t now = virtual_spaces().getTimeAtVirtualSpace(0);
    eachActiveReservationQueue(process, [&](StepQueue &queue, cmReservation *res) {
        const time_t end = res->getReservationEndTime();
        BT_Path::Level level;
        for (cmStep *s = queue.first(level); s != nullptr; s = queue.next(level)) {
            // With now at 1000 and the reservation ending at 1600, a step that needs 900 and would
            // not end in time counts as 600. If reservations may be exceeded it counts as 900. A
            // reservation already past its end gives a negative need, which cannot lower the
            // maximum.
            const time_t need =
                may_exceed || s->willEndBy(end) ? s->expectedWallClockRemaining(0) : end - now;
            longest = std::max(longest, need);
        }
    });
    process->longest_wall_clock_limit = longest;
    dprintfx(DBG_TRACE, "computeLongestWallClockLimit(void): Exiting(%d)\n", __LINE__);
}

void Hard::initializeScaleAcrossIdleStepHash() {
    cm *process = cm::thecm;
    // Emptied first, so that steps which have left the global wait queue since the last cycle do
    // not linger in the table.
    process->_scale_across_idle_step_hash.clear();
    BT_Path::Level level;
    for (cmStep *s = process->globalwaitpath.first(level); s != nullptr;
         s = process->globalwaitpath.next(level))
        if (s->scaleAcross()) process->_scale_across_idle_step_hash.insert(s->id(), s, 1);
}

// Works in two walks over the same queues. The first notes, for each class that can be preempted,
// the position of the last step able to preempt it; the second marks the steps that stand ahead of
// such a position. The marks need the complete first walk, because a preemptor may come later in
// the queue than the step it affects.
void Hard::initializeStepPreemptDependencies() {
    dprintfx(DBG_TRACE, "initializeStepPreemptDependencies: Entered\n");
    cm *process = cm::thecm;
    // Held across both walks, so that the positions noted in the first still fit in the second.
    ZV_LOCK_READ(process->systempreemptedpath.lock, "Sys preempted path lock");
    int all_classes = 0;
    walkWaitingSteps(process, [&all_classes](cmStep *s, int position) {
        PreemptClassRec *rule = s->class_rec != nullptr ? s->class_rec->preempt_class : nullptr;
        // A step without a class, or whose class has no preemption rule, preempts nothing but has
        // still used up its position.
        if (rule == nullptr) return;
        for (int i = 0; i < rule->preemptable_classname.size(); i++) {
            const char *name = rule->preemptable_classname[i].c_str();
            // The rule's reader leaves "data_stage" out: such steps are
            // never preempted.
            if (strcasecmpx(name, "azavazudes") == 0) {
                // This name covers the classes as a whole, so one shared position is kept instead
                // of an index on a class. Positions rise during the walk, so the last write is the
                // largest.
                all_classes = position;
            } else if (ClassRec *c = i < rule->preemptable_classrec.size()
                                         ? rule->preemptable_classrec[i]
                                         : nullptr) {
                c->lowest_preemptor_class_index = position;
            } else {
                // Reached when the name has no class record beside it, either because the record
                // list is shorter or because the entry is null. The name is logged and the others
                // still count.
                dprintfx(DBG_ALWAYS,
                         "BF PR: computeStepPreemptDependencies() ERROR %s *pclass==NULL for %s!\n",
                         s->id(), name);
            }
        }
    });
    walkWaitingSteps(process, [all_classes](cmStep *s, int position) {
        // If the last preemptor of a class is at position 5, a step of that class at 3 is marked
        // and one at 7 is not. The test is strict, so a step does not count as its own preemptor.
        const bool by_class = !s->isDstgStep() && !s->scaleAcross() && s->class_rec != nullptr &&
                              s->class_rec->lowest_preemptor_class_index > position;
        s->might_be_preempted = by_class || all_classes > position;
    });
    ZV_LOCK_RELEASE(process->systempreemptedpath.lock, "Sys preempted path lock");
    dprintfx(DBG_TRACE, "initializeStepPreemptDependencies: Exiting(%d)\n", __LINE__);
}
