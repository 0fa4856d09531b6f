// The preempted-resource tracker: it moves a step's use of the cluster on
// the virtual timeline (charged with a decrease, given back with an
// increase) and marks and locks the step's machines. Every operation
// resets the requirements of what the step touches, accumulates the step's
// use into them for one preemption method, and applies them: on each
// machine its tasks, running steps, class slots, exclusive use, consumable
// resources, adapters and processors (by work items on the central
// manager's pool); the step's user, group, user-in-class and class records,
// its job-queue daemon's machine, the idle machines of the scheduler and
// the islands, its top dog's instances, the floating resources and the
// Halvex hardware. A started step's real charge moves the same.
#pragma once

#include <vector>

#include "cm/backfill/Hard.h"
#include "lib/util/Hashtable.h"
#include "lib/util/MachineNameHash.h"
#include "lib/util/ResourceAmount.h"
#include "lib/util/String.h"

class Reservation;
class StartingCMStepContainer;
class ZvCluster;
class cmMachine;
class cmStep;
namespace tracker {
class MachineCharge;
}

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
    // Each machine's write lock, in vector order.
    static void lockMachinesOf(const std::vector<cmMachine *> &machines);
    // Releases the step's machines as lockMachinesOf without a table took
    // them (the step alone), every machine of the table (which is left as
    // it is), or each machine of the vector.
    static void unlockMachinesOf(cmStep *step);
    static void unlockMachinesOf(MachineTable *table);
    static void unlockMachinesOf(const std::vector<cmMachine *> &machines);

    // The requirements the step places on what it touches: reset, then the
    // step's use added for method (migration: the migration nodes, and the
    // machines and the step's floating resources only). The caller holds
    // the machines' locks for write, and "hx_machine.lock" for write when
    // Halvex is configured and the step has a block.
    // With machines, their share is that batch's: the reset runs it (every
    // phase of the machines at once), the accumulation takes its initiators.
    static void initializeRequirementsOnResources(cmStep *step, _backfill_preempt_method method,
                                                  bool migration,
                                                  tracker::MachineCharge *machines = nullptr);
    static void increaseRequirementsOnResourcesBy(cmStep *step, _backfill_preempt_method method,
                                                  bool migration,
                                                  tracker::MachineCharge *machines = nullptr);
    // The twin of the increase over the step's own nodes, taking one
    // running step away for every method and leaving a top dog's instances
    // alone.
    static void decreaseRequirementsOnResourcesBy(cmStep *step, _backfill_preempt_method method);
    // The step's own (floating) resource requirements, once per step, into
    // the requirements of the reservation's resources (RESERVATION_RESOURCE)
    // or of the cluster's not held by the reservation (CLUSTER_RESOURCE);
    // count's sign is the direction. must_change: every kind, else only the
    // preemptable ones. RESERVATION_RESOURCE without a reservation ends the
    // process.
    static void StepResourcesFRAmount(bool must_change, int flags, ZvCluster *cluster, int count,
                                      Reservation *res, cmStep *step);
    // The Halvex inventory: the blocks, each midplane with its I/O links and
    // node boards, the switches and the cables, with their amounts
    // (DBG_ALWAYS, DBG_HALVEX). The caller holds "hx_machine.lock" and
    // "hx_block_manager.lock" for read.
    static void printHalvexInventory();
    // Each block of the block manager, by name. The caller holds
    // "hx_block_manager.lock" for read.
    static void printHalvexBlockInventory();

    // Give back (increase) or charge (decrease) the step's use, as method
    // takes it, at every virtual space from the current to the last
    // interfering one; with coscheduled, that of the job's live coscheduled
    // set. Log "BF PR: VR +V%d..%d(%s by %s)\n" / "-V..." (DBG_SCHEDULE).
    // The caller holds the machines' locks for write (lockMachinesOf), the
    // Halvex machine's when configured, and the queues lock, which keeps
    // the records to this thread.
    static void increaseVirtualResourcesBy(cmStep *step, _backfill_preempt_method method,
                                           bool coscheduled);
    static void decreaseVirtualResourcesBy(cmStep *step, _backfill_preempt_method method,
                                           bool coscheduled);
    // Applies the requirements accumulated already, each machine, adapter
    // and record once; v0_change goes into each machine's virtually
    // preempted steps. With coscheduled, the whole set (increase) or the
    // live set (decrease). Locks as above.
    static void increaseVirtualResourcesByRequirements(cmStep *step,
                                                       _backfill_preempt_method method,
                                                       int v0_change, bool coscheduled);
    static void decreaseVirtualResourcesByRequirements(cmStep *step,
                                                       _backfill_preempt_method method,
                                                       int v0_change, bool coscheduled);
    // What a starting step needs beyond what its direct victims free
    // ("BF PR: VR +eV%d..%d(%s by %s)\n" / "-eV..."): the decrease charges
    // its live coscheduled set and keeps those steps on the container; the
    // increase gives back exactly those (the whole set when none were
    // kept). Without a method, the container's. The caller holds the
    // machines of those steps and of the victims (write), and the Halvex
    // machine's lock when configured.
    static void increaseVirtualResourcesByExtra(StartingCMStepContainer *starting,
                                                _backfill_preempt_method method);
    static void decreaseVirtualResourcesByExtra(StartingCMStepContainer *starting,
                                                _backfill_preempt_method method);
    static void increaseVirtualResourcesByExtra(StartingCMStepContainer *starting);
    static void decreaseVirtualResourcesByExtra(StartingCMStepContainer *starting);
    // One reserved machine each ("reserved"), in order. The caller holds
    // the machines' locks for write.
    static void increaseVirtualResourcesBy(std::vector<cmMachine *> &machines);
    static void decreaseVirtualResourcesBy(std::vector<cmMachine *> &machines);

    // The same with the locks taken here: the step's read lock, its
    // machines' write locks, the Halvex machine's lock when configured,
    // released in reverse order. The caller holds none of them.
    static void increaseVirtualResourcesWithLockingBy(cmStep *step,
                                                      _backfill_preempt_method method);
    static void decreaseVirtualResourcesWithLockingBy(cmStep *step,
                                                      _backfill_preempt_method method);
    // The extra forms with their locks: the starting step's write lock
    // unless it is held (the caller's locked step, may be null), the direct
    // victims' steps but the held one, then every machine the call changes
    // (of the steps it applies and of the victims), each once in node
    // order, then the Halvex machine's lock when configured.
    static void increaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer *starting,
                                                           _backfill_preempt_method method,
                                                           cmStep *held);
    static void decreaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer *starting,
                                                           _backfill_preempt_method method,
                                                           cmStep *held);
    static void increaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer *starting,
                                                           cmStep *held);
    static void decreaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer *starting,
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

    // The dumps of the daemon-information request, to the log (DBG_ALWAYS).
    // Each takes the read locks of what it walks, one at a time in the lock
    // table's order ("global_steppath" before a machine's lock, a machine's
    // before "hx_machine.lock" and "hx_block_manager.lock", "classpath" on
    // its own); the caller holds none of them.
    // Every tracked amount, its real value and its value at each space.
    static void printInventory();
    // Recounts each machine's running steps and tasks from the steps; true
    // when a count disagrees.
    static bool printAnalysis();
    // Every step with its part in the start and preempt collection ("s", "p"
    // or "r"); the caller holds neither the collection's lock nor a step's.
    static void printGlobalStepPath();
    // Under DBG_SCHEDULE: each machine of the step's nodes with its tasks.
    static void printMachineList(cmStep *step);
    static void printVirtuallyPreemptedStepCounts();
    // The real value then each space's: "%2d, %2d..." with width 1, else
    // "%d,%d..."; unsigned amounts as "%2llu, %2llu...".
    static string resourceAmountToString(ResourceAmount<int> &amount, int width);
    static string resourceAmountToString(ResourceAmount<unsigned long> &amount);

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
    // The application alone, of requirements already accumulated; with
    // machines, the shared counts from that batch's results.
    static void decreaseRealResourcesByRequirements(cmStep *step, _backfill_preempt_method method,
                                                    bool migration,
                                                    tracker::MachineCharge *machines = nullptr);

    // The start accounting's forms: the write locks of the machines of the
    // step's nodes (its migration nodes with migration), each once, in node
    // order, taken with the queues lock held and no machine lock, and their
    // release; between them the charge with TERMINATE, which takes
    // "hx_machine.lock" itself for a step with a Halvex block.
    static void lockMachinesOfStep(cmStep *step, bool migration);
    static void unlockMachinesOfStep(cmStep *step, bool migration);
    static void decreaseRealResourcesByStep(cmStep *step, bool migration);
};
