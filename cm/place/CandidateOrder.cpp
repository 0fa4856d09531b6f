// The island order and the candidate orders of the island and
// topology-group searches.
#include "cm/place/CandidateOrder.h"

#include <algorithm>

#include "cm/core/cm.h"
#include "cm/core/cmIsland.h"
#include "cm/place/Accumulator.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/Node.h"

// Ranks islands and candidate solutions for sorting by comparing counts alone. The island order
// first separates the islands by whether their idle machines cover their own share of the step:
// with a share of 4 each, islands of 3, 9 and 5 idle machines sort as 5, 9, 3. The candidate
// orders sum per-node counts through the small helpers between them, over the node requirements
// both candidates have lists for, and a tie left after the last rule answers false both ways.
bool IslandLessThan::operator()(cmIsland *isle1, cmIsland *isle2) const {
    if (isle1 == nullptr) ZVEXCEPT("The isle1 paramater to operator< is NULL.\n");
    if (isle2 == nullptr) ZVEXCEPT("The isle2 paramater to operator< is NULL.\n");
    const int idle1 = isle1->_num_idle_machines_avail.getVirtual();
    const int idle2 = isle2->_num_idle_machines_avail.getVirtual();
    const bool enough1 = isle1->_optimal_step_nodes <= idle1;
    const bool enough2 = isle2->_optimal_step_nodes <= idle2;
    if (enough1 != enough2) return enough1;
    if (idle1 == idle2) return isle1->_island_name < isle2->_island_name;
    return enough1 ? idle1 < idle2 : idle1 > idle2;
}

// The smallest of the three counts keeps an index below it inside the per-node lists of both
// candidates: a step of 3 requirements with candidates made for 2 and 3 is compared on the first
// 2.
int CandidateOrder::nodes(const Accumulator *a, const Accumulator *b) const {
    return std::min({step->nodeCount(), a->max_nodes, b->max_nodes});
}

// With 5 machines in the run list, 4 non-preferred and 1 of those overlapping, the size is 5 + 4 -
// 1 = 8.
int candidateSize(const Accumulator *a, int n) {
    return a->run_list[n].size() + a->non_pref_list[n].size() - a->overlap_non_pref_number[n];
}

namespace {

int runListCounts(const Accumulator *a, int nodes) {
    int sum = 0;
    for (int n = 0; n < nodes; n++) sum += a->run_list_count[n];
    return sum;
}

int nonPreferred(const Accumulator *a, int nodes) {
    int sum = 0;
    for (int n = 0; n < nodes; n++)
        sum += a->non_pref_list[n].size() - a->overlap_non_pref_number[n];
    return sum;
}

}  // namespace

bool runlist_compare::operator()(const Accumulator *a, const Accumulator *b) const {
    const int n = nodes(a, b);
    const int ra = runListCounts(a, n), rb = runListCounts(b, n);
    if (ra != rb) return ra > rb;
    return nonPreferred(a, n) > nonPreferred(b, n);
}

bool nonpref_compare::operator()(const Accumulator *a, const Accumulator *b) const {
    const int n = nodes(a, b);
    // An "island" step wants each node's minimum spread over its preferred
    // islands.
    int k = 1;
    if (strcmpx(step->nodeTopology(), "island") == 0) {
        k = step->getNumIslandsPreferred();
        // A negative count stands for all the islands known; the floor of 1 after it keeps the
        // division below from dividing by zero.
        if (k < 0) k = cm::thecm->island_list.size();
        k = std::max(k, 1);
    }
    bool sat_a = true, sat_b = true;
    for (int i = 0; i < n; i++) {
        // Rounded up, so that k islands at their target reach the minimum together: a minimum of
        // 10 over 4 islands gives (10 + 3) / 4 = 3.
        const int target = (step->theNode(i)->minInstances() + k - 1) / k;
        // Run list machines alone can satisfy a node here; the non-preferred ones count in the
        // totals further down.
        sat_a = sat_a && a->run_list_count[i] >= target;
        sat_b = sat_b && b->run_list_count[i] >= target;
    }
    if (sat_a != sat_b) return sat_a;
    const int ra = runListCounts(a, n), rb = runListCounts(b, n);
    const int sa = ra + nonPreferred(a, n), sb = rb + nonPreferred(b, n);
    if (sa != sb) return sa > sb;
    return ra > rb;
}

bool first_node_compare::operator()(const Accumulator *a, const Accumulator *b) const {
    if (nodes(a, b) < 1) return false;
    const int ca = candidateSize(a, 0), cb = candidateSize(b, 0);
    if (ca != cb) return ca > cb;
    return a->non_pref_list[0].size() < b->non_pref_list[0].size();
}

bool second_node_compare::operator()(const Accumulator *a, const Accumulator *b) const {
    if (nodes(a, b) < 2) return false;
    return candidateSize(a, 1) > candidateSize(b, 1);
}

bool total_node_compare::operator()(const Accumulator *a, const Accumulator *b) const {
    const int n = nodes(a, b);
    int ca = 0, cb = 0, npa = 0, npb = 0;
    for (int i = 0; i < n; i++) {
        ca += candidateSize(a, i);
        cb += candidateSize(b, i);
        // The tie rule takes the whole non-preferred list, overlapping machines included, unlike
        // candidateSize.
        npa += a->non_pref_list[i].size();
        npb += b->non_pref_list[i].size();
    }
    if (ca != cb) return ca > cb;
    return npa < npb;
}
