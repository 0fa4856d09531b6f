// Supernode packing: a step of one or two node requirements packed into
// the fewest topology groups, those with the most machines first, and the
// chosen groups' machines merged into the step's solution.
#include <algorithm>
#include <vector>

#include "cm/machine/cmMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/CandidateMoves.h"
#include "cm/place/CandidateOrder.h"
#include "cm/place/SchedStructs.h"
#include "cm/queue/ClassRec.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"

namespace {

// The label under which mergeSupernodeAcc releases its references on Machine_Allocation objects.
constexpr const char *MERGE =
    "void mergeSupernodeAcc(cmStep*, std::vector<Accumulator*>&, "
    "Accumulator*)";

typedef std::vector<Accumulator *> AccList;

// The field reads the same way on a group and on final_acc: 0 means no master is still needed
// there.
bool holdsMaster(const Accumulator *a) {
    return a->master_needed == 0;
}

bool contains(const AccList &list, const Accumulator *a) {
    return std::find(list.begin(), list.end(), a) != list.end();
}

// The choice of groups for a two-node step: what each node still needs
// (at or below 0 satisfied), and whether a chosen group gives the master.
struct TwoNodeChoice {
    // Starts at each node's maximum and falls as groups are added. A negative value is a surplus,
    // which packTwoNodes passes on to adjustSolutionList with its sign reversed.
    int require[2] = {0, 0};
    bool get_master_node = false;
    bool old_get_master_node = false;
    AccList chosen;

    void add(Accumulator *a) {
        chosen.push_back(a);
        require[0] -= candidateSize(a, 0);
        require[1] -= candidateSize(a, 1);
        if (holdsMaster(a)) {
            old_get_master_node = get_master_node;
            get_master_node = true;
        }
    }
    // Reverses the add of the same group. Both callers undo only after masterMet has failed, so no
    // chosen group gives the master at that point and the restored flag is false.
    void undo(Accumulator *a) {
        std::erase(chosen, a);
        require[0] += candidateSize(a, 0);
        require[1] += candidateSize(a, 1);
        get_master_node = old_get_master_node;
    }
    bool masterMet(const Accumulator *final_acc) const {
        return final_acc->master_needed == 0 || get_master_node;
    }
};

// Completes the node that is still short from the groups richest in it.
int searchSingleNode(TwoNodeChoice &c, const AccList &first_node_range,
                     const AccList &second_node_range, const Accumulator *final_acc) {
    // Picked once, on entry, when exactly one node is still short; the reference does not switch
    // lists as c changes.
    const AccList &search = c.require[0] > 0 ? first_node_range : second_node_range;
    for (Accumulator *a : search) {
        if (contains(c.chosen, a)) continue;
        c.add(a);
        if (c.require[0] <= 0 && c.require[1] <= 0) {
            if (c.masterMet(final_acc)) return 1;
            // This group would complete both nodes but leave the step without a master, so it is
            // taken back and the next one tried. With 2 still required, a group of 3 without the
            // master is undone (back to 2), and a later group of 2 that gives the master then
            // succeeds.
            c.undo(a);
        }
    }
    return -1;
}

// Drops chosen groups the surpluses can spare, keeping the largest and,
// when the step needs one, a group that gives the master.
void adjustSolutionList(int first_node_overplus, int second_node_overplus,
                        AccList &final_solution_list, cmStep *cm_step) {
    // Candidates for dropping: each fits within both surpluses alone, though together they may
    // not. A node still short has a negative surplus, so no group qualifies then.
    AccList extra;
    int extra_sizes[2] = {0, 0};
    bool get_master_node = false;
    for (Accumulator *a : final_solution_list) {
        const int s0 = candidateSize(a, 0), s1 = candidateSize(a, 1);
        if (s0 <= first_node_overplus && s1 <= second_node_overplus) {
            extra.push_back(a);
            extra_sizes[0] += s0;
            extra_sizes[1] += s1;
        } else if (holdsMaster(a)) {
            get_master_node = true;
        }
    }
    const total_node_compare largest_first(cm_step);
    if (!extra.empty() &&
        (extra_sizes[0] > first_node_overplus || extra_sizes[1] > second_node_overplus)) {
        std::stable_sort(extra.begin(), extra.end(), largest_first);
        // Taking a group out of extra means keeping it in the solution. With surpluses 3 and 1 and
        // candidates (2,1), (2,0), (1,0) in that order, the sums 5 and 1 are too much; keeping
        // (2,1) leaves 3 and 0, so the other two are dropped.
        while (!extra.empty() &&
               (extra_sizes[0] > first_node_overplus || extra_sizes[1] > second_node_overplus)) {
            extra_sizes[0] -= candidateSize(extra.front(), 0);
            extra_sizes[1] -= candidateSize(extra.front(), 1);
            extra.erase(extra.begin());
        }
    }
    const bool master_node =
        cm_step->class_rec != nullptr && (cm_step->class_rec->flags & ClassRec::CLASS_MASTER_NODE);
    if (master_node && !get_master_node) {
        std::stable_sort(extra.begin(), extra.end(), largest_first);
        // Walks from the back of the sorted list, so the master's group that is kept costs the
        // least surplus.
        for (auto it = extra.rbegin(); it != extra.rend(); ++it) {
            if (!holdsMaster(*it)) continue;
            // The base of the next reverse iterator points at the element *it refers to. The erase
            // invalidates the iterators in use, hence the break.
            extra.erase(std::next(it).base());
            break;
        }
    }
    for (Accumulator *a : extra) std::erase(final_solution_list, a);
}

// Moves the chosen groups' machines into final_acc, the master's group
// first; the step's task limit ends the merge.
void mergeSupernodeAcc(cmStep *cm_step, AccList &final_solution_list, Accumulator *final_acc) {
    const int nodes = std::min(cm_step->nodeCount(), final_acc->max_nodes);
    // Applies only to a node whose instance count may vary; one with equal minimum and maximum is
    // never stopped here. With 6 tasks counted, 4 more per machine and a limit of 8, the next
    // machine would make 10, so the merge stops at 6.
    auto overTaskLimit = [&](Node *node) {
        return node->minInstances() != node->maxInstances() &&
               final_acc->taskCount() + node->initiatorCount(0) >
                   cm_step->max_cluster_tasks_virtual;
    };
    // One machine from the head of list into node n's run list; from a
    // non-preferred list it leaves the group's later non-preferred lists too.
    auto move = [&](Accumulator *group, int n, bool non_pref, bool count_tasks) {
        UiList<Machine_Allocation> &list = non_pref ? group->non_pref_list[n] : group->run_list[n];
        Machine_Allocation *m = list.delete_first();
        appendToRunList(final_acc, n, m);
        if (count_tasks) final_acc->incrementTaskCount(cm_step->theNode(n)->initiatorCount(0));
        if (!non_pref) return;
        // The same machine can be listed as non-preferred for several nodes; without this removal
        // it could be taken again for a later one.
        for (int k = n + 1; k < nodes; k++) {
            for (Machine_Allocation *o : group->non_pref_list[k]) {
                if (o->cm_machine != m->cm_machine) continue;
                // The list changes under the loop, so the loop must end after this removal.
                group->non_pref_list[k].delete_elem(o);
                o->rel_ref(MERGE);
                break;
            }
        }
    };

    Accumulator *master_acc = nullptr;
    if (final_acc->master_needed == 1) {
        for (Accumulator *a : final_solution_list)
            if (a->master_needed != 1) {
                master_acc = a;
                break;
            }
        if (master_acc == nullptr) return;
        // Taken out so that the general loop below does not visit it again; it is put back at the
        // end, because the caller builds index_list from this list.
        std::erase(final_solution_list, master_acc);
    }
    bool stopped = false;
    for (int n = 0; master_acc != nullptr && n < nodes && !stopped; n++) {
        Node *node = cm_step->theNode(n);
        for (int pass = 0; pass < 2 && !stopped; pass++) {
            const bool non_pref = pass == 1;
            UiList<Machine_Allocation> &list =
                non_pref ? master_acc->non_pref_list[n] : master_acc->run_list[n];
            while (list.size() > 0) {
                if (overTaskLimit(node)) {
                    stopped = true;
                    break;
                }
                // Read before the move, which removes this machine from the head of the list. A
                // machine from the run list that is exclusive to the master adds nothing to the
                // task count.
                const bool master_only = list.first()->cm_machine->get_master_node_exclusive();
                move(master_acc, n, non_pref, non_pref || !master_only);
            }
        }
    }
    for (int n = 0; n < nodes && !stopped; n++) {
        Node *node = cm_step->theNode(n);
        // Ends the filling of this node only, whereas stopped ends the merge for the later nodes
        // as well.
        bool node_full = false;
        for (Accumulator *a : final_solution_list) {
            for (int pass = 0; pass < 2 && !stopped && !node_full; pass++) {
                const bool non_pref = pass == 1;
                UiList<Machine_Allocation> &list = non_pref ? a->non_pref_list[n] : a->run_list[n];
                while (list.size() > 0) {
                    if (overTaskLimit(node)) {
                        stopped = true;
                        break;
                    }
                    if (final_acc->run_list[n].size() >= node->maxInstances()) {
                        node_full = true;
                        break;
                    }
                    move(a, n, non_pref, true);
                }
            }
            if (stopped || node_full) break;
        }
    }
    if (master_acc != nullptr) final_solution_list.push_back(master_acc);
}

// Returns 1 when the chosen groups reach the node's maximum, 0 when they reach only its minimum
// and include a master's group, and -1 otherwise, with satisfy_nodes set to the total found. For a
// maximum of 5 and groups of 3 and 3, the first is taken at 3 and the second completes at 6; the
// merge caps the excess.
int packOneNode(cmStep *cm_step, AccList &groups, Accumulator *final_acc, int &satisfy_nodes,
                AccList &chosen) {
    Node *node = cm_step->theNode(0);
    std::stable_sort(groups.begin(), groups.end(), first_node_compare(cm_step));
    int total = 0;
    bool get_master_node = false, old_get_master_node = false;
    for (Accumulator *a : groups) {
        const int size = candidateSize(a, 0);
        total += size;
        if (holdsMaster(a)) {
            old_get_master_node = get_master_node;
            get_master_node = true;
        }
        if (total < node->maxInstances()) {
            chosen.push_back(a);
        } else if (final_acc->master_needed == 0 || get_master_node) {
            chosen.push_back(a);
            return 1;
        } else {
            // The group would reach the maximum without a master, so it is skipped and the search
            // goes on for one that completes the node with it.
            total -= size;
            get_master_node = old_get_master_node;
        }
    }
    if (get_master_node && total >= node->minInstances()) return 0;
    satisfy_nodes = total;
    return -1;
}

// Returns 1 or -1; unlike packOneNode, it has no result for reaching only the minimum.
int packTwoNodes(cmStep *cm_step, AccList &groups, Accumulator *final_acc, int &satisfy_nodes,
                 AccList &chosen) {
    const int max0 = cm_step->theNode(0)->maxInstances();
    const int max1 = cm_step->theNode(1)->maxInstances();
    int totals[2] = {0, 0};
    for (Accumulator *a : groups) {
        totals[0] += candidateSize(a, 0);
        totals[1] += candidateSize(a, 1);
    }
    // Even all groups together cannot reach both maximums. satisfy_nodes is left as it was.
    if (totals[0] < max0 || totals[1] < max1) return -1;
    // Copied before groups is sorted, so ties in each node's own order keep the caller's order.
    // The sort of groups itself reorders the caller's list.
    AccList first_node_range(groups), second_node_range(groups);
    std::stable_sort(groups.begin(), groups.end(), total_node_compare(cm_step));
    std::stable_sort(first_node_range.begin(), first_node_range.end(), first_node_compare(cm_step));
    std::stable_sort(second_node_range.begin(), second_node_range.end(),
                     second_node_compare(cm_step));

    TwoNodeChoice c;
    c.require[0] = max0;
    c.require[1] = max1;
    int rc = -1;
    for (Accumulator *a : groups) {
        c.add(a);
        const bool done0 = c.require[0] <= 0, done1 = c.require[1] <= 0;
        if (done0 && done1) {
            if (c.masterMet(final_acc)) {
                rc = 1;
                break;
            }
            // Neither node was complete before this add, so the undo leaves both short and the
            // loop can try the next group.
            c.undo(a);
        } else if (done0 || done1) {
            // Once one node is complete, the rest of the choice is made from the other node's own
            // order, and the result is final either way.
            rc = searchSingleNode(c, first_node_range, second_node_range, final_acc);
            break;
        }
    }
    adjustSolutionList(-c.require[0], -c.require[1], c.chosen, cm_step);
    chosen = c.chosen;
    // A surplus is not counted: with maximums 4 and 2 and require at 1 and -1, this gives 3 + 2 =
    // 5.
    if (rc == -1)
        satisfy_nodes = (c.require[0] <= 0 ? max0 : max0 - c.require[0]) +
                        (c.require[1] <= 0 ? max1 : max1 - c.require[1]);
    return rc;
}

}  // namespace

// Returns 1 or 0 from the packing, or -1 when no solution stands. Groups are chosen first, without
// touching their machine lists, and only a successful choice is merged into final_acc.
int packingSupernodeAcc(cmStep *cm_step, std::vector<Accumulator *> &topology_acc_list,
                        Accumulator *final_acc, int &satisfy_nodes) {
    const int nodes = std::min(cm_step->nodeCount(), final_acc->max_nodes);
    if ((nodes != 1 && nodes != 2) || topology_acc_list.empty()) return -1;
    AccList chosen;
    const int rc = nodes == 1
                       ? packOneNode(cm_step, topology_acc_list, final_acc, satisfy_nodes, chosen)
                       : packTwoNodes(cm_step, topology_acc_list, final_acc, satisfy_nodes, chosen);
    if (rc == -1) return -1;
    mergeSupernodeAcc(cm_step, chosen, final_acc);
    // Names the chosen groups, separated by commas, as in "4,7". A master's group that was merged
    // first comes last here.
    final_acc->index_list = "";
    for (size_t i = 0; i < chosen.size(); i++) {
        if (i != 0) final_acc->index_list += ",";
        final_acc->index_list += string(chosen[i]->index);
    }
    // The task limit may end the merge below a node's minimum: no packing.
    int merged = 0;
    bool short_of_minimum = false;
    for (int n = 0; n < nodes; n++) {
        merged += final_acc->run_list[n].size();
        short_of_minimum =
            short_of_minimum || final_acc->run_list[n].size() < cm_step->theNode(n)->minInstances();
    }
    if (short_of_minimum) {
        dprintfx(DBG_SCHEDULE,
                 "packingSupernodeAcc: %s: the step's task limit ended the merge at %d machines, "
                 "below a node requirement's minimum.\n",
                 cm_step->id(), merged);
        // Here the machines have already moved from the groups into final_acc, unlike at the
        // earlier -1 returns; satisfy_nodes reports how many final_acc's run lists hold.
        satisfy_nodes = merged;
        return -1;
    }
    return rc;
}
