// Blocking placement: the step's tasks in blocks of its blocking factor,
// one block per machine per sweep in path order; only the last block (the
// remainder) may be smaller.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/FreeSlots.h"
#include "cm/place/SchedStructs.h"
#include "cm/sched/KeptFreeSlots.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/Node.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/thread/LockTrace.h"

namespace {

constexpr const char *BY_BLOCKING =
    "int Hard::schedule_by_blocking(cmStep*, Accumulator*, uint64_t, int)";

int exitWith(int result, int line) {
    dprintfx(DBG_TRACE, "schedule_by_blocking: Exiting(%d)\n", line);
    return result;
}

// What the walk found of one machine, the call's own.
struct Looked {
    cmMachine *machine = nullptr;
    int max_tasks = 0;
    int num_tasks = 0;
    Machine_Allocation *checked = nullptr;  // one reference
    Machine_Allocation *given = nullptr;    // in the run list
};

// The machines looked at, in the walk's order, as pieces: those looked at
// one by one, and stretches passed over whole, whose machines are set out
// only when a sweep first comes to them (a small step's first sweep ends
// within a few machines).
class Pieces {
public:
    explicit Pieces(int indexes) { looked.reserve(static_cast<size_t>(std::max(indexes, 0))); }

    Looked &add(cmMachine *m) {
        if (pieces.empty() || pieces.back().base != nullptr)
            pieces.push_back(Piece{nullptr, nullptr, looked.size(), looked.size()});
        pieces.back().end++;
        looked.push_back(Looked{m});
        return looked.back();
    }
    void add(const PathMachine *base, const KeptFreeSlots::Stretch &s) {
        pieces.push_back(Piece{base, &s, 0, 0});
    }

    // each(its record) for every machine in the walk's order while each
    // gives true.
    template <class Each>
    void sweep(Each each) {
        for (Piece &p : pieces) {
            if (p.base != nullptr) setOut(p);
            for (size_t i = p.begin; i < p.end; i++)
                if (!each(looked[i])) return;
        }
    }

    // The candidates the checks filled given back, by machine index.
    void release() {
        std::vector<std::pair<int, Machine_Allocation *>> checked;
        for (const Looked &l : looked)
            if (l.checked != nullptr) checked.emplace_back(l.machine->index_number, l.checked);
        std::sort(checked.begin(), checked.end());
        for (const auto &[index, alloc] : checked) alloc->rel_ref("out");
    }

private:
    struct Piece {
        const PathMachine *base;  // a stretch's machines; null: looked one by one
        const KeptFreeSlots::Stretch *stretch;
        size_t begin, end;  // in looked
    };

    // A stretch's machines appended to looked, once.
    void setOut(Piece &p) {
        const KeptFreeSlots::Stretch &s = *p.stretch;
        p.begin = looked.size();
        for (uint64_t left = s.passed; left != 0; left &= left - 1) {
            const auto i = static_cast<size_t>(std::countr_zero(left));
            looked.push_back(Looked{p.base[i].machine, std::max(s.slots[i], 0)});
        }
        p.end = looked.size();
        p.base = nullptr;
    }

    std::vector<Looked> looked;
    std::vector<Piece> pieces;
};

Machine_Allocation *newAllocation() {
    auto *a = new (std::nothrow) Machine_Allocation;
    if (a == nullptr) ZVEXCEPT("No storage for a Machine_Allocation.");
    return a;
}

}  // namespace

int Hard::schedule_by_blocking(cmStep *step, Accumulator *acc, uint64_t, int whatfor) {
    dprintfx(DBG_TRACE, "schedule_by_blocking: Entered\n");
    Node *first = step->theNode();
    const int tasks = first != nullptr ? first->minInstances() : 0;
    // The driver refuses a factor below 1.
    int blocking_factor = step->stepVars().blocking()._value;
    acc->master_needed = 0;
    acc->workers_needed = tasks;
    int remainder = tasks % blocking_factor;
    dprintfx(DBG_SCHEDULE,
             "schedule_by_blocking: Step %s has blocking factor = %d, tasks = %d, remainder=%d\n",
             step->id(), blocking_factor, tasks, remainder);
    FreeSlots walk(*this, step, acc, whatfor, "blocking");

    // The machines looked at, in the walk's order: the sweeps go over them
    // alone, as a walk of the path in the same order would.
    Pieces looked(NumberOfBits);
    const auto passed = [&](const PathMachine &p, int free) {
        looked.add(p.machine).max_tasks = std::max(free, 0);
    };
    const auto whole = [&](const PathMachine *base, const KeptFreeSlots::Stretch &s) {
        looked.add(base, s);
    };
    const auto visit = [&](const PathMachine &p) {
        cmMachine *const m = p.machine;
        Looked &slot = looked.add(m);
        Machine_Allocation *alloc = slot.checked = newAllocation();
        alloc->num_tasks = 0;
        alloc->get_ref("initial");
        ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
        StepScheduleResult::setupMachineScheduleResult(m->name());
        alloc->cm_machine = m;
        bool bypass =
            walk.overlapsReservation(m, ">:schedule_by_clocking>>:overlap with a reservation.\n");
        bool adp_only = false;
        if (walk.outsideReservation(m)) {
            bypass = true;
        } else {
            const int reused = reuse_check(step, acc, 0, m);
            adp_only = reused == 1;
            if (reused != 0 && reused != 1) bypass = true;
        }
        if (!bypass) {
            int free = 0;
            const int rc = walk.qualify(m, alloc, adp_only, free);
            alloc->max_tasks = 0;
            alloc->num_tasks = 0;
            if (rc == 0) {
                StepScheduleResult::storeMachineTasksMet(free);
                alloc->max_tasks = free;
                dprintfx(DBG_SCHEDULE | DBG_RESERVATION,
                         "AR: schedule_by_blocking: Machine %s [%d] has %d free task slots\n",
                         m->name(), m->index_number, free);
            }
        }
        slot.max_tasks = alloc->max_tasks;
        slot.num_tasks = alloc->num_tasks;
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    };
    walk.eachMachine(std::max(NumberOfBits, 0), visit, passed, whole);

    UiList<Machine_Allocation>::cursor_t c = nullptr;
    bool extra_sweep = false;
    bool ended = false;
    // Whether a machine that takes no block leaves nothing behind: no line
    // of the placement's, nor of its lock's.
    const bool unlogged = dprintf_flag_is_set(DBG_SCHEDULE | DBG_LOCKING | DBG_LOCKLOG) == 0;
    while (!ended && acc->workers_needed > 0) {
        int assignment_made = 0;
        looked.sweep([&](Looked &slot) {
            if (acc->workers_needed == 0) return false;
            // The step's task bound leaves less than a block: no machine
            // further on takes one in this sweep.
            if (unlogged && step->max_cluster_tasks_virtual - acc->taskCount() <
                                std::min(blocking_factor, acc->workers_needed)) {
                blocking_factor = std::min(blocking_factor, acc->workers_needed);
                return false;
            }
            cmMachine *const m = slot.machine;
            ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
            blocking_factor = std::min(blocking_factor, acc->workers_needed);
            dprintfx(DBG_SCHEDULE,
                     "schedule_by_blocking : Consider machine %s, index = %d, "
                     "max_tasks_on_machine = %d, max_tasks_on_cluster[ideal/virtual] = %d/%d, "
                     "tasks_assigned_on_machine = %d, tasks_assigned_on_cluster = %d, "
                     "blocking_factor = %d, remainder = %d\n",
                     m->name(), m->index_number, slot.max_tasks, step->max_cluster_tasks,
                     step->max_cluster_tasks_virtual, slot.num_tasks, acc->taskCount(),
                     blocking_factor, remainder);
            const int possible = std::min(step->max_cluster_tasks_virtual - acc->taskCount(),
                                          slot.max_tasks - slot.num_tasks);
            if (possible >= blocking_factor) {
                const int block = blocking_factor;
                if (remainder == block) {
                    dprintfx(DBG_SCHEDULE,
                             "schedule_by_blocking : Assigning remainder block of %d tasks to "
                             "machine %s, index = %d\n",
                             remainder, m->name(), m->index_number);
                    remainder = 0;
                }
                slot.num_tasks += block;
                Machine_Allocation *a = slot.given;
                if (a != nullptr) {
                    a->num_tasks += block;
                    acc->incrementTaskCount(block);
                    dprintfx(DBG_SCHEDULE,
                             "schedule_by_blocking: Subsequent block assignment of %d more tasks "
                             "of Step %s to machine %s\n",
                             block, step->id(), m->name());
                } else {
                    a = newAllocation();
                    a->get_ref(BY_BLOCKING);
                    if (slot.checked != nullptr) {
                        *a = *slot.checked;
                        // The adapters the check chose move over, uncopied.
                        a->swapAdpAllocations(slot.checked->adapterAllocations());
                    } else {
                        a->cm_machine = m;
                    }
                    a->max_tasks = slot.max_tasks;
                    a->num_tasks = block;
                    acc->incrementTaskCount(block);
                    acc->run_list[0].insert_last(a, c);
                    slot.given = a;
                    dprintfx(DBG_SCHEDULE,
                             "schedule_by_blocking: First block assignment of %d tasks of Step %s "
                             "to machine %s\n",
                             block, step->id(), m->name());
                }
                acc->workers_needed -= block;
                assignment_made++;
                dprintfx(DBG_SCHEDULE,
                         "Machine %s[%d] assigned %d tasks, machine_total = %d, tasks remaining = "
                         "%d\n",
                         m->name(), m->index_number, block, a->num_tasks, acc->workers_needed);
                // The extra sweep of a scale-across step gives one block.
                ended = extra_sweep;
            }
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
            return !ended;
        });
        if (ended || assignment_made != 0) continue;
        // One more sweep for the remainder alone: a scale-across step takes
        // what part of it this cluster can run.
        if (step->scaleAcross() && !extra_sweep && remainder >= 1 &&
            remainder <= blocking_factor - 1) {
            dprintfx(DBG_SCHEDULE,
                     "SA: schedule_by_blocking : could not find any block, try remainder for SA "
                     "job.\n");
            blocking_factor = remainder;
            extra_sweep = true;
            continue;
        }
        ended = true;
    }

    looked.release();
    const int placed = acc->taskCount();
    dprintfx(DBG_SCHEDULE | DBG_DETAIL,
             "schedule_by_blocking: Step %s can start %d tasks, needed %d\n", step->id(), placed,
             tasks);
    const int rc = walk.outcome(acc->workers_needed == 0, placed, tasks, nullptr,
                                "Not enough %s to start the complete step %s, available = %d, "
                                "needed = %d\n");
    return exitWith(rc, __LINE__);
}
