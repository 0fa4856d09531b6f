// A machine's side of the backfill planner's requirement exchange: the
// pending requirements of its counters become used or free, and the caller
// learns which positions the machine stopped or started being idle at.
#include <experimental/simd>

#include "cm/core/cmIsland.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/util/VirtualSpaces.h"

// The loops over positions, lanes at a time: the build's optimisation level
// need not vectorise them.
namespace {

namespace stdx = std::experimental;
using Lanes = stdx::native_simd<int>;
// Vector loops take whole groups of this size and a scalar loop finishes the rest. With 8 lanes
// and n of 19, positions 0 to 15 go through the vectors and 16 to 18 one by one.
constexpr int LANES = static_cast<int>(Lanes::size());

// before[i] = max - before[i] (the running counts read), after[i] =
// before[i] - change.
void freeShifted(int n, int max, int change, int *__restrict before, int *__restrict after) {
    // With max 10, a running count of 4 and a change of 3, before becomes 6 and after 3. The two
    // arrays must not overlap.
    int i = 0;
    for (; i + LANES <= n; i += LANES) {
        Lanes b = Lanes(max) - Lanes(before + i, stdx::element_aligned);
        b.copy_to(before + i, stdx::element_aligned);
        (b - change).copy_to(after + i, stdx::element_aligned);
    }
    for (; i < n; i++) {
        before[i] = max - before[i];
        after[i] = before[i] - change;
    }
}

// Adds change to the n counts of stored.
void addTo(int n, int change, int *stored) {
    int i = 0;
    for (; i + LANES <= n; i += LANES)
        (Lanes(stored + i, stdx::element_aligned) + change)
            .copy_to(stored + i, stdx::element_aligned);
    for (; i < n; i++) stored[i] += change;
}

// Changes the n running counts of stored by change, with the free starters
// (max - running) before and after the change, in one pass.
void freeChanging(int n, int max, int change, int *__restrict stored, int *__restrict before,
                  int *__restrict after) {
    int i = 0;
    for (; i + LANES <= n; i += LANES) {
        // The old count is loaded before stored is overwritten, because both before and after are
        // worked out from it.
        Lanes running(stored + i, stdx::element_aligned);
        (running + change).copy_to(stored + i, stdx::element_aligned);
        Lanes b = max - running;
        b.copy_to(before + i, stdx::element_aligned);
        (b - change).copy_to(after + i, stdx::element_aligned);
    }
    for (; i < n; i++) {
        int running = stored[i];
        stored[i] = running + change;
        before[i] = max - running;
        after[i] = before[i] - change;
    }
}

// Adds 1 to idle (and island, when given) at each position where the
// machine becomes idle (an increase: all max starters free after, not
// before) or stops being idle (a decrease).
void countIdle(bool increase, int n, int max, const int *__restrict before,
               const int *__restrict after, int *__restrict idle, int *__restrict island) {
    int i = 0;
    for (; i + LANES <= n; i += LANES) {
        Lanes b(before + i, stdx::element_aligned), a(after + i, stdx::element_aligned);
        // With max 4, an increase from 3 to 4 free counts and one from 2 to 3 does not. A decrease
        // from 4 to 2 counts, but one from 2 to 0 does not, as the machine was already busy.
        auto counted = increase ? (b < max && a == max) : (b == max && a < b);
        // A group without such a change is left unwritten.
        if (stdx::none_of(counted)) continue;
        Lanes v(idle + i, stdx::element_aligned);
        stdx::where(counted, v) += 1;
        v.copy_to(idle + i, stdx::element_aligned);
        if (island == nullptr) continue;
        Lanes w(island + i, stdx::element_aligned);
        stdx::where(counted, w) += 1;
        w.copy_to(island + i, stdx::element_aligned);
    }
    for (; i < n; i++) {
        bool counted = increase ? before[i] < max && after[i] == max
                                : before[i] == max && after[i] < before[i];
        if (!counted) continue;
        idle[i]++;
        if (island != nullptr) island[i]++;
    }
}

}  // namespace

// Fills out with the free starters, max less running. In the real form position 0 is the real
// amount and position i + 1 is virtual space i; in the virtual forms position i is space current +
// i.
void cmMachine::freeAt(RequirementForm form, const ResourceAmount<int> &running, int max,
                       int current, int n, std::vector<int> &out) {
    out.resize(static_cast<size_t>(n));
    // Returning here keeps the real form from asking for a span that ends at -1.
    if (n == 0) return;
    int *v = out.data();
    if (form == DECREASE_REAL) {
        v[0] = running.getReal();
        running.getVirtualSpan(0, n - 1, v + 1);
    } else {
        running.getVirtualSpan(current, n, v);
    }
    for (int i = 0; i < n; i++) v[i] = max - v[i];
}

// The shared path of the three public calls. Schedd and reserved machines change one counter and
// leave the maps alone; an executing machine changes its step, exclusive and starter counters,
// then its class records, and last the idle counts. The class records and idle counts need the
// free starters from both before and after the change, so the starters must be done ahead of them.
void cmMachine::byRequirements(RequirementForm form, _cm_machine_type type,
                               std::vector<int> *adj_idle, IslandIdleMap *adj_island,
                               ClassAvailMap *adj_nodes, ClassAvailMap *adj_inits) {
    VirtualSpaces &vs = virtual_spaces();
    int current = vs.getCurrentVirtualSpace();
    int last = vs.getLastInterferingVirtualSpace();
    // A counter without a requirement would change by 0. In order, the
    // counts change where they are stored.
    auto apply = [form, current, last](ResourceAmount<int> &amount) {
        if (amount.getBoundedAmountRequirement() == 0) return;
        // The real form changes the spaces from 0 on, the virtual forms only those from the
        // current one on.
        int first = form == DECREASE_REAL ? 0 : current;
        if (int *stored = amount.storedInOrder(first, last)) {
            int d = amount.requirementChange(form == INCREASE_VIRTUAL);
            // The real amount lies outside the stored span, so it is changed by itself.
            if (form == DECREASE_REAL) amount.increaseReal(d, -1);
            addTo(last - first + 1, d, stored);
            return;
        }
        // Reached when the counts are not stored in order, and the amount then applies its
        // requirement itself.
        switch (form) {
            case DECREASE_VIRTUAL:
                amount.decreaseVirtualResourcesByRequirements();
                break;
            case INCREASE_VIRTUAL:
                amount.increaseVirtualResourcesByRequirements();
                break;
            case DECREASE_REAL:
                amount.decreaseRealResourcesByRequirements();
                break;
        }
    };
    if (type == SCHEDD_MACHINE) {
        apply(steps_scheduled);
        return;
    }
    if (type == RESERVED_MACHINE) {
        apply(reserved);
        return;
    }
    if (type != EXEC_MACHINE) return;
    // Tested before any counter of an executing machine changes. adj_island may be null, in which
    // case only the island counts are left out.
    if (adj_idle == nullptr || adj_nodes == nullptr || adj_inits == nullptr)
        ZVEXCEPT("Received NULL arguments.\n (cm/cmMachine) on machine %s", name());

    // The machine's counters and records are fetched together, the
    // records' running counts while the machine's starters change.
    for (ResourceAmount<int> *amount : {&runningStepCount(), &exclusive_use, &tasks_running})
        if (amount->getBoundedAmountRequirement() != 0) amount->prefetchStored();
    // Cleared on each call but keeps its capacity. The records are collected once, so that the
    // later loops need not walk the path again.
    thread_local std::vector<RunClassRec *> records;
    records.clear();
    // The walk's position stays with the thread, as the records do: made
    // afresh, it is an allocation for every machine charged.
    thread_local BT_Path::Level level;
    for (RunClassRec *rec = runclasspath.locate_first(level); rec != nullptr;
         rec = runclasspath.locate_next(level)) {
        records.push_back(rec);
        __builtin_prefetch(rec);
        // The record's last byte is fetched too, as the record may reach past the first cache
        // line.
        __builtin_prefetch(reinterpret_cast<const char *>(rec) + sizeof(RunClassRec) - 1);
    }

    apply(runningStepCount());
    // Applied here for the two decreasing forms and after the starters for the increasing one, so
    // exactly one of the two places runs in a call.
    if (form != INCREASE_VIRTUAL) apply(exclusive_use);

    // With current 2 and last 5, the virtual forms have 4 positions, spaces 2 to 5, and the real
    // form has 7, the real amount followed by spaces 0 to 5.
    int n = form == DECREASE_REAL ? last + 2 : last - current + 1;
    // A last space well below the current one would give a negative count, which would turn into a
    // huge size in the cast.
    if (n < 0) n = 0;
    size_t positions = static_cast<size_t>(n);
    // The vector only grows, and new positions start at 0, so counts added for earlier machines
    // are kept.
    if (adj_idle->size() < positions) adj_idle->resize(positions, 0);

    // Kept per thread: the planner calls this for every machine a step
    // touches in every pass.
    thread_local std::vector<int> inits_old, inits_new, dstg_old, dstg_new;
    // Only data-staging classes read the data-staging starters.
    bool any_dstg = false;
    for (RunClassRec *rec : records) {
        any_dstg = any_dstg || rec->class_rec->data_stage;
        rec->_count.prefetchStored();
    }
    // Applies the pending requirement of one starter counter and leaves the free starters from
    // before and after it in the two vectors. It tries the stored counts in place first, then a
    // change that reads as it goes, and last a read, a change and a second read.
    auto change = [&](ResourceAmount<int> &running, int max, std::vector<int> &before,
                      std::vector<int> &after) {
        // Usually the running count is read in the pass that changes it.
        if (running.getBoundedAmountRequirement() != 0) {
            before.resize(positions);
            after.resize(positions);
            int *b = before.data();
            int *a = after.data();
            // d is added to the running count, so a positive d lowers the free starters by as
            // much.
            int d = running.requirementChange(form == INCREASE_VIRTUAL);
            // In order, the counts change where they are stored; position 0
            // of the real form is the real amount.
            int lead = form == DECREASE_REAL ? 1 : 0;
            if (int *stored = running.storedInOrder(form == DECREASE_REAL ? 0 : current, last)) {
                if (lead != 0) {
                    // The real amount must be read before increaseReal changes it, and its free
                    // count after the change then follows from d.
                    b[0] = max - running.getReal();
                    a[0] = b[0] - d;
                    running.increaseReal(d, -1);
                }
                // stored holds virtual spaces only, so in the real form it has one count fewer
                // than n and the results go in from position 1.
                freeChanging(n - lead, max, d, stored, b + lead, a + lead);
                return;
            }
            if (running.changeByRequirementsReading(form == INCREASE_VIRTUAL, form == DECREASE_REAL,
                                                    b, d)) {
                // b holds running counts at this point, and freeShifted turns them into free
                // starters in place.
                freeShifted(n, max, d, b, a);
                return;
            }
        }
        // Must be read before apply below changes the counts.
        freeAt(form, running, max, current, n, before);
        if (running.getBoundedAmountRequirement() == 0) {
            // The class records still read both vectors, and equal contents tell them that the
            // starters did not change.
            after = before;
            return;
        }
        apply(running);
        freeAt(form, running, max, current, n, after);
    };
    // Always run through change, even without a requirement, because countIdle needs these vectors
    // at the end.
    change(tasks_running, max_starters, inits_old, inits_new);
    if (any_dstg)
        change(dstg_tasks_running, dstg_max_starters, dstg_old, dstg_new);
    else
        apply(dstg_tasks_running);
    if (form == INCREASE_VIRTUAL) apply(exclusive_use);

    // Each record gets the starters of its own kind. The data-staging vectors are filled in this
    // call only if any_dstg is set, and otherwise may hold another machine's values; any_dstg is
    // true whenever a record here would read them.
    for (RunClassRec *rec : records) {
        bool dstg = rec->class_rec->data_stage;
        std::vector<int> &before = dstg ? dstg_old : inits_old;
        std::vector<int> &after = dstg ? dstg_new : inits_new;
        switch (form) {
            case DECREASE_VIRTUAL:
                rec->decreaseVirtualResourcesByRequirements(before, after, *adj_nodes, *adj_inits);
                break;
            case INCREASE_VIRTUAL:
                rec->increaseVirtualResourcesByRequirements(before, after, *adj_nodes, *adj_inits);
                break;
            case DECREASE_REAL:
                rec->decreaseRealResourcesByRequirements(before, after, *adj_nodes, *adj_inits);
                break;
        }
    }

    // Machines without this flag have had their class counts updated by now but do not enter the
    // idle counts.
    if ((machine_flags & ON_SERVERPATH) == 0) return;
    int *island = nullptr;
    const string &island_name = get_island();
    if (adj_island != nullptr && island_name.length() > 0) {
        // The name in the linked island record goes before the machine's own island name as the
        // key.
        const char *key =
            cm_island != nullptr ? cm_island->_island_name.c_str() : island_name.c_str();
        std::vector<int> &entry = (*adj_island)[key];
        if (entry.size() < positions) entry.resize(positions, 0);
        // Taken after the resize, which may move the vector's storage.
        island = entry.data();
    }
    // Idleness is judged by the ordinary starters alone; data-staging starters have no part in it.
    countIdle(form == INCREASE_VIRTUAL, n, max_starters, inits_old.data(), inits_new.data(),
              adj_idle->data(), island);
}

// Charges the pending requirements to the virtual spaces from the current one to the last
// interfering one. The machine is marked as changed first, whatever its type.
void cmMachine::decreaseVirtualResourcesByRequirements(_cm_machine_type type,
                                                       std::vector<int> *adj_num_idle_machines,
                                                       IslandIdleMap *adj_island_num_idle_machines,
                                                       ClassAvailMap *adj_class_num_node_avail,
                                                       ClassAvailMap *adj_class_num_init_avail) {
    machine_check::virtuallyChanged(this);
    byRequirements(DECREASE_VIRTUAL, type, adj_num_idle_machines, adj_island_num_idle_machines,
                   adj_class_num_node_avail, adj_class_num_init_avail);
}

// Gives the pending requirements back over the same spaces, so the idle vectors here count
// machines that become idle, not ones that stop being idle.
void cmMachine::increaseVirtualResourcesByRequirements(_cm_machine_type type,
                                                       std::vector<int> *adj_num_idle_machines,
                                                       IslandIdleMap *adj_island_num_idle_machines,
                                                       ClassAvailMap *adj_class_num_node_avail,
                                                       ClassAvailMap *adj_class_num_init_avail) {
    machine_check::virtuallyChanged(this);
    byRequirements(INCREASE_VIRTUAL, type, adj_num_idle_machines, adj_island_num_idle_machines,
                   adj_class_num_node_avail, adj_class_num_init_avail);
}

// Also charges the real amount, so the machine is marked with changed and not virtuallyChanged.
// Position 0 of the vectors is the real amount here, so they must not be mixed with vectors filled
// by the virtual calls, where it is the current space.
void cmMachine::decreaseRealResourcesByRequirements(_cm_machine_type type,
                                                    std::vector<int> *adj_num_idle_machines,
                                                    IslandIdleMap *adj_island_num_idle_machines,
                                                    ClassAvailMap *adj_class_num_node_avail,
                                                    ClassAvailMap *adj_class_num_init_avail) {
    machine_check::changed(this);
    byRequirements(DECREASE_REAL, type, adj_num_idle_machines, adj_island_num_idle_machines,
                   adj_class_num_node_avail, adj_class_num_init_avail);
}

// Takes one step's share out of the pending requirements. Only the requirements change; the used
// amounts move when one of the calls above applies them.
void cmMachine::decreaseRequirementsOnResources(_cm_machine_type type, cmStep *cm_step,
                                                int initiatorCount, int exclusiveUseRequirement,
                                                cmStep *p_step, int dstgInitiatorCount) {
    machine_check::virtuallyChanged(this);
    switch (type) {
        case EXEC_MACHINE:
            break;
        case SCHEDD_MACHINE:
            steps_scheduled.decreaseRequirement(1);
            return;
        case RESERVED_MACHINE:
            // The test keeps the requirement from falling below zero when nothing is pending.
            if (reserved.getAmountRequirement() > 0) reserved.decreaseRequirement(1);
            return;
        default:
            return;
    }
    runningStepCount().decreaseRequirement(1);
    tasks_running.decreaseRequirement(initiatorCount);
    dstg_tasks_running.decreaseRequirement(dstgInitiatorCount);
    if (exclusiveUseRequirement != 0 && exclusive_use.getAmountRequirement() > 0)
        exclusive_use.decreaseRequirement(1);
    // The class record is changed only when both steps are given and share the same class record.
    // If not, the machine's counters have still been reduced.
    if (cm_step == nullptr || p_step == nullptr || cm_step->class_rec != p_step->class_rec ||
        cm_step->class_rec == nullptr)
        return;
    RunClassRec *rec = get_runclass(cm_step->class_rec);
    // The count is chosen by the class's data_stage flag just as in the increase, so that the two
    // cancel out.
    rec->_count.decreaseRequirement(rec->class_rec->data_stage ? dstgInitiatorCount
                                                               : initiatorCount);
}

// Clears the pending requirements for the given machine type, so that a new round of increases
// starts from zero. Amounts already applied stay as they are.
void cmMachine::initializeRequirementsOnResources(_cm_machine_type type, cmStep *) {
    machine_check::virtuallyChanged(this);
    switch (type) {
        case EXEC_MACHINE:
            break;
        case SCHEDD_MACHINE:
            steps_scheduled.resetRequirement();
            return;
        case RESERVED_MACHINE:
            reserved.resetRequirement();
            return;
        default:
            return;
    }
    for (ResourceAmount<int> *a :
         {&runningStepCount(), &tasks_running, &dstg_tasks_running, &exclusive_use})
        a->resetRequirement();
    // Kept per thread: made afresh, an allocation for every machine reset.
    thread_local BT_Path::Level level;
    // Every class record on the path is reset, since the steps of the last round may have been of
    // different classes.
    for (RunClassRec *rec = runclasspath.locate_first(level); rec != nullptr;
         rec = runclasspath.locate_next(level))
        rec->_count.resetRequirement();
}

// Adds one step's share to the pending requirements, to be applied later by the calls above.
// Schedd and reserved machines count steps only and ignore the starter counts.
void cmMachine::increaseRequirementsOnResources(_cm_machine_type type, cmStep *cm_step,
                                                int initiatorCount, int exclusiveUseRequirement,
                                                int dstgInitiatorCount) {
    machine_check::virtuallyChanged(this);
    switch (type) {
        case EXEC_MACHINE:
            break;
        case SCHEDD_MACHINE:
            steps_scheduled.increaseRequirement(1);
            return;
        case RESERVED_MACHINE:
            reserved.increaseRequirement(1);
            return;
        default:
            return;
    }
    runningStepCount().increaseRequirement(1);
    tasks_running.increaseRequirement(initiatorCount);
    dstg_tasks_running.increaseRequirement(dstgInitiatorCount);
    // Acts as a flag: a second exclusive step finds the requirement at 1 and adds nothing.
    if (exclusiveUseRequirement != 0 && exclusive_use.getAmountRequirement() < 1)
        exclusive_use.increaseRequirement(1);
    if (cm_step == nullptr || cm_step->class_rec == nullptr) return;
    // By the class alone, as the decrease takes it back.
    RunClassRec *rec = get_runclass(cm_step->class_rec);
    // A data-staging class with counts of 4 ordinary and 1 data-staging starter is raised by 1,
    // another class by 4.
    rec->_count.increaseRequirement(rec->class_rec->data_stage ? dstgInitiatorCount
                                                               : initiatorCount);
}
