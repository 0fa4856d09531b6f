// Node preferences: a partial solution completed from the machines that
// serve a node requirement but miss the step's preferences, all or nothing.
#include <algorithm>
#include <memory>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/SchedStructs.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"

namespace {

// The tag given with each reference taken or released here, so a get_ref and its matching rel_ref
// carry the same text.
constexpr const char *PREF_NODES = "int Hard::preference_nodes(cmStep*, Accumulator*, int)";

// Compares machines, not allocations: two different allocations of one machine count as the same
// holding.
bool holdsMachine(const UiList<Machine_Allocation> &list, const cmMachine *m) {
    for (Machine_Allocation *a : list)
        if (a->cm_machine == m) return true;
    return false;
}

// Takes the first allocation of machine m out of list and releases it;
// false when the list holds none.
bool dropMachine(UiList<Machine_Allocation> &list, const cmMachine *m) {
    for (Machine_Allocation *a : list)
        if (a->cm_machine == m) {
            // The element is unlinked before its reference goes, since the release may be the last
            // one. Returning at once keeps the loop from stepping on from a removed element.
            list.delete_elem(a);
            a->rel_ref(PREF_NODES);
            return true;
        }
    return false;
}

void logSizes(cmStep *step, Accumulator *acc, int i, Node *n) {
    dprintfx(DBG_SCHEDULE | DBG_RESERVATION,
             "AR: Hard::preference_nodes: step %s: non_pref_list[%d].size()=%d, "
             "run_list[%d].size()=%d, cm_step->theNode(%d)->minInstances()=%d\n",
             step->id(), i, acc->non_pref_list[i].size(), i, acc->run_list_count[i], i,
             n->minInstances());
}

}  // namespace

// Works in two passes. The first only collects, for each requirement, enough non-preferred
// allocations to reach its minimum; the second moves them into the run lists and then tops each
// requirement up towards its maximum. Returns 0 when as many requirements are covered as the
// step's node count, else -1 with the run lists, counts and non-preferred lists as they were on
// entry.
int Hard::preference_nodes(cmStep *step, Accumulator *acc, int whatfor) {
    std::vector<Node *> nodes;
    {
        UiList<Node>::cursor_t c = nullptr;
        // A node's position here is also its index into acc's lists, so collection stops at
        // max_nodes.
        for (Node *n = step->getFirstNode(c);
             n != nullptr && static_cast<int>(nodes.size()) < acc->max_nodes;
             n = step->getNextNode(c))
            nodes.push_back(n);
    }
    const int count = static_cast<int>(nodes.size());
    int nodes_to_go = step->nodeCount();
    dprintfx(DBG_SCHEDULE | DBG_RESERVATION,
             "AR: Hard::preference_nodes: step %s: nodes_to_go = %d\n", step->id(), nodes_to_go);

    // One shortfall list per node requirement, whatever their number.
    std::unique_ptr<UiList<Machine_Allocation>[]> add_to_run_list(
        new UiList<Machine_Allocation>[count]);
    for (int i = 0; i < count; i++) {
        Node *n = nodes[i];
        logSizes(step, acc, i, n);
        UiList<Machine_Allocation> &add = add_to_run_list[i];
        if (acc->non_pref_list[i].size() > 0) {
            // With a minimum of 4 and 1 machine already in the run list, 3 are needed. With 5
            // already there the result is -1, and the size test below ends the loop before
            // anything is added.
            const int machs_needed = n->minInstances() - acc->run_list_count[i];
            for (Machine_Allocation *a : acc->non_pref_list[i]) {
                if (add.size() >= machs_needed) break;
                bool waits = false;
                // Only the lists below i have been filled so far, so these are the ones that can
                // already be waiting for this machine.
                for (int j = 0; j < i && !waits; j++)
                    waits = holdsMachine(add_to_run_list[j], a->cm_machine);
                if (waits) continue;
                // The allocation now sits on two lists, the non-preferred one and the shortfall
                // one, and each needs its own reference.
                a->get_ref(PREF_NODES);
                add.insert_last(a);
                dprintfx(DBG_SCHEDULE,
                         "preference_nodes: %s: Add %s to add_to_run_list[%d], size=%d\n",
                         step->id(), a->cm_machine->name(), i, add.size());
            }
        }
        // Also counts a requirement that its run list already satisfied and one whose
        // non-preferred list is empty.
        if (acc->run_list_count[i] + add.size() >= n->minInstances()) nodes_to_go--;
        if (acc->non_pref_list[i].size() > 0)
            dprintfx(DBG_SCHEDULE | DBG_RESERVATION,
                     "AR: Hard::preference_nodes: step %s: nodes_to_go = %d\n", step->id(),
                     nodes_to_go);
    }

    // Nothing in acc has changed yet, so giving back the shortfall references is the whole undo.
    if (nodes_to_go != 0) {
        for (int i = 0; i < count; i++)
            while (Machine_Allocation *a = add_to_run_list[i].delete_first())
                a->rel_ref(PREF_NODES);
        return -1;
    }

    for (int i = 0; i < count; i++) {
        Node *n = nodes[i];
        const int per_machine = n->initiatorCount(0);
        while (Machine_Allocation *a = add_to_run_list[i].delete_first()) {
            acc->run_list[i].insert_last(a);
            acc->run_list_count[i]++;
            acc->incrementTaskCount(per_machine);
            // The reference taken for the shortfall list stays with the run
            // list; each non-preferred list gives its own back. The machine
            // leaves them whichever allocation of it they hold, so that no
            // other requirement takes it again.
            for (int j = 0; j < count; j++) dropMachine(acc->non_pref_list[j], a->cm_machine);
        }
        logSizes(step, acc, i, n);
        // The minimum is dealt with above; these further machines are optional, so running out of
        // candidates or meeting the bound is no failure.
        while (acc->run_list_count[i] < n->maxInstances() && acc->non_pref_list[i].size() > 0) {
            // The total is tested before the machine is taken: with 6 tasks counted, 4 per machine
            // and a bound of 8, the sum is 10 and the machine stays on its list.
            const int assigned = acc->taskCount() + per_machine;
            if (whatfor == 1 && assigned > step->max_cluster_tasks_virtual) {
                dprintfx(DBG_SCHEDULE | DBG_RESERVATION,
                         "AR: Hard::preference_nodes: assigned_tasks(%d) exceeded "
                         "max_cluster_tasks_virtual(%d).\n",
                         assigned, step->max_cluster_tasks_virtual);
                break;
            }
            // No get_ref here: the reference held by the non-preferred list passes to the run list
            // with the allocation.
            Machine_Allocation *a = acc->non_pref_list[i].delete_first();
            acc->run_list[i].insert_last(a);
            acc->run_list_count[i]++;
            dprintfx(DBG_SCHEDULE, "preference_nodes: %s: Add %s to run_list[%d], count=%d\n",
                     step->id(), a->cm_machine->name(), i, acc->run_list_count[i]);
            acc->incrementTaskCount(per_machine);
            // Lists below i have had their turn and are not drawn from again, so only the later
            // ones must lose the machine.
            for (int j = i + 1; j < count; j++) dropMachine(acc->non_pref_list[j], a->cm_machine);
        }
    }

    // The flag is tested first so that the text is built only when it will be logged.
    if (dprintf_flag_is_set(DBG_SCHEDULE)) {
        string counts;
        for (int i = 0; i < count; i++) {
            string part;
            counts += dprintfToBuf(part, " run_list_count[%d]=%d", i, acc->run_list_count[i]);
        }
        dprintfx(DBG_SCHEDULE, "preference_nodes: %s: returning with%s\n", step->id(),
                 counts.c_str());
    }
    return 0;
}
