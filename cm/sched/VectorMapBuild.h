// One build of a step's vector map (Scheduler::do_create_vector_map): the
// walk over the server path, with the per-machine test in ideal terms, the
// copy of a result to the machine's group, and the counts of the reasons.
// Made and used inside the build alone; it holds what the build holds.
#pragma once

#include <vector>

#include "lib/util/BitVector.h"

class Node;
class string;
class Scheduler;
class cmMachine;
class cmStep;

// Codes of cmStep::max_machine_tasks below 0.
enum VectorMapCode : int {
    VM_NO_CLASS = -1,
    VM_MODE = -2,
    VM_RESOURCES = -3,
    VM_MAX_STARTERS = -4,
    VM_INITIATORS = -5,
    VM_AFFINITY = -6,
    VM_ADAPTER = -7,
    VM_REQUIREMENTS_UNDETERMINED = -8,
    VM_REQUIREMENTS_NOT_MET = -9,
};
constexpr int VM_CODES = 9;

// Appends the formatted text to out (the static reasons).
void appendReason(string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));

class VectorMapBuild {
public:
    // vectors: the vector count of the step (1 with task geometry);
    // min_inits: the initiators of the step's last node requirement.
    VectorMapBuild(Scheduler &scheduler, cmStep *step, int vectors, int min_inits, int bits);

    // Walks the server path and fills the map, the reasons and the usable
    // count. The caller holds serverpath and the queues lock; each machine's
    // lock is taken shared in turn.
    void walk();
    // The count lines and the usable line, appended to static_reasons.
    void summarise();
    // Some machine's REQUIREMENTS could not be evaluated.
    bool undetermined() const { return undetermined_seen; }

private:
    // The machine's entry in ideal terms, its bits set in the vectors (and
    // its task-geometry position); expects the machine's lock held shared.
    int recompute(cmMachine *machine);
    // The nodes the machine is tried for, as (node index, position) pairs;
    // false when a host list passes the machine over.
    bool nodesFor(cmMachine *machine, std::vector<std::pair<int, int>> &order);
    // The members of the machine's group to take the machine's result.
    void collectMembers(cmMachine *machine, std::vector<cmMachine *> &members);
    // Stores, tests and counts one machine of a result; expects the member's
    // lock held shared.
    void settle(cmMachine *member, bool recomputed, int entry, const std::vector<bool> &bits,
                int position);
    void count(cmMachine *member, int entry);
    void clearMachine(cmMachine *machine);

    Scheduler &scheduler;
    cmStep *step;
    std::vector<Node *> nodes;
    // The step's vectors, one per vector count (null where there is none).
    std::vector<BitVector *> vectors;
    BitVector *vectorAt(int i) const {
        return i < static_cast<int>(vectors.size()) ? vectors[i] : nullptr;
    }
    int vector_count;
    int min_inits;
    bool geometry;
    bool host_list;
    bool container;
    BitVector done;
    int counts[VM_CODES + 1] = {};
    long long usable_total = 0;
    bool undetermined_seen = false;
    // Lines written once per machine are formatted only while asked for.
    bool schedule_lines;
};
