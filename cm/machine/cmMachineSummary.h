// The six summaries that decide whether two machines are alike: each is a
// normalised (sorted, keyed) value built from a machine's configuration and
// state, so that two summaries compare equal exactly when the machines are
// equal in that respect. A machine builds them on demand
// (cmMachine::getResourceListSummary and its siblings) and a machine group
// takes over its founding machine's.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"

// Resource name to its initial amount.
struct ResourceListSummary_t : std::map<string, uint64_t> {};

// Non-switch adapter names, sorted; per switch network its (ready, not
// ready) adapter counts.
struct AdapterSummary {
    std::vector<string> nonSwitchSum;
    std::map<uint64_t, std::pair<int, int> > switchSum;

    bool operator==(const AdapterSummary &o) const {
        return nonSwitchSum == o.nonSwitchSum && switchSum == o.switchSum;
    }
    bool operator!=(const AdapterSummary &o) const { return !(*this == o); }
    void reset() {
        nonSwitchSum.clear();
        switchSum.clear();
    }
};
struct AdapterSummary_t : AdapterSummary {};

// One multi-chip module: its CPUs, and per switch network the number of
// its adapters (ports) on it.
class ZvMcmSummary {
public:
    ZvMcmSummary() {}
    ZvMcmSummary(const ZvMcmSummary &other) : numCpus(other.numCpus), fabrics(other.fabrics) {}
    ZvMcmSummary &operator=(const ZvMcmSummary &other);
    ~ZvMcmSummary();
    bool operator<(const ZvMcmSummary &other) const;
    bool operator==(const ZvMcmSummary &other) const {
        return numCpus == other.numCpus && fabrics == other.fabrics;
    }

    int numCpus = 0;
    std::map<uint64_t, int> fabrics;
};
struct McmMgrSummary_t : std::vector<ZvMcmSummary> {};

struct FeatureListSummary_t : std::vector<string> {};
struct PoolListSummary_t : std::vector<int> {};

// Class name to (its state flags, its configured starter count).
struct RunclassSummary_t : std::map<string, std::pair<int, int> > {};

template <class T>
void convertToStdVector(const SimpleVector<T> &from, std::vector<T> &to) {
    to.resize(static_cast<size_t>(from.size()));
    for (int i = 0; i < from.size(); i++) to[static_cast<size_t>(i)] = from[i];
}

// Frees each built summary, logged as owned by the owner ("machine" or
// "machineGroup" and its name), and sets its pointer to null.
void cleanSummaries(ResourceListSummary_t *&rl, AdapterSummary_t *&adp, McmMgrSummary_t *&mcm,
                    FeatureListSummary_t *&fl, PoolListSummary_t *&pl, RunclassSummary_t *&rc,
                    const char *owner_kind, const char *owner);
