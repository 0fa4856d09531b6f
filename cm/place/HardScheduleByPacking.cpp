// Packing placement: the step's task instances onto as few machines as
// possible, the machines that can take the most tasks now first.
#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/FreeSlots.h"
#include "cm/place/SchedStructs.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/Node.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/thread/LockTrace.h"

namespace {

int exitWith(int result, int line) {
    dprintfx(DBG_TRACE, "schedule_by_packing: Exiting(%d)\n", line);
    return result;
}

// Most free slots first, machines of as many slots in walk order. A stable
// sort of the walk's order: entering the machines one by one behind their
// equals costs the square of the machines when they are alike.
void order(std::vector<Machine_Tasks> &entries) {
    const auto more = [](const Machine_Tasks &a, const Machine_Tasks &b) {
        return a.num_tasks > b.num_tasks;
    };
    // Alike machines come in order already: nothing to move.
    if (std::is_sorted(entries.begin(), entries.end(), more)) return;
    std::stable_sort(entries.begin(), entries.end(), more);
}

}  // namespace

int Hard::schedule_by_packing(cmStep *step, Accumulator *acc, uint64_t, int whatfor) {
    dprintfx(DBG_TRACE, "schedule_by_packing: Entered\n");
    // A machine's candidate is the one its check filled, or null when a
    // kept answer stood for the check: one is made only for a machine taken.
    // Room for every machine index at once: growing one by one copies the
    // entries of a large cluster over and over.
    std::vector<Machine_Tasks> entries;
    entries.reserve(static_cast<size_t>(std::max(NumberOfBits, 0)));
    FreeSlots walk(*this, step, acc, whatfor, "packing");
    const auto passed = [&](const PathMachine &p, int free) {
        if (free >= 1) entries.push_back(Machine_Tasks{free, p.machine, nullptr});
    };
    const auto visit = [&](const PathMachine &p) {
        cmMachine *const m = p.machine;
        ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
        StepScheduleResult::setupMachineScheduleResult(m->name());
        int reused = 0;
        if (!walk.overlapsReservation(m, nullptr) && !walk.outsideReservation(m))
            reused = reuse_check(step, acc, 0, m);
        else
            reused = -1;
        if (reused == 0 || reused == 1) {
            auto *mach_alloc = new (std::nothrow) Machine_Allocation;
            if (mach_alloc == nullptr) ZVEXCEPT("No storage for a Machine_Allocation.");
            mach_alloc->cm_machine = m;
            mach_alloc->get_ref(__PRETTY_FUNCTION__);
            int slots = 0;
            const int rc = walk.qualify(m, mach_alloc, reused == 1, slots);
            bool listed = false;
            if (rc == 0) {
                dprintfx(DBG_SCHEDULE | DBG_RESERVATION,
                         "AR: schedule_by_packing: Machine %s [%d] has %d max possible free "
                         "task slots, %d max cluster tasks, %d accumulated tasks.\n",
                         m->name(), m->index_number, slots, step->max_cluster_tasks_virtual,
                         acc->taskCount());
                StepScheduleResult::storeMachineTasksMet(slots);
                if (slots >= 1) {
                    mach_alloc->max_tasks = slots;
                    entries.push_back(Machine_Tasks{slots, m, mach_alloc});
                    listed = true;
                }
            }
            if (!listed) mach_alloc->rel_ref(__PRETTY_FUNCTION__);
        }
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    };
    walk.eachMachine(std::numeric_limits<int>::max(), visit, passed);

    const int needed = walk.node != nullptr ? walk.node->minInstances() : 0;
    acc->master_needed = 0;
    acc->workers_needed = needed;
    int remaining = std::min(needed, step->max_cluster_tasks_virtual);
    order(entries);
    UiList<Machine_Allocation>::cursor_t c = nullptr;
    size_t next = 0;
    for (; next < entries.size() && remaining > 0; next++) {
        const Machine_Tasks &e = entries[next];
        const int taken = std::min(e.num_tasks, remaining);
        Machine_Allocation *a = e.mach_alloc;
        if (a == nullptr) {
            a = new (std::nothrow) Machine_Allocation;
            if (a == nullptr) ZVEXCEPT("No storage for a Machine_Allocation.");
            a->cm_machine = e.cm_machine;
            a->get_ref(__PRETTY_FUNCTION__);
            a->max_tasks = e.num_tasks;
        }
        a->num_tasks = taken;
        acc->incrementTaskCount(taken);
        remaining -= taken;
        acc->workers_needed -= taken;
        acc->run_list[0].insert_last(a, c);
        dprintfx(DBG_SCHEDULE,
                 "Machine %s[%d] assigned %d tasks, tasks remaining = %d, remaining actual = %d\n",
                 a->cm_machine->name(), a->cm_machine->index_number, taken, acc->workers_needed,
                 remaining);
    }
    for (; next < entries.size(); next++)
        if (entries[next].mach_alloc != nullptr)
            entries[next].mach_alloc->rel_ref("void Machine_Tasks::delete_list()");

    const int placed = needed - acc->workers_needed;
    dprintfx(DBG_SCHEDULE | DBG_DETAIL,
             "schedule_by_packing: Step %s can start %d tasks, still needed %d\n", step->id(),
             placed, acc->workers_needed);
    const int rc = walk.outcome(acc->workers_needed == 0, placed, needed,
                                "Not enough resources to run all tasks.\n",
                                "Not enough %s to start step %s completely, available = %d, "
                                "needed = %d\n");
    return exitWith(rc, __LINE__);
}
