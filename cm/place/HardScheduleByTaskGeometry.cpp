// Task-geometry placement: each node requirement is one group of tasks that
// share a machine, and the step's task_ordering lists them in the order they
// are filled (its positions are the rows). Rows fill strictly from the top;
// a machine that fits only a later row waits as that row's candidate (a
// slot) until the rows above it are filled, and one that misses the step's
// preferences is set aside for the completion.
#include <new>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/PlacementChecks.h"
#include "cm/place/SchedStructs.h"
#include "cm/place/StepPreferences.h"
#include "cm/queue/ClassRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/Node.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/reservation/ReservationCodes.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/BitArray.h"
#include "lib/util/BitVector.h"

namespace {

// Fills the rows of a task geometry machine by machine. schedule_by_task_geometry sets the
// counters in the Accumulator, then GeometryWalk offers machines under their read locks to
// check_all_nodes, which enters a machine in the top row, leaves it as a candidate through
// process_secondary_nodes, or sets it aside. Each worker row filled calls move_top_row_down, which
// lets waiting candidates follow. A 1 from either method travels back up and ends the walk. If the
// walk ends short, preference_nodes_for_tg tries to complete the rows from the candidates and the
// machines set aside.
constexpr const char *BY_TG =
    "int Hard::schedule_by_task_geometry(cmStep*, Accumulator*, uint64_t, int)";

int exitWith(int result, int line) {
    dprintfx(DBG_TRACE, "schedule_by_task_geometry: Exiting(%d)\n", line);
    return result;
}

bool classNeedsMaster(cmStep *step) {
    return step->class_rec != nullptr &&
           (step->class_rec->flags & ClassRec::CLASS_MASTER_NODE) != 0;
}

bool statesPreferences(cmStep *step) {
    Node *first = step->theNode();
    return first != nullptr && first->preferences().length() != 0;
}

// Node requirement of row seq; -1 when the ordering names none the solution
// holds.
int rowNode(cmStep *step, Accumulator *acc, int seq) {
    // The callers treat -1 differently: check_all_nodes passes over the row, move_top_row_down
    // stops at it, and preference_nodes_for_tg fails. With an ordering of 0, 2, 1, row 1 is node
    // 2.
    if (seq >= step->task_ordering.size()) return -1;
    const int n = step->task_ordering[seq];
    return n >= 0 && n < step->nodeCount() && n < acc->max_nodes ? n : -1;
}

// The first row the vector map offers m.
int qualifiedRow(cmStep *step, cmMachine *m) {
    const int idx = m->index_number;
    // A machine beyond the end of the map gets row 0, which rules out no row.
    return idx < step->node_qualified.size() ? step->node_qualified[idx] : 0;
}

// The step's node requirements by index, the list walked at most once:
// rows name them in any order, and walking from the head for each row
// costs the square of the rows for every machine offered.
class NodesByIndex {
public:
    explicit NodesByIndex(cmStep *step) : step(step) {}
    // The list is read on from where the last call stopped: at(3) on a new object reads four
    // nodes, and a later at(1) takes one of those. n must not be negative. Null means the list has
    // no node of that index.
    Node *at(int n) {
        while (static_cast<int>(nodes.size()) <= n) {
            Node *next = nodes.empty() ? step->getFirstNode(cursor) : step->getNextNode(cursor);
            if (next == nullptr) return nullptr;
            nodes.push_back(next);
        }
        return nodes[static_cast<size_t>(n)];
    }

private:
    cmStep *step;
    UiList<Node>::cursor_t cursor = nullptr;
    std::vector<Node *> nodes;
};

Machine_Allocation *newAllocation(cmMachine *m) {
    auto *alloc = new (std::nothrow) Machine_Allocation;
    if (alloc == nullptr) ZVEXCEPT("No storage for a Machine_Allocation.");
    alloc->cm_machine = m;
    alloc->get_ref(BY_TG);
    return alloc;
}

// A slot's allocation with one more reference (a new one when it has none).
Machine_Allocation *allocationOf(Slot *slot) {
    if (slot->mach_alloc == nullptr) return newAllocation(slot->cm_machine);
    slot->mach_alloc->get_ref(BY_TG);
    return slot->mach_alloc;
}

// alloc, its reference handed over, joins run_list[n]. The machine leaves
// the machines set aside: a later row must not take it a second time.
void enterRow(Accumulator *acc, int n, Machine_Allocation *alloc, bool front = false) {
    UiList<Machine_Allocation>::cursor_t c = nullptr;
    if (front)
        acc->run_list[n].insert_first(alloc, c);
    else
        acc->run_list[n].insert_last(alloc, c);
    // The count is kept beside the list, so an entry made without this method has to raise it too.
    acc->run_list_count[n]++;
    UiList<Machine_Allocation> &aside = acc->non_pref_list[0];
    c = nullptr;
    // At most one entry is removed, and the reference the list held on it is released. alloc keeps
    // its own, which now belongs to the run list.
    for (Machine_Allocation *a = aside.next(c); a != nullptr; a = aside.next(c)) {
        if (a->cm_machine != alloc->cm_machine) continue;
        aside.delete_next(c);
        a->rel_ref(BY_TG);
        break;
    }
}

// Takes over the caller's reference. The row is stored by machine index so that
// preference_nodes_for_tg does not give the machine a row above it: one set aside at row 2 can
// serve row 2 or a later one, not row 0 or 1.
void setAside(Accumulator *acc, Machine_Allocation *alloc, int row) {
    acc->non_pref_list[0].insert_last(alloc);
    acc->non_pref_node[alloc->cm_machine->index_number] = row;
}

// One call's walk over the server path.
class GeometryWalk {
public:
    GeometryWalk(Hard &hard, cmStep *step, Accumulator *acc, int whatfor, int &nodes_to_go)
        : hard(hard),
          step(step),
          acc(acc),
          whatfor(whatfor),
          nodes_to_go(nodes_to_go),
          preferences(step, step->theNode()) {
        // The reference that comes with the reservation is held for the whole walk and released by
        // the destructor.
        cm_res = step->getCurrentReservation();
        check_overlap = whatfor == 0 && cm::thecm->global_reservation_path.count() > 0;
        firm_res =
            cm_res != nullptr && step->getReservationBindingMethod() == RESERVATION_BIND_FIRM;
        // Only the first vector is used. Without one, allowed stays null and the walk offers no
        // machine at all.
        if (step->step_vector.size() > 0) allowed = step->step_vector[0];
    }
    ~GeometryWalk() {
        if (cm_res != nullptr) cm_res->rel_ref(BY_TG);
    }
    GeometryWalk(const GeometryWalk &) = delete;
    GeometryWalk &operator=(const GeometryWalk &) = delete;

    // Both passes over path: machines with virtually preempted steps first.
    // The first non-zero check result. With no such machine anywhere the
    // first pass would visit nothing, so only the second is walked.
    int walk(BTreeManager<cmMachine, cmMachine> *path) {
        int rc = 0;
        for (int pass = cmMachine::anyVirtuallyPreempted() ? 0 : 1; pass < 2 && rc == 0; pass++) {
            BT_Path::Level level;
            for (cmMachine *m = path->first(level); m != nullptr && rc == 0;
                 m = path->next(level)) {
                if (allowed == nullptr || !allowed->isSet(m->index_number)) continue;
                if ((m->machine_flags & ON_SERVERPATH) == 0) continue;
                // The count picks the pass: a machine with 2 preempted steps is taken in pass 0
                // and left out in pass 1, and one with 0 the other way round.
                if ((m->virtually_preempted_step_count != 0) != (pass == 0)) continue;
                ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
                // The lock is taken and released around this call, so the early returns in machine
                // need no release of their own.
                rc = machine(m);
                ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
            }
        }
        return rc;
    }

private:
    // Turns away machines that cannot add to the solution before the longer check of the rows. A
    // return of 0 lets the walk go on; another value ends it.
    int machine(cmMachine *m) {
        StepScheduleResult::setupMachineScheduleResult(m->name());
        dprintfx(DBG_SCHEDULE,
                 "schedule_by_task_geometry:Step %s is looking at Machine %s, master %d, workers "
                 "%d, virt preempt cnt=%d\n",
                 step->id(), m->name(), acc->master_needed, acc->workers_needed,
                 m->virtually_preempted_step_count);
        if (check_overlap &&
            overlapsReservation(step, m, ovlp_machine, "schedule_by_task_geometry"))
            return 0;
        // A master-exclusive machine is of use only while a master is missing, and another machine
        // only while workers are.
        if (m->get_master_node_exclusive() != 0 ? acc->master_needed == 0
                                                : acc->workers_needed == 0)
            return 0;
        if (firm_res && !cm_res->reservation_bitmap.isSet(m->index_number)) {
            string reason;
            dprintfToBuf(reason, "Machine %s is not in reservation %s.\n", m->name(),
                         cm_res->getReservationID());
            dprintfx(DBG_SCHEDULE | DBG_RESERVATION, "RES(schedule_by_task_geometry): %s\n",
                     withoutFinalNewline(reason.c_str()).c_str());
            SchedulingReasons::addReason(reason);
            return 0;
        }
        return hard.check_all_nodes(step, acc, m, nodes_to_go, whatfor, preferences);
    }

    Hard &hard;
    cmStep *step;
    Accumulator *acc;
    const int whatfor;
    int &nodes_to_go;
    StepPreferences preferences;
    cmReservation *cm_res = nullptr;  // referenced
    bool check_overlap = false;
    bool firm_res = false;
    BitVector *allowed = nullptr;  // the step's
    BitArray ovlp_machine;
};

}  // namespace

// Returns 0 when the step is placed, 1 when another fabric may be tried and -1 when that is
// pointless.
int Hard::schedule_by_task_geometry(cmStep *step, Accumulator *acc, uint64_t, int whatfor) {
    dprintfx(DBG_TRACE, "schedule_by_task_geometry: Entered\n");
    acc->top_row = 0;
    acc->workers_needed = step->nodeCount();
    acc->master_needed = 0;
    if (classNeedsMaster(step)) {
        acc->workers_needed--;
        acc->master_needed = 1;
        // Row 0 belongs to the master.
        if (step->task_ordering.size() > 0 && step->task_ordering[0] == 0) acc->top_row = 1;
    }
    // Master and workers are counted together: 4 nodes in a master class give 1 master, 3 workers
    // and 4 to go.
    int nodes_to_go = step->nodeCount();

    if (ZvCluster *cluster = ZvConfig::this_cluster) cluster->getResourceList().initFuture();
    if (cmReservation *res = step->getCurrentReservationWithFR()) {
        res->getResourceList().initFuture();
        res->rel_ref(BY_TG);
    }
    resetResourceReqStates(step);

    cm *process = cm::thecm;
    process->pserverpath = whatfor == 1 ? &process->RESserverpath : &process->serverpath;
    int rc = 0;
    {
        GeometryWalk walk(*this, step, acc, whatfor, nodes_to_go);
        rc = walk.walk(process->pserverpath);
    }

    bool success = rc == 1;
    // The completion is tried only when the walk ran to its end without filling the rows, and only
    // with the master already placed or not wanted.
    if (rc == 0 && acc->master_needed == 0 && statesPreferences(step))
        success = preference_nodes_for_tg(step, acc) == 0;
    if (success) {
        if (step->scheRASMsg != nullptr && RASModule::getDefRASModule()->isEnabledDP()) {
            string text;
            step->scheRASMsg->appendRawData("%s", acc->format(text, step, string("5U0")).c_str());
        }
        return exitWith(0, __LINE__);
    }

    UiList<Node>::cursor_t c = nullptr;
    int n = 0;
    for (Node *node = step->getFirstNode(c); node != nullptr && n < acc->max_nodes;
         node = step->getNextNode(c), n++) {
        const BitVector *reusable = acc->stepVector_reusable[n];
        const int count = reusable != nullptr ? reusable->count() : 0;
        dprintfx(DBG_SCHEDULE,
                 "by_task_geo: Node %d has %d reusable machines, requires %d as minimal.\n", n,
                 count, node->maxInstances());
        // The measure here is the node's maximum: a maximum of 1 with no reusable machine gives 0
        // < 1, and the call ends with -1.
        if (count < node->maxInstances()) {
            dprintfx(DBG_SCHEDULE | DBG_NOHEADER, "\tNo need to try next fabric.\n");
            return exitWith(-1, __LINE__);
        }
    }
    return exitWith(1, __LINE__);
}

// Tries m on the rows from the top and stops at the first that can use it, whether at once, as a
// candidate or set aside. Returns 1 once the whole step is placed, and 0 otherwise, also when m
// was of no use.
int Hard::check_all_nodes(cmStep *step, Accumulator *acc, cmMachine *m, int &nodes_to_go,
                          int whatfor, StepPreferences &preferences) {
    dprintfx(DBG_SCHEDULE, "Check_all_nodes: Machine %s, step %s, top row %d\n", m->name(),
             step->id(), acc->top_row);
    int prefer = 0;
    if (preferences.given()) {
        prefer = preferences.evaluate(m);
        dprintfx(DBG_SCHEDULE, "Step %s has preferences %s, prefer = %d \n", step->id(),
                 preferences.text(), prefer);
    }
    const bool master_class = classNeedsMaster(step);
    const bool exclusive = m->get_master_node_exclusive() != 0;
    NodesByIndex nodes(step);
    // Read once: every row above the first open one is passed with a line.
    const bool logging = dprintf_flag_is_set(DBG_SCHEDULE) != 0;
    for (int seq = 0; seq < step->nodeCount(); seq++) {
        const int n = rowNode(step, acc, seq);
        Node *node = n >= 0 ? nodes.at(n) : nullptr;
        if (node == nullptr) continue;
        if (acc->run_list[n].size() >= node->maxInstances()) {
            if (logging)
                dprintfx(DBG_SCHEDULE, "Check_all_nodes: Runlist for n %d = max instance %d\n", n,
                         node->maxInstances());
            continue;
        }
        // A master-exclusive machine may serve only node 0, and in a master class the other
        // machines leave node 0 to it.
        if (exclusive ? n != 0 : master_class && n == 0) continue;
        dprintfx(DBG_SCHEDULE, "Check_all_nodes: Machine %s, step %s, node qualified %d, seq %d \n",
                 m->name(), step->id(), qualifiedRow(step, m), seq);
        if (seq < qualifiedRow(step, m)) continue;

        const int cached = reuse_check(step, acc, n, m);
        // A -2 gives the machine up for the whole step, a -1 only for this node.
        if (cached == -2) return 0;
        if (cached == -1) continue;
        dprintfx(DBG_SCHEDULE,
                 "Check_all_nodes: Machine %d is in [%d] bit map for step %s and index is %d\n",
                 m->index_number, n, step->id(), qualifiedRow(step, m));
        Machine_Allocation *alloc = newAllocation(m);
        // For whatfor 1 the resources are not checked and the machine counts as fitting.
        const int rc = whatfor == 1 ? 0 : check_resources(node, alloc, cached == 1);
        // Both 0 and 1 mark the machine reusable, but only 0 goes on to a row now. The marks feed
        // the count that decides at the end of the call whether another fabric is worth trying.
        if (rc == 0 || rc == 1) {
            dprintfx(DBG_SCHEDULE, "Machine %s is marked reusable for step %s.\n", m->name(),
                     step->id());
            if (acc->stepVector_reusable[n] != nullptr)
                acc->stepVector_reusable[n]->set(m->index_number);
        }
        if (rc == -2) {
            alloc->rel_ref(BY_TG);
            if (acc->stepVector_unusable != nullptr) acc->stepVector_unusable->set(m->index_number);
            return 0;
        }
        if (rc != 0) {
            alloc->rel_ref(BY_TG);
            continue;
        }

        dprintfx(DBG_SCHEDULE,
                 "Check_all_nodes: Machine %d is reserved for step %s node %d, master %d, worker "
                 "%d, seq %d\n",
                 m->index_number, step->id(), n, acc->master_needed, acc->workers_needed, seq);
        // The machine fits this row, but a row above is still open: with top row 1 and seq 3 it
        // has to wait. A master-exclusive machine is exempt, since the master is not filled in row
        // order. The slots take references of their own, so this one is released.
        if (seq != acc->top_row && !exclusive) {
            process_secondary_nodes(step, acc, alloc, prefer, seq);
            alloc->rel_ref(BY_TG);
            return 0;
        }
        // A worker machine gets this far only for the top row. Its reference moves to the list of
        // machines set aside, and top_row stays put, so a preferred machine can still take the
        // row.
        if (preferences.given() && !exclusive && prefer == 0) {
            setAside(acc, alloc, seq);
            dprintfx(DBG_SCHEDULE,
                     "Check_all_nodes: Step %s has preference - machine %s is saved in non pref. "
                     "list, seq %d, list size %d\n",
                     step->id(), m->name(), seq, acc->non_pref_list[0].size());
            return 0;
        }
        nodes_to_go--;
        if (exclusive) {
            enterRow(acc, n, alloc, true);
            acc->master_needed--;
        } else {
            enterRow(acc, n, alloc);
            acc->incrementTaskCount(node->initiatorCount(0));
            acc->workers_needed--;
            // move_top_row_down starts from top_row, so it has to point past the filled row before
            // that call.
            acc->top_row = seq + 1;
        }
        if (acc->master_needed == 0 && nodes_to_go == 0) return 1;
        return exclusive ? 0 : move_top_row_down(step, acc, nodes_to_go);
    }
    return 0;
}

// Makes the machine a candidate of row seq and of the rows below it, up to and including the first
// that had none. If rows 2 and 3 have candidates and row 4 has none, a machine at seq 2 joins rows
// 2, 3 and 4 and goes no further.
int Hard::process_secondary_nodes(cmStep *step, Accumulator *acc, Machine_Allocation *mach_alloc,
                                  int prefer, int seq) {
    dprintfx(DBG_SCHEDULE,
             "Process_secondary_nodes: Step %s, master %d, worker %d, seq %d, top row %d, prefer "
             "%d\n",
             step->id(), acc->master_needed, acc->workers_needed, seq, acc->top_row, prefer);
    const bool master_class = classNeedsMaster(step);
    for (int r = seq; r < step->nodeCount(); r++) {
        const int n = rowNode(step, acc, r);
        if (n < 0 || (master_class && n == 0)) continue;
        Slot **head = &acc->slot_anchor[n];
        // A head with a non-zero time does not count as a candidate, here or where slots are
        // promoted.
        const bool was_empty = *head == nullptr || (*head)->time != 0;
        auto *slot = new Slot;
        slot->cm_machine = mach_alloc->cm_machine;
        slot->index = mach_alloc->cm_machine->index_number;
        slot->prefer = prefer;
        slot->mach_alloc = mach_alloc;
        // Each slot holds its own reference, as the same allocation can stand in several rows.
        mach_alloc->get_ref(BY_TG);
        slot->order_insert(head);
        acc->num_slots[n]++;
        // The bound is the number of rows from the top row through r: top row 1 and r 3 give 3.
        // What within_bound returns is taken off the row's count.
        acc->num_slots[n] -= Slot::within_bound(head, r - acc->top_row + 1);
        dprintfx(DBG_SCHEDULE,
                 "Process_secondary_nodes: Step %s, n %d, r %d, num_slot %d, seq %d, top row %d\n",
                 step->id(), n, r, acc->num_slots[n], seq, acc->top_row);
        if (was_empty) break;
    }
    return 0;
}

// Fills rows from waiting candidates until it meets one without. With row 1 just filled and
// candidates for rows 2 and 3 but not 4, both are entered, top_row ends at 4 and nodes_to_go drops
// by 2. Returns 1 when that completes the step.
int Hard::move_top_row_down(cmStep *step, Accumulator *acc, int &nodes_to_go) {
    dprintfx(DBG_SCHEDULE, "Move_top_row_down: Step %s, master %d, worker %d, top row %d\n",
             step->id(), acc->master_needed, acc->workers_needed, acc->top_row);
    const bool master_class = classNeedsMaster(step);
    const bool preferences = statesPreferences(step);
    for (int r = acc->top_row; r < step->nodeCount(); r++) {
        const int n = rowNode(step, acc, r);
        // The master's row is stepped over without touching the counts, which change in
        // check_all_nodes when its machine is entered.
        if (n == 0 && master_class) {
            acc->top_row = r + 1;
            continue;
        }
        Slot *first = n >= 0 ? acc->slot_anchor[n] : nullptr;
        // Rows fill from the top, so a row without a candidate ends the descent even if lower rows
        // have some.
        if (first == nullptr || first->time != 0) return 0;
        if (preferences && first->prefer == 0) {
            setAside(acc, allocationOf(first), r);
            dprintfx(DBG_SCHEDULE,
                     "Move_top_row_down: Step %s has preference - machine %s is saved in non "
                     "pref. list, list size %d, more %d, m %d\n",
                     step->id(), first->cm_machine->name(), acc->non_pref_list[0].size(), r, n);
            return 0;
        }
        // The promoted slot stays in its list.
        enterRow(acc, n, allocationOf(first));
        acc->incrementTaskCount(step->theNode(n)->initiatorCount(0));
        acc->top_row++;
        acc->workers_needed--;
        nodes_to_go--;
        dprintfx(DBG_SCHEDULE,
                 "Move_top_row_down: Moving one row down  - Step %s node %d, master %d, worker %d, "
                 "nodes_to_go %d, more %d, top row %d\n",
                 step->id(), n, acc->master_needed, acc->workers_needed, nodes_to_go, r,
                 acc->top_row);
        if (acc->master_needed == 0 && nodes_to_go == 0) return 1;
    }
    return 0;
}

int Hard::preference_nodes_for_tg(cmStep *step, Accumulator *acc) {
    // This count starts from all rows, not from what the walk left over, because rows it already
    // filled are counted off in the loop too.
    int to_go = step->nodeCount();
    dprintfx(DBG_SCHEDULE, "preference_nodes_for_tg: - Step %s, nodes_to_go %d\n", step->id(),
             to_go);
    bool job_can_run = true;
    for (int seq = 0; seq < step->nodeCount() && to_go > 0; seq++) {
        const int n = rowNode(step, acc, seq);
        Node *node = n >= 0 ? step->theNode(n) : nullptr;
        if (node == nullptr) return -1;
        const int minimum = node->minInstances();
        if (acc->run_list[n].size() < minimum) {
            UiList<Machine_Allocation> &aside = acc->non_pref_list[0];
            dprintfx(DBG_SCHEDULE,
                     "preference_nodes_for_tg: - Step %s, seq %d, n %d, nodes_to_go %d, "
                     "non_pref_list size %d\n",
                     step->id(), seq, n, to_go, aside.size());
            Slot *first = acc->slot_anchor[n];
            // Once a row has stayed short after a look through the machines set aside, job_can_run
            // is false and later rows no longer draw on their slots.
            if (job_can_run && first != nullptr && first->time == 0) {
                enterRow(acc, n, allocationOf(first));
                acc->incrementTaskCount(node->initiatorCount(0));
                acc->workers_needed--;
                if (acc->run_list[n].size() == minimum) to_go--;
                dprintfx(DBG_SCHEDULE,
                         "preference_nodes_for_tg : get node from slot - Step %s node %d, worker "
                         "%d, nodes_to_go %d\n",
                         step->id(), n, acc->workers_needed, to_go);
                continue;
            }
            if (aside.size() == 0) return -1;
            UiList<Machine_Allocation>::cursor_t c = nullptr;
            int i = 0;
            for (Machine_Allocation *a = aside.next(c); a != nullptr; a = aside.next(c), i++) {
                dprintfx(DBG_SCHEDULE,
                         "preference_nodes_for_tg: - Step %s, list size %d, i %d, machine %s\n",
                         step->id(), aside.size(), i, a->cm_machine->name());
                // The machine was set aside at a row further down, so it is not used for this one.
                if (acc->non_pref_node[a->cm_machine->index_number] > seq) continue;
                // Taken off the list first, so that its reference passes to the run list and
                // enterRow does not find the same entry and release it.
                aside.delete_next(c);
                enterRow(acc, n, a);
                acc->incrementTaskCount(node->initiatorCount(0));
                acc->workers_needed--;
                break;
            }
        }
        if (acc->run_list[n].size() == minimum)
            to_go--;
        else
            job_can_run = false;
    }
    // Success needs each row counted off; a single row left short gives -1, though machines
    // entered on the way stay in acc.
    return to_go == 0 ? 0 : -1;
}
