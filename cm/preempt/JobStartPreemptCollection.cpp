// The collection's containers, look-ups, step locks and links.
#include "cm/preempt/JobStartPreemptCollection.h"

#include <algorithm>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/core/cm.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// Several steps' locks are held together only under the queues lock; the
// further ones go by this name in the lock order.
constexpr const char *OTHER_STEP_LOCK = "Lock for another Step %s";

// Null is tolerated so that a pass over several containers can go on. The caller hands in its own
// function name and line, so the log points at the call and not at this helper. The thread safety
// analysis is off because the lock is still held when the function returns.
void lockFurtherStep(cmStep *step, const char *function, int line) NO_THREAD_SAFETY_ANALYSIS {
    if (step == nullptr) {
        dprintfx(DBG_LOCKING, "%s: Attempt to lock null Step exclusive at line %d\n", function,
                 line);
        return;
    }
    ZV_LOCK_WRITE(step->stepLock(), ZvLockName(OTHER_STEP_LOCK, step->id()));
}

// Uses the same lock name as lockFurtherStep, so that the two trace entries pair up.
void releaseFurtherStep(cmStep *step, const char *function, int line) NO_THREAD_SAFETY_ANALYSIS {
    if (step == nullptr) {
        dprintfx(DBG_LOCKING, "%s: Attempt to release lock on null Step at line %d\n", function,
                 line);
        return;
    }
    ZV_LOCK_RELEASE(step->stepLock(), ZvLockName(OTHER_STEP_LOCK, step->id()));
}

}  // namespace

JobStartPreemptCollection *JobStartPreemptCollection::theInstance() {
    // The language runs a static local's initialiser once even when threads race here. The object
    // is never deleted, so no destructor runs at exit under a thread still using it.
    static JobStartPreemptCollection *instance = new JobStartPreemptCollection;
    return instance;
}

void JobStartPreemptCollection::locksem() NO_THREAD_SAFETY_ANALYSIS {
    ZV_LOCK_WRITE(lock, "JobStartPreemptCollection");
}

void JobStartPreemptCollection::locsemread() NO_THREAD_SAFETY_ANALYSIS {
    ZV_LOCK_READ(lock, "JobStartPreemptCollection");
}

// Ends a hold from either locksem or locsemread.
void JobStartPreemptCollection::unlocksem() NO_THREAD_SAFETY_ANALYSIS {
    ZV_LOCK_RELEASE(lock, "JobStartPreemptCollection");
}

// ---- containers ----

StartingCMStepContainer::StartingCMStepContainer(cmStep *step, _backfill_preempt_method method,
                                                 time_t created)
    : cm_step(step), preemptMethod(method), creationTime(created) {
    // The reference keeps cm_step valid until the destructor gives it back. The step must not be
    // null, since it is called through here.
    cm_step->get_ref(__PRETTY_FUNCTION__);
}

StartingCMStepContainer::~StartingCMStepContainer() {
    // One reference is released per entry, so whoever fills extraChargedSteps must have taken one
    // for each. Only references go here; the charge itself is not given back by the destructor.
    for (cmStep *s : extraChargedSteps) s->rel_ref(__PRETTY_FUNCTION__);
    cm_step->rel_ref(__PRETTY_FUNCTION__);
}

// The first step lock of a thread goes by the step's own name; with a step
// held already, this one is a further step.
void StartingCMStepContainer::lock_step(cmStep *skip) NO_THREAD_SAFETY_ANALYSIS {
    // The caller already holds skip's lock. The null test matters when both pointers are null:
    // they compare equal, yet the call must go on to the logging below.
    if (cm_step != nullptr && cm_step == skip) return;
    if (skip != nullptr) {
        lockFurtherStep(cm_step, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    if (cm_step == nullptr) {
        dprintfx(DBG_LOCKING, "%s: Attempt to lock null Step exclusive at line %d\n",
                 __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    ZV_STEP_LOCK_WRITE(cm_step->stepLock(), cm_step->id());
}

// Must be given the same skip as the matching lock_step, because skip decides both whether there
// is anything to release and which lock name is traced.
void StartingCMStepContainer::unlock_step(cmStep *skip) NO_THREAD_SAFETY_ANALYSIS {
    if (cm_step != nullptr && cm_step == skip) return;
    if (skip != nullptr) {
        releaseFurtherStep(cm_step, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    if (cm_step == nullptr) {
        dprintfx(DBG_LOCKING, "%s: Attempt to release lock on null Step at line %d\n",
                 __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    ZV_STEP_LOCK_RELEASE(cm_step->stepLock(), cm_step->id());
}

void StartingCMStepContainer::lock_p_steps(cmStep *skip) {
    // A null skip leaves nobody out, so a victim with a null step still reaches lock_step and is
    // logged there. The direct list must not change before unlock_p_steps, which walks it afresh
    // to find what to release.
    for (PreemptPendingCMStepContainer *victim : directPreemptDependenceStepList)
        if (victim->cm_step != skip || skip == nullptr) victim->lock_step();
}

void StartingCMStepContainer::unlock_p_steps(cmStep *skip) {
    for (PreemptPendingCMStepContainer *victim : directPreemptDependenceStepList) {
        // The exact opposite of the test in lock_p_steps, so the caller's own step is neither
        // released nor refreshed here.
        if (victim->cm_step == skip && skip != nullptr) continue;
        victim->unlock_step();
        // Runs after this victim's lock has been let go. unlock_step copes with a null step, but
        // this call goes through the pointer and needs its own test.
        if (victim->cm_step != nullptr) victim->cm_step->refreshQueryCopy();
    }
}

// Changes this side of the link only; the victim's list of indirect preemptors is left to the
// caller. One matching entry is removed, and a missing one is logged without changing anything.
void StartingCMStepContainer::removeIndirectDependency(PreemptPendingCMStepContainer *victim) {
    auto found = std::find(indirectPreemptDependenceStepList.begin(),
                           indirectPreemptDependenceStepList.end(), victim);
    if (found == indirectPreemptDependenceStepList.end()) {
        dprintfx(DBG_ALWAYS, "BF PR: %s(s)->removeIndirectDependency(%s(p)) did not find it!\n",
                 cm_step->id(), victim->cm_step->id());
        return;
    }
    indirectPreemptDependenceStepList.erase(found);
    dprintfx(DBG_ALWAYS, "BF PR: %s(s)->removeIndirectDependency(%s(p)) succeeded!\n",
             cm_step->id(), victim->cm_step->id());
}

PreemptPendingCMStepContainer::PreemptPendingCMStepContainer(cmStep *step) : cm_step(step) {
    cm_step->get_ref(__PRETTY_FUNCTION__);
}

// Does not unlink the container from anything. It must be out of the set before deletion, as the
// set's order reads cm_step through the stored pointers.
PreemptPendingCMStepContainer::~PreemptPendingCMStepContainer() {
    cm_step->rel_ref(__PRETTY_FUNCTION__);
}

bool PreemptPendingCMStepContainer::isPreempted() const {
    // The mark wins over the state: a step still shown as running counts as preempted once marked.
    // Without the mark, a step that ended in some other way counts too.
    if (marked_preempted) return true;
    switch (cm_step->state()) {
        case STATE_PREEMPTED:
        case STATE_COMPLETED:
        case STATE_REMOVED:
        case STATE_CANCELED:
        case STATE_VACATED:
        case STATE_TERMINATED:
            return true;
        default:
            return false;
    }
}

// Not the opposite of isPreempted. A step in STATE_REMOVE_PENDING, unmarked, is neither, and a
// running step already marked preempted is both.
bool PreemptPendingCMStepContainer::isPreemptable() const {
    const int state = cm_step->state();
    return state == STATE_RUNNING || state == STATE_PENDING;
}

void PreemptPendingCMStepContainer::lock_step() {
    lockFurtherStep(cm_step, __PRETTY_FUNCTION__, __LINE__);
}

void PreemptPendingCMStepContainer::unlock_step() {
    releaseFurtherStep(cm_step, __PRETTY_FUNCTION__, __LINE__);
}

// Adds the victim's half of the link, without looking for a duplicate. The caller adds the other
// half through the starting container's addIndirectPreemptDependence.
void PreemptPendingCMStepContainer::addIndirectPreemptDependence(StartingPosition starting) {
    indirectPreemptorStepList.push_back(starting);
}

// Compares list positions, which stay valid while other entries of the starting list come and go.
// The position must name a real entry, not the list's end, because the failure message reads
// through it.
void PreemptPendingCMStepContainer::removeIndirectDependency(StartingPosition starting) {
    auto found =
        std::find(indirectPreemptorStepList.begin(), indirectPreemptorStepList.end(), starting);
    if (found == indirectPreemptorStepList.end()) {
        dprintfx(DBG_ALWAYS, "BF PR: %s(p)->removeIndirectDependency(%s(s)) not found\n",
                 cm_step->id(), (*starting)->cm_step->id());
        return;
    }
    // Picks the overload taking an entry of this victim's own list, as found is an iterator of
    // that list and not a StartingPosition; there is no recursion.
    removeIndirectDependency(found);
}

void PreemptPendingCMStepContainer::removeIndirectDependency(
    std::list<StartingPosition>::iterator entry) {
    // Read before the erase, after which entry can no longer be followed.
    const char *starting = (**entry)->cm_step->id();
    indirectPreemptorStepList.erase(entry);
    dprintfx(DBG_ALWAYS, "BF PR: %s(p)->removeIndirectDependency(%s(s)) succeeded!\n",
             cm_step->id(), starting);
}

void PreemptPendingCMStepContainer::removeIndirectPreemptorDependencies() {
    // Each call edits the starting container's list and not this one, so the loop's iterators stay
    // good. Emptying this list waits until everyone has been told.
    for (StartingPosition starting : indirectPreemptorStepList)
        (*starting)->removeIndirectDependency(this);
    indirectPreemptorStepList.clear();
}

// ---- look-ups ----

StartingPosition JobStartPreemptCollection::findStartingStep(cmStep *step) {
    return std::find_if(startingCMStepContainerList.begin(), startingCMStepContainerList.end(),
                        [step](StartingCMStepContainer *s) { return s->cm_step == step; });
}

StartingPosition JobStartPreemptCollection::findStartingStep(StartingCMStepContainer *starting) {
    // Compares addresses only and never reads through the pointer, unlike the look-up by step.
    return std::find(startingCMStepContainerList.begin(), startingCMStepContainerList.end(),
                     starting);
}

PreemptPendingCMStepContainer *JobStartPreemptCollection::findPreemptPendingStep(cmStep *step) {
    // The set's order accepts a bare step pointer as key, so no temporary container, with its
    // reference on the step, is needed for the search.
    auto found = preemptPendingCMStepContainerSet.find(step);
    return found == preemptPendingCMStepContainerSet.end() ? nullptr : *found;
}

PreemptPendingCMStepContainer *JobStartPreemptCollection::findPreemptPendingStep(
    PreemptPendingCMStepContainer *pending) {
    // Searches by step, so the answer is whichever container the set holds for that step, not
    // necessarily the one passed in.
    return findPreemptPendingStep(pending->cm_step);
}

PreemptPendingCMStepContainer *JobStartPreemptCollection::findToBePreemptedStep(cmStep *step) {
    auto found =
        std::find_if(toBePreempted.begin(), toBePreempted.end(),
                     [step](PreemptPendingCMStepContainer *p) { return p->cm_step == step; });
    return found == toBePreempted.end() ? nullptr : *found;
}

PreemptPendingCMStepContainer *JobStartPreemptCollection::findToBePreemptedStep(
    PreemptPendingCMStepContainer *pending) {
    return findToBePreemptedStep(pending->cm_step);
}

PreemptPendingCMStepContainer *JobStartPreemptCollection::getPreemptPendingCMStepContainer(
    cmStep *step) {
    if (PreemptPendingCMStepContainer *found = findPreemptPendingStep(step)) return found;
    // The constructor takes the step's reference, and the set owns the container from the insert
    // on. The write hold keeps another thread from adding the same step between the search and the
    // insert.
    auto *pending = new PreemptPendingCMStepContainer(step);
    preemptPendingCMStepContainerSet.insert(pending);
    return pending;
}

// ---- starting steps ----

StartingPosition JobStartPreemptCollection::insertStartingCMStepContainer(
    StartingCMStepContainer *starting) {
    ClusterAvailabilityVSpace *cas = cm::thecm->_cas;
    cmStep *step = starting->cm_step;
    // Without a space, or with a step about to be removed, the step is still listed below but gets
    // no container in the space.
    if (cas != nullptr && step->state() != STATE_REMOVE_PENDING) {
        const time_t v0 = virtual_spaces().getTimeAtVirtualSpace(0);
        auto *c =
            new ResourceUpdatingStartingCMStepContainer(starting, v0, step->expectedEndTime(v0));
        c->preemptMethod = TERMINATE;
        cas->addResourceContainer(c);
    }
    // Inserting at the end returns the new entry's position, which push_back would not; victims
    // store that position to name their preemptor.
    return startingCMStepContainerList.insert(startingCMStepContainerList.end(), starting);
}

void JobStartPreemptCollection::removeStartingCMStep(StartingCMStepContainer *starting,
                                                     StartingPosition at) {
    cmStep *step = starting->cm_step;
    // The list is emptied and marked current together, so the step reads as waiting on nothing.
    step->_waitingOnIdleQueue = 0;
    step->waitingOnSteps().clear();
    step->_waiting_on_steps_uptodate = true;
    // The space's container names the starting container: it goes first.
    if (ClusterAvailabilityVSpace *cas = cm::thecm->_cas) {
        const int found = cas->findStartingCMStepContainer(step);
        // An index, so 0 is a hit and only a negative value is a miss. A miss can come from a step
        // that was remove-pending when inserted; it is logged and the removal goes on.
        if (found < 0) {
            dprintfx(DBG_ALWAYS, "ERROR: removeStartingCMStep() did not find %s in CAS\n",
                     step->id());
        } else {
            cas->removeResourceContainer(found);
            dprintfx(DBG_DETAIL, "BF PR: %s (s) removed from CAS\n", step->id());
        }
    }
    if (at != startingCMStepContainerList.end()) {
        // Must come before the erase: the victims are matched by this position, and erasing the
        // entry makes it invalid. That also means at has to be the container's own position.
        removeAllDependencies(starting, at);
        startingCMStepContainerList.erase(at);
    }
    // Last, since the destructor gives up the reference on the step used above.
    delete starting;
}

void JobStartPreemptCollection::removeStartingCMStep(StartingCMStepContainer *starting) {
    removeStartingCMStep(starting, findStartingStep(starting));
}

// ---- links ----

void JobStartPreemptCollection::removePreemptSuccessDirectDependencies(
    StartingCMStepContainer *starting) {
    auto &direct = starting->directPreemptDependenceStepList;
    // The step forward is made in the body, because erase already returns the next entry. With
    // victims running, completed and preempted in that order, the first stays and the other two
    // are deleted.
    for (auto it = direct.begin(); it != direct.end();) {
        PreemptPendingCMStepContainer *victim = *it;
        if (!victim->isPreempted()) {
            ++it;
            continue;
        }
        dprintfx(DBG_SCHEDULE, "BF PR:   removing direct preempt dependency %s\n",
                 victim->cm_step->id());
        // The indirect preemptors hold plain pointers to this victim, so they drop them while it
        // still exists. Only indirect lists change, which leaves the loop over the direct list
        // undisturbed.
        victim->removeIndirectPreemptorDependencies();
        // Erasing by key compares step pointers read from the victim, so this has to precede the
        // delete.
        preemptPendingCMStepContainerSet.erase(victim);
        // No list may keep a container that is gone.
        auto listed = std::find(toBePreempted.begin(), toBePreempted.end(), victim);
        if (listed != toBePreempted.end()) toBePreempted.erase(listed);
        it = direct.erase(it);
        delete victim;
    }
}

void JobStartPreemptCollection::removeAllDependencies(StartingCMStepContainer *starting,
                                                      StartingPosition at) {
    // Goes first so that the loops below meet only victims that are still to be preempted, and no
    // deleted container.
    removePreemptSuccessDirectDependencies(starting);
    // A victim a later starting step took over as its own keeps that one.
    for (PreemptPendingCMStepContainer *victim : starting->directPreemptDependenceStepList)
        if (victim->directPreemptorStep == at) victim->removeDirectDependency();
    for (PreemptPendingCMStepContainer *victim : starting->indirectPreemptDependenceStepList)
        victim->removeIndirectDependency(at);
    // Only the pointers go. The remaining victims still belong to the preempt-pending set and stay
    // there.
    starting->directPreemptDependenceStepList.clear();
    starting->indirectPreemptDependenceStepList.clear();
}

// ---- the to-be-preempted list ----

void JobStartPreemptCollection::addToBePreemptedStep(PreemptPendingCMStepContainer *pending) {
    // The check is by step, so a second container for a step already listed is refused as well,
    // and its on_to_be_preempted_vector stays as it was.
    if (findToBePreemptedStep(pending->cm_step) != nullptr) {
        dprintfx(DBG_ALWAYS,
                 "BF PR: ERROR tried adding duplicate step %s to to-be-preempted list\n",
                 pending->cm_step->id());
        return;
    }
    toBePreempted.push_back(pending);
    pending->on_to_be_preempted_vector = true;
    dprintfx(DBG_DETAIL, "BF PR: add step %s to the to-be-preempted list\n",
             pending->cm_step->id());
}

void JobStartPreemptCollection::removeToBePreemptedStep(PreemptPendingCMStepContainer *pending) {
    const int before = static_cast<int>(toBePreempted.size());
    cmStep *step = pending->cm_step;
    auto found =
        std::find_if(toBePreempted.begin(), toBePreempted.end(),
                     [step](PreemptPendingCMStepContainer *p) { return p->cm_step == step; });
    const bool on_list = found != toBePreempted.end();
    // Takes the victim off this list without deleting it or clearing its
    // on_to_be_preempted_vector. Erasing from a vector invalidates iterators from this place on,
    // so a caller walking the list cannot keep using its own.
    if (on_list) toBePreempted.erase(found);
    // Logged in both cases: removing one of three victims shows old=3, new=2, while a miss shows
    // the same size twice.
    dprintfx(DBG_DETAIL,
             "BF PR: removeToBePreemptedStep(%s) %sfound on toBePreempted list; list size - "
             "old=%d, new=%d\n",
             step->id(), on_list ? "" : "not ", before, static_cast<int>(toBePreempted.size()));
}
