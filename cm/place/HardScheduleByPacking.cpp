// Packing placement: the step's task instances onto as few machines as
// possible, the machines that can take the most tasks now first.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <limits>
#include <new>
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

int exitWith(int result, int line) {
    dprintfx(DBG_TRACE, "schedule_by_packing: Exiting(%d)\n", line);
    return result;
}

// Most free slots first, machines of as many slots in walk order. A stable
// sort of the walk's order: entering the machines one by one behind their
// equals costs the square of the machines when they are alike.
void order(std::vector<Machine_Tasks>::iterator from, std::vector<Machine_Tasks>::iterator to) {
    const auto more = [](const Machine_Tasks &a, const Machine_Tasks &b) {
        return a.num_tasks > b.num_tasks;
    };
    // Alike machines come in order already: nothing to move.
    if (std::is_sorted(from, to, more)) return;
    std::stable_sort(from, to, more);
}

// The machines the walk listed, as runs in its order, each most free slots
// first: those of a stretch passed over whole (in its own order), and those
// listed one by one between such stretches (entries, sorted). The machines
// are taken from the runs' heads, so that a small step reads a few machines
// of each run, not every machine listed.
class Listed {
public:
    // Room for an entry per machine index (indexes of them) at once:
    // growing one by one copies the entries of a large cluster over and
    // over.
    explicit Listed(int indexes) { entries.reserve(static_cast<size_t>(std::max(indexes, 0))); }

    void add(const Machine_Tasks &e) {
        if (runs.empty() || runs.back().base != nullptr)
            runs.push_back(Run{nullptr, nullptr, entries.size(), entries.size()});
        entries.push_back(e);
        runs.back().end++;
    }
    void add(const PathMachine *base, const KeptFreeSlots::Stretch &s) {
        if (s.passed != 0)
            runs.push_back(Run{base, &s, 0, static_cast<size_t>(std::popcount(s.passed))});
    }

    // The runs sorted and their heads ordered, before the first next.
    void order() {
        for (const Run &r : runs)
            if (r.base == nullptr)
                ::order(entries.begin() + static_cast<std::ptrdiff_t>(r.next),
                        entries.begin() + static_cast<std::ptrdiff_t>(r.end));
        for (size_t r = 0; r < runs.size(); r++)
            if (live(r)) heads.push_back(r);
        std::make_heap(heads.begin(), heads.end(), later());
        best();
    }
    // The machine of most free slots left, earliest in the walk among
    // equals, into e (its candidate, if any, now the caller's); false when
    // none is left.
    bool next(Machine_Tasks &e) {
        if (current == NONE) return false;
        Run &r = runs[current];
        if (r.base != nullptr) {
            const size_t i = r.stretch->most[r.next];
            e = Machine_Tasks{r.stretch->slots[i], r.base[i].machine, nullptr};
        } else {
            e = entries[r.next];
            entries[r.next].mach_alloc = nullptr;
        }
        r.next++;
        // The run goes on while its head stays ahead of the others' (alike
        // machines: to its end), without a heap operation.
        if (!live(current)) {
            best();
        } else if (!heads.empty() && later()(current, heads.front())) {
            heads.push_back(current);
            std::push_heap(heads.begin(), heads.end(), later());
            best();
        }
        return true;
    }
    // The candidates of the machines not taken given back.
    void release() {
        for (const Machine_Tasks &e : entries)
            if (e.mach_alloc != nullptr) e.mach_alloc->rel_ref("void Machine_Tasks::delete_list()");
    }

private:
    struct Run {
        const PathMachine *base;  // a stretch's machines; null: of entries
        const KeptFreeSlots::Stretch *stretch;
        size_t next, end;  // in the stretch's most, or in entries
    };

    int head(size_t r) const {
        const Run &run = runs[r];
        return run.base != nullptr ? run.stretch->slots[run.stretch->most[run.next]]
                                   : entries[run.next].num_tasks;
    }
    // A stretch's machines of no free slot are not listed.
    bool live(size_t r) const { return runs[r].next < runs[r].end && head(r) >= 1; }
    // Run a's head after b's: fewer slots, or as many later in the walk.
    struct Later {
        const Listed *listed;
        bool operator()(size_t a, size_t b) const {
            const int x = listed->head(a), y = listed->head(b);
            return x != y ? x < y : a > b;
        }
    };
    Later later() const { return Later{this}; }

    // The run of the best head taken out of the heap into current.
    void best() {
        if (heads.empty()) {
            current = NONE;
            return;
        }
        std::pop_heap(heads.begin(), heads.end(), later());
        current = heads.back();
        heads.pop_back();
    }

    static constexpr size_t NONE = static_cast<size_t>(-1);
    std::vector<Machine_Tasks> entries;
    std::vector<Run> runs;
    std::vector<size_t> heads;  // the other runs with machines left, a heap
    size_t current = NONE;      // the run of the best head
};

}  // namespace

int Hard::schedule_by_packing(cmStep *step, Accumulator *acc, uint64_t, int whatfor) {
    dprintfx(DBG_TRACE, "schedule_by_packing: Entered\n");
    // A machine's candidate is the one its check filled, or null when a
    // kept answer stood for the check: one is made only for a machine taken.
    Listed listed(NumberOfBits);
    FreeSlots walk(*this, step, acc, whatfor, "packing");
    const auto passed = [&](const PathMachine &p, int free) {
        if (free >= 1) listed.add(Machine_Tasks{free, p.machine, nullptr});
    };
    const auto whole = [&](const PathMachine *base, const KeptFreeSlots::Stretch &s) {
        listed.add(base, s);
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
            bool on_list = false;
            if (rc == 0) {
                dprintfx(DBG_SCHEDULE | DBG_RESERVATION,
                         "AR: schedule_by_packing: Machine %s [%d] has %d max possible free "
                         "task slots, %d max cluster tasks, %d accumulated tasks.\n",
                         m->name(), m->index_number, slots, step->max_cluster_tasks_virtual,
                         acc->taskCount());
                StepScheduleResult::storeMachineTasksMet(slots);
                if (slots >= 1) {
                    mach_alloc->max_tasks = slots;
                    listed.add(Machine_Tasks{slots, m, mach_alloc});
                    on_list = true;
                }
            }
            if (!on_list) mach_alloc->rel_ref(__PRETTY_FUNCTION__);
        }
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    };
    walk.eachMachine(std::numeric_limits<int>::max(), visit, passed, whole);

    const int needed = walk.node != nullptr ? walk.node->minInstances() : 0;
    acc->master_needed = 0;
    acc->workers_needed = needed;
    int remaining = std::min(needed, step->max_cluster_tasks_virtual);
    listed.order();
    UiList<Machine_Allocation>::cursor_t c = nullptr;
    Machine_Tasks e;
    while (remaining > 0 && listed.next(e)) {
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
    listed.release();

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
