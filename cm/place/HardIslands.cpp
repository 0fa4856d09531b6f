// Island placement: a step of one or two node requirements spread over
// the candidates of several islands, a share of its machines from each.
#include <algorithm>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/CandidateMoves.h"
#include "cm/place/CandidateOrder.h"
#include "cm/place/SchedStructs.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"

namespace {

// Spreads a step over several candidates by filling a temporary Accumulator and moving it into
// final_acc once the placement holds. The constructor works out how many islands are allowed and
// the share to take from one, and sorts its own copy of the candidates. Then singleNode or
// twoNodes takes shares first and makes up the rest in turns, run lists before non-preferred
// lists. A refusal leaves final_acc's machines and needs as they were. An object serves one call,
// as temp and the cursors are not reset.
constexpr const char *BY_ISLANDS =
    "bool Hard::schedule_by_islands(cmStep*, Accumulator*, const std::vector<Accumulator*>&, "
    "bool, string&)";

bool masterOnly(const Machine_Allocation *m) {
    return m->cm_machine->get_master_node_exclusive() != 0;
}

// One candidate's machines of one node, in list order, with how far the
// placement has taken them and how many it placed.
struct Offer {
    std::vector<Machine_Allocation *> run, non_pref;
    // The cursors move forward only, so a machine once offered is not offered again, even when it
    // was refused.
    size_t run_at = 0, non_pref_at = 0;
    int placed = 0;

    Offer(Accumulator *a, int n) {
        for (Machine_Allocation *m : a->run_list[n]) run.push_back(m);
        for (Machine_Allocation *m : a->non_pref_list[n]) non_pref.push_back(m);
    }
    bool runLeft() const { return run_at < run.size(); }
    bool nonPrefLeft() const { return non_pref_at < non_pref.size(); }
};

// The state of one call: the islands counted, the step's bounds, and the
// candidate that collects the machines until the placement is known to hold.
class IslandPlacement {
public:
    IslandPlacement(cmStep *step, Accumulator *final_acc, std::vector<Accumulator *> accs,
                    bool consider_non_pref, string &reason)
        : step(step),
          final_acc(final_acc),
          acc_list(std::move(accs)),
          consider(consider_non_pref),
          reason(reason) {
        const int num_machines = step->get_maximum_nodes();
        const int islands = cm::thecm->island_list.size();
        preferred = step->getNumIslandsPreferred();
        nonpreferred = step->getNumIslandsNonPreferred();
        // A negative count asks for all islands. Both counts are then held to the number of
        // machines, as more islands than machines could not all be used: with 12 islands, 8
        // machines and -1 preferred, preferred becomes 12 and then 8.
        if (preferred < 0) preferred = islands;
        if (nonpreferred < 0) nonpreferred = islands;
        preferred = std::min(preferred, num_machines);
        nonpreferred = std::min(nonpreferred, num_machines);
        min_islands = std::min(preferred, nonpreferred);
        max_islands = std::max(preferred, nonpreferred);
        // Rounded up, so that the shares of the preferred islands together reach the full count:
        // 10 machines on 4 islands give (10 + 3) / 4 = 3. The other branch avoids a division by
        // zero.
        optimal = preferred > 0 ? (num_machines + preferred - 1) / preferred : num_machines;
        // acc_list is this object's copy, so the sort leaves the caller's order alone. The order
        // decides the outcome: both methods take candidates from the front and may stop before the
        // end.
        if (consider)
            std::sort(acc_list.begin(), acc_list.end(), nonpref_compare(step));
        else
            std::sort(acc_list.begin(), acc_list.end(), runlist_compare(step));
    }
    ~IslandPlacement() {
        // temp is still null when a call ended before makeTemp, as the early refusals of
        // singleNode do.
        if (temp != nullptr) temp->rel_ref(BY_ISLANDS);
    }
    IslandPlacement(const IslandPlacement &) = delete;
    IslandPlacement &operator=(const IslandPlacement &) = delete;

    bool singleNode();
    bool twoNodes();
    int preferredIslands() const { return preferred; }

private:
    // The reason written, logged and, when asked, among the cycle's reasons.
    bool failed(bool to_reasons);
    void makeTemp() {
        // temp starts from final_acc's needs and task count, so the tests made on it answer as if
        // the machines went straight into final_acc.
        temp = new Accumulator(step->getMaxNodes());
        temp->get_ref(BY_ISLANDS);
        temp->master_needed = final_acc->master_needed;
        temp->workers_needed = final_acc->workers_needed;
        temp->setTaskCount(final_acc->taskCount());
        temp->index = final_acc->index;
    }
    bool full(int n) const { return temp->run_list[n].size() >= step->theNode(n)->maxInstances(); }
    bool complete() const { return temp->master_needed == 0 && temp->workers_needed == 0; }
    bool overTaskLimit(Node *node, int init_cnt) const {
        // A node with a fixed count is not held to the limit here. For a variable one, a task
        // count of 14, an init_cnt of 4 and a limit of 16 give 18 > 16, so the machine is not
        // taken.
        return node->minInstances() != node->maxInstances() &&
               temp->taskCount() + init_cnt > step->max_cluster_tasks_virtual;
    }
    void asMaster(Machine_Allocation *m) {
        // The master goes to the front of run_list[0]. It neither lowers workers_needed nor adds
        // to the task count.
        temp->master_needed = 0;
        temp->run_list[0].insert_first(m);
        temp->run_list_count[0]++;
        dprintfx(DBG_SCHEDULE, "schedule_by_islands: %s: Add machine %s as master node\n",
                 step->id(), m->cm_machine->name());
    }
    void asWorker(int n, Machine_Allocation *m, int init_cnt, const char *from) {
        temp->workers_needed--;
        temp->incrementTaskCount(init_cnt);
        appendToRunList(temp, n, m);
        dprintfx(DBG_SCHEDULE,
                 "schedule_by_islands: %s: Add machine %s %sto run_list[%d]. "
                 "workers_needed %d\n",
                 step->id(), m->cm_machine->name(), from, n, temp->workers_needed);
    }
    // The two-node rules for one machine offered for node n; true when it
    // was placed. Duplicates are looked for in the run lists of the nodes
    // before n, or of every node.
    bool offerTwoNodes(int n, Machine_Allocation *m, bool from_run, bool master_ok, bool every_node,
                       const char *from);
    bool succeedTwoNodes();

    cmStep *step;
    Accumulator *final_acc;
    std::vector<Accumulator *> acc_list;
    const bool consider;
    string &reason;
    int preferred = 0, nonpreferred = 0, min_islands = 0, max_islands = 0, optimal = 0;
    Accumulator *temp = nullptr;  // one reference, let go with the call
};

bool IslandPlacement::failed(bool to_reasons) {
    if (to_reasons) SchedulingReasons::addReason(reason);
    // The text in reason ends in a newline and the log line brings its own, so the final one is
    // cut off first.
    dprintfx(DBG_SCHEDULE, "schedule_by_islands: %s\n",
             withoutFinalNewline(reason.c_str()).c_str());
    return false;
}

// Works in two stages. The first walks the sorted candidates, counting machines until the maximum
// is met on enough islands, and turns down what the counts rule out. The second takes up to a
// share from a candidate at a time, then goes round the run lists one machine per turn, then round
// the non-preferred lists. With consider set, the result may lie between the node's minimum and
// maximum.
bool IslandPlacement::singleNode() {
    Node *node = step->theNode(0);
    const int max_instances = node->maxInstances();
    const int min_instances = node->minInstances();
    const int init_cnt = node->initiatorCount(0);

    // Which candidates count, and the machines they offer.
    std::vector<Accumulator *> used;
    int machines_found = 0;
    bool master_needed = final_acc->master_needed != 0;
    bool min_satisfied = false;
    for (Accumulator *a : acc_list) {
        const int run = a->run_list[0].size();
        const int non_pref = a->non_pref_list[0].size();
        // A candidate with nothing to give is left out of isle_count. Non-preferred machines alone
        // make it count when consider is set.
        if (run == 0 && !(consider && non_pref != 0)) continue;
        used.push_back(a);
        if (master_needed) {
            Machine_Allocation *first = a->run_list[0].first();
            if (first != nullptr && masterOnly(first)) {
                master_needed = false;
                machines_found += run - 1;
            }
        } else {
            machines_found += run;
        }
        if (consider) machines_found += non_pref;
        const int isle_count = used.size();
        // Enough machines do not end the walk until the preferred number of islands is reached as
        // well. With 3 preferred and the maximum already met on one island, two more are counted
        // so that the machines can be spread.
        if (machines_found >= max_instances && isle_count >= preferred) break;
        if (machines_found >= min_instances && isle_count >= min_islands &&
            isle_count <= max_islands)
            min_satisfied = true;
    }
    const int isle_count = used.size();
    const int listed = acc_list.size();

    // Without non-preferred machines the preferred number of islands must be met exactly: fewer is
    // refused here, more is refused further down.
    if (!consider && isle_count < preferred) {
        dprintfToBuf(reason,
                     "Step %s requires %d islands, but only %d islands have machines available.\n",
                     step->id(), preferred, isle_count);
        return failed(true);
    }
    if (isle_count < min_islands) {
        dprintfToBuf(reason,
                     "Step %s requires a minimum of %d islands, but only %d islands have machines "
                     "available.\n",
                     step->id(), min_islands, isle_count);
        return failed(true);
    }
    if (master_needed) {
        dprintfToBuf(reason,
                     "Unable to start step %s because the master node requirement cannot be met.\n",
                     step->id());
        return failed(false);
    }
    if (machines_found < min_instances) {
        dprintfToBuf(reason,
                     "Not enough machines in %d islands to start step %s. machines_found=%d, "
                     "min_instances=%d.\n",
                     listed, step->id(), machines_found, min_instances);
        return failed(false);
    }
    // The strict form wants the maximum. A placement between minimum and maximum needs a call with
    // consider set.
    if (!consider && machines_found < max_instances) {
        dprintfToBuf(
            reason,
            "Not enough preferred machines in %d islands to start step %s. machines_found=%d, "
            "max_instances=%d.\n",
            listed, step->id(), machines_found, max_instances);
        return failed(false);
    }
    if (!consider && isle_count > preferred) {
        dprintfToBuf(reason,
                     "Unable to start step %s on %d islands. %d islands from acc_list would be "
                     "necessary.\n",
                     step->id(), preferred, isle_count);
        return failed(false);
    }
    // The larger of the two counts is the limit. With 2 preferred and 4 nonpreferred, 3 or 4
    // islands pass and 5 fail in the second test; with 4 preferred and 2 nonpreferred, 5 fail in
    // the first.
    if (consider && !min_satisfied) {
        if (nonpreferred <= preferred && isle_count > preferred) {
            dprintfToBuf(
                reason, "Unable to start step %s on %d islands. Found %d machines in %d islands.\n",
                step->id(), preferred, machines_found, isle_count);
            return failed(false);
        }
        if (nonpreferred > preferred && isle_count > nonpreferred) {
            dprintfToBuf(
                reason,
                "Unable to start step %s on %d islands (nonpreferred). Found %d machines in %d "
                "islands.\n",
                step->id(), nonpreferred, machines_found, isle_count);
            return failed(false);
        }
    }
    // When more islands than preferred were counted, the share is worked out over those counted:
    // 14 machines found, a maximum of 10 and 4 islands give (10 + 3) / 4 = 3.
    int share = optimal;
    if (consider && isle_count > preferred)
        share = (std::min(machines_found, max_instances) + isle_count - 1) / isle_count;

    // The machines are gathered apart, so that a stop below the minimum
    // leaves final_acc as it was.
    makeTemp();
    std::vector<Offer> offers;
    for (Accumulator *a : used) offers.emplace_back(a, 0);
    auto done = [&] {
        return temp->master_needed == 0 && temp->run_list[0].size() >= max_instances;
    };
    auto place = [&](Machine_Allocation *m, bool from_run, const char *from) {
        m->get_ref(BY_ISLANDS);
        // Once a master is in place, a master-only machine may still be taken as a worker here,
        // unlike under the two-node rules.
        if (from_run && temp->master_needed != 0 && masterOnly(m))
            asMaster(m);
        else
            asWorker(0, m, init_cnt, from);
    };
    bool stopped = false;
    int accs_left = isle_count;
    for (Offer &o : offers) {
        while (!stopped && o.placed < static_cast<int>(o.run.size()) && o.placed < share) {
            if (overTaskLimit(node, init_cnt)) stopped = true;
            if (stopped) break;
            place(o.run[o.run_at++], true, "");
            o.placed++;
            if (done()) stopped = true;
        }
        // accs_left counts the candidates whose run list is not used up, and the turns over the
        // run lists end when it falls to zero.
        if (!o.runLeft()) accs_left--;
        // Non-preferred machines fill what the run list left of the share: with a share of 3 and 2
        // machines in the run list, 1 is taken here.
        while (consider && !stopped && o.nonPrefLeft() && o.placed < share) {
            if (overTaskLimit(node, init_cnt)) stopped = true;
            if (stopped) break;
            place(o.non_pref[o.non_pref_at++], false, "from non_pref_list ");
            o.placed++;
            if (done()) stopped = true;
        }
        if (stopped) break;
    }
    if (!stopped) {
        dprintfx(DBG_SCHEDULE,
                 "schedule_by_islands: %s: After taking up to optimal_step_nodes from %d "
                 "accumulators, still need %d workers, %d master.\n",
                 step->id(), isle_count, temp->workers_needed, temp->master_needed);
        // Makes up for candidates that fell short of the share. With a share of 3, a maximum of 6
        // and run lists of 5 and 1, the first pass places 3 + 1, and two turns here take the
        // missing 2 from the first candidate.
        while (!stopped && accs_left > 0 &&
               (temp->master_needed != 0 || temp->workers_needed > 0)) {
            bool moved = false;
            for (Offer &o : offers) {
                if (!o.runLeft()) continue;
                place(o.run[o.run_at++], true, "");
                moved = true;
                if (!o.runLeft()) accs_left--;
                if (done()) stopped = true;
                if (stopped) break;
            }
            if (!moved) break;
        }
    }
    if (!stopped) {
        dprintfx(DBG_SCHEDULE,
                 "schedule_by_islands: %s: After taking all preference nodes, still need %d "
                 "workers, %d master.\n",
                 step->id(), temp->workers_needed, temp->master_needed);
        while (!stopped && temp->workers_needed > 0) {
            // A turn that places nothing has to end the loop, because the need for workers alone
            // would keep it running.
            bool moved = false;
            for (Offer &o : offers) {
                if (!o.nonPrefLeft()) continue;
                place(o.non_pref[o.non_pref_at++], false, "");
                moved = true;
                if (done()) stopped = true;
                if (stopped) break;
            }
            if (!moved) break;
        }
    }
    // A stop at the task limit may come below the minimum or without the
    // master: that is no placement.
    const int taken = temp->run_list[0].size();
    if (temp->master_needed != 0 || taken < min_instances) {
        dprintfToBuf(reason,
                     "Not enough machines in %d islands to start step %s. machines_found=%d, "
                     "min_instances=%d.\n",
                     listed, step->id(), taken, min_instances);
        return failed(false);
    }
    transferAcc(step, temp, final_acc, 0, false);
    dprintfx(DBG_SCHEDULE,
             "schedule_by_islands: %s: Returning true with %d machines in "
             "run_list[0]\n",
             step->id(), final_acc->run_list[0].size());
    return true;
}

bool IslandPlacement::offerTwoNodes(int n, Machine_Allocation *m, bool from_run, bool master_ok,
                                    bool every_node, const char *from) {
    // The reference is taken before the tests and let go on both refusals, so a machine keeps it
    // exactly when it was placed.
    m->get_ref(BY_ISLANDS);
    if (from_run && master_ok && temp->master_needed != 0 && masterOnly(m)) {
        asMaster(m);
        return true;
    }
    if (masterOnly(m) && (temp->master_needed == 0 || !from_run || !master_ok)) {
        // Never a worker of a two-node step.
        m->rel_ref(BY_ISLANDS);
        return false;
    }
    // The search goes by machine and not by allocation, since one machine can be offered for both
    // nodes. With every_node false, node 0 has no list to search and node 1 is checked against the
    // list of node 0.
    if (listsHoldMachine(temp->run_list.get(), every_node ? 2 : n, m->cm_machine)) {
        m->rel_ref(BY_ISLANDS);
        return false;
    }
    asWorker(n, m, step->theNode(n)->initiatorCount(0), from);
    return true;
}

bool IslandPlacement::succeedTwoNodes() {
    transferAcc(step, temp, final_acc, 0, false);
    dprintfx(DBG_SCHEDULE,
             "schedule_by_islands: %s: Returning true with %d machines in run_list[0] and %d "
             "machines in run_list[1]\n",
             step->id(), final_acc->run_list[0].size(), final_acc->run_list[1].size());
    return true;
}

// Fills temp in up to four rounds and returns as soon as master and workers are complete: shares
// from the first preferred candidates, turns over their run lists, turns over their non-preferred
// lists, then further islands up to max_islands. The last two rounds need consider. isle_count is
// the number of candidates opened, whether or not they gave a machine.
bool IslandPlacement::twoNodes() {
    int optimal_nodes[2];
    for (int n = 0; n < 2; n++) {
        const int max = step->theNode(n)->maxInstances();
        // The share is worked out per node: with 3 preferred islands, maxima of 1 and 7 give
        // shares of 1 and 3.
        optimal_nodes[n] = preferred > 0 ? (max + preferred - 1) / preferred : max;
    }
    makeTemp();
    int isle_count = std::min<int>(preferred, acc_list.size());
    std::vector<Offer> offers[2];
    for (int n = 0; n < 2; n++)
        for (int i = 0; i < isle_count; i++) offers[n].emplace_back(acc_list[i], n);
    // left[n] counts the candidates whose current list for node n still has machines. It drops
    // when a cursor reaches the end, even if that last machine is refused.
    int left[2] = {isle_count, isle_count};

    for (int i = 0; i < isle_count; i++) {
        for (int n = 0; n < 2; n++) {
            Offer &o = offers[n][i];
            if (o.run.empty()) left[n]--;
            while (o.runLeft() && o.placed < optimal_nodes[n] && !full(n)) {
                Machine_Allocation *m = o.run[o.run_at++];
                if (!o.runLeft()) left[n]--;
                // A refused machine uses up none of the share, so the next one in the list is
                // tried in its place.
                if (offerTwoNodes(n, m, true, true, false, "")) o.placed++;
                if (complete()) return succeedTwoNodes();
            }
            while (consider && o.nonPrefLeft() && o.placed < optimal_nodes[n] && !full(n)) {
                if (offerTwoNodes(n, o.non_pref[o.non_pref_at++], false, false, true,
                                  "from non_pref_list "))
                    o.placed++;
                if (complete()) return succeedTwoNodes();
            }
        }
    }
    dprintfx(DBG_SCHEDULE,
             "schedule_by_islands: %s: After taking up to optimal_step_nodes from %d "
             "accumulators, still need %d workers, %d master.\n",
             step->id(), isle_count, temp->workers_needed, temp->master_needed);

    // Rotations: one machine per candidate and turn, from the run lists and
    // then from the non-preferred lists.
    auto rotate = [&](bool from_run) {
        auto more = [&](int n) { return !full(n) && left[n] > 0; };
        while (more(0) || more(1)) {
            bool moved = false;
            for (int n = 0; n < 2; n++) {
                if (!more(n)) continue;
                for (Offer &o : offers[n]) {
                    if (full(n)) break;
                    std::vector<Machine_Allocation *> &list = from_run ? o.run : o.non_pref;
                    size_t &at = from_run ? o.run_at : o.non_pref_at;
                    // Passes over refused machines until one is placed. A candidate thus gives at
                    // most one machine per node and turn, and a refusal does not cost it the turn.
                    while (at < list.size()) {
                        Machine_Allocation *m = list[at++];
                        if (at == list.size()) left[n]--;
                        const bool placed = offerTwoNodes(n, m, from_run, from_run, true, "");
                        moved = moved || placed;
                        if (complete()) return true;
                        if (placed) break;
                    }
                }
            }
            if (!moved) break;
        }
        return complete();
    };
    if (rotate(true)) return succeedTwoNodes();
    auto found = [&] { return temp->run_list[0].size() + temp->run_list[1].size(); };
    auto notOnPreferred = [&] {
        dprintfToBuf(reason,
                     "Unable to start step %s on %d islands. Found %d machines in %d islands.\n",
                     step->id(), preferred, found(), isle_count);
        return failed(false);
    };
    if (!consider) return notOnPreferred();
    dprintfx(DBG_SCHEDULE,
             "schedule_by_islands: %s: After taking all preference nodes, still need %d "
             "workers, %d master.\n",
             step->id(), temp->workers_needed, temp->master_needed);
    // The turns over the run lists have counted left down, so it is set anew for the non-preferred
    // lists, some of which the first round may have used up.
    for (int n = 0; n < 2; n++) {
        left[n] = 0;
        for (const Offer &o : offers[n])
            if (o.nonPrefLeft()) left[n]++;
    }
    if (rotate(false)) return succeedTwoNodes();
    if (isle_count >= max_islands || static_cast<int>(acc_list.size()) <= isle_count)
        return notOnPreferred();

    // One more island at a time, up to the number allowed.
    const int last = std::min<int>(max_islands, acc_list.size());
    // A further island is not held to a share: it gives what it can until the nodes are full, and
    // completeness is tested after the whole island.
    for (; isle_count < last; isle_count++) {
        Accumulator *a = acc_list[isle_count];
        for (int n = 0; n < 2; n++) {
            for (Machine_Allocation *m : a->run_list[n]) {
                if (full(n)) break;
                offerTwoNodes(n, m, true, true, false, "");
            }
            for (Machine_Allocation *m : a->non_pref_list[n]) {
                if (full(n)) break;
                offerTwoNodes(n, m, false, false, true, "");
            }
        }
        if (complete()) return succeedTwoNodes();
    }
    dprintfToBuf(reason,
                 "Unable to start step %s on %d islands (nonpreferred). Found %d machines in %d "
                 "islands.\n",
                 step->id(), nonpreferred, found(), isle_count);
    return failed(false);
}

}  // namespace

bool Hard::schedule_by_islands(cmStep *cm_step, Accumulator *final_acc,
                               const std::vector<Accumulator *> &isle_acc_list,
                               bool consider_non_pref, string &reason) {
    IslandPlacement placement(cm_step, final_acc, isle_acc_list, consider_non_pref, reason);
    // With no preferred island the call ends before any search and writes nothing into reason. The
    // same goes for node counts other than one and two.
    if (placement.preferredIslands() < 1) return false;
    switch (std::min(cm_step->nodeCount(), final_acc->max_nodes)) {
        case 1:
            return placement.singleNode();
        case 2:
            return placement.twoNodes();
        default:
            return false;
    }
}
