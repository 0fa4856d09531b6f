// The abstract scheduler and its hold-and-defer and external kinds; the
// backfill kind is in cm/backfill/Hard.h. The process object owns the one scheduler,
// made by the parameter step by the configured kind.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <vector>

#include "cm/core/cm.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/ResourceAmount.h"
#include "lib/util/UiList.h"

class AdapterReq;
class ClassRec;
class Machine_Allocation;
class Node;
class cmJob;
class cmMachine;
class cmReservation;
class cmStep;
struct StartClassRec;

enum algo_type {
    HOLD_AND_DEFER_ALGO = 0,
    HARD_ALGO = 1,
    API_ALGO = 2,
    UNUSED_ALGO = 3,
};

class Scheduler {
public:
    Scheduler();
    virtual ~Scheduler();
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    // Called once after creation. Numbers the machine domains: each class
    // gets its own domain, then machines sharing a class merge theirs, in
    // server-list order. Takes the class index's lock, then each machine's
    // lock in turn; the caller holds neither.
    virtual void scheduler_init();
    // One dispatch pass, on the negotiation thread after pending work.
    virtual void do_dispatching() = 0;
    // A machine changed in a way that makes machine bit maps stale: stamps
    // the scheduler and the machine with the time.
    virtual void inform_changes(cmMachine *machine);
    // Keeps the wall-clock queues in step with the step's state. Expects
    // the queues lock and the step's lock held.
    virtual void manage_wallclockqueue(cmStep *step) REQUIRES(cm::thecm->Queues);
    // ---- adapter and affinity checks (cm/sched/SchedulerAdapterChecks.cpp) ----
    // Every kind uses these. They take no lock; the caller holds the queues
    // lock, and the scheduling reasons lock themselves.
    //
    // Whether the candidate machine's CPU sets can serve the affinity
    // request of node's step: 0 fits, -1 no instance fits now, -2 never;
    // ins_met the instances that fit. Only for NOW do the chosen CPU sets
    // go to the candidate.
    virtual int check_rset_usage(Node *node, Machine_Allocation *mach_alloc,
                                 ZvAdapter::_can_service_when when, int &ins_met);
    // The instances of node the candidate machine's adapters can serve of
    // the step's own adapter requirements, or of reqs: 0 none (the adapter
    // reason recorded), 2147483647 nothing to check. The adapters' answers
    // stay in the candidate's adapter allocations.
    virtual int check_adapter_usage(cmStep *step, Node *node, Machine_Allocation *mach_alloc,
                                    ZvAdapter::_can_service_when when, int mpl);
    virtual int check_adapter_usage(cmStep *step, Node *node, Machine_Allocation *mach_alloc,
                                    std::vector<AdapterReq *> &reqs,
                                    ZvAdapter::_can_service_when when, int mpl);
    int check_au_for_nonstarted_job(cmStep *step, Node *node, Machine_Allocation *mach_alloc,
                                    ZvAdapter::_can_service_when when, int mpl);
    int check_au_for_nonstarted_job(cmStep *step, Node *node, Machine_Allocation *mach_alloc,
                                    std::vector<AdapterReq *> &reqs,
                                    ZvAdapter::_can_service_when when, int mpl);
    // A started step that does not hold its adapter resources gets none.
    int check_au_for_started_job(cmStep *step, Node *node, Machine_Allocation *mach_alloc,
                                 ZvAdapter::_can_service_when when, int mpl);

    // ---- machine checks (cm/sched/SchedulerCheckMachine.cpp and the files
    // beside it) ----
    // They take no lock; the caller holds the queues lock, and the
    // scheduling reasons lock themselves. Every refusal adds its reason.
    //
    // Whether the machine may take the step at all: 0 yes, -1 no, 1 only an
    // adapter requirement failed and the last failing one is "sn_single".
    // adapters_only checks the adapters alone.
    int check_machine(cmStep *step, cmMachine *machine, bool adapters_only);
    // Whether the candidate can take one more instance of node now: 0 yes,
    // 1 all but a free adapter, -1 busy now, -2 never (the machine check or
    // the affinity refused it). adapters_only re-checks only adapters and
    // affinity of a machine already chosen.
    int check_resources(Node *node, Machine_Allocation *mach_alloc, bool adapters_only);
    // The tasks of node the candidate can take now into slots: 0 at least
    // one, 1 adapters cannot serve the step, -1 none now, -2 never.
    int get_free_machine_slots(cmStep *step, Node *node, Machine_Allocation *mach_alloc, int &slots,
                               bool adapters_only);
    // The rule's limits for all classes ("azavazudes") and for step_class,
    // 2147483647 when not given (later entries win); false without an entry
    // for either.
    static bool getStartClassConstraints(StartClassRec *rule, ClassRec *step_class, int &all_limit,
                                         int &class_limit);

    // Whether the cluster as a whole cannot give the step its minimum nodes
    // and tasks now (true: bypass it, the reasons recorded); max_nodes and
    // max_tasks get the most the step could have. The caller holds the
    // queues lock. Total-task refusals mark the step's flag word
    // (cm/sched/SchedulerGlobalResource.cpp).
    bool globalResource_check(cmStep *step, int &max_nodes, int &max_tasks);
    // Whether the running-step quotas (the job-queue daemon machine's, the
    // user's, group's, user-in-class and class's) let the step start, and
    // it has a wall-clock limit: 0 yes, -1 no with the reason recorded and
    // the blocking quota alone marked among the quota marks. A step whose
    // job-queue daemon is down ends the process. The caller holds the
    // queues lock and owns the step; its lock is not taken
    // (cm/sched/SchedulerGlobalQuotas.cpp).
    int check_global_quotas(cmStep *step);

    // Start-class rules of the steps planned to start later, for the step (on
    // the machine). The base and the kinds here answer 0: no rule applies.
    virtual int checkStartClass(cmStep *, bool) { return 0; }
    virtual int checkStartClass(cmStep *, cmMachine *, bool) { return 0; }

    // A machine got its number; no kind keeps a table of its own.
    virtual void addMachine(int, cmMachine *) {}

    // ---- the task-to-machine vector map (cm/sched/SchedulerVectorMap.cpp,
    // cm/sched/SchedulerVectorMapWalk.cpp, cm/sched/SchedulerClusterTasks.cpp)
    // Builds, in ideal terms, the step's vector map and static reasons
    // (docs/scheduler.md), and those of the other steps of its co-scheduled
    // set. The caller holds serverpath, the queues lock for write and the
    // step's lock for read; a co-scheduled step's lock is promoted for its
    // build, and each other step of the set is taken for write as a second
    // step lock ("Lock for another Step %s"). Machine locks are taken shared,
    // one machine at a time. ras 1: the steps of a co-scheduled set get no
    // RAS message.
    void create_vector_map(cmStep *step, int ras) REQUIRES(cm::thecm->Queues);
    // The map of one step; expects what create_vector_map holds, the step's
    // lock for write in a co-scheduled set.
    void do_create_vector_map(cmStep *step, int unused) REQUIRES(cm::thecm->Queues);
    // The most tasks of the step the cluster-wide limits allow (floating
    // resources, the owners' and the class's task and step limits); their
    // refusals are appended to the step's static reasons.
    int getMaxTasksPossibleOnCluster(cmStep *step) REQUIRES(cm::thecm->Queues);

    // Merges cm's new_jobs_list into the queues and empties it; the merged
    // jobs go to jobs, or their list references are released with null.
    // Takes new_jobs_lock inside the queues lock.
    void processNewJobs(std::vector<cmJob *> *jobs) REQUIRES(cm::thecm->Queues);

    // Consumable resource inventories for the debug log (and, under the
    // backfill kind with dispatching-cycle events on, the operator event
    // message). Each returns at once when none of its categories is on.
    // The machine inventory expects the machine's lock held.
    static void consumableResourceInventoryForMachine(cmMachine *machine);
    // for_reservation 1 adds nothing to the operator event message.
    static void consumableResourceInventoryForCluster(int for_reservation);
    static void printResourceInventoryForMachine(cmMachine *machine);
    static void printResourceInventoryForCluster();
    // Expects serverpath held.
    static void printResourceInventoryForAllIslands();

    algo_type internal_scheduler = UNUSED_ALGO;
    int machines_avail = 0;
    int dstg_machines_avail = 0;
    // Seconds; machine bit maps made before it are stale. Written by every
    // pool thread applying an execution-daemon report.
    std::atomic<time_t> domain_changed{1};
    int num_domains = 0;
    uint64_t revolving_fabric = 0;
    int steps_considered = 0;
    // Plain pointers: entering a list takes no reference. A step is on
    // step_FR_list at most once, from its start until it leaves its machines
    // or is destroyed, whichever comes first (cmStep::step_FR_list_owner
    // names the list's scheduler meanwhile).
    Semaphore reservation_FR_list_lock;
    UiList<cmReservation> reservation_FR_list GUARDED_BY(reservation_FR_list_lock);
    Semaphore step_FR_list_lock;
    UiList<cmStep> step_FR_list GUARDED_BY(step_FR_list_lock);
    // Appends the step unless it is on the list already. Expects
    // step_FR_list_lock held for write.
    void enterStepFRList(cmStep *step) REQUIRES(step_FR_list_lock);
    // Takes the step off step_FR_list; false when it was not there. Takes
    // and releases step_FR_list_lock.
    bool leaveStepFRList(cmStep *step);
    Semaphore preemptor_step_FR_list_lock;
    UiList<cmStep> preemptor_step_FR_list GUARDED_BY(preemptor_step_FR_list_lock);
    int NumberOfBits = 0;
    ResourceAmount<int> num_idle_machines_avail;
};

// The classic negotiation cycle's kind; the class domains and machine change
// stamps are the backfill kind's alone.
class HoldandDefer : public Scheduler {
public:
    void scheduler_init() override {}
    // The classic cycle keeps no machine bit maps.
    void inform_changes(cmMachine *) override {}
    // One classic negotiation cycle (cm::do_negotiations).
    void do_dispatching() override;
};

// The external kind waits for start requests; it keeps no state of steps or
// machines.
class API_scheduler : public Scheduler {
public:
    void scheduler_init() override {}
    void do_dispatching() override {}
    void inform_changes(cmMachine *) override {}
    void manage_wallclockqueue(cmStep *) REQUIRES(cm::thecm->Queues) override {}
};
