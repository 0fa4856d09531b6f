// Each backfill cycle's Halvex set-up: the machine model, drains, blocks
// and control-system jobs reloaded, every Halvex step bound to its block
// again, the blocks being freed weighted and charged at V0 with the blocks
// of the starting steps, the reusable blocks claimed and held, and fair
// share told the machine's size.
#include <algorithm>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/halvex/cmHxManager.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const FN = "void Hard::initializeHalvexResources(String*)";
const char *const MACHINE_LOCK = "hx_machine.lock";
const char *const MANAGER_LOCK = "hx_manager.lock";
const char *const BLOCKS_LOCK = "hx_block_manager.lock";

// The three objects of the central manager the set-up works on.
struct HalvexObjects {
    cmHxManager &manager;
    cmHxMachine &machine;
    cmHxBlockManager &blocks;
};

// The Halvex steps, each referenced, with the control system's job of each
// (-1 for none) at the same index.
struct HalvexSteps {
    std::vector<cmStep *> steps;
    std::vector<std::string> ids;
    std::vector<int> job_ids;
    std::vector<int> job_states;
};

HalvexSteps collectHalvexSteps(cm &process) {
    HalvexSteps found;
    ZV_LOCK_READ(process.global_steppath.lock, "global_steppath");
    BTreeManager<cmStep, string>::Level level;
    for (cmStep *step = process.global_steppath.first(level); step != nullptr;
         step = process.global_steppath.next(level)) {
        if (step->mode() != Step::HALVEX) continue;
        step->get_ref(FN);
        found.steps.push_back(step);
        found.ids.emplace_back(step->id());
        found.job_ids.push_back(-1);
        found.job_states.push_back(-1);
    }
    ZV_LOCK_RELEASE(process.global_steppath.lock, "global_steppath");
    return found;
}

// The step bound to the block object the block manager now holds under
// its block's name; a block the scheduler has not added to the control
// system yet stays bound. The caller holds the step's lock and the block
// manager's, both for write.
void rebind(cmStep *step, cmHxBlockManager &blocks, int job_id, int job_state) {
    cmHxBlock *held = step->hxBlock();
    if (held != nullptr) {
        if (!held->_in_database) return;
        step->hxBlock(nullptr);
    }
    const string &name = step->hxStepBlock();
    if (name.length() == 0 || !step->holdsHalvexResources()) return;
    cmHxBlock *block = blocks.findBlock(name.c_str());
    dprintfx(DBG_DETAIL, "HX: step's assigned block id = %s; it is%sin the cmHxBlockManager\n",
             name.c_str(), block != nullptr ? " " : " not ");
    if (block == nullptr) block = blocks.getBlock(name.c_str());
    if (block == nullptr) {
        dprintfx(DBG_DETAIL,
                 "HX: ERROR in %s: cannot load step's %s block %s. Maybe it is not in database.\n",
                 FN, step->id(), name.c_str());
        dprintfx(DBG_DETAIL, "HX: block %s was not found in database.\n", name.c_str());
        return;
    }
    step->hxBlockStatus(block->state());
    step->hxBlock(block);
    block->setCmStep(step);
    if (job_id != -1) {
        step->hxDbJobId(job_id);
        step->hxJobStatus(job_state);
    }
    dprintfx(DBG_DETAIL, "HX: step %s assigned to block %s\n", step->id(), name.c_str());
}

void rebindSteps(HalvexSteps &found, cmHxBlockManager &blocks) {
    for (size_t i = 0; i < found.steps.size(); i++) {
        cmStep *step = found.steps[i];
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        ZV_LOCK_WRITE(blocks.lock, BLOCKS_LOCK);
        rebind(step, blocks, found.job_ids[i], found.job_states[i]);
        ZV_LOCK_RELEASE(blocks.lock, BLOCKS_LOCK);
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    }
}

void releaseSteps(HalvexSteps &found) {
    for (cmStep *step : found.steps) step->rel_ref(FN);
}

// Without block reuse no block of the scheduler stays reusable into the
// next cycle.
void destroyReusableBlocks(cmHxBlockManager &blocks) {
    std::vector<cmHxBlock *> reusable;
    ZV_LOCK_READ(blocks.lock, BLOCKS_LOCK);
    blocks.getReusableBlocks(reusable);
    for (cmHxBlock *block : reusable) block->get_ref(FN);
    ZV_LOCK_RELEASE(blocks.lock, BLOCKS_LOCK);
    for (cmHxBlock *block : reusable) {
        ZV_LOCK_WRITE(blocks.lock, BLOCKS_LOCK);
        block->destroyBlock();
        blocks.addTerminatingAndAvailableBlock(block->name().c_str());
        ZV_LOCK_RELEASE(blocks.lock, BLOCKS_LOCK);
        block->rel_ref(FN);
    }
}

// What the cycle charges at V0: the blocks being freed (each once, in the
// order first met) and the starting steps' containers.
struct Charges {
    std::vector<cmHxBlock *> freeing;  // referenced
    std::vector<StartingCMStepContainer *> starting;

    void addFreeing(cmHxBlock *block) {
        if (std::find(freeing.begin(), freeing.end(), block) != freeing.end()) return;
        block->get_ref(FN);
        freeing.push_back(block);
    }
    ~Charges() {
        for (cmHxBlock *block : freeing) block->rel_ref(FN);
    }
};

// The starting Halvex steps with a block, and the initialized blocks they
// wait on destroyed and listed terminating. The caller holds the
// collection's lock and the machine's lock.
void collectStartingSteps(JobStartPreemptCollection &collection, cmHxBlockManager &blocks,
                          Charges &charges) REQUIRES_SHARED(collection.lock) {
    for (StartingCMStepContainer *starting : collection.startingCMStepContainerList) {
        cmStep *step = starting->cm_step;
        if (step == nullptr || step->mode() != Step::HALVEX || step->hxBlock() == nullptr) continue;
        charges.starting.push_back(starting);
        const Vector<string> &waiting = step->waitingOnBlocks();
        for (int i = 0; i < waiting.size(); i++) {
            ZV_LOCK_READ(blocks.lock, BLOCKS_LOCK);
            cmHxBlock *block = blocks.findBlock(waiting[i].c_str());
            if (block != nullptr) block->get_ref(FN);
            ZV_LOCK_RELEASE(blocks.lock, BLOCKS_LOCK);
            if (block == nullptr) continue;
            // The status as found: the destruction below frees the block
            // only when the control system has done so.
            hxv_block_status status = block->state();
            if (status == HXV_BLOCK_INITIALIZED) {
                ZV_LOCK_WRITE(blocks.lock, BLOCKS_LOCK);
                block->destroyBlock();
                blocks.addTerminatingAndAvailableBlock(waiting[i].c_str());
                ZV_LOCK_RELEASE(blocks.lock, BLOCKS_LOCK);
            }
            if (status != HXV_BLOCK_FREE) charges.addFreeing(block);
            block->rel_ref(FN);
        }
    }
}

// The freeing blocks weighted 1 and charged at V0, then each starting
// step's block less what the steps it waits on hold given back at V0. The
// caller holds the machine's lock for write.
void chargeAtV0(cmHxMachine &machine, Charges &charges) {
    for (cmHxBlock *block : charges.freeing) {
        block->reuseWeight(1);
        block->update_reuse_weights();
    }
    std::vector<cmHxBlock *> freeing;
    for (cmHxBlock *block : charges.freeing) {
        bool starts = false;
        for (StartingCMStepContainer *starting : charges.starting)
            if (starting->cm_step->hxBlock() == block) starts = true;
        if (!starts) freeing.push_back(block);
    }
    machine.initializeRequirementsOnResources(nullptr);
    for (cmHxBlock *block : freeing) {
        machine.increaseRequirementsOnResourcesBy(block);
        dprintfx(DBG_SCHEDULE, "HX: +V0..0(hx_block=%s)\n", block->name().c_str());
    }
    machine.increaseVirtualResourcesByRequirements(nullptr);

    machine.initializeRequirementsOnResources(nullptr);
    for (StartingCMStepContainer *starting : charges.starting) {
        cmStep *step = starting->cm_step;
        machine.increaseRequirementsOnResourcesBy(step->hxBlock());
        dprintfx(DBG_SCHEDULE, "HX: -V0..0(step=%s,hx_block=%s)\n", step->id(),
                 step->hxBlock()->name().c_str());
        for (PreemptPendingCMStepContainer *victim : starting->directPreemptDependenceStepList)
            PreemptResourcesTracker::decreaseRequirementsOnResourcesBy(victim->cm_step,
                                                                       victim->getPreemptMethod());
    }
    machine.decreaseVirtualResourcesByRequirements(nullptr);
}

// Steps 4 to 15 of a cycle whose machine load succeeded.
void setUpLoadedMachine(Hard &hard, cm &process, HalvexObjects hx, const string *res_id,
                        bool reuse) {
    ZV_LOCK_WRITE(hx.machine.lock, MACHINE_LOCK);
    hx.manager.readHXDrainFile(&hx.machine);
    hx.manager.cleanBlockData(&hx.machine);
    ZV_LOCK_RELEASE(hx.machine.lock, MACHINE_LOCK);

    HalvexSteps found = collectHalvexSteps(process);

    ZV_LOCK_READ(hx.machine.lock, MACHINE_LOCK);
    ZV_LOCK_WRITE(hx.blocks.lock, BLOCKS_LOCK);
    hx.blocks.loadBlocks();
    ZV_LOCK_RELEASE(hx.blocks.lock, BLOCKS_LOCK);
    ZV_LOCK_RELEASE(hx.machine.lock, MACHINE_LOCK);

    ZV_LOCK_WRITE(hx.manager.lock, MANAGER_LOCK);
    hx.manager.loadJobs(found.ids, found.job_ids, found.job_states);
    ZV_LOCK_RELEASE(hx.manager.lock, MANAGER_LOCK);

    rebindSteps(found, hx.blocks);
    releaseSteps(found);

    ZV_LOCK_WRITE(hx.machine.lock, MACHINE_LOCK);
    ZV_LOCK_READ(hx.manager.lock, "cmHxManager.lock");
    ZV_LOCK_WRITE(hx.blocks.lock, BLOCKS_LOCK);
    std::string reservation = res_id != nullptr ? res_id->c_str() : "";
    hx.manager.setupBlockData(&hx.blocks, res_id != nullptr ? &reservation : nullptr);
    hx.blocks.reinitTerminatingAndAvailableBlocks();
    ZV_LOCK_RELEASE(hx.blocks.lock, BLOCKS_LOCK);
    ZV_LOCK_RELEASE(hx.manager.lock, "cmHxManager.lock");
    ZV_LOCK_RELEASE(hx.machine.lock, MACHINE_LOCK);

    if (!reuse) destroyReusableBlocks(hx.blocks);

    Charges charges;
    JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
    ZV_LOCK_READ(collection->lock, "JobStartPreemptCollection");
    ZV_LOCK_WRITE(hx.machine.lock, MACHINE_LOCK);
    collectStartingSteps(*collection, hx.blocks, charges);
    ZV_LOCK_RELEASE(hx.machine.lock, MACHINE_LOCK);

    ZV_LOCK_READ(hx.blocks.lock, BLOCKS_LOCK);
    for (const std::string &name : hx.blocks.terminatingAndAvailableBlocks)
        if (cmHxBlock *block = hx.blocks.findBlock(name.c_str())) charges.addFreeing(block);
    ZV_LOCK_RELEASE(hx.blocks.lock, BLOCKS_LOCK);

    // The starting containers are read until the charges are made.
    ZV_LOCK_WRITE(hx.machine.lock, MACHINE_LOCK);
    chargeAtV0(hx.machine, charges);
    ZV_LOCK_RELEASE(hx.machine.lock, MACHINE_LOCK);
    ZV_LOCK_RELEASE(collection->lock, "JobStartPreemptCollection");

    hard.preschedule_halvex_reusable_blocks(process.globalwaitpath);
    ZV_LOCK_WRITE(hx.machine.lock, MACHINE_LOCK);
    ZV_LOCK_READ(hx.blocks.lock, BLOCKS_LOCK);
    hx.blocks.increaseVirtualByReusableBlocks();
    if (dprintf_flag_is_set(DBG_SCHEDULE)) PreemptResourcesTracker::printHalvexInventory();
    ZV_LOCK_RELEASE(hx.blocks.lock, BLOCKS_LOCK);
    ZV_LOCK_RELEASE(hx.machine.lock, MACHINE_LOCK);
}

}  // namespace

void Hard::initializeHalvexResources(string *res_id) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr || !cluster->get_hx_enabled()) return;
    cm *process = cm::thecm;
    cmHxMachine *machine = process->hx_machine;
    if (process->hx_manager == nullptr || machine == nullptr ||
        process->hx_block_manager == nullptr) {
        dprintfx(DBG_ALWAYS, "HX: ERROR Halvex is enabled but not configured properly.\n");
    } else {
        dprintfx(DBG_TRACE, "initializeHalvexResources: Entered\n");
        ZV_LOCK_WRITE(machine->lock, MACHINE_LOCK);
        int rc = process->hx_manager->loadResources(machine, cmHxManager::LOAD_CYCLE);
        ZV_LOCK_RELEASE(machine->lock, MACHINE_LOCK);
        if (rc != HxManager::ZV_HX_SUCCESS)
            dprintfx(DBG_ALWAYS, "HX: ERROR loading Halvex resources (code=%d)\n", rc);
        else
            setUpLoadedMachine(
                *this, *process,
                HalvexObjects{*process->hx_manager, *machine, *process->hx_block_manager}, res_id,
                cluster->get_hx_block_reuse());
    }
    if (machine != nullptr) {
        // Read under the machine's lock: a load may be rebuilding it.
        ZV_LOCK_READ(machine->lock, MACHINE_LOCK);
        int cnodes = machine->machineShape().getNodeCount();
        ZV_LOCK_RELEASE(machine->lock, MACHINE_LOCK);
        cmFairShare::setNumberOfHxCnodes(cnodes, FN);
    }
    dprintfx(DBG_TRACE, "initializeHalvexResources: Exiting(%d)\n", 1);
}
