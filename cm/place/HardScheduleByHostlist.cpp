// Host-list placement: every node requirement names its machine through the
// step's host list, and that machine is its only candidate. The cluster's
// (and the step's reservation's) floating resources are tested for the whole
// step first; a named host that cannot be used is not replaced.
#include <new>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/PlacementChecks.h"
#include "cm/place/SchedStructs.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvRunpolicy.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/Node.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/reservation/ReservationCodes.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/BitArray.h"
#include "lib/util/CString.h"

namespace {

constexpr const char *BY_HOSTLIST =
    "int Hard::schedule_by_hostlist(cmStep*, Accumulator*, uint64_t, int)";

// Logs the caller's line number to tell the several exits apart, and passes the result through
// unchanged.
int exitWith(int result, int line) {
    dprintfx(DBG_TRACE, "schedule_by_hostlist: Exiting(%d)\n", line);
    return result;
}

bool rasWanted(cmStep *step) {
    // The message is tested first, so RASModule is asked only for a step that carries one. Callers
    // rely on this before they use scheRASMsg.
    return step->scheRASMsg != nullptr && RASModule::getDefRASModule()->isEnabledDP();
}

// The cluster's floating resources, and those of the step's reservation
// when it holds any, suffice for every node requirement together; the reason
// recorded when not. What the test sets aside is given back: each host's
// check resolves its node requirement again.
bool floatingResourcesSuffice(cmStep *step) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr) return true;
    cluster->getResourceList().initResolveResources();
    // Once this reference is held there must be no early return: the loop leaves by break or by
    // its condition, so the undo and the release below run on success and on failure.
    cmReservation *res_fr = step->getCurrentReservationWithFR();
    if (res_fr != nullptr) res_fr->getResourceList().initResolveResources();
    resetResourceReqStates(step);

    const char *reason = nullptr;
    // The running total over the nodes; each node's result is added, and the first negative total
    // ends the test.
    int all_resolved = 0;
    UiList<Node>::cursor_t c = nullptr;
    int n = 0;
    for (Node *node = step->getFirstNode(c); node != nullptr && reason == nullptr;
         node = step->getNextNode(c), n++) {
        cluster->initializeResourceReqState(node, ZvCluster::ALLRES);
        if (res_fr != nullptr) {
            dprintfx(DBG_CONSUMABLE, "%s: Reservation FR node[%i] \n", BY_HOSTLIST, n);
            const int in_res = res_fr->resolveResourcesAllMpls(node, ZvCluster::IDEAL);
            // Tested before the cluster is tried for this node, so that the reason names the
            // reservation. With a total of 0 and in_res of -1 the sum is -1, and the loop ends
            // with the cluster not asked for this node.
            if (in_res + all_resolved < 0) {
                reason = "Reservation Floating consumable resources are not sufficient.\n";
                break;
            }
            all_resolved +=
                in_res + cluster->resolveResourcesAllMpls(node, ZvCluster::IDEAL, nullptr, true);
        } else {
            all_resolved +=
                cluster->resolveResourcesAllMpls(node, ZvCluster::IDEAL, nullptr, false);
        }
        // Setting the reason is also what stops the loop, through its condition.
        if (all_resolved < 0) reason = "Floating consumable resources are not sufficient.\n";
    }
    cluster->undoResolveResources(nullptr);
    if (res_fr != nullptr) {
        res_fr->undoResolveResources();
        res_fr->rel_ref(BY_HOSTLIST);
    }
    if (reason == nullptr) return true;
    SchedulingReasons::addReason(string(reason));
    return false;
}

// One call's state.
class HostListPlacement {
public:
    // Sets up what all the hosts of one call share: the reservation reference, the machine path
    // that whatfor selects and whether overlaps need testing. whatfor 1 works on RESserverpath,
    // other values on serverpath.
    HostListPlacement(Hard &hard, cmStep *step, Accumulator *acc, int whatfor)
        : nodes_to_go(step->nodeCount()), hard(hard), step(step), acc(acc), whatfor(whatfor) {
        cm_res = step->getCurrentReservation();
        // With no reservation on the global path there is nothing to overlap, so the test is left
        // out for every host.
        check_overlap = whatfor == 0 && cm::thecm->global_reservation_path.count() > 0;
        cm *process = cm::thecm;
        // This pointer belongs to the whole process, not to the call; each placement points it at
        // its own path again.
        process->pserverpath = whatfor == 1 ? &process->RESserverpath : &process->serverpath;
        if (whatfor == 1) {
            // RESserverpath's order key may have moved since a machine
            // entered it: its members are read by a walk, once.
            BT_Path::Level level;
            for (cmMachine *m = process->RESserverpath.first(level); m != nullptr;
                 m = process->RESserverpath.next(level)) {
                // Grows only when the index does not fit: index 70 needs a size of 71. A later,
                // smaller index leaves the size alone, so bits already set are kept.
                if (reservable.size() <= m->index_number) reservable.resize(m->index_number + 1);
                reservable.set(m->index_number);
            }
        }
    }
    // Releases the reservation on whichever way the call leaves, which is why the exits do not do
    // it themselves.
    ~HostListPlacement() {
        if (cm_res != nullptr) cm_res->rel_ref(BY_HOSTLIST);
    }
    // A copy would release the same reservation reference a second time.
    HostListPlacement(const HostListPlacement &) = delete;
    HostListPlacement &operator=(const HostListPlacement &) = delete;

    // Examines node requirement n's host and places it when it fits.
    void node(Node *node, int n);

    // Both counters are read after the last node to choose the result: the requirements still
    // unplaced, and how many hosts failed with check_resources giving 1.
    int nodes_to_go;
    int adp_check_fail = 0;

private:
    // A reason of the named host; the step's owner sees it.
    void refuse(const string &reason) {
        // The reason is dropped when the step has no host list.
        if (step->hostListCount() > 0) SchedulingReasons::addReason(reason);
    }
    // The named machine, referenced, or null. The caller holds the step's
    // lock, which the machine directory's lock must not follow: the host is
    // found among the numbered machines, first at the index the node's
    // vector marks for it.
    cmMachine *findHost(const string &name, int n) {
        cm *process = cm::thecm;
        // The marked index is only a first guess and counts only when the name agrees. On a
        // mismatch that machine's reference is given back before the search by name, so the caller
        // never owns more than one.
        if (n < step->step_vector.size() && step->step_vector[n] != nullptr) {
            cmMachine *m = process->numberedMachine(step->step_vector[n]->firstSet());
            if (m != nullptr && strcmpx(m->name(), name.c_str()) == 0) return m;
            if (m != nullptr) m->rel_ref(BY_HOSTLIST);
        }
        return process->numberedMachine(name.c_str());
    }
    // For whatfor 1 membership comes from the bitmap built in the constructor, otherwise from the
    // machine's own flag.
    bool onPath(cmMachine *m) {
        if (whatfor == 1) return reservable.isSet(m->index_number);
        return (m->machine_flags & ON_SERVERPATH) != 0;
    }
    // The host's examination under its lock (read): its allocation when it
    // is placed, else null.
    Machine_Allocation *examine(cmMachine *m, Node *node, int n);
    // False, with the reason, when the step's kind cannot use the host's
    // machine mode.
    bool modeServes(cmMachine *m);

    Hard &hard;
    cmStep *step;
    Accumulator *acc;
    const int whatfor;
    cmReservation *cm_res = nullptr;  // referenced
    bool check_overlap = false;
    // Once false it stays false for the rest of the call. Later hosts still go through the earlier
    // tests, so their reasons are recorded too, but none of them is placed.
    bool node_ok = true;
    BitArray ovlp_machine;
    BitArray reservable;
};

// Tests that need no machine lock come first: the host exists, lies in a firmly bound reservation,
// permits reservations for a container step and is on the path. The first that fails gives the
// reason and clears node_ok; only a host that passes them all is locked and examined.
void HostListPlacement::node(Node *node, int n) {
    const int hi = node->hostListIndex();
    const string machine_name = step->hostList(hi);
    dprintfx(DBG_SCHEDULE, "schedule_by_hostlist:host list index is %i, machine is %s\n", hi,
             machine_name.c_str());
    string reason;
    cmMachine *m = findHost(machine_name, n);
    // There is no machine and so no reference to release, which makes this the one early return.
    if (m == nullptr) {
        refuse(dprintfToBuf(reason, "Machine %s in hostlist is not in the cluster.\n",
                            machine_name.c_str()));
        node_ok = false;
        return;
    }

    // Only firm binding demands membership; under another binding method a host outside the
    // reservation goes on to the next tests.
    if (cm_res != nullptr && step->getReservationBindingMethod() == RESERVATION_BIND_FIRM &&
        !cm_res->reservation_bitmap.isSet(m->index_number)) {
        dprintfx(DBG_SCHEDULE | DBG_RESERVATION,
                 "RES(schedule_by_hostlist): Machine %s is not in reservation %s.\n", m->name(),
                 cm_res->getReservationID());
        refuse(dprintfToBuf(reason, "Machine %s in hostlist is not in reservation %s.\n",
                            machine_name.c_str(), step->reservationId().c_str()));
        node_ok = false;
    } else if (step->isContainerStep() && !m->reservationPermitted()) {
        dprintfx(DBG_SCHEDULE | DBG_RESERVATION,
                 "RES(schedule_by_hostlist): Machine %s does not permit reservation.        \n",
                 m->name());
        refuse(dprintfToBuf(reason, "Machine %s in hostlist does not permit reservation.\n",
                            machine_name.c_str()));
        node_ok = false;
    } else if (!onPath(m)) {
        refuse(
            dprintfToBuf(reason, "Machine %s in hostlist is unavailable.\n", machine_name.c_str()));
        node_ok = false;
    } else {
        // The lock covers the examination alone; the run list and the counts belong to this
        // placement and are updated after it is released.
        ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
        Machine_Allocation *placed = examine(m, node, n);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        if (placed != nullptr) {
            nodes_to_go--;
            // The reference examine took goes with the allocation into the run list, so it is not
            // released here.
            acc->run_list[n].insert_last(placed);
            acc->run_list_count[n]++;
            acc->incrementTaskCount(node->initiatorCount(0));
        }
    }
    // The one reference the look-up gave, let go once whatever the outcome.
    m->rel_ref(BY_HOSTLIST);
}

// Two pairings are refused: a step that is not interactive on an "interactive" machine, and an
// interactive step on a "batch" one. Any other mode serves both kinds.
bool HostListPlacement::modeServes(cmMachine *m) {
    ZvRunpolicy *policy = m->getCurrentRunpolicy();
    const char *mode = policy != nullptr ? policy->get_machine_mode().c_str() : "";
    dprintfx(DBG_SCHEDULE, "schedule_by_hostlist: machine %s mode is %s\n", m->name(), mode);
    // A step without a job is treated as not interactive.
    const bool interactive = step->job() != nullptr && step->job()->step_type() == Job::INTERACTIVE;
    string reason;
    if (!interactive && strcmpx(mode, "interactive") == 0) {
        dprintfToBuf(reason, "Batch step %s cannot run on machine %s, machine mode is %s\n",
                     step->id(), m->name(), mode);
        dprintfx(DBG_SCHEDULE, "%s", reason.c_str());
    } else if (interactive && strcmpx(mode, "batch") == 0) {
        dprintfx(DBG_SCHEDULE, "Interactive step %s cannot run on machine %s, machine mode is %s\n",
                 step->id(), m->name(), mode);
        dprintfToBuf(reason, "Interactive step cannot run on machine %s, machine mode is %s.\n",
                     m->name(), mode);
    } else {
        return true;
    }
    // Reached only by the two refusals, so reason is filled in by now.
    refuse(reason);
    if (rasWanted(step)) step->scheRASMsg->appendRawData(">:%s", reason.c_str());
    return false;
}

// Tests run in a fixed order: the node's machine vector, cached marks, reservation overlap,
// machine mode, then resources. A null result leaves nodes_to_go as it is, so the step cannot end
// with 0. Only the mode test clears node_ok; the other failures let later hosts be placed.
Machine_Allocation *HostListPlacement::examine(cmMachine *m, Node *node, int n) {
    StepScheduleResult::setupMachineScheduleResult(m->name());
    dprintfx(DBG_SCHEDULE, "schedule_by_hostlist:Step %s is looking at Machine %s\n", step->id(),
             m->name());
    // The size and null tests must come before the bit is read. A host not marked in the node's
    // vector is passed over with no reason recorded.
    if (n >= step->step_vector.size() || step->step_vector[n] == nullptr ||
        !step->step_vector[n]->isSet(m->index_number))
        return nullptr;
    const int cached = hard.reuse_check(step, acc, n, m);
    // A negative answer rules the machine out without checking it again. 1 narrows the check below
    // through adp_only, and 0 asks for the full one.
    if (cached < 0) return nullptr;
    const bool adp_only = cached == 1;

    if (check_overlap && overlapsReservation(step, m, ovlp_machine, "schedule_by_hostlist")) {
        if (rasWanted(step))
            step->scheRASMsg->appendRawData(
                ">:Schedule_by_hostlist>>:Step %s cannot run on machine %s because it would "
                "overlap with a reservation",
                step->id(), m->name());
        return nullptr;
    }
    if (!modeServes(m)) {
        node_ok = false;
        return nullptr;
    }
    // Tested after the mode so that this host's mode reason is recorded even when an earlier host
    // has already failed, but before any allocation is made.
    if (!node_ok) return nullptr;

    auto *mach_alloc = new (std::nothrow) Machine_Allocation;
    if (mach_alloc == nullptr) ZVEXCEPT("No storage for a Machine_Allocation.");
    // check_resources is handed only the allocation, so the machine must be set in it first.
    mach_alloc->cm_machine = m;
    mach_alloc->get_ref(BY_HOSTLIST);
    int rc = 0;
    // For whatfor 1 no resources are checked: rc stays 0 and the host is placed on the strength of
    // the tests above.
    if (whatfor != 1) {
        rc = hard.check_resources(node, mach_alloc, adp_only);
        if (rc == 1) adp_check_fail++;
    }
    // 0 and 1 both mark the machine reusable for this node, though only 0 places it. With rc 1 the
    // adapter count rises, the mark is set, and the allocation is released below. -2 marks the
    // machine unusable in the one vector shared by all nodes; other results leave no mark.
    if (rc == 0 || rc == 1) {
        dprintfx(DBG_SCHEDULE, "Machine %s is marked reusable for step %s.\n", m->name(),
                 step->id());
        if (acc->stepVector_reusable[n] != nullptr)
            acc->stepVector_reusable[n]->set(m->index_number);
    } else if (rc == -2 && acc->stepVector_unusable != nullptr) {
        acc->stepVector_unusable->set(m->index_number);
    }
    if (rc == 0) return mach_alloc;
    // This is the only reference taken on the allocation here, and it must be given back on each
    // result but 0.
    mach_alloc->rel_ref(BY_HOSTLIST);
    return nullptr;
}

}  // namespace

// Returns 0 when every requirement is placed, 1 when adapter checks account for all the failures,
// and -1 otherwise, including when floating resources fall short. Hosts placed before another one
// fails stay in acc's run lists, so those lists are complete only with a result of 0.
int Hard::schedule_by_hostlist(cmStep *step, Accumulator *acc, uint64_t, int whatfor) {
    dprintfx(DBG_TRACE, "schedule_by_hostlist: Entered\n");
    // Runs before the placement exists, so a shortage ends the call with no host looked up and
    // nothing in acc changed.
    if (!floatingResourcesSuffice(step)) return exitWith(-1, __LINE__);

    HostListPlacement placement(*this, step, acc, whatfor);
    dprintfx(DBG_SCHEDULE, "schedule_by_hostlist: cm_step node count is %d max_nodes is %d\n",
             step->nodeCount(), step->getMaxNodes());
    UiList<Node>::cursor_t c = nullptr;
    int n = 0;
    // n is the index into acc's run lists and the step's vectors, so it advances for failed nodes
    // as well.
    for (Node *node = step->getFirstNode(c); node != nullptr && n < acc->max_nodes;
         node = step->getNextNode(c), n++)
        placement.node(node, n);

    if (placement.nodes_to_go == 0) {
        if (rasWanted(step)) {
            string text;
            step->scheRASMsg->appendRawData("%s", acc->format(text, step, string("5U0")).c_str());
        }
        return exitWith(0, __LINE__);
    }
    dprintfx(DBG_SCHEDULE,
             "by_hostlist: There are %d Node types failed(%d due to adapter resource), if these "
             "two number are not equal, no need to try next fabric.\n",
             placement.nodes_to_go, placement.adp_check_fail);
    // With 3 nodes left and 3 adapter failures the result is 1, as another fabric may serve them
    // all. With 3 left and only 2 such failures it is -1, because the third host failed for a
    // reason that a change of fabric does not touch.
    return exitWith(placement.nodes_to_go == placement.adp_check_fail ? 1 : -1, __LINE__);
}
