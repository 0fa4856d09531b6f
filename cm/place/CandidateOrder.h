// The orders of the island and topology-group searches: the islands by how
// well they fit the step being placed, and the per-island and per-group
// candidate solutions, best first. Each candidate order is strict (two
// candidates equal under its rule rank neither way) and reads only the
// counts of the candidates' lists. Used on the placing thread, under the
// cycle's locks.
#pragma once

class Accumulator;
class cmIsland;
class cmStep;

// Islands whose idle machines hold the step's share first, the tightest
// first; then the others, the largest first; equal idle counts by name.
// A null island ends the process.
struct IslandLessThan {
    bool operator()(cmIsland *isle1, cmIsland *isle2) const;
};

// Each order is made with the step whose node requirements it counts.
class CandidateOrder {
public:
    explicit CandidateOrder(cmStep *step) : step(step) {}

protected:
    // The node requirements both candidates have lists for.
    int nodes(const Accumulator *a, const Accumulator *b) const;
    cmStep *step;
};

// Most machines counted in the run lists, then most non-preferred ones.
struct runlist_compare : CandidateOrder {
    using CandidateOrder::CandidateOrder;
    bool operator()(const Accumulator *a, const Accumulator *b) const;
};

// Candidates whose run lists hold every node's minimum (its share of one
// preferred island for an "island" step) first; then most machines in
// all, then most in the run lists.
struct nonpref_compare : CandidateOrder {
    using CandidateOrder::CandidateOrder;
    bool operator()(const Accumulator *a, const Accumulator *b) const;
};

// Most machines for the first node requirement, then fewer non-preferred.
struct first_node_compare : CandidateOrder {
    using CandidateOrder::CandidateOrder;
    bool operator()(const Accumulator *a, const Accumulator *b) const;
};

// Most machines for the second node requirement.
struct second_node_compare : CandidateOrder {
    using CandidateOrder::CandidateOrder;
    bool operator()(const Accumulator *a, const Accumulator *b) const;
};

// Most machines over all node requirements, then fewer non-preferred.
struct total_node_compare : CandidateOrder {
    using CandidateOrder::CandidateOrder;
    bool operator()(const Accumulator *a, const Accumulator *b) const;
};

// The machines of candidate a for node requirement n, each counted once:
// its run list and its non-preferred list, less those of the non-preferred
// list counted for a later node as well.
int candidateSize(const Accumulator *a, int n);
