// What the step sorters of one ordering weigh of each candidate, in
// compact columns by position, read in one pass over the positions in
// place order when the sorters are made (and one more per floating
// resource name): the sorters' own passes then read these columns instead
// of every position, with no call per candidate.
// Positions without a step weigh 0 and hold no fact.
//
// Made and read on the negotiation thread under the locks of the
// preemption search (the queues lock among them); takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cm/preempt/StepPosition.h"

class cmStep;

class StepWeights {
public:
    // What the sorters ask for beyond the facts and counts every position
    // gives.
    struct Asked {
        bool hx_nodes = false;
        // Distinct names of floating resources, in the order first asked.
        std::vector<std::string> floating;
        // The column of name in held, added when new.
        size_t floatingColumn(const std::string &name);
    };
    // The bits of facts: the candidate's user, group or job-queue daemon
    // machine is the preemptor's.
    enum : uint8_t { OWN_USER = 1, OWN_GROUP = 2, OWN_MACHINE = 4 };

    StepWeights() = default;
    // Each floating requirement is found as StepPosition::resourceReq
    // finds it (its placement level set to 0), once per name.
    StepWeights(cmStep *preemptor, const std::vector<StepPosition *> &positions,
                const Asked &asked);

    std::vector<uint8_t> facts;
    std::vector<int> inits;     // maximum initiator counts
    std::vector<int> machines;  // machines assigned
    std::vector<int> hx_nodes;  // compute nodes of the Halvex shape; empty unless asked
    // By floating column: the maximum initiator count times the amount per
    // task of the first requirement of that name, 0 without one.
    std::vector<std::vector<uint64_t>> held;
};
