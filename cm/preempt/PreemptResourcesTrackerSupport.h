// What the tracker's operations share: the step's machines cut into slices
// (one node each, at most the chunk size of machines), the batch of one
// work-item kind over them run on the central manager's pool, the steps of
// a coscheduled set and the Halvex machine model, and a new space's copy of
// the machines' amounts. Only the tracker's own files use it.
//
// Items of a batch run at once, each on its own machines. A machine listed
// in two nodes of the step takes both nodes' uses into its requirements, so
// the requirement phases visit it once per node: it is in two items of one
// batch, and such a batch runs one item at a time, in slice order, on the
// calling thread. The real charge visits it once, in its first node's
// slice, and runs at once as any other.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "lib/thread/ThreadPool.h"

class ClassRec;
class Node;
class NodeMachineUsage;
class PreemptResourcesTrackerResultItem;
class StartingCMStepContainer;
class ZvResourceList;
class cmHxMachine;
class cmIsland;
class cmMachine;
class cmStep;

namespace tracker {

// Machines of one node, with the node's usage of each; handed to an item,
// which takes both vectors over.
struct Slice {
    Node *node;
    std::vector<cmMachine *> *machines;
    std::vector<NodeMachineUsage *> *usages;
};

struct Slices {
    std::vector<Slice> slices;
    // The step's initiators over the slices' machines.
    int initiators = 0;
    // A machine listed by two nodes: its slices must not run at once.
    bool shared_machine = false;
};

// max(ceil(machines / threads), min_per_thread).
int chunkSize(int machines, int threads, int min_per_thread);
// The chunk size for the central manager's pool and its
// ZORVA_MIN_MACHINES_PER_THREAD.
int poolChunkSize(int machines);

// The step's nodes (its migration nodes with migration) cut by the pool's
// threads and ZORVA_MIN_MACHINES_PER_THREAD, counted over every machine of
// the nodes. A machine without a usage in its node is left out; with
// each_once, a machine of two nodes is in its first node's slice only (it
// still counts as shared, and its initiators in the later node count).
Slices sliceStep(cmStep *step, bool migration, bool each_once = false);
// Each machine's amounts at position vs (a new space) set from the space
// before it, as resetVirtual does, each machine under its write lock: in
// slices on the pool (cut as the steps' machines are), or on this thread
// when the process has none. The caller holds no machine lock; the list
// is the server path's machines, each once.
void copyMachinesIntoSpace(const std::vector<cmMachine *> &machines, int vs);
// How many machines ahead of a walk over many their lines are asked for:
// enough to overlap the fetches of several machines, few enough that the
// lines are still in the cache when the machine's turn comes.
constexpr size_t MACHINES_AHEAD = 8;
// Asks for the lines of the machine's own amounts that the walks over many
// machines read first (its first line, check index, counts, run classes and
// resources), for writing, by address only: the machines lie scattered
// across the heap, and a pool thread finds them last written on another
// core. Nothing the machine's lock guards is read.
void prefetchMachineAmounts(cmMachine *m);
// Asks for the first and the last line of the object, for writing.
template <class T>
void prefetchWhole(const T &object) {
    const char *at = reinterpret_cast<const char *>(&object);
    __builtin_prefetch(at, 1);
    __builtin_prefetch(at + sizeof(object) - 1, 1);
}
// Each resource's amount at position vs set from the space before it.
void resetResourceList(ZvResourceList &list, int vs);

// Frees every slice's machine and usage lists (for a cut whose items
// were not made).
void freeSlices(Slices &cut);

// Runs the items (one reference each, released here; the list is emptied)
// and waits for them: on the pool, or on this thread in list order when
// one_at_a_time is set, the batch is one item or the process has no pool. take is called on this
// thread once per item, with its result, as the results arrive; the result
// is released afterwards.
void run(UiList<WorkItem> &items, bool one_at_a_time,
         const std::function<void(ResultItem *)> &take);
// The same, waiting only.
void runAndWait(UiList<WorkItem> &items, bool one_at_a_time);
// Runs part once for each of 0 .. parts - 1: the pool's takers and this
// thread each claim the next part none has claimed, and the call returns
// once every part has run and every taker has ended: a taker woken after
// every part was claimed finds none and ends at once.
void runAlongside(ThreadPool &pool, size_t takers, size_t parts,
                  const std::function<void(size_t)> &part);
// The same, giving each tracker result to apply on this thread as it
// arrives; other results are skipped.
void runForResults(UiList<WorkItem> &items, bool one_at_a_time,
                   const std::function<void(PreemptResourcesTrackerResultItem &)> &apply);

// The class and the island a work item's result names; fn begins the
// fatal line when there is none. The class index's reference is let go:
// the index keeps the record.
ClassRec *classOf(const char *name, const char *fn);
cmIsland *islandOf(const char *name, const char *fn);

// This cluster is the main cluster of a scale-across configuration.
bool scaleAcrossMain();
// The Halvex machine model when Halvex is configured, else null; with a
// step, only when the step has a block.
cmHxMachine *halvexMachine();
cmHxMachine *halvexOf(cmStep *step);

// With a coscheduled step of a job, the job's whole coscheduled set, or its
// live one (not completed, removed, canceled or not run), in job order;
// else the step alone.
std::vector<cmStep *> wholeSet(cmStep *step);
std::vector<cmStep *> liveSet(cmStep *step);
// The steps an extra operation on the starting step changes: a decrease
// its live set; an increase those the last decrease charged, or its whole
// set when none did.
std::vector<cmStep *> extraSteps(StartingCMStepContainer *starting, bool increase);

}  // namespace tracker
