// The island and topology-group searches of node placement, and what they
// share with it. Each walks the machines of one island or group at a time
// into a candidate of its own, then moves the chosen machines into the
// step's solution. Run on the placing thread under the cycle's locks.
#pragma once

#include <cstdint>

#include "lib/util/String.h"

class Accumulator;
class BitVector;
class Hard;
class cmStep;

// One call of the node placement: what the searches read, and what they
// leave for its completion and its reasons.
struct NodeSearch {
    Hard &hard;
    cmStep *step;
    Accumulator *acc;     // the step's solution
    BitVector &machines;  // the union of the step's machine vectors
    uint64_t fabric;
    int whatfor;
    string &reason;
    // Whether the search's own rules decided the result, so that the
    // completion from the cluster's other machines is not tried.
    bool topology_scheduling = false;
    // The most machines one group held, and its key (-1 for none).
    int topology_node_satisfy = 0;
    int max_index = -1;
    const char *group_name = "";
};

// The step placed within one island or spread over several: 1 placed, 0
// not (the reasons given). Sorts cm's island list and sets every island's
// share of the step.
int islandSearch(NodeSearch &s);

// The step placed within one topology group of the kind its keyword names
// (which must be one of the table's), by supernode packing, or for a
// preference over the whole cluster: the result of the walk that decided.
// Expects globalTopologyPath_lock held by the cycle.
int topologySearch(NodeSearch &s);

// Whether the step states preferences: an expression on its first node
// requirement, or a memory or adapter affinity asked for as a preference.
bool statesPreferences(cmStep *step);

// The reason into the cycle's reasons and the log, under the name given.
void addNodesReason(uint64_t categories, const string &reason,
                    const char *logged_as = "schedule_by_nodes");
