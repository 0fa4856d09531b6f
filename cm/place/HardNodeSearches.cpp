// The island and topology-group searches of node placement.
#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/core/cmIsland.h"
#include "cm/place/Accumulator.h"
#include "cm/place/CandidateMoves.h"
#include "cm/place/CandidateOrder.h"
#include "cm/place/NodeSearches.h"
#include "cm/place/SchedStructs.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/util/BitArray.h"
#include "lib/util/BitVector.h"

namespace {

// Looks for machines one island or one topology group at a time, with a candidate Accumulator for
// each that schedule_by_serverpath fills. islandSearch settles on one island or hands the
// collected candidates to schedule_by_islands, first strictly, then with non-preferred machines.
// topologySearch takes the first group that holds the step; failing that, the keyword decides
// between packing partial groups, giving up and trying the whole cluster. A chosen candidate
// reaches s.acc through transferAcc, and the reference taken on a candidate is released before the
// search returns.
constexpr const char *BY_NODES =
    "int Hard::schedule_by_nodes(cmStep*, Accumulator*, uint64_t, int)";

// A new candidate for one island or group, with acc's needs.
Accumulator *candidateFor(const NodeSearch &s, const char *label) {
    auto *a = new Accumulator(s.step->getMaxNodes());
    a->master_needed = s.acc->master_needed;
    a->workers_needed = s.acc->workers_needed;
    // The caller owns this one reference and has to release it, directly or through releaseAll.
    a->get_ref(label);
    return a;
}

void releaseAll(std::vector<Accumulator *> &list, const char *label) {
    for (Accumulator *a : list) a->rel_ref(label);
    // Emptied along with the references, as the pointers may now lead to deleted candidates.
    list.clear();
}

// No machine for the first node requirement (nor, for a step of two, for
// the second).
bool unusable(const NodeSearch &s, const Accumulator *a) {
    auto empty = [a](int n) {
        return a->run_list[n].size() == 0 && a->non_pref_list[n].size() == 0;
    };
    if (!empty(0)) return false;
    // For a step of two nodes a candidate with machines for the second alone is kept, because
    // another island may supply the first.
    return std::min(s.step->nodeCount(), a->max_nodes) != 2 || empty(1);
}

bool runListsFull(cmStep *step, const Accumulator *a) {
    for (int n = 0; n < std::min(step->nodeCount(), a->max_nodes); n++)
        if (a->run_list[n].size() < step->theNode(n)->maxInstances()) return false;
    return true;
}

int runListCounts(cmStep *step, const Accumulator *a) {
    int sum = 0;
    for (int n = 0; n < std::min(step->nodeCount(), a->max_nodes); n++) sum += a->run_list_count[n];
    return sum;
}

// The best single island that holds the step, moved into acc: 1, else 0.
int singleIsland(NodeSearch &s, std::vector<Accumulator *> &acc_list) {
    Accumulator *best = nullptr;
    for (Accumulator *a : acc_list) {
        // A candidate that still lacks its master is passed over, however many machines it has.
        if (a->master_needed != 0) continue;
        const char *island = a->cm_island->_island_name.c_str();
        int rc;
        if (statesPreferences(s.step)) {
            dprintfx(DBG_SCHEDULE, "schedule_by_nodes: %s: checking non_pref_lists in island %s.\n",
                     s.step->id(), island);
            rc = s.hard.preference_nodes(s.step, a, s.whatfor);
        } else {
            dprintfx(DBG_SCHEDULE,
                     "schedule_by_nodes: %s: checking for minimum nodes in island %s.\n",
                     s.step->id(), island);
            rc = s.hard.minimum_nodes(s.step, a);
        }
        // An island below a node's minimum is never the choice.
        if (rc != 0) continue;
        // Run lists at the maximum for all nodes cannot be beaten, so the search ends. Otherwise
        // the highest count wins and the earlier candidate keeps a tie: counts of 4, 6 and 6
        // choose the second.
        if (runListsFull(s.step, a)) {
            best = a;
            break;
        }
        if (best == nullptr || runListCounts(s.step, a) > runListCounts(s.step, best)) best = a;
    }
    if (best == nullptr) return 0;
    transferAcc(s.step, best, s.acc, 0, false);
    dprintfx(DBG_SCHEDULE, "Got solution in %s for step %s\n",
             best->cm_island->_island_name.c_str(), s.step->id());
    return 1;
}

// The groups of a topology keyword.
struct GroupKind {
    std::string_view keyword;
    cm::TopologyTable cm::*table;
    const char *name;
};
// The _req and _pref forms of a kind share one table and one name. topologySearch tells them apart
// by the suffix, after the groups have been tried.
const GroupKind GROUP_KINDS[] = {
    {"packing_sn", &cm::globalSuperNodePath, "Super Node"},
    {"super_segment_req", &cm::globalSuperSegmentPath, "Super Segment"},
    {"super_segment_pref", &cm::globalSuperSegmentPath, "Super Segment"},
    {"shuffle_segment_req", &cm::globalShuffleSegmentPath, "Shuffle Exchange Segment"},
    {"shuffle_segment_pref", &cm::globalShuffleSegmentPath, "Shuffle Exchange Segment"},
    {"sector_req", &cm::globalSectorPath, "Sector"},
    {"sector_pref", &cm::globalSectorPath, "Sector"},
};

}  // namespace

int islandSearch(NodeSearch &s) {
    cmStep *step = s.step;
    cm *process = cm::thecm;
    Scheduler::printResourceInventoryForAllIslands();
    SimpleVector<cmIsland *> &islands = process->island_list;
    const int count = islands.size();
    const int num_machines = step->get_maximum_nodes();
    int p = step->getNumIslandsPreferred();
    int q = step->getNumIslandsNonPreferred();
    // IslandPlacement works out the same limits from the step for itself, so a change to these
    // rules has to be made in both places.
    if (p < 0) p = count;
    if (q < 0) q = count;
    p = std::min(p, num_machines);
    q = std::min(q, num_machines);
    const int min_islands = std::min(p, q);
    const int max_islands = std::max(p, q);
    // Set ahead of the tests, so that it also holds when the search fails.
    s.topology_scheduling = true;

    // The largest idle counts show the most that the allowed number of islands could offer. Counts
    // of 5, 2 and 8 with max_islands 2 give 8 + 5 = 13, so a step that needs 14 nodes fails before
    // a candidate is built.
    std::vector<int> idle;
    for (int i = 0; i < count; i++)
        idle.push_back(islands[i]->_num_idle_machines_avail.getVirtual());
    std::sort(idle.begin(), idle.end(), std::greater<int>());
    int idle_total = 0;
    for (int i = 0; i < std::min(max_islands, count); i++) idle_total += idle[i];
    // No preferred island leaves no share to take from one: the step fails
    // the idle test.
    if (p < 1 || idle_total < step->get_minimum_nodes()) {
        const char *word = max_islands == 1 ? "island" : "islands";
        dprintfToBuf(s.reason,
                     "Step %s requires at most %d %s and a minimum of %d nodes, but at most %d "
                     "idle nodes are available from any %d %s.\n",
                     step->id(), max_islands, word, step->get_minimum_nodes(), idle_total,
                     max_islands, word);
        addNodesReason(DBG_SCHEDULE, s.reason);
        return 0;
    }
    const int optimal = (num_machines + p - 1) / p;
    for (int i = 0; i < count; i++) islands[i]->_optimal_step_nodes = optimal;
    // islands refers to the process's own list, so the new order stays after this call. It also
    // decides which islands are tried first.
    std::sort(islands.data(), islands.data() + count, IslandLessThan());
    dprintfx(DBG_SCHEDULE, "schedule_by_nodes: After sort:\n");
    Scheduler::printResourceInventoryForAllIslands();

    std::vector<Accumulator *> acc_list;
    int result = 0;
    for (int i = 0; i < count && result == 0; i++) {
        cmIsland *island = islands[i];
        Accumulator *a = candidateFor(s, "island acc.");
        a->cm_island = island;
        const int rc =
            s.hard.schedule_by_serverpath(step, s.acc, a, &island->_island_serverpath, s.machines,
                                          s.fabric, s.whatfor, nullptr, nullptr);
        // A full result ends the search only when one island is preferred. With more, an island
        // that could hold the whole step still joins the others, so that the machines are spread.
        if (rc == 1 && p == 1) {
            transferAcc(step, a, s.acc, 0, false);
            a->rel_ref("clean up satisfied acc.");
            dprintfx(DBG_SCHEDULE, "Got solution in %s for step %s\n", island->_island_name.c_str(),
                     step->id());
            result = 1;
        } else if (unusable(s, a)) {
            a->rel_ref("clean up unusable acc.");
        } else {
            acc_list.push_back(a);
            // Tried again with each new candidate once the preferred number is reached, so the
            // walk stops as soon as the strict form succeeds and the remaining islands are not
            // searched.
            if (static_cast<int>(acc_list.size()) >= p && max_islands > 1 &&
                s.hard.schedule_by_islands(step, s.acc, acc_list, false, s.reason))
                result = 1;
        }
    }
    // No island satisfied the step outright, so the candidates are judged again, this time by the
    // nodes' minimum.
    if (result == 0 && p == 1 && !acc_list.empty()) result = singleIsland(s, acc_list);
    // Also reached after a failed singleIsland: a step with 1 island preferred and 3 nonpreferred
    // may still be spread over up to 3.
    if (result == 0 && max_islands > 1) {
        const int size = acc_list.size();
        dprintfx(DBG_SCHEDULE,
                 "schedule_by_nodes: %s: After schedule_by_serverpath for all islands, acc_list "
                 "contains %d accumulators. num_islands_preferred=%d, "
                 "num_islands_nonpreferred=%d.\n",
                 step->id(), size, p, q);
        if (min_islands > size) {
            dprintfToBuf(s.reason,
                         "Step %s requires a minimum of %d islands, but only %d islands have "
                         "machines available.\n",
                         step->id(), min_islands, size);
            addNodesReason(DBG_SCHEDULE, s.reason);
        } else {
            // The strict tries above may have left their text here, and the reason added below
            // must come from this last call.
            s.reason = "";
            if (s.hard.schedule_by_islands(step, s.acc, acc_list, true, s.reason))
                result = 1;
            else
                addNodesReason(DBG_SCHEDULE, s.reason);
        }
    } else if (result == 0 && max_islands == 1) {
        dprintfToBuf(s.reason,
                     "Step %s requires one island, but no single island has enough machines "
                     "available.\n",
                     step->id());
        addNodesReason(DBG_SCHEDULE, s.reason);
    }
    releaseAll(acc_list, "clean up island acc.");
    return result;
}

// Unchecked: the cycle holds globalTopologyPath_lock before the queues
// lock, which the strategy's declaration cannot name.
int topologySearch(NodeSearch &s) NO_THREAD_SAFETY_ANALYSIS {
    cmStep *step = s.step;
    cm *process = cm::thecm;
    const std::string_view keyword = step->nodeTopology();
    dprintfx(DBG_SCHEDULE, "%s::%s require %s\n", BY_NODES, step->id(), step->nodeTopology());
    const GroupKind *kind = nullptr;
    for (const GroupKind &k : GROUP_KINDS)
        if (k.keyword == keyword) kind = &k;
    s.group_name = kind->name;
    const bool packing = keyword == "packing_sn";

    std::vector<Accumulator *> pool;
    // Stands when the table is empty, so that a search through no groups counts as no solution.
    int result = -1;
    bool found = false;
    cm::TopologyTable &table = process->*(kind->table);
    for (auto it = table.begin(); it != table.end() && !found; ++it) {
        const int key = it.key();
        dprintfx(DBG_SCHEDULE, "%s::Searching %s list index %d for %s\n", BY_NODES, kind->name, key,
                 step->id());
        Accumulator *a = candidateFor(s, "topology group acc.");
        a->index = key;
        // 1 means that the group holds the step, 0 that it offered machines but not enough by
        // itself. Other values drop the group.
        result = s.hard.schedule_by_serverpath(step, s.acc, a, it.value(), s.machines, s.fabric,
                                               s.whatfor, nullptr, nullptr);
        if (result == 1) {
            transferAcc(step, a, s.acc, s.whatfor, false);
            a->rel_ref("clean up satisfied acc.");
            dprintfx(DBG_SCHEDULE, "Get solution in %s index %d for step %s\n", kind->name, key,
                     step->id());
            found = true;
        } else if (result == 0 && packing) {
            dprintfx(DBG_SCHEDULE,
                     "Get resources fot Packing Super Node, but not enough to start %s, put "
                     "resourcs into pool.\n",
                     step->id());
            // Packing may join several groups, so a partial one is kept for packingSupernodeAcc.
            pool.push_back(a);
        } else if (result == 0 && verifyIfSatisfyRequire(step, a)) {
            dprintfx(DBG_SCHEDULE,
                     "Get enough machine from non-pref list in %s list index %d for %s\n",
                     kind->name, key, step->id());
            transferAcc(step, a, s.acc, s.whatfor, true);
            a->rel_ref("clean up satisfied acc.");
            result = 1;
            found = true;
        } else if (result == 0) {
            int held = 0;
            for (int n = 0; n < std::min(step->nodeCount(), a->max_nodes); n++)
                held += candidateSize(a, n);
            // s keeps the size and key of the largest partial group; a later one of equal size
            // does not replace it.
            if (held > s.topology_node_satisfy) {
                s.topology_node_satisfy = held;
                s.max_index = key;
            }
            dprintfx(DBG_SCHEDULE,
                     "No enough machine in %s list index %d to start %s, put resources into "
                     "pool.\n",
                     kind->name, key, step->id());
            pool.push_back(a);
        } else {
            dprintfx(DBG_SCHEDULE, "Can not find available resources in %s list index %d\n",
                     kind->name, key);
            a->rel_ref("clean up none solution topology group acc.");
        }
    }

    if (packing) {
        // The walk ends at the first solution, so result is 1 here exactly when a single group was
        // found.
        if (result != 1) {
            result = packingSupernodeAcc(step, pool, s.acc, s.topology_node_satisfy);
            if (result == 0) {
                dprintfx(DBG_SCHEDULE,
                         "Packing supernode requirement is using non-pref machine.\n");
                // 0 means that the packing drew on non-preferred machines, which still counts as a
                // solution, while -1 stays a failure.
                result = 1;
            }
            if (result != -1)
                dprintfx(DBG_SCHEDULE, "%s::Get solution for %s, %s list is %s\n", BY_NODES,
                         step->id(), kind->name, s.acc->index_list.c_str());
        }
        s.topology_scheduling = true;
    } else if (found || keyword.ends_with("_req")) {
        // A _req step is bound to its groups, so it gets no search of the whole cluster.
        s.topology_scheduling = true;
    } else {
        dprintfx(DBG_SCHEDULE,
                 "%s::%s prefer %s scheduling, cluster cannot satisfy the prefer now, try "
                 "scheduling %s in whole cluster.\n",
                 BY_NODES, step->id(), kind->name, step->id());
        // Passed to combineAcc and then to the search of the whole cluster, so what the first call
        // marks is there for the second.
        BitArray used(s.hard.NumberOfBits);
        result = combineAcc(step, pool, s.acc, used);
        if (result == -1) {
            // pserverpath belongs to the process and is left pointing at the path chosen here.
            process->pserverpath = s.whatfor == 1 ? &process->RESserverpath : &process->serverpath;
            result = s.hard.schedule_by_serverpath(step, s.acc, s.acc, process->pserverpath,
                                                   s.machines, s.fabric, s.whatfor, nullptr, &used);
        }
        // The machines may now come from several groups or from anywhere in the cluster, so the
        // result no longer follows the topology.
        s.topology_scheduling = false;
    }
    // A group that gave the solution, or nothing, was released in the loop and never entered pool,
    // so no reference is let go twice.
    releaseAll(pool, "clean topology group acc.");
    return result;
}
