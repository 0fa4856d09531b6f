// The preempted-resource tracker: it moves a step's use of the cluster on
// the virtual timeline (charged with a decrease, given back with an
// increase) and marks and locks the step's machines. Only what placement
// reads is moved: on each machine its tasks, running steps, class slots and
// exclusive use; the step's user, group, user-in-class and class counters,
// the classes' nodes and initiators available, and the idle machines of the
// scheduler and the islands, and the instances of the step's top dog.
// Consumable resources, processors, adapters, the job-queue daemon's machine
// and Halvex are not moved yet by the virtual forms. The real charge of a
// started step moves all of it.
#pragma once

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
    // Every amount the tracker moves takes at V_vs its value at V(vs-1)
    // (the real value for V0): users and their user-in-class records,
    // groups, classes, each machine of serverpath (its counts, run classes,
    // consumables, adapters and processor managers), the idle machines, the
    // cluster's floating resources, the Halvex hardware, the top dogs'
    // instances and the islands. The caller is the cycle's thread with
    // serverpath and the queues lock held; classpath (read), each machine
    // (write) and then "hx_machine.lock" (write) are taken here, one at a
    // time.
    static void initializeVirtualResourcesFromVirtualSpace(const int &vs);

    // "SUSPEND", "TERMINATE", "ASSIGN_STEP", "ASSIGN_SUSPENDED_STEP", else
    // "UNDEFINED".
    static const char *toString(int method);

    // Charges a started step now and at V0 to the last interfering space,
    // as method takes it: its requirements reset and accumulated, then
    // applied on its machines (the migration machines with migration) by
    // work items, the shared counts from their results on this thread.
    // Without migration also its user, group, user-in-class and class
    // records, for SUSPEND and TERMINATE its job-queue daemon's machine, its
    // floating resources (the reservation's first, then the cluster's
    // others) and its Halvex block; marks it holding its adapter resources
    // and REAL_RESOURCES_STEP. Logs "BF PR: VR -R..V%d(%s by %s)\n"
    // (DBG_SCHEDULE). The caller holds the machines' write locks, the
    // queues lock and, for a step with a Halvex block, "hx_machine.lock"
    // for write.
    static void decreaseRealResourcesBy(cmStep *step, _backfill_preempt_method method,
                                        bool migration);
    // The application alone, of requirements already accumulated.
    static void decreaseRealResourcesByRequirements(cmStep *step, _backfill_preempt_method method,
                                                    bool migration);

    // The start accounting's forms: the write locks of the machines of the
    // step's nodes (its migration nodes with migration), each once, in node
    // order, taken with the queues lock held and no machine lock, and their
    // release; between them the charge with TERMINATE, which takes
    // "hx_machine.lock" itself for a step with a Halvex block.
    static void lockMachinesOfStep(cmStep *step, bool migration);
    static void unlockMachinesOfStep(cmStep *step, bool migration);
    static void decreaseRealResourcesByStep(cmStep *step, bool migration);
};
