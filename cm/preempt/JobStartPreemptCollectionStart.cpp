// Starting and resuming the steps of the start and preempt collection: the
// pass over the starting steps that became independent, and the start (or
// resume) of one step: its machines checked again, its usage data
// completed, its resources charged for real and on the cycle's timeline,
// then the start order through cm::start_step or the resume order (96).
#include <iterator>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/core/cm.h"
#include "cm/daemon/StepOrders.h"
#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxHardware.h"
#include "cm/halvex/cmHxMP.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/queue/UserRec.h"
#include "cm/step/StateChangeRas.h"
#include "cm/step/StepLockSteps.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/hxv/Shape5D.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// A starting step's lock is taken while a reported step's may be held (a
// report that lets its preemptor go), and a coscheduled partner's while the
// starting step's is: under the queues lock, as the second step's row of
// the lock table allows.
constexpr const char *OTHER_STEP_LOCK = "Lock for another Step %s";

void lockOther(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    ZV_LOCK_READ_PROMOTABLE(step->stepLock(), ZvLockName(OTHER_STEP_LOCK, step->id()));
}
void releaseOther(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    ZV_LOCK_RELEASE(step->stepLock(), ZvLockName(OTHER_STEP_LOCK, step->id()));
}

// The starting step's write lock, as a further step's when the caller holds
// another step's (a report's handler).
void writeStarting(cmStep *step, bool other) NO_THREAD_SAFETY_ANALYSIS {
    if (other)
        ZV_LOCK_WRITE(step->stepLock(), ZvLockName(OTHER_STEP_LOCK, step->id()));
    else
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
}
void releaseStarting(cmStep *step, bool other) NO_THREAD_SAFETY_ANALYSIS {
    if (other)
        ZV_LOCK_RELEASE(step->stepLock(), ZvLockName(OTHER_STEP_LOCK, step->id()));
    else
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
}

Hard *schedulerOf(JobStartPreemptCollection *collection) {
    if (collection->hard != nullptr) return collection->hard;
    return dynamic_cast<Hard *>(cm::thecm->the_scheduler);
}

// The timeline's current and last interfering spaces, set for a start at
// the present and put back on every way out.
class StartSpaces {
public:
    StartSpaces(Hard *scheduler, cmStep *step)
        : vs(virtual_spaces()),
          current(vs.getCurrentVirtualSpace()),
          last(vs.getLastInterferingVirtualSpace()) {
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(scheduler->computeLastInterferingVirtualSpace(step));
    }
    ~StartSpaces() {
        vs.setCurrentVirtualSpace(current);
        vs.setLastInterferingVirtualSpace(last);
    }
    StartSpaces(const StartSpaces &) = delete;
    StartSpaces &operator=(const StartSpaces &) = delete;

private:
    VirtualSpaces &vs;
    const int current;
    const int last;
};

void resumeRas(cmStep *step) {
    RASModule *ras = stateChangeRasModule(step);
    if (ras == nullptr) return;
    RASMsg msg(RAS_INFO);
    const bool by_user = step->preemptingStepId() == "user-initiated-unpreempted";
    stateChangeRasHead(msg, step, STATE_RESUME_PENDING, by_user ? "user command" : "system event");
    msg.setDetail("%s", ">:The job manager is resuming the step.");
    msg.setJobStepID(step->id());
    ras->printMsg(&msg, nullptr, 0);
}

// The step's use of the cluster charged for real: its machines (and the
// Halvex machine model for a Halvex step) locked around the charge. Answers
// the power-save fudge the step's machines call for.
int64_t chargeForReal(cmStep *step, _backfill_preempt_method method) NO_THREAD_SAFETY_ANALYSIS {
    PreemptResourcesTracker::lockMachinesOf(step, nullptr, false);
    cmHxMachine *hx = step->mode() == Step::HALVEX ? cm::thecm->hx_machine : nullptr;
    if (hx != nullptr) ZV_LOCK_WRITE(hx->lock, "hx_machine.lock");
    PreemptResourcesTracker::decreaseRealResourcesBy(step, method, false);
    const int64_t fudge = step->usingPowerSaveMachine() ? 120 : 0;
    if (hx != nullptr) ZV_LOCK_RELEASE(hx->lock, "hx_machine.lock");
    PreemptResourcesTracker::unlockMachinesOf(step);
    return fudge;
}

// A Halvex step's block checked and readied for the start: true when the
// step may start. A failure takes back the step's virtual assignment and
// says why on the step. The caller holds the step's promotable read lock.
// The block checks take the manager's lock on one path and let it go on
// several.
void releaseBlockManager(cmHxBlockManager *blocks) NO_THREAD_SAFETY_ANALYSIS {
    ZV_LOCK_RELEASE(blocks->lock, "hx_block_manager.lock");
}

bool halvexBlockReady(Hard *scheduler, cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    static const char *const FN =
        "void JobStartPreemptCollection::dispatchStartSingleCMStepTransaction(cmStep*)";
    auto giveBack = [scheduler, step] {
        stepLockPromote(step);
        scheduler->virtual_unassign_single_step(step);
        stepLockDemote(step);
    };
    cmHxBlock *own = step->hxBlock();
    if (own == nullptr) {
        dprintfx(DBG_ALWAYS, "HX: ERROR in %s: halvex step's block is NULL!\n", FN);
        giveBack();
        return false;
    }
    cmHxBlockManager *blocks = cm::thecm->hx_block_manager;
    cmHxBlock *block = nullptr;
    if (blocks != nullptr) {
        ZV_LOCK_WRITE(blocks->lock, "hx_block_manager.lock");
        for (int i = 0; i < step->waitingOnBlocks().size(); i++) {
            cmHxBlock *waited = blocks->getBlock(step->waitingOnBlocks()[i].c_str());
            if (waited != nullptr && waited->_belongs_to_ZV) waited->removeBlock();
        }
        stepLockPromote(step);
        step->waitingOnBlocks().clear();
        stepLockDemote(step);
        block = blocks->findBlock(own->name().c_str());
    }
    // A failure once the block is found: the manager's lock goes first,
    // then the step's virtual assignment; the caller says why.
    auto refuse = [blocks, &giveBack] {
        releaseBlockManager(blocks);
        giveBack();
    };
    if (block == nullptr) {
        dprintfx(DBG_ALWAYS,
                 "HX: ERROR Could not find block %s in the Halvex Block Manager. Step returned "
                 "back to idle queue\n",
                 own->name().c_str());
        if (blocks != nullptr) ZV_LOCK_RELEASE(blocks->lock, "hx_block_manager.lock");
        giveBack();
        step->messages(string("ERROR Could not find block in the Halvex Block Manager\n"));
        return false;
    }
    if (block->_in_database) {
        if (block->state() != HXV_BLOCK_INITIALIZED) {
            refuse();
            dprintfx(DBG_ALWAYS,
                     "HX: ERROR Block is not INITIALIZED so cannot use. Step returned back to "
                     "idle queue\n");
            step->messages(
                string("Block is not INITIALIZED so cannot use. Step returned to idle.\n"));
            return false;
        }
        if (block->_belongs_to_ZV || block->owner() == "root") {
            const char *user = step->user_rec != nullptr ? step->user_rec->name : "";
            dprintfx(DBG_HALVEX, "HX: adding user %s into block %s authorized list.\n", user,
                     block->name().c_str());
            if (block->setUser(user) != 0) {
                refuse();
                dprintfx(DBG_ALWAYS,
                         "HX: ERROR adding user to block. Step returned back to idle queue\n");
                step->messages(string("Error adding user to block. Step returned to idle.\n"));
                return false;
            }
        }
        for (cmHxMP *mp : block->getMPs()) {
            const hxv_hardware_state state = mp->state();
            if (state == HXV_HW_AVAILABLE) continue;
            char message[512];
            if (state != HXV_HW_SOME_DOWN) {
                refuse();
                dprintfx(DBG_ALWAYS,
                         "HX: ERROR Midplane (%s) assigned to step %s is not AVAILABLE "
                         "(State=%s). Step returned back to idle queue\n",
                         mp->name(), step->id(), enum_to_string(state));
                snprintf(message, sizeof message,
                         "Midplane (%s) assigned to this step is not AVAILABLE.  Step returned "
                         "to idle.\n",
                         mp->name());
                step->messages(string(message));
                return false;
            }
            for (cmHxNodeBoard *board : block->getNodeBoards()) {
                if (board->state() == HXV_HW_AVAILABLE) continue;
                refuse();
                dprintfx(DBG_ALWAYS,
                         "HX: ERROR Nodeboard (%s) assigned to step %s is not AVAILABLE "
                         "(State=%s). Step returned back to idle queue\n",
                         board->name(), step->id(), enum_to_string(board->state()));
                snprintf(message, sizeof message,
                         "Nodeboard (%s) assigned to this step is not AVAILABLE.  Step returned "
                         "to idle.\n",
                         board->name());
                step->messages(string(message));
                return false;
            }
        }
    }
    const bool reused = block->state() == HXV_BLOCK_INITIALIZED && block->_is_reused_block;
    if (reused) {
        block->setCmStep(step);
        stepLockPromote(step);
        step->hxStepBlock(block->name().c_str());
        step->hxStepShape(block->shape());
        Vector<string> names;
        for (const std::string &n : block->midplaneList) names.insert(string(n.c_str()));
        step->hxStepMPS(names);
        if (block->shape().isSmall()) {
            Vector<string> boards;
            for (const std::string &n : block->nodeBoardList) boards.insert(string(n.c_str()));
            step->hxStepNBS(boards);
        }
        Vector<string> links;
        for (const std::string &n : block->iolinkList) links.insert(string(n.c_str()));
        step->hxStepIolinksList(links);
        stepLockDemote(step);
        block->get_ref(FN);
    }
    ZV_LOCK_RELEASE(blocks->lock, "hx_block_manager.lock");
    // The machine model ranks before the block manager: its charge for a
    // reused block comes once the manager's lock is let go.
    cmHxMachine *machine = cm::thecm->hx_machine;
    if (reused && machine != nullptr) {
        ZV_LOCK_WRITE(machine->lock, "hx_machine.lock");
        machine->initializeRequirementsOnResources(block);
        machine->increaseRequirementsOnResourcesBy(block);
        if (block->reuseWeight() > 0) machine->decreaseVirtualResourcesByRequirements(block);
        machine->increaseRealResourcesByRequirements(block);
        ZV_LOCK_RELEASE(machine->lock, "hx_machine.lock");
    }
    if (reused) block->rel_ref(FN);
    return true;
}

}  // namespace

void JobStartPreemptCollection::startStartableCMSteps() {
    dprintfx(DBG_SCHEDULE, "BF PR: startStartableCMSteps()\n");
    ZV_LOCK_WRITE(lock, "JobStartPreemptCollection");
    for (auto at = startingCMStepContainerList.begin(); at != startingCMStepContainerList.end();) {
        // A start erases its own position only.
        auto next = std::next(at);
        StartingCMStepContainer *starting = *at;
        if (starting->isIndependent()) {
            cmStep *step = starting->cm_step;
            if (!step->stepVars().dstgDependent()) {
                dprintfx(DBG_SCHEDULE, "BF PR:   starting startable step %s\n", step->id());
                startStartableCMStep(at, nullptr);
            }
        }
        at = next;
    }
    ZV_LOCK_RELEASE(lock, "JobStartPreemptCollection");
}

void JobStartPreemptCollection::startStartableCMStep(StartingPosition position, cmStep *skip) {
    pullOutStartableCMStep(*position, skip);
    dispatchStartableCMStep(position);
}

// The caller holds the queues lock and lock for write.
void JobStartPreemptCollection::pullOutStartableCMStep(StartingCMStepContainer *starting,
                                                       cmStep *skip) NO_THREAD_SAFETY_ANALYSIS {
    PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(
        starting, starting->preemptMethod, skip);
    removePreemptSuccessDirectDependencies(starting);
    cmStep *step = starting->cm_step;
    const bool lock_it = step != skip;
    if (lock_it) writeStarting(step, skip != nullptr);
    step->waitingOnSteps().clear();
    step->_waiting_on_steps_uptodate = true;
    if (lock_it) releaseStarting(step, skip != nullptr);
}

void JobStartPreemptCollection::dispatchStartableCMStep(StartingPosition position)
    NO_THREAD_SAFETY_ANALYSIS {
    StartingCMStepContainer *starting = *position;
    cmStep *step = starting->cm_step;
    dispatchStartCMStepTransactionWithLocking(step);
    removeAllDependencies(starting, position);
    // The cycle's space names the starting container: it leaves the space
    // before the container goes.
    if (ClusterAvailabilityVSpace *cas = cm::thecm->_cas) {
        const int at = cas->findStartingCMStepContainer(step);
        if (at >= 0) cas->removeResourceContainer(at);
    }
    startingCMStepContainerList.erase(position);
    delete starting;
}

void JobStartPreemptCollection::dispatchStartCMStepTransactionWithLocking(cmStep *step) {
    if (step == nullptr) {
        dprintfx(DBG_LOCKING, "%s: Attempt to lock null Step shared at line %d\n",
                 __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    lockOther(step);
    dispatchStartCMStepTransaction(step);
    releaseOther(step);
}

void JobStartPreemptCollection::dispatchStartCMStepTransaction(cmStep *step) {
    if (!step->stepVars().coschedule() || step->cm_job == nullptr) {
        dispatchStartSingleCMStepTransaction(step);
        return;
    }
    Job::step_cursor_t link = nullptr;
    for (cmStep *s = step->cm_job->getFirstCoscheduleStep(link); s != nullptr;
         s = step->cm_job->getNextCoscheduleStep(link)) {
        if (s == step) {
            dispatchStartSingleCMStepTransaction(s);
        } else {
            lockOther(s);
            dispatchStartSingleCMStepTransaction(s);
            releaseOther(s);
        }
        s->refreshQueryCopy();
    }
}

// The caller holds the queues lock and the step's promotable read lock.
void JobStartPreemptCollection::dispatchStartSingleCMStepTransaction(cmStep *step)
    NO_THREAD_SAFETY_ANALYSIS {
    stepLockPromote(step);
    step->_waitingOnIdleQueue = 0;
    step->waitingOnSteps().clear();
    step->_waiting_on_steps_uptodate = true;
    stepLockDemote(step);
    const bool resume = step->state() == STATE_PREEMPTED;
    const _backfill_preempt_method method = resume ? ASSIGN_SUSPENDED_STEP : ASSIGN_STEP;
    const bool not_shared = step->isNotShared();
    dprintfx(DBG_DETAIL, "BF PR: dispatching %s order for %s\n", resume ? "resume" : "start",
             step->id());
    Hard *scheduler = schedulerOf(this);
    cm *process = cm::thecm;

    // The set's other steps are taken back by their own turn: the set-wide
    // forms would lock the steps this walk holds.
    if (!scheduler->verify_assigned_resources(step)) {
        dprintfx(DBG_ALWAYS, "BF PR: WARNING in %s - some resources of step %s are not available\n",
                 __PRETTY_FUNCTION__, step->id());
        if (resume) {
            step->emptyPreemptedStep();
            return;
        }
        step->removeStartingPreemptingStep(nullptr);
        stepLockPromote(step);
        scheduler->virtual_unassign_single_step(step);
        stepLockDemote(step);
        return;
    }

    StartSpaces spaces(scheduler, step);
    if (step->mode() == Step::HALVEX && !halvexBlockReady(scheduler, step)) return;

    if (resume) {
        if (not_shared) process->append_assign_cpu_usages(step);
    } else if (Accumulator *acc = step->getAccForJobStart()) {
        dprintfx(DBG_DETAIL,
                 "BF PR: adjust usage info for step %s, unassign partial virtual resources....\n",
                 step->id());
        stepLockPromote(step);
        scheduler->virtual_unassign_single_step(step);
        stepLockDemote(step);
        if (!not_shared) {
            dprintfx(DBG_DETAIL,
                     "BF PR: adjust usage info for step %s, re-calculate usage data....\n",
                     step->id());
            const int rc = scheduler->completeUsageDataForJobStart(step);
            if (rc != 0) {
                dprintfx(DBG_ALWAYS,
                         "BF PR: WARNING in %s - some resources of step %s are not available, rc = "
                         "%d.\n",
                         __PRETTY_FUNCTION__, step->id(), rc);
                stepLockPromote(step);
                scheduler->virtual_unassign_single_step(step);
                step->setAccForJobStart(nullptr);
                stepLockDemote(step);
                return;
            }
        } else {
            process->append_assign_cpu_usages(step);
        }
        dprintfx(DBG_DETAIL,
                 "BF PR: adjust usage info for step %s, assign full virtual resources....\n",
                 step->id());
        scheduler->virtual_assign_single_step(step, acc);
        stepLockPromote(step);
        step->setAccForJobStart(nullptr);
        stepLockDemote(step);
    }

    // The fudge is set once the machines are let go: a promotion while they
    // are held would wait on readers that want them.
    const int64_t fudge = chargeForReal(step, method);
    stepLockPromote(step);
    step->_power_save_fudge = fudge;
    step->mplID(0);
    stepLockDemote(step);

    if (ClusterAvailabilityVSpace *cas = process->_cas) {
        const time_t v0 = virtual_spaces().getTimeAtVirtualSpace(0);
        cas->addResourceContainer(
            new ResourceUpdatingCMStepContainer(step, v0, step->expectedEndTime(v0), TERMINATE));
    }

    if (resume) {
        resumeRas(step);
        stepLockPromote(step);
        process->dequeue_step(step);
        step->preemptingStepId("");
        step->state(STATE_RESUME_PENDING);
        process->enqueue_step(step);
        stepLockDemote(step);
        auto *tx = new ResumeJobOutboundTransaction(step->id());
        tx->get_ref(__PRETTY_FUNCTION__);
        if (step->cm_machine != nullptr) step->cm_machine->queueSchedd(tx);
        tx->rel_ref(__PRETTY_FUNCTION__);
        return;
    }
    stepLockPromote(step);
    cm::start_step(step);
    stepLockDemote(step);
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr || !cluster->isScaleAcrossMain()) cm::adjust_loadavg(step);
}
