// A scheduling window on the backfill timeline: its usage recorded and
// withdrawn, and its step placed at the window's start.
#include "cm/sched/SchedWindowAllocation.h"

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/Hard.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/backfill/TopDogMachines.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/SchedStructs.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Task.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// The label that the machine-number lock calls and the placement's last release below pass on.
const char *const COMPUTE = "bool_t SchedWindowAllocation::computeNewStartTime()";

// The log formats use %d, which takes an int, while time_t may be wider. Used for log arguments
// only, so a cut value never reaches the scheduling.
int asInt(time_t t) {
    return static_cast<int>(t);
}

time_t timeOfSpace(int space) {
    return virtual_spaces().getTimeAtVirtualSpace(space);
}

// The map is current when no machine was numbered, no rebuild was asked
// for and no machine changed since it was made.
bool mapIsCurrent(cmStep *step, const Scheduler &scheduler) {
    cm *process = cm::thecm;
    process->lockMachineNumber(COMPUTE);
    const int numbered = process->MachineNumber;
    process->unlockMachineNumber(COMPUTE);
    // The comparison is strict because both times may fall in the same second: a map made at 100
    // with a domain change at 100 counts as old and is built again.
    return step->MachineNumber >= numbered && step->recreate_step_vector < 1 &&
           static_cast<time_t>(step->map_create_time) > scheduler.domain_changed.load();
}

// The caller's promotable lock on the step, let go and taken back around a
// move of the availability space, and promoted where the step changes; the
// declarations cannot name it.
void letGo(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
}
void takeBack(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    ZV_STEP_LOCK_READ_PROMOTABLE(step->stepLock(), step->id());
}
void promote(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    ZV_STEP_LOCK_PROMOTE(step->stepLock(), step->id());
}
void demote(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    ZV_STEP_LOCK_DEMOTE(step->stepLock(), step->id());
}

// The placed machines join the host list of a step led by a master task.
void addPlacedHosts(cmStep *step, Accumulator *acc) {
    Task *master = step->masterTask();
    if (master == nullptr ||
        (master->taskType() != Task::MASTER && master->taskType() != Task::PARALLEL))
        return;
    promote(step);
    // Bounded by both counts, as run_list is indexed by node: with 4 nodes in the step and
    // max_nodes 2, only entries 0 and 1 are read.
    for (int i = 0; i < step->nodeCount() && i < acc->max_nodes; i++)
        for (Machine_Allocation *a : acc->run_list[i])
            if (a->cm_machine != nullptr) step->addHostList(a->cm_machine->name());
    demote(step);
}

}  // namespace

SchedWindowAllocation::SchedWindowAllocation(SchedWindow *window) : _schedWindow(window) {
    // -1 stands for no virtual space yet; computeNewStartTime() asks for one while the number is
    // below 0.
    virtual_space = -1;
    start_time = 0;
}

SchedWindowAllocation::~SchedWindowAllocation() {
    // The machines' lists and the process's list hold plain pointers to this object, so they must
    // be cleared before it goes.
    removeUsage();
    start_time = 0;
}

// Without a window the end is 0, whereas getStartTime() falls back to the current time.
time_t SchedWindowAllocation::expectedEndTime() {
    return _schedWindow != nullptr ? _schedWindow->_expectedEndTime : 0;
}

time_t SchedWindowAllocation::getStartTime() {
    return _schedWindow != nullptr ? _schedWindow->_expectedStartTime : Clock::current()->now();
}

ResourceUpdatingContainer *SchedWindowAllocation::createResourceUpdatingContainer() {
    return new ResourceUpdatingSchedWindowAllocationContainer(this, expectedEndTime(), TERMINATE);
}

// Enters the allocation in three places: the lists of the step's machines, the process's
// allocation list and the availability space. With an empty window the machines are left out and
// the other two entries are still made. removeUsage() undoes all three.
void SchedWindowAllocation::recordUsage() {
    cm *process = cm::thecm;
    if (_schedWindow != nullptr && _schedWindow->_stepInWindow != nullptr)
        forEachMachineOfStep(_schedWindow->_stepInWindow, [this](cmMachine *m) {
            m->sched_window_allocations.insert_last(this);
            // Remembered here so that removal does not depend on the window still holding the
            // step, or on the step still naming the same machines.
            recorded_on.push_back(m);
        });
    process->resource_allocation_list.insert(this);
    process->getClusterAvailabilityVSpace()->addResourceContainer(
        createResourceUpdatingContainer());
}

// Each part is looked up before it is taken off, so a call with nothing recorded, or a second call
// such as the destructor's, does nothing.
void SchedWindowAllocation::removeUsage() {
    cm *process = cm::thecm;
    // Deletes until the list has no more entries for this object. A machine that stands twice in
    // recorded_on is cleaned on its first turn and finds nothing on its second.
    for (cmMachine *m : recorded_on)
        while (m->sched_window_allocations.delete_elem(this) != nullptr) {
        }
    recorded_on.clear();
    SimpleVector<ResourceAllocation *> &list = process->resource_allocation_list;
    const int at = list.locate(this, 0);
    if (at >= 0) list.fast_remove(at);
    // Without an availability space there is no container to take off; the
    // cycle's end drops the space before it destroys the allocations.
    if (ClusterAvailabilityVSpace *cas = process->_cas) {
        const int i = cas->findSchedWindowAllocationContainer(this);
        if (i >= 0) cas->removeResourceContainer(i);
    }
    // Slot 0 is the present, V0, and is not this allocation's to remove. Resetting the number
    // keeps a later call from removing a slot that may by then belong to another.
    if (virtual_space >= 1) {
        if (Hard *hard = dynamic_cast<Hard *>(process->the_scheduler))
            hard->removeVirtualSpace(virtual_space);
        virtual_space = -1;
    }
}

// Places the window's step at the window's start time; the start itself is read, not changed. The
// caller holds the step's lock promotable and gets it back so, though it is let go for a while
// when a space is added or moved. Returns 1 when the step was placed, else 0.
bool_t SchedWindowAllocation::computeNewStartTime() {
    cmStep *step = _schedWindow != nullptr ? _schedWindow->_stepInWindow : nullptr;
    Hard *hard = dynamic_cast<Hard *>(cm::thecm->the_scheduler);
    if (step == nullptr || hard == nullptr) {
        dprintfx(DBG_ALWAYS,
                 "DSTG: SchedWindowAllocation has no step in its window or no backfill "
                 "scheduler: nothing is scheduled.\n");
        return 0;
    }
    if (step->state() == STATE_IDLE && !mapIsCurrent(step, *hard)) hard->create_vector_map(step, 0);

    const time_t start = getStartTime();
    dprintfx(DBG_SCHEDULE, "DSTG: (%s) searchStartTime=%d\n", step->id(), asInt(start));
    VirtualSpaces &vs = virtual_spaces();
    // Both settings belong to the shared virtual spaces and placeInSpace() changes them. Its
    // failure and its success both come back through the restore at the end, so a new early return
    // after this point would have to restore them too.
    const int saved_current = vs.getCurrentVirtualSpace();
    const int saved_last = vs.getLastInterferingVirtualSpace();

    // A space from an earlier call is used again; placeInSpace() moves it if its time has passed.
    if (virtual_space < 0) {
        dprintfx(DBG_SCHEDULE, "DSTG: Calling addVirtualSpace %d for step %s. Now=%d\n",
                 asInt(start), step->id(), asInt(Clock::current()->now()));
        letGo(step);
        virtual_space = hard->addVirtualSpace(start);
        takeBack(step);
    }
    bool_t result = 0;
    if (virtual_space < 1) {
        dprintfx(DBG_ALWAYS,
                 "DSTG: addVirtualSpace could not create a virtual space at %d for step %s. "
                 "Now=%d\n",
                 asInt(start), step->id(), asInt(timeOfSpace(0)));
    } else {
        result = placeInSpace(*hard, step);
    }
    vs.setCurrentVirtualSpace(saved_current);
    vs.setLastInterferingVirtualSpace(saved_last);
    return result;
}

bool_t SchedWindowAllocation::placeInSpace(Hard &hard, cmStep *step) {
    const time_t start = getStartTime();
    // V0 has reached or passed the space's time, so the space no longer lies ahead: at 500 with V0
    // at 520 it is moved to the window's start. Equal times count as passed.
    if (timeOfSpace(virtual_space) <= timeOfSpace(0)) {
        dprintfx(DBG_DETAIL,
                 "DSTG: (%s)Start time=%d; current time=%d; Moving virtual space to new time\n",
                 step->id(), asInt(timeOfSpace(virtual_space)), asInt(timeOfSpace(0)));
        letGo(step);
        const int moved = hard.moveVirtualSpace(virtual_space, start);
        takeBack(step);
        // A refused move is logged by the move and leaves the space where
        // it was.
        if (moved >= 0) virtual_space = moved;
    }
    dprintfx(DBG_SCHEDULE, "DSTG: %s will be scheduled in V%d at %d\n", step->id(), virtual_space,
             asInt(timeOfSpace(virtual_space)));
    VirtualSpaces &vs = virtual_spaces();
    // Current and last are the same slot, so the calls below work with this one space.
    vs.setCurrentVirtualSpace(virtual_space);
    vs.setLastInterferingVirtualSpace(virtual_space);

    // The unassignment wants the step's write lock and hands it back so.
    promote(step);
    // A placement from an earlier run is withdrawn first, so that the step's own old charges do
    // not stand in the way of the new search.
    hard.virtual_unassign_step(step);
    demote(step);
    Accumulator *acc = hard.schedule_step(step, 0);
    if (acc == nullptr) {
        dprintfx(DBG_ALWAYS, "DSTG: Unable to schedule step %s at %d; Now=%d\n", step->id(),
                 asInt(start), asInt(timeOfSpace(0)));
        return 0;
    }
    // The window takes its own reference here, before the one that came with schedule_step() is
    // released below; the placement thus outlives this call.
    _schedWindow->accumulator(acc);
    addPlacedHosts(step, acc);
    hard.virtual_assign_step(step, acc);
    acc->rel_ref(COMPUTE);
    dprintfx(DBG_SCHEDULE, "DSTG: Scheduled step %s at %d in V%d; Time at V0 is %d\n", step->id(),
             asInt(timeOfSpace(virtual_space)), virtual_space, asInt(timeOfSpace(0)));
    return 1;
}

// An allocation without a window sorts as if it started at now. Both sides use the same now, so
// two without windows compare equal, and with now 100 one of them comes after a window starting at
// 90.
int schedWindowAllocationCompare(void *a, void *b, time_t now) {
    auto start = [now](void *p) {
        SchedWindow *w = static_cast<SchedWindowAllocation *>(p)->_schedWindow;
        return w != nullptr ? w->_expectedStartTime : now;
    };
    const time_t x = start(a);
    const time_t y = start(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Each side reads the clock for itself.
int schedWindowAllocationCompare(void *a, void *b) {
    // The pointers must have been made from SchedWindowAllocation pointers: a cast from void does
    // no adjustment for a base class.
    const time_t x = static_cast<SchedWindowAllocation *>(a)->getStartTime();
    const time_t y = static_cast<SchedWindowAllocation *>(b)->getStartTime();
    return x < y ? -1 : (x > y ? 1 : 0);
}
