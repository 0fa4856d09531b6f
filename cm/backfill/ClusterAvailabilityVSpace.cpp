// The cycle's availability space: its containers gathered from the
// starting and running steps, the timeline's allocations and the set-up
// or active reservations, kept in end-time order as holders come and go.
#include <algorithm>
#include <cstdint>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/core/cm.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/reservation/cmReservation.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/job/Node.h"
#include "lib/reservation/RecurringSchedule.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/NLSTime.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// Builds one list of everything that will give resources back, sorted by expected end, and then
// keeps it sorted as holders are added and removed one by one. Retrieval reads the starting steps,
// walks the running ones under the path's lock, and adds the allocations and reservations. Index
// lookups and moves depend on that order. Holders that start later are also listed in
// future_resource_containers, which shares the pointers but does not own them, so it must drop a
// container before that container is deleted.
const char *const RESERVATION_LOCK = "global_reservation_path.lock";
constexpr int64_t END_OF_TIME = 2147483647;

bool holdsAMachine(cmStep *step) {
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *node = step->getFirstNode(nc); node != nullptr; node = step->getNextNode(nc)) {
        // Having nodes is not enough: the answer is yes only once some node has a machine
        // assigned.
        Node::machine_cursor_t link = nullptr;
        if (node->getFirstMachine(link) != nullptr) return true;
    }
    return false;
}

bool holdsResourcesNow(int state) {
    // Steps on their way out still count here. A step in a state not listed gets no running-step
    // container.
    switch (state) {
        case STATE_PENDING:
        case STATE_STARTING:
        case STATE_RUNNING:
        case STATE_REMOVE_PENDING:
        case STATE_VACATE_PENDING:
        case STATE_RESUME_PENDING:
            return true;
        default:
            return false;
    }
}

// A running step's container, ending no earlier than one second after t0.
ResourceUpdatingContainer *runningStepContainer(cmStep *step, time_t t0) {
    // Added up in 64 bits and then capped, so a very late end can't wrap: 2147483640 plus a fudge
    // of 10 plus 5 becomes 2147483647.
    int64_t end = std::min<int64_t>(
        int64_t{step->get_expected_end_time()} + step->persistentTopDogFudge() + 5, END_OF_TIME);
    // An overdue step is still there, so its end must lie after now, or its resources would count
    // as given back already. With t0 1000, an expected end of 980 and no fudge, the sum is 985 and
    // the end becomes 1001.
    if (end <= t0) {
        dprintfx(DBG_ALWAYS,
                 "BF PR: expected_end_time for terminating job step %s, %d, is %s now, %d.\n",
                 step->id(), static_cast<int>(end), end == t0 ? "equal to" : "earlier than",
                 static_cast<int>(t0));
        end = t0 + 1;
        dprintfx(DBG_ALWAYS, "BF PR: expected_end_time for job step %s is adjusted to %d.\n",
                 step->id(), static_cast<int>(end));
    }
    return new ResourceUpdatingCMStepContainer(step, t0, end, TERMINATE);
}

void collectRunningSteps(std::vector<ResourceUpdatingContainer *> &out, time_t t0) {
    BTreeManager<cmStep, string> &path = cm::thecm->global_steppath;
    BTreeManager<cmStep, string>::Level level;
    // The caller must hold global_steppath's lock for the whole walk; retrieval gets it through
    // exchangeLocksForStepPath.
    for (cmStep *step = path.first(level); step != nullptr; step = path.next(level)) {
        if (!holdsResourcesNow(step->state())) continue;
        if (!holdsAMachine(step)) {
            dprintfx(DBG_DETAIL,
                     "BF PR: CAS skip step %s in state %s that doesn't hold any resource.\n",
                     step->id(), step_state_name(step->state()));
            continue;
        }
        if (step->resourcesPreempted()) continue;
        out.push_back(runningStepContainer(step, t0));
    }
}

void collectReservations(std::vector<ResourceUpdatingContainer *> &out) {
    BTreeManager<cmReservation, string> &path = cm::thecm->global_reservation_path;
    // Taken only after the step path's lock has been released, and held just for this walk.
    ZV_LOCK_READ(path.lock, RESERVATION_LOCK);
    BTreeManager<cmReservation, string>::Level level;
    for (cmReservation *res = path.first(level); res != nullptr; res = path.next(level)) {
        Reservation *r = res->getCurrentOccurrence();
        const reservation_state_code state = r->getReservationStatus();
        // Reservations in other states get no container from this walk.
        if (state != RESERVATION_SETUP && state != RESERVATION_ACTIVE) continue;
        const time_t start = r->getReservationStartTime();
        // The end comes before the start in this constructor. A start of 5000 and a duration of
        // 3600 give an end of 8600.
        out.push_back(new ResourceUpdatingCMReservationContainer(
            start + r->getReservationDuration(), start, string(res->getReservationID())));
    }
    ZV_LOCK_RELEASE(path.lock, RESERVATION_LOCK);
}

string baseReservationID(const char *id) {
    string base;
    // An id that can't be cut is compared as it stands.
    if (cut_occurrence_id(id, base) < 0) base = id;
    return base;
}

string timeText(time_t t) {
    char buffer[NLS_TIME_LEN];
    return string(NLS_Time_r(buffer, t));
}

// The first container of class Kind whose holder matches, -1 when none.
template <class Kind, class Match>
int findFirst(const std::vector<ResourceUpdatingContainer *> *all, Match match) {
    if (all == nullptr) return -1;
    for (size_t i = 0; i < all->size(); i++) {
        // The cast picks out the wanted kind from the mixed list. Since the list is sorted, the
        // first match is also the one that ends earliest.
        Kind *c = dynamic_cast<Kind *>((*all)[i]);
        if (c != nullptr && match(c)) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

// The base destructor deletes the containers; the future list holds only borrowed pointers.
ClusterAvailabilityVSpace::~ClusterAvailabilityVSpace() {}

void ClusterAvailabilityVSpace::setCurrentIndex(ClusterAvailabilitySpaceIter it) {
    // The time -1 asks the other overload to work out the target from the position.
    setCurrentIndex(it, -1);
}

void ClusterAvailabilityVSpace::retrieveResourceContainers() {
    JobStartPreemptCollection *coll = JobStartPreemptCollection::theInstance();
    // Emptied before the deletions below, since its pointers refer to the same containers.
    future_resource_containers.clear();
    if (resource_containers != nullptr) {
        for (ResourceUpdatingContainer *c : *resource_containers) delete c;
        delete resource_containers;
        resource_containers = nullptr;
    }
    // One reading of V0's time serves the starting and running steps, so their containers agree on
    // what now is.
    const time_t t0 = virtual_spaces().getTimeAtVirtualSpace(0);
    std::vector<ResourceUpdatingContainer *> found;

    // Read under the collection lock the caller brought, before that lock is exchanged below.
    for (StartingCMStepContainer *s : coll->startingCMStepContainerList) {
        // A starting step already being removed gets no starting container; the walk of running
        // steps accepts that state if the step holds a machine.
        if (s->cm_step->state() == STATE_REMOVE_PENDING) continue;
        auto *c =
            new ResourceUpdatingStartingCMStepContainer(s, t0, s->cm_step->expectedEndTime(t0));
        c->preemptMethod = TERMINATE;
        found.push_back(c);
    }

    exchangeLocksForStepPath(coll, cm_step);
    collectRunningSteps(found, t0);
    // Let go as soon as the walk ends, since nothing below reads the step path.
    releaseStepPath();

    SimpleVector<ResourceAllocation *> &allocations = cm::thecm->resource_allocation_list;
    for (int i = 0; i < allocations.size(); i++) {
        if (allocations[i] == nullptr) continue;
        ResourceUpdatingContainer *c = allocations[i]->createResourceUpdatingContainer();
        // An allocation may have no container to offer and is then left out.
        if (c == nullptr) continue;
        found.push_back(c);
        // Listed here whatever its start, unlike in addResourceContainer, which compares the start
        // with V0's time.
        future_resource_containers.push_back(c);
    }

    collectReservations(found);

    // Created even when nothing was found, so a non-null vector means that retrieval has run.
    resource_containers = new std::vector<ResourceUpdatingContainer *>;
    if (found.empty()) {
        // With no containers every trial answers 0 without asking the scheduler, until
        // addResourceContainer clears the flag.
        solutionCannotExist = 1;
        total_running_steps = total_unique_end_times = total_resource_containers = 0;
        return;
    }
    solutionCannotExist = 0;
    // Ascending ends let a position stand for a moment in time. Containers with equal ends may
    // come out in any order among themselves.
    std::sort(found.begin(), found.end(),
              [](ResourceUpdatingContainer *a, ResourceUpdatingContainer *b) {
                  return a->getExpectedEndTime() < b->getExpectedEndTime();
              });
    *resource_containers = std::move(found);
    // All three totals start as the number of containers of every kind.
    total_running_steps = total_unique_end_times = total_resource_containers =
        static_cast<int>(resource_containers->size());
    printResourceContainers();
}

void ClusterAvailabilityVSpace::freeAllocatedData() {
    // Must come before the base call, which deletes what these pointers refer to.
    future_resource_containers.clear();
    ClusterAvailabilitySpace::freeAllocatedData();
}

// The space takes ownership of the container. Containers sorted after it move up by one, so look
// up again any index obtained earlier.
void ClusterAvailabilityVSpace::addResourceContainer(ResourceUpdatingContainer *c) {
    // A holder starting after now takes its resources only when the space moves past that start,
    // and the move finds such holders through this list.
    if (c->getStartTime() > virtual_spaces().getTimeAtVirtualSpace(0))
        future_resource_containers.push_back(c);
    // Adding works without a retrieval before it.
    if (resource_containers == nullptr)
        resource_containers = new std::vector<ResourceUpdatingContainer *>;
    std::vector<ResourceUpdatingContainer *> &v = *resource_containers;
    v.push_back(c);
    total_resource_containers++;
    // There is now at least one container, so trials may go to the scheduler again.
    solutionCannotExist = 0;
    dprintfx(DBG_SCHEDULE, "BF PR: CAS addResourceContainer():\n");
    c->dprintfMe();
    const time_t end = c->getExpectedEndTime();
    // Swaps the newcomer down from the back and stops at an equal end, since the comparison is
    // strict. Adding 200 to ends 100, 200, 200 and 300 takes one swap and leaves it at index 3.
    for (size_t i = v.size() - 1; i > 0 && end < v[i - 1]->getExpectedEndTime(); i--)
        std::swap(v[i], v[i - 1]);
}

bool ClusterAvailabilityVSpace::removeResourceContainer(int i) {
    // A find method's -1 can be passed straight in and is answered with false.
    if (resource_containers == nullptr || i < 0 || i >= total_resource_containers) return false;
    ResourceUpdatingContainer *c = (*resource_containers)[i];
    // By identity: a future allocation is listed whatever its start.
    std::erase(future_resource_containers, c);
    resource_containers->erase(resource_containers->begin() + i);
    // Deleted only after both lists have dropped it. No amount on the timeline changes here, and
    // the containers behind it move down by one.
    delete c;
    total_resource_containers--;
    return true;
}

int ClusterAvailabilityVSpace::findStartingCMStepContainer(cmStep *step) {
    return findFirst<ResourceUpdatingStartingCMStepContainer>(
        resource_containers, [&](auto *c) { return c->s_step_c->cm_step == step; });
}

int ClusterAvailabilityVSpace::findCMStepContainer(cmStep *step) {
    return findFirst<ResourceUpdatingCMStepContainer>(resource_containers,
                                                      [&](auto *c) { return c->cm_step == step; });
}

int ClusterAvailabilityVSpace::findTopDogContainer(TopDog *td) {
    return findFirst<ResourceUpdatingTopDogContainer>(resource_containers,
                                                      [&](auto *c) { return c->top_dog == td; });
}

int ClusterAvailabilityVSpace::findCMReservationContainer(long t, string id) {
    const string wanted = baseReservationID(id.c_str());
    return findFirst<ResourceUpdatingCMReservationContainer>(resource_containers, [&](auto *c) {
        // Ids are compared after cutting, so the start time has to tell apart occurrences that
        // share a base id.
        return c->startTime == t && baseReservationID(c->reservationID.c_str()) == wanted;
    });
}

int ClusterAvailabilityVSpace::findSchedWindowAllocationContainer(SchedWindowAllocation *a) {
    return findFirst<ResourceUpdatingSchedWindowAllocationContainer>(
        resource_containers, [&](auto *c) { return c->schedWindowAllocation == a; });
}

int ClusterAvailabilityVSpace::computeIndexAtTime(long t) {
    if (resource_containers == nullptr) return -1;
    // Searching from the back gives the last of several equal ends. With ends 100, 200, 200 and
    // 300, times 200 and 250 both give 2, and 50 gives -1.
    for (int i = total_resource_containers - 1; i >= 0; i--)
        if ((*resource_containers)[i]->getExpectedEndTime() <= t) return i;
    return -1;
}

void ClusterAvailabilityVSpace::printRASMsg() {
    if (!RASModule::getDefRASModule()->isEnabledDP()) return;
    if (cm_step == nullptr || cm_step->topdogRASMsg == nullptr || resource_containers == nullptr)
        return;
    RASMsg *msg = cm_step->topdogRASMsg;
    // Numbers list members across the whole report and does not restart per list: lists of 2 and 3
    // members are numbered 0 to 4.
    int element = 0;
    for (int k = 0; k < total_resource_containers; k++) {
        ResourceUpdatingContainer *c = (*resource_containers)[k];
        // A list takes one index in the space, yet its members are written out one by one.
        auto *list = dynamic_cast<ResourceUpdatingContainerList *>(c);
        if (list == nullptr) {
            msg->appendRawData(">:VS index %d : %s,end time %s", k, c->name().c_str(),
                               timeText(c->getExpectedEndTime()).c_str());
            continue;
        }
        msg->appendRawData(">:index %d: List ", k);
        for (ResourceUpdatingContainer *e : *list)
            msg->appendRawData(">>:list index %d, name %s,end time %s", element++,
                               e->name().c_str(), timeText(e->getExpectedEndTime()).c_str());
    }
}

void ClusterAvailabilityVSpace::printResourceContainers() {
    // Checked up front so that the containers are not walked when the output is off.
    if (!dprintf_flag_is_set(DBG_SCHEDULE)) return;
    if (resource_containers != nullptr)
        for (ResourceUpdatingContainer *c : *resource_containers) c->dprintfMe();
    dprintfx(DBG_SCHEDULE, "BF PR: total running steps = %d; total unique end times = %d\n",
             total_running_steps, total_unique_end_times);
}
