// Moving machines between candidate solutions: a finished temporary
// candidate into the step's solution, and the candidates of several
// topology groups gathered into it.
#include "cm/place/CandidateMoves.h"

#include <algorithm>

#include "cm/machine/cmMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/SchedStructs.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/util/BitArray.h"

namespace {

constexpr const char *TRANSFER = "void transferAcc(cmStep*, Accumulator*, Accumulator*, int, bool)";

// Keeps the node loops inside both the step's nodes and the solution's arrays.
int nodesOf(cmStep *step, const Accumulator *acc) {
    return std::min(step->nodeCount(), acc->max_nodes);
}

// Asks whether one more machine for this node would pass the step's task limit. With 28 tasks
// placed and 4 per machine the sum is 32, which passes a limit of 30 but not one of 32. A node
// whose minimum equals its maximum is never held back.
bool overTaskLimit(cmStep *step, const Accumulator *acc, Node *node) {
    return node->minInstances() != node->maxInstances() &&
           acc->taskCount() + node->initiatorCount(0) > step->max_cluster_tasks_virtual;
}

// The same machine taken out of the non-preferred lists of the nodes after
// n (the first match of each), its reference there let go.
void dropLaterNonPref(Accumulator *acc, int n, int nodes, const cmMachine *m, const char *label) {
    for (int k = n + 1; k < nodes; k++) {
        for (Machine_Allocation *a : acc->non_pref_list[k]) {
            if (a->cm_machine != m) continue;
            // The walk must end right after this removal, because the element its iterator stands
            // on has left the list.
            acc->non_pref_list[k].delete_elem(a);
            a->rel_ref(label);
            break;
        }
    }
}

bool listsHoldAny(const UiList<Machine_Allocation> *lists, int count) {
    for (int i = 0; i < count; i++)
        if (lists[i].size() != 0) return true;
    return false;
}

}  // namespace

bool listsHoldMachine(const UiList<Machine_Allocation> *lists, int count, const cmMachine *m) {
    for (int i = 0; i < count; i++)
        for (const Machine_Allocation *a : lists[i])
            if (a->cm_machine == m) return true;
    return false;
}

// Takes over the caller's reference to m and keeps run_list_count in step with the list.
void appendToRunList(Accumulator *acc, int n, Machine_Allocation *m) {
    acc->run_list[n].insert_last(m);
    acc->run_list_count[n]++;
}

// Moves rather than copies: the references pass to target and the source's run lists end empty for
// the nodes walked. Fill-ins that are not used stay in source, whose destructor releases them.
void transferAcc(cmStep *cm_step, Accumulator *source, Accumulator *target, int whatfor,
                 bool include_non_pref) {
    const int nodes = std::min(nodesOf(cm_step, source), target->max_nodes);
    for (int n = 0; n < nodes; n++) {
        // Looks only at the target's lists before n, so node 0 always takes this branch.
        if (!listsHoldAny(target->run_list.get(), n)) {
            // None can be there already: the links move whole, in order,
            // rather than each freed and made again.
            target->run_list_count[n] += source->run_list[n].size();
            target->run_list[n] += source->run_list[n];
        } else {
            for (Machine_Allocation *m = source->run_list[n].delete_first(); m != nullptr;
                 m = source->run_list[n].delete_first()) {
                // A machine already chosen for an earlier node is not taken a second time; its
                // allocation is released instead of moved.
                if (listsHoldMachine(target->run_list.get(), n, m->cm_machine))
                    m->rel_ref(TRANSFER);
                else
                    appendToRunList(target, n, m);
            }
        }
        source->run_list_count[n] = 0;
    }
    // Copied, not added: the task count target had before is replaced.
    target->setTaskCount(source->taskCount());
    target->master_needed = source->master_needed;
    target->workers_needed = source->workers_needed;
    target->index = source->index;
    if (!include_non_pref) return;
    for (int n = 0; n < nodes; n++) {
        Node *node = cm_step->theNode(n);
        const int init_cnt = node->initiatorCount(0);
        while (target->run_list[n].size() < node->maxInstances() &&
               source->non_pref_list[n].size() > 0) {
            // The limit applies only when whatfor is 1. The break ends this node alone, since a
            // later one with fewer tasks per machine may still fit: with 30 placed and a limit of
            // 32, 4 more do not fit but 2 do.
            if (whatfor == 1 &&
                target->taskCount() + init_cnt > cm_step->max_cluster_tasks_virtual) {
                dprintfx(DBG_RESERVATION | DBG_SCHEDULE,
                         "AR: %s: assigned_tasks(%d) exceeded max_cluster_tasks_virtual(%d).\n",
                         TRANSFER, target->taskCount() + init_cnt,
                         cm_step->max_cluster_tasks_virtual);
                break;
            }
            Machine_Allocation *m = source->non_pref_list[n].delete_first();
            appendToRunList(target, n, m);
            target->incrementTaskCount(init_cnt);
            target->workers_needed--;
            // The machine now serves node n, so its entries for later nodes must go, or this loop
            // could place it again.
            dropLaterNonPref(source, n, nodes, m->cm_machine, TRANSFER);
        }
    }
}

// Fills final_acc from the candidates in list order: masters first if one is needed, then the run
// lists up to each node's maximum, then the non-preferred lists. The candidates' arrays must cover
// the nodes walked. Returns 1 when each node reached its maximum, 0 when the task limit stopped
// the filling, and -1 when a node is short or a master is still missing, which outweighs the
// limit.
int combineAcc(cmStep *cm_step, std::vector<Accumulator *> &topology_acc_list,
               Accumulator *final_acc, BitArray &skip_index) {
    // Ends up marking just the machines moved by this call, as each move goes through the lambda
    // below.
    skip_index.reset(0);
    const int nodes = nodesOf(cm_step, final_acc);
    auto move = [&](UiList<Machine_Allocation> &from, Machine_Allocation *m,
                    UiList<Machine_Allocation> &to) {
        from.delete_elem(m);
        to.insert_last(m);
        skip_index.set(m->cm_machine->index_number);
    };

    if (final_acc->master_needed == 1) {
        bool master_get = false;
        for (Accumulator *a : topology_acc_list) {
            if (a->master_needed != 0) continue;
            // A candidate gives at most one master. Once one has been found, later candidates are
            // searched at node 0 only.
            const int searched = master_get ? std::min(1, nodes) : std::min(nodes, a->max_nodes);
            bool found = false;
            for (int n = 0; n < searched && !found; n++) {
                for (Machine_Allocation *m : a->run_list[n]) {
                    if (m->cm_machine->get_master_node_exclusive() == 0) continue;
                    move(a->run_list[n], m, final_acc->run_list[n]);
                    final_acc->run_list_count[n]++;
                    final_acc->master_needed = 0;
                    master_get = found = true;
                    break;
                }
            }
        }
    }

    int nodes_to_go = nodes;
    bool max_total_tasks_limit_reached = false;
    for (int n = 0; n < nodes && !max_total_tasks_limit_reached; n++) {
        Node *node = cm_step->theNode(n);
        auto full = [&] { return final_acc->run_list[n].size() >= node->maxInstances(); };
        for (Accumulator *a : topology_acc_list) {
            if (full() || max_total_tasks_limit_reached) break;
            while (a->run_list[n].size() > 0) {
                if (overTaskLimit(cm_step, final_acc, node)) {
                    max_total_tasks_limit_reached = true;
                    break;
                }
                // Fullness is tested after each move too, so that machines
                // running out exactly at the maximum still finish the node.
                if (full()) break;
                move(a->run_list[n], a->run_list[n].first(), final_acc->run_list[n]);
                final_acc->run_list_count[n]++;
                final_acc->incrementTaskCount(node->initiatorCount(0));
                final_acc->workers_needed--;
            }
        }
        if (full()) nodes_to_go--;
    }

    if (!max_total_tasks_limit_reached) {
        bool stopped = false;
        for (int n = 0; n < nodes && !stopped; n++) {
            Node *node = cm_step->theNode(n);
            for (Accumulator *a : topology_acc_list) {
                while (!stopped && a->non_pref_list[n].size() > 0) {
                    // These moves do not raise the task count, so the answer stays the same
                    // throughout a node: either its entries all move, or the gathering stops for
                    // this node and the later ones.
                    if (overTaskLimit(cm_step, final_acc, node)) {
                        stopped = true;
                        break;
                    }
                    move(a->non_pref_list[n], a->non_pref_list[n].first(),
                         final_acc->non_pref_list[n]);
                }
            }
        }
    }

    if (final_acc->master_needed != 0) return -1;
    if (max_total_tasks_limit_reached) return 0;
    return nodes_to_go == 0 ? 1 : -1;
}
