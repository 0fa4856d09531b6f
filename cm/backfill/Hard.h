// The backfill scheduler kind.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cm/sched/Scheduler.h"
#include "lib/hxv/Shape5D.h"
#include "lib/thread/StdMutex.h"
#include "lib/util/BTreeManager.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"
#include "lib/util/UiList.h"
#include "lib/util/Vector.h"

class Accumulator;
class BitArray;
class ClusterAvailabilityPreemptSpace;
class BitVector;
class ClusterAvailabilityVSpace;
class Machine_Allocation;
class StepPreferences;
class cmHxBlock;
class cmHxBlockManager;
class cmJob;
class cmMachine;
class cmReservation;
class cmStep;
class TopDog;

// How the planning takes a step's resources on the timeline.
enum _backfill_preempt_method {
    SUSPEND = 0,
    TERMINATE = 1,
    ASSIGN_STEP = 2,
    ASSIGN_SUSPENDED_STEP = 3,
};

class Hard : public Scheduler {
public:
    // Finalises the default RAS module first.
    ~Hard() override;
    // ---- the dispatch cycle (cm/backfill/HardDispatch.cpp,
    // HardCycleSetup.cpp, HardQueuePass.cpp, HardPostProcess.cpp,
    // HardMigrationPass.cpp, HardReservationPass.cpp, HardNotBuilt.cpp) ----
    // All run on the negotiation thread, one cycle at a time.
    //
    // One cycle: takes serverpath (write), globalTopologyPath_lock (write)
    // and the queues lock for the whole cycle, walks the queues within the
    // NEGOTIATOR_CYCLE_TIME_LIMIT deadline, closes, and counts the cycle.
    // The caller holds none of them.
    void do_dispatching() override;
    // Whether the deadline (0: none) has passed; says so naming the queue.
    bool do_dispatching_time_is_up(time_t deadline, const char *queue_name);
    // One pass over the queue, each step decided under the collection's
    // lock (read) and its own (promotable read); with a secondary queue
    // each visited step moves there first. The deadline is only read. The
    // caller holds the queues lock and no queue, collection or step lock.
    void do_dispatching(BTreeManager<cmStep, cmStep> &queue, time_t &deadline,
                        cmReservation *reservation, BTreeManager<cmStep, cmStep> *secondary)
        REQUIRES(cm::thecm->Queues);
    // Whether the step is decided now: not coscheduled, or the first member
    // met of a set that is whole and ready (the others are marked to be
    // passed over). Takes the queues' locks (read) and each member's lock,
    // one at a time; the caller holds none of them.
    bool isStepPrimaryCoSchedule(cmStep *step, BTreeManager<cmStep, cmStep> &queue,
                                 BTreeManager<cmStep, cmStep> *secondary);
    // The cycle's view of the cluster: the timeline down to V0 at now, the
    // classes', islands' and machines' free initiators and idle machines
    // (machines_avail and dstg_machines_avail), the longest wall-clock need,
    // the queue positions, the persistent top dogs restored (unless
    // keep_persistent_off), and which steps may be preempted. num_domains is
    // only logged. Takes "classpath" alone, then each machine's lock shared
    // in turn, then the queues' own locks with a step's read lock inside;
    // the caller holds the cycle's locks and none of those.
    void initializeResources(time_t &now, int &machines_avail, int &dstg_machines_avail,
                             int &num_domains, bool keep_persistent_off, string *report);
    // Numbers the waiting steps in dispatch order (preempted, bound to a
    // reservation, global wait); the queue form numbers one queue from
    // first and returns the next free number.
    void initializeStepQueuePositions();
    int initializeStepQueuePositions(BTreeManager<cmStep, cmStep> &queue, int first);
    // The largest remaining wall-clock time of the preempted, bound and
    // waiting steps into cm::longest_wall_clock_limit (a bound step that may
    // not outlast its reservation and would counts the reservation's rest);
    // the queue form answers one queue's (0 for none). Takes
    // "active_reservation_path.lock" (read).
    void computeLongestWallClockLimit();
    time_t computeLongestWallClockLimit(BTreeManager<cmStep, cmStep> &queue);
    // The waiting scale-across steps by identifier.
    void initializeScaleAcrossIdleStepHash();
    // Each class's lowest_preemptor_class_index and each waiting step's
    // might_be_preempted. Takes "Sys preempted path lock" (read) with each
    // step's read lock inside.
    void initializeStepPreemptDependencies();
    // The passes over the migrating steps and the reservations' steps; the
    // reservation pass answers whether it freed resources.
    //
    // The migration pass (cm/backfill/HardMigrationPass.cpp) empties
    // migrating_step_path under its lock (write), each step under its own
    // write lock: the step is placed at the present time and its migration
    // started, or its job-queue daemon told why not (239). A passed
    // deadline ends the pass after failing the step in hand.
    void do_dispatching_migration(time_t &deadline) REQUIRES(cm::thecm->Queues);
    // The reservation pass (cm/backfill/HardReservationPass.cpp) holds
    // "active_reservation_path.lock" for read over its walk, with each
    // reservation's queue pass inside it, and for write while it removes
    // the idle ones; the caller holds the queues lock and none of those.
    bool do_dispatching_reservation(time_t &deadline) REQUIRES(cm::thecm->Queues);
    // The reservation whose queues hold res's bound steps, with a reference
    // the caller gives back under ref: a recurring occurrence's whole
    // reservation (null when global_reservation_path lacks it), else res.
    static cmReservation *reservationHoldingSteps(cmReservation *res, const char *ref);
    // One machine list per migration node, each filled to the node's
    // maximum, from serverpath (one machine's lock shared at a time), with a
    // reference for the caller; null when some node stays short (the
    // reasons in SchedulingReasons). With a reservation only its machines
    // are taken. Expects the step's write lock.
    Accumulator *schedule_step_migration(cmStep *step, cmReservation *reservation);
    // Puts the placement's machines on the migration nodes and run_mach and
    // charges the step to them, all their locks held (write) together; a
    // step that does not share its machines then gets its CPUs assigned.
    // Expects the step's write lock and no machine lock.
    void assign_migration_step(cmStep *step, Accumulator *acc);
    // Pairs the machines left with those taken in the step's migrate lists
    // and queues the migrate start (240) to the job's job-queue daemon; the
    // step leaves the wall-clock queues until its migration ends. Without a
    // machine object for that host the migration's resources are released
    // instead. Expects the step's write lock.
    void start_migration(cmStep *step);
    // The immediate steps that got no machines in this cycle and are not
    // waiting in the start and preempt collection will not run: each is
    // told its job-queue daemon (65) and becomes not run; the list is
    // emptied. Takes each step's lock alone, then the collection's lock
    // with the step's inside it, then the step's again; the caller holds
    // the queues lock and none of those.
    void interactive_steps_post_process() REQUIRES(cm::thecm->Queues);
    // The cycle's close: the reusable Halvex blocks' virtual hold given
    // back, the visited steps back from the secondary queue to the global
    // wait queue, the collection's starts of what became startable and its
    // drop of stuck starts, the top-dog turnover (this cycle's top dogs
    // become the last cycle's, the persistent ones wait for the next cycle,
    // the last cycle's and the un-planned ones are deleted), the
    // availability space deleted, the allocation list emptied of top dogs
    // and scheduling-window allocations (those deleted), the timeline down
    // to V0; then the query copies (when kept and a step was considered)
    // and the processor usages of the steps started in it
    // (cm::assign_cpu_usages). Takes "hx_machine.lock" with
    // "hx_block_manager.lock", the two wait queues' locks, the collection's
    // lock (its passes), each top dog's step lock alone, then
    // "global_steppath" (write) with the step locks inside, one at a time;
    // the caller holds the cycle's locks and none of those.
    void do_dispatching_post_process();
    // Keeps the machine in the machine group its attributes match: it stays,
    // moves to a matching group, or founds one (reusing the group it left
    // when that is now empty). Takes the machine's lock, then
    // cm::globalMachineGroupPath_lock, then one group's lock; the caller
    // holds none of them.
    void groupMachine(cmMachine *machine);

    // Floating-resource requests: resource name and amount.
    typedef std::vector<std::pair<string, uint64_t>> FRList;

    // ---- step placement (cm/place/) ----
    // Placement and planning run on the thread that schedules, under the
    // queues lock; the caller holds the step's lock as a promotable read
    // lock (a coscheduled set's walk releases it and takes each member's in
    // turn). whatfor: 0 places a step, 1 selects machines for an advance
    // reservation.
    //
    // The step's solution at the current virtual space, one reference for
    // the caller (a coscheduled set: one per step, chained by _next), or
    // null with the reasons in SchedulingReasons.
    Accumulator *schedule_step(cmStep *cm_step, int whatfor);
    // One step: the gates, then one strategy per network fabric.
    Accumulator *do_schedule_step(cmStep *cm_step, int whatfor);
    // 0 when every node requirement's run list holds its minimum, else -1.
    int minimum_nodes(cmStep *cm_step, Accumulator *acc);
    // The machine check cache: -2 never usable for the step, -1 examined
    // for node and not good, 1 examined and good (re-check adapters only),
    // 0 first look (the caller runs the full check and marks the result).
    int reuse_check(cmStep *step, Accumulator *acc, int node, cmMachine *m);
    // reuse_check of machine index bit without its log lines, for a walk
    // that knows their categories are off.
    static int reuseMarks(Accumulator *acc, int node, int bit);

    // The strategies: 0 solution complete, 1 another fabric may help, any
    // other value no fabric helps. fabric_index is the network number.
    int schedule_by_nodes(cmStep *step, Accumulator *acc, uint64_t fabric_index, int whatfor);
    int schedule_by_blocking(cmStep *step, Accumulator *acc, uint64_t fabric_index, int whatfor);
    int schedule_by_packing(cmStep *step, Accumulator *acc, uint64_t fabric_index, int whatfor);
    int schedule_by_hostlist(cmStep *step, Accumulator *acc, uint64_t fabric_index, int whatfor);
    int schedule_by_task_geometry(cmStep *step, Accumulator *acc, uint64_t fabric_index,
                                  int whatfor);
    // A Halvex block for the step; interfering collects the reservations in
    // its way.
    int schedule_halvex(cmStep *step, Accumulator *acc, UiList<cmReservation> &interfering,
                        int whatfor);
    // ---- Halvex placement (cm/place/HardScheduleHalvex*.cpp) ----
    // The block searches run under hx_machine.lock and then
    // hx_block_manager.lock, both for write, which schedule_halvex takes
    // (global_reservation_path.lock for read before them, alone); each
    // returns 0 with the block in acc (one reference there), else -1 with
    // the reasons recorded. Candidates are in-memory blocks without a name.
    //
    // The named block, when the step may use it now.
    int schedule_halvex_by_block(cmStep *step, Accumulator *acc, cmHxBlock *block, int whatfor);
    int schedule_halvex_by_size(cmStep *step, Accumulator *acc, int whatfor);
    // One midplane's boards: size is 32, 64, 128 or 256 compute nodes.
    int schedule_halvex_by_small(cmStep *step, int size, Accumulator *acc, int whatfor);
    // The best block over the shapes, torus first when the step allows
    // either; the shapes' connectivities are set on the way.
    int schedule_halvex_by_shapes(cmStep *step, std::vector<Shape5D> &shapes, Accumulator *acc,
                                  int whatfor);
    int schedule_halvex_by_shape(cmStep *step, const Shape5D &shape, Accumulator *acc, int whatfor);
    // Keeps in prev the better of the two candidates (each holding one
    // reference, which moves with it; the other's is given back, and cur
    // is then null): true when the search may stop.
    bool evaluate_and_compare_halvex_solutions(cmHxBlock *&cur, cmHxBlock *&prev, const char *name);
    // Registers acc's new block in the control system (takes
    // hx_block_manager.lock for write around it) and binds it to the step:
    // 0, or -1 when there is no block or the control system refused it.
    // The caller holds the step's write lock and no Halvex lock.
    int create_halvex_block(cmStep *step, Accumulator *acc, int whatfor);
    // 0 when the step may take the reusable block, -1 when not; no lock.
    int check_halvex_reusable_block(cmStep *step, cmHxBlock *block);
    // The idle Halvex steps in queue order each claim one reusable block;
    // the claims become reuse weights (first claim highest, unclaimed 2).
    // Takes hx_block_manager.lock (read), then the queue's lock (read)
    // with one step's lock (write) at a time, then hx_machine.lock
    // (write), none of them together but the last two named.
    void preschedule_halvex_reusable_blocks(BTreeManager<cmStep, cmStep> &queue);
    // The first reusable block that fits the step and is free now.
    int schedule_halvex_by_reusable_block(cmStep *step, Accumulator *acc);

    // Completes a partial solution from the non-preferred machines, all or
    // nothing: 0 complete, -1 not (acc unchanged).
    int preference_nodes(cmStep *step, Accumulator *acc, int whatfor);
    // Walks one machine path into serverpath_acc, the caches in final_acc
    // (which may be the same solution): 1 complete, 0 machines collected,
    // -1 none. Holds one machine's lock (read) at a time.
    int schedule_by_serverpath(cmStep *cm_step, Accumulator *final_acc, Accumulator *serverpath_acc,
                               BTreeManager<cmMachine, cmMachine> *searching_path,
                               BitVector &vector_map_machs_vec, uint64_t fabric_index, int whatfor,
                               BitArray *searching_list, BitArray *skip_list);

    // ---- island placement (cm/place/HardIslands.cpp) ----
    // Spreads a step of one or two node requirements over the islands'
    // candidates (one per island, in island order; they keep their
    // machines, final_acc takes references of its own): true when final_acc
    // holds the placement. On false final_acc is unchanged and reason says
    // why. consider_non_pref lets the non-preferred machines and the
    // non-preferred island count be used.
    bool schedule_by_islands(cmStep *cm_step, Accumulator *final_acc,
                             const std::vector<Accumulator *> &isle_acc_list,
                             bool consider_non_pref, string &reason);

    // ---- task-geometry rows (cm/place/HardScheduleByTaskGeometry.cpp) ----
    // Row seq asks for node requirement task_ordering[seq]; rows are filled
    // from the top (acc->top_row is the first empty one), and nodes_to_go
    // counts the rows still to fill. preferences are the step's, parsed
    // once for the placement.
    //
    // Offers m to the rows in order and places it at most once: 1 when that
    // completed the step, else 0 (or move_top_row_down's result). The
    // caller holds m's lock (read).
    int check_all_nodes(cmStep *step, Accumulator *acc, cmMachine *m, int &nodes_to_go, int whatfor,
                        StepPreferences &preferences);
    // Makes m's candidate slots (mach_alloc, each slot its own reference)
    // for row seq and the following rows that already have candidates, up
    // to the first that had none. Returns 0.
    int process_secondary_nodes(cmStep *step, Accumulator *acc, Machine_Allocation *mach_alloc,
                                int prefer, int seq);
    // Fills rows from the top row down from their first candidates, setting
    // aside a first candidate that misses the preferences: 1 when the step
    // became complete, else 0.
    int move_top_row_down(cmStep *step, Accumulator *acc, int &nodes_to_go);
    // Completes the rows still short of their minimum from their first
    // candidates and the machines set aside, each at its own row or later:
    // 0 every row filled, -1 not.
    int preference_nodes_for_tg(cmStep *step, Accumulator *acc);

    // The START_CLASS rules: 0 the step may start, -1 a limit is reached
    // (the reason recorded).
    int checkStartClass(cmStep *cm_step, cmMachine *cm_machine,
                        bool include_requirements_space) override;
    int checkStartClass(cmStep *cm_step, bool include_requirements_space) override;

    // The resume test of a preempted step on its old machines.
    bool do_test_schedule_with_requirements(cmStep *step, _backfill_preempt_method method,
                                            bool all_consumables);
    // The same for the step, or for each step of its coscheduled job in
    // order of expected end, each tested against the requirements of those
    // before it (which stay added: the caller resets them).
    bool test_schedule_with_requirements(cmStep *step, _backfill_preempt_method method);

    // The preemption search: true when preempting the fewest candidates
    // lets the step start now, the step and its victims then handed to the
    // start and preempt collection. The caller holds the collection's lock
    // for read and the step's lock as a promotable read lock; on return the
    // collection's is held for write and the step's as before.
    bool schedule_step_using_preemption(cmStep *step);
    // The search's candidate space for the step, not yet retrieved; owned
    // by the caller.
    virtual ClusterAvailabilityPreemptSpace *newPreemptSpace(cmStep *step);

    // ---- the timeline (cm/backfill/) ----
    // The timeline operations, the assignment, the top dogs and the search
    // run on the backfill cycle's thread under the cycle's locks (queues
    // lock); none takes a lock of its own unless it says so. Each leaves
    // the timeline's current and last interfering virtual space as it found
    // them, except calculateInterfereTime.
    //
    // The last virtual space that begins before the step, placed at the
    // current one, is expected to end.
    int computeLastInterferingVirtualSpace(cmStep *step);
    // The largest of that over the job's live coscheduled steps; 0 for none.
    int computeLastInterferingVirtualSpace_coschedule(cmJob *job);
    // Sets the timeline's last interfering virtual space to the step's.
    void calculateInterfereTime(cmStep *step);
    // A new space at t in time order, with the values of the space before
    // it brought to t: its index, or -1 when t is before V0.
    int addVirtualSpace(time_t t);
    // Gives the empty space k the time t: its new index, or -1 (logged)
    // when refused.
    int moveVirtualSpace(int k, time_t t);
    // Removes the empty space k; a refusal is only logged.
    bool removeVirtualSpace(int k);
    // 1 <= k < n and no allocation begins at k.
    bool isEmptyVirtualSpace(int k);

    // Gives the solution to the step (a coscheduled set: each live step
    // one solution of the chain) / takes it back. The caller holds the
    // step's lock as a promotable read lock and gets it back so; the
    // coscheduled unassign gives it back promoted to write.
    void virtual_assign_step(cmStep *step, Accumulator *acc);
    void virtual_unassign_step(cmStep *step);
    // The single-step forms: the assign expects the step's promotable read
    // lock; the unassign expects the step's write lock.
    void virtual_assign_single_step(cmStep *step, Accumulator *acc);
    void virtual_unassign_single_step(cmStep *step);
    // Rebuilds the step's network usages for fabric. Expects the step's
    // write lock.
    void virtual_assign_adapters(cmStep *step, uint64_t fabric);
    // Every machine assigned to the step is still on the server path.
    bool verify_assigned_resources(cmStep *step);
    // Completes the usage data of a starting step on the thread pool: 0,
    // -1 without a start solution, else the first work item's code (-2
    // resource set or affinity, -3 no free adapter). Takes each distinct
    // machine's write lock once for the whole run.
    int completeUsageDataForJobStart(cmStep *step);

    // ---- top dogs (cm/backfill/) ----
    // The Halvex state of the cycle (cm/halvex/HardHalvexSetup.cpp): with
    // HX_ENABLED, the machine model, drains, blocks and control-system jobs
    // reloaded, the Halvex steps bound to their blocks again, the blocks
    // being freed and the starting steps' blocks charged at V0, reusable
    // blocks claimed and held; then fair share told the machine's compute
    // nodes. res_id (null or empty: none) names the reservation whose
    // steps' blocks the real use leaves out. Runs at the current virtual
    // space 0 on the negotiation thread, holding no lock; takes the Halvex
    // locks in their order, each group let go before the next.
    void initializeHalvexResources(string *res_id);
    // Un-plans a top dog: its resources back on the timeline, preempted,
    // its step unassigned. The top dog leaves the last cycle's and the
    // persistent lists and goes to unplanned_top_dogs, which the cycle's
    // end deletes. The caller holds the step's write lock and no machine
    // lock.
    void removeTopDogConsumer(TopDog *td);
    // A top dog already un-planned (TopDog::preempt) leaves the last
    // cycle's and the persistent lists and goes to unplanned_top_dogs, so
    // that the cycle's end deletes it once.
    void retireTopDog(TopDog *td);
    // Restores the last cycle's persistent top dogs; takes the start and
    // preempt collection's lock for write.
    void initializePersistentTopDogs();
    // The step's top-dog data under its write lock (set, clear) or read
    // lock (print); formerTopDog only logs.
    void setTopDogData(TopDog *td);
    void clearTopDogData(TopDog *td);
    void printTopDogData(TopDog *td);
    void formerTopDog(TopDog *td);
    // Top dogs un-planned in this cycle, owned here: deleted once, at the
    // cycle's end.
    SimpleVector<TopDog *> unplanned_top_dogs;

    // ---- the top-dog start search (cm/backfill/) ----
    // The step's earliest future start, booked as its top dog (a
    // coscheduled job: one per step, the last returned); null when none.
    TopDog *compute_top_dog_start_time(cmStep *step);
    // The last container's end (V0's time without containers) plus the
    // longest wall-clock limit.
    time_t compute_top_dog_search_interval(ClusterAvailabilityVSpace &cas);
    // Adds a reservation container for every reservation (occurrence)
    // that takes resources within [from, to] and appends its set-up begin
    // to times. Takes global_reservation_path's lock for read.
    void searchTopDogInterfereResources(ClusterAvailabilityVSpace &cas, std::vector<time_t> &times,
                                        time_t from, time_t to);

    // ---- overlap with reservations and floating resources ----
    // Read only; the reservation walks hold global_reservation_path's lock
    // for read, checkOverlapFR the three floating-resource list locks one
    // after the other. reservation_id, when not null, is left out.
    //
    // The machines other reservations hold in [start, end].
    void checkReservationOverlap(time_t start, time_t end, string *reservation_id,
                                 BitArray &machines);
    // Whether another reservation holds one of the machines then.
    bool checkReservationOverlapDownNode(time_t start, time_t end, string *reservation_id,
                                         Vector<string> &machines);
    // The reservations holding Halvex resources that meet the window.
    void checkHalvexReservationOverlap(time_t start, time_t end, string *reservation_id,
                                       std::vector<cmReservation *> &out);
    // Whether some request cannot be had in [start, end] beside the
    // reservations, running steps and preemptors holding floating
    // resources then; false for an empty list.
    // Reads the cluster's resources at mpl 0 and the lists of
    // cm::thecm->the_scheduler (none without one).
    static bool checkOverlapFR(time_t start, time_t end, const char *reservation_id,
                               const FRList &list);
    // Whether a step bound firmly to its reservation ends before the
    // reservation does (the reason recorded when not).
    bool stepWCLLessThanReservationDuration(cmStep *step, int mode);
    // The steps and reservations that hold resources in [from, to], for
    // the placement report: host to "job.step" for the steps of the
    // step and top-dog containers of the availability space a cycle made
    // (none made: nothing listed, none made here); host to "N.r", or
    // "N.r.o" per occurrence o, for the reservations (the index's read
    // lock taken).
    void searchOverlapJobStep(std::multimap<string, string> &out, time_t from, time_t to);
    void searchOverlapReservation(std::multimap<string, string> &out, time_t from, time_t to);

    // ---- the driver's fabric stage (cm/place/HardFabricAttempts.cpp) ----
    // Beside the declared entry points, so that the attempts can be driven
    // with a chosen strategy: the strategy contract as a callable.
    typedef std::function<int(cmStep *, Accumulator *, uint64_t, int)> Strategy;
    // How many fabrics the step is tried on: the cluster's networks, or 1
    // for a step that needs no fabric choice (below 1: the step cannot be
    // placed). Records the reason when a fabric is needed and none exists.
    static int fabricsToTry(cmStep *step, const Vector<int64_t> &network_ids);
    // The attempts after the gates: one solution per fabric, the check
    // caches handed on, starting at revolving_fabric (already advanced).
    // The solution with one reference for the caller, or null.
    Accumulator *tryFabrics(cmStep *step, int whatfor, const Vector<int64_t> &network_ids,
                            int num_fabrics, const Strategy &strategy, const char *strategy_name);

    // ---- the per-step decision (cm/backfill/HardStepDecision*.cpp) ----
    // Run by a queue pass for each step it visits, on the negotiation
    // thread. The caller holds the queues lock, the start and preempt
    // collection's lock for read and the step's lock as a promotable read
    // lock, and gets them back so (the coscheduled walks below release the
    // step's lock and take each member's write lock in turn).
    //
    // Decides the step: skipped, started now, started by preemption, made
    // a top dog, or left waiting with its query message and considered-at
    // time. index (the pass's count of steps before this one) is only
    // logged; reservation is the one whose bound steps the pass walks.
    void do_dispatching_schedule_step(cmStep *step, int &index, cmReservation *reservation)
        REQUIRES(cm::thecm->Queues);
    // Stores the step's scheduling result on it.
    void do_dispatching_post_schedule_step(cmStep *step);
    // Records t as the considered-at time of the step (of its whole
    // coscheduled set).
    void setConsideredAt(cmStep *step, time_t &t);
    // Whether a step bound to a recurring reservation may run in the
    // reservation's current occurrence; true without a reservation.
    bool arrivedOccurrenceDispatchingTime(cmStep *step, cmReservation *reservation);

    // ---- query data (cm/backfill/HardQueryMessages.cpp) ----
    // What job queries show of a waiting step, written on the step or on
    // every member of its coscheduled set; same lock contract as above.
    //
    // Clears the step's user, group and class limit flags.
    void clearQueryData(cmStep *step);
    // Replaces the query message with the step's static reasons.
    void addStaticReasons(cmStep *step);
    // Appends text to the query message, emptied first with replace.
    void setQueryMessage(cmStep *step, const string &text, bool replace);
    // Appends a report handed over in parts, each shared as it is.
    void setQueryMessage(cmStep *step, const std::vector<std::shared_ptr<const string>> &parts);

    // ---- down nodes (cm/backfill/HardVerifyDownNodes.cpp) ----
    // Sets a container step's down host-list nodes aside: 0 some node is
    // up (place the rest), 1 a down node is reserved by another
    // reservation in the step's run, 2 all down and the cluster's
    // resources fall short, 3 all down and the step was started. The
    // caller holds the step's lock as a promotable read lock; it is
    // promoted for the check and demoted on every return.
    int VerifyDownNodes(cmStep *step) REQUIRES(cm::thecm->Queues);

private:
    // The migration pass's work on one step, its write lock held.
    void migrateOne(cmStep *step) REQUIRES(cm::thecm->Queues);
    // The named block the step asks for, read from the control system when
    // the block manager does not hold it yet.
    int scheduleNamedHalvexBlock(cmStep *step, Accumulator *acc, cmHxBlockManager &blocks,
                                 int whatfor);
    // The post-processing's top-dog parts: this cycle's top dogs taken off
    // their machines, an idle non-persistent one's step given back its
    // virtual assignment (under the step's write lock); then, under
    // "global_steppath" (write), the turnover.
    void unplanTopDogs();
    void turnOverTopDogs();

    // Acts on the step alone under the lock its caller holds, or, for a
    // coscheduled step, gives that lock up, acts on each member of the set
    // under the member's write lock (one at a time) and takes the step's
    // lock back as a promotable read lock.
    void forQuerySet(cmStep *step, const std::function<void(cmStep *)> &act);
    // The decision's tests and outcomes; the trace lines are the caller's.
    void decideStep(cmStep *step, int index, cmReservation *reservation)
        REQUIRES(cm::thecm->Queues);
    // Starting the step by preempting others, with its RAS record: true
    // when the start is in the collection's hands.
    bool preemptStep(cmStep *step);
    // Logs text the first time this scheduler is given it.
    void notBuiltOnce(const char *text);
    StdMutex told_mtx;
    std::set<std::string> told GUARDED_BY(told_mtx);
};

// True when the node configuration's name is empty or the default one's.
bool defaultHxNodeConfiguration(const string &name);

// Whether the solution's run and non-preferred lists meet every node
// requirement's minimum and no master machine is still needed.
bool verifyIfSatisfyRequire(cmStep *step, Accumulator *acc);
