// One candidate victim of a preemptor, as the victim ordering sees it: its
// container in the preemptor's preemption space, the step behind it, its
// index in the candidate list and what the sorters and tie-breaks read of
// the step, taken in one walk of the step, its nodes and tasks when the
// position is made. Every sorter of one ordering refers to the same
// positions; the ordering owns them.
//
// A walk is a chain of dependent loads (container, step, node, task,
// requirement), often not in the cache: makePositions walks a group of
// candidates side by side, one link of the chain for the whole group at a
// time, so that the group's misses overlap instead of following one
// another.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

class ClassRec;
class GroupRec;
class ResourceUpdatingContainer;
class UserRec;
class ZvResourceReq;
class cmMachine;
class cmStep;

class StepPosition {
public:
    // The step by the container's kind. A container of a kind that carries
    // no step (and a list whose first element is one) is logged, and the
    // position keeps no step and no kind.
    StepPosition(ResourceUpdatingContainer *container, int index);
    // Appends to out one position per container, index i for
    // containers[i], each as the constructor makes it; out is reserved
    // for them, so that it does not move while a group is walked.
    static void makePositions(const std::vector<ResourceUpdatingContainer *> &containers,
                              std::vector<StepPosition> &out);

    // The step's maximum initiator count, as cmStep::get_maximum_initiators
    // counts it.
    int maximumInitiators() const { return max_initiators; }
    // The machines assigned to the step, as cmStep::totalMachines counts
    // them.
    int totalMachines() const { return machines; }
    // The step's first requirement named name, ignoring case, as
    // Step::getZvResourceReq finds it (its placement level set to 0); null
    // when none matches.
    ZvResourceReq *resourceReq(const char *name) const;
    // The same for a name whose length is known, as a string or as its
    // text and length.
    ZvResourceReq *resourceReq(const std::string &name) const;
    ZvResourceReq *resourceReq(const char *name, size_t length) const;
    // For each of positions, its maximum initiator count times the amount
    // per task of its first requirement named name (length bytes), found
    // as resourceReq finds it, into held at its index: 0 without a step, a
    // match or an initiator. One loop with no call per candidate, so that
    // the candidates' reads of their requirements overlap.
    static void holdings(const std::vector<StepPosition *> &positions, const char *name,
                         size_t length, std::span<uint64_t> held);

    // The step's records, its job-queue daemon machine, whether it is in
    // a coscheduled set, its preemption history and identifier.
    UserRec *userRec() const { return user_rec; }
    GroupRec *groupRec() const { return group_rec; }
    ClassRec *classRec() const { return class_rec; }
    cmMachine *jobQueueMachine() const { return schedd; }
    bool coscheduled() const { return in_set; }
    int preempts() const { return preempt_count; }
    time_t preemptStartTime() const { return last_preempt; }
    const char *id() const;
    // The identifier's length and its first ID_START bytes, zeros after
    // its end: copied in the walk, so that ranking reads the step's text
    // only where these do not tell.
    static constexpr size_t ID_START = 16;
    size_t idLength() const { return id_length; }
    const char *idStart() const { return id_start; }

private:
    struct Unwalked {};

public:
    // Only the step found, the rest left for makePositions to read group
    // by group: public so that out can make it in place, callable only
    // where Unwalked can be named.
    StepPosition(ResourceUpdatingContainer *container, int index, Unwalked);

private:
    // The first node of the step, that node's first task and that task's
    // first requirement, with their cursors: where a walk starts.
    struct WalkStart;

    // Sets cm_step and step_type by the container's kind.
    void findStep(ResourceUpdatingContainer *container);
    // The step's records, preemption history and identifier.
    void readRecords();
    // The rest below, walking the nodes, tasks and requirements from
    // start.
    void readWeights(const WalkStart &start);
    // resourceReq's look-up: among those kept, then past them. Inline in
    // StepPosition.cpp, its only user, so that holdings makes no call per
    // candidate.
    inline ZvResourceReq *findReq(const char *name, size_t length) const;
    ZvResourceReq *findPastKept(const char *name, size_t length) const;

    // The record packs into 128 bytes, small members beside one another:
    // an ordering's passes over its positions then read fewer lines,
    // leaving more of the cache to the steps. What the tie-break ranks and
    // the preemption-type sorter read comes first, then the rest of what
    // the weights' pass reads.
public:
    cmStep *cm_step = nullptr;  // not owned; null for an unsupported container
    int position;               // the candidate's index, 0 to n-1
    uint8_t step_type = 0;      // 1 running, 2 starting, 3 top dog; 0 none

private:
    bool in_set = false;
    // How many of kept are set; past_kept when the step has more
    // requirements than KEPT.
    uint8_t kept_count = 0;
    bool past_kept = false;
    uint32_t id_length = 0;
    int preempt_count = 0;
    time_t last_preempt = 0;
    char id_start[ID_START] = {};
    ClassRec *class_rec = nullptr;

public:
    ResourceUpdatingContainer *ruc;  // not owned

private:
    UserRec *user_rec = nullptr;
    GroupRec *group_rec = nullptr;
    cmMachine *schedd = nullptr;
    int max_initiators = 0;
    int machines = 0;
    // The first KEPT of every task's requirements, in node and task order:
    // a step seldom has more; a look-up not found among them walks the
    // step's requirements when it does.
    static constexpr int KEPT = 4;
    ZvResourceReq *kept[KEPT] = {};
};

// The positions with a step in the two tie-break orders, ranked once for
// every sorter of an ordering: by fewest preemptions, earliest last
// preemption, then step identifier byte by byte; and by step identifier
// alone. The same step twice keeps position order. The positions without a
// step follow in position order wherever an order covers them all. Each
// position's index is its place in the vector given.
struct StepTieBreaks {
    explicit StepTieBreaks(const std::vector<StepPosition *> &positions);

    // Indices of the positions.
    std::vector<uint32_t> by_preemption;
    std::vector<uint32_t> by_id;
    std::vector<uint32_t> stepless;
};

// A candidate's key and its index, for stableSortByKey.
struct KeyedPosition {
    uint64_t key;
    uint32_t at;
};

// Sorts by key, equal keys keeping their order: keys within about the
// count of one another in one counting pass; keys differing in at most
// three bytes by a radix pass per such byte, least significant first;
// others into buckets by their highest differing bits, then sorted within
// them: by one insertion pass over all the buckets when none holds more
// than 32 keys, else each bucket alone.
void stableSortByKey(std::vector<KeyedPosition> &keyed);

// Appends the indices of order to out by key_of[index], equal keys in
// their order in order: at once when the keys of all of key_of are few
// and close together, else through stableSortByKey.
void stableOrderByKey(const std::vector<uint32_t> &order, std::span<const uint64_t> key_of,
                      std::vector<uint32_t> &out);
// The same when every key of key_of lies between least and most, known
// beforehand: without a pass for the bounds. A key outside them is a
// fault of the caller: asserted in a debug build, else the order is made
// as without bounds.
void stableOrderByKey(const std::vector<uint32_t> &order, std::span<const uint64_t> key_of,
                      uint64_t least, uint64_t most, std::vector<uint32_t> &out);
