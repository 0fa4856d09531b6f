// The preempted-resource tracker: it moves a step's use of the cluster on
// the virtual timeline (charged with a decrease, given back with an
// increase) and marks and locks the step's machines. Only what placement
// reads is moved: on each machine its tasks, running steps, class slots and
// exclusive use; the step's user, group, user-in-class and class counters,
// the classes' nodes and initiators available, and the idle machines of the
// scheduler and the islands, and the instances of the step's top dog.
// Consumable resources, processors, adapters, the job-queue daemon's machine
// and Halvex are not moved yet; the start accounting's calls below are still
// only recorded.
#pragma once

#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "lib/util/Hashtable.h"
#include "lib/util/MachineNameHash.h"
#include "lib/util/String.h"

class StartingCMStepContainer;
class cmMachine;
class cmStep;

class PreemptResourcesTracker {
public:
    // Machines locked for write by one holder, by name; the table does not
    // own them.
    typedef Hashtable<string, cmMachine *, machNameHash<string>, nmEqualTo<string> > MachineTable;

    // Set to 1, or to 0, requirementsOnResourcesMark of every machine of
    // the step's nodes. The caller holds the queues lock, which keeps the
    // marks to one user at a time.
    static void markMachinesOf(cmStep *step);
    static void unmarkMachinesOf(cmStep *step);

    // Takes the write lock of every machine of the step's nodes, in node
    // order, each machine once (one host named by two nodes is one lock).
    // With a table, only the machines not in it yet, which are entered. The
    // coscheduled flag without a table locks nothing; with one, the machines
    // of the job's whole coscheduled set. The caller holds the step's lock
    // (or the steps' in turn), never a machine lock.
    static void lockMachinesOf(cmStep *step, MachineTable *table, bool coscheduled);
    // Releases the step's machines as lockMachinesOf without a table took
    // them (the step alone), or every machine of the table (which is left
    // as it is).
    static void unlockMachinesOf(cmStep *step);
    static void unlockMachinesOf(MachineTable *table);

    // The requirements the step places on what it touches: reset, then the
    // step's use added for method (migration: the migration nodes, and the
    // machines only). The caller holds the machines' locks for write.
    static void initializeRequirementsOnResources(cmStep *step, _backfill_preempt_method method,
                                                  bool migration);
    static void increaseRequirementsOnResourcesBy(cmStep *step, _backfill_preempt_method method,
                                                  bool migration);
    // The twin of the increase over the step's own nodes, taking one
    // running step away for every method and leaving a top dog's instances
    // alone. Both move the step's Halvex block too when Halvex is
    // configured; the caller then holds "hx_machine.lock" for write.
    static void decreaseRequirementsOnResourcesBy(cmStep *step, _backfill_preempt_method method);
    // The Halvex inventory: each midplane with its I/O links and node
    // boards, the switches and the cables, with their amounts (DBG_ALWAYS,
    // DBG_HALVEX); the lines of the blocks themselves are not built yet
    // (said under DBG_SCHEDULE). The caller holds "hx_machine.lock"
    // and "hx_block_manager.lock" for read.
    static void printHalvexInventory();

    // Give back (increase) or charge (decrease) the step's use, as method
    // takes it, at every virtual space from the current to the last
    // interfering one; with coscheduled, that of the job's live coscheduled
    // set. Log "BF PR: VR +V%d..%d(%s by %s)\n" / "-V..." (DBG_SCHEDULE).
    // The caller holds the machines' locks for write (lockMachinesOf) and
    // the queues lock, which keeps the records to this thread.
    static void increaseVirtualResourcesBy(cmStep *step, _backfill_preempt_method method,
                                           bool coscheduled);
    static void decreaseVirtualResourcesBy(cmStep *step, _backfill_preempt_method method,
                                           bool coscheduled);

    // The same with the locks taken here: the step's read lock, its
    // machines' write locks (the Halvex machine's lock when configured),
    // released in reverse order. The caller holds none of them.
    static void increaseVirtualResourcesWithLockingBy(cmStep *step,
                                                      _backfill_preempt_method method);
    static void decreaseVirtualResourcesWithLockingBy(cmStep *step,
                                                      _backfill_preempt_method method);
    // For a starting step of the start and preempt collection: its write
    // lock unless it is held (the caller's locked step, may be null), the
    // steps it waits on, its machines; then its use moved as above.
    static void increaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer *starting,
                                                           _backfill_preempt_method method,
                                                           cmStep *held);
    static void decreaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer *starting,
                                                           _backfill_preempt_method method,
                                                           cmStep *held);
    // Every per-space amount the planning moves takes at V_i its value at
    // V(i-1) (the real value for V0): machines, class, user and group
    // records, islands, the idle machines, the top dogs' instances, the
    // Halvex hardware. The caller is the cycle's thread with serverpath and
    // the queues lock held; classpath (read) and then "hx_machine.lock"
    // (write) are taken here, one at a time.
    static void initializeVirtualResourcesFromVirtualSpace(int i);

    // "SUSPEND", "TERMINATE", "ASSIGN_STEP", "ASSIGN_SUSPENDED_STEP", else
    // "UNDEFINED".
    static const char *toString(int method);

    // The tracker's calls made by the start accounting, in order. Its
    // requirement bookkeeping and charge of real resources are not built
    // yet: each call is only recorded (recordedCalls), and the charge of
    // real resources marks the step REAL_RESOURCES_STEP and logs that nothing
    // was charged.
    static void lockMachinesOfStep(cmStep *step, bool migration);
    static void unlockMachinesOfStep(cmStep *step, bool migration);
    static void initializeRequirementsOnResources(cmStep *step);
    static void increaseRequirementsOnResourcesByStep(cmStep *step);
    static void decreaseRealResourcesByStep(cmStep *step, bool migration);
    // A started or resumed step's charge as method takes it; the caller
    // holds the machines' write locks and the queues lock (and, for a
    // Halvex step, "hx_machine.lock"). Not built yet: recorded as above.
    static void decreaseRealResourcesBy(cmStep *step, _backfill_preempt_method method,
                                        bool migration);
    // "name(step id)" per call; its own lock.
    static std::vector<std::string> recordedCalls();
    static void clearRecordedCalls();
};
