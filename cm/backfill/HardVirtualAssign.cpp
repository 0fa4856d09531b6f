// A placed step given its solution, as if it were about to start, and
// taken back: machines, task counts, processor sets, network usages and a
// Halvex step's block.
// No resource amount changes here; the tracker charges them.
#include <memory>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/backfill/PlacedMachines.h"
#include "cm/halvex/cmHxBlock.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/HalvexPlacement.h"
#include "cm/place/SchedStructs.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// The caller's step lock (promotable read) is given to the promotions
// below by contract, beyond the lock analysis.
void promote(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    ZV_STEP_LOCK_PROMOTE(step->stepLock(), step->id());
}
void demote(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    ZV_STEP_LOCK_DEMOTE(step->stepLock(), step->id());
}

// One machine of the solution onto its node and the step's run machines.
void assignMachine(cmStep *step, Node *node, Machine_Allocation *alloc) {
    cmMachine *machine = alloc->cm_machine;
    machine_check::changed(machine);
    step->reserveRunMach(step->num_nodes + 1);
    step->run_mach[step->num_nodes] = machine;
    if (step->num_nodes == 0) step->first_run_mach = machine;
    step->num_nodes++;
    Node::machine_cursor_t link = nullptr;
    NodeMachineUsage *usage = node->addMachine(machine, link);
    usage->count(alloc->num_tasks);
    if (step->isNotShared()) return;
    // The usage record owns its copies; the solution keeps its own.
    SimpleVector<CpuUsage *> copies(0, 5);
    for (const std::shared_ptr<CpuUsage> &u : alloc->cpuUsages()) copies.insert(new CpuUsage(*u));
    usage->assignAffinityUsages(copies);
}

// The block and its description onto the step; the blocks in the way of
// a block that takes reusable parts become the blocks the step waits on.
void assignHxBlock(cmStep *step, cmHxBlock *block) {
    promote(step);
    step->hxBlock(block);
    hxplace::describeBlock(step, block);
    step->holds_halvex_resources = true;
    dprintfx(DBG_ALWAYS, "ZV: HX: Step %s: assigned block %s\n", step->id(), block->name().c_str());
    if (block->_reuse_weight_vector.size() > 0)
        block->get_interfering_blocks(step->waitingOnBlocks());
    demote(step);
}

}  // namespace

void Hard::virtual_assign_single_step(cmStep *step, Accumulator *acc) {
    dprintfx(DBG_DETAIL, "BF PR: virtual_assign_single_step(%s)\n", step->id());
    VirtualSpaces &vs = virtual_spaces();
    const int saved_last = vs.getLastInterferingVirtualSpace();
    vs.setLastInterferingVirtualSpace(computeLastInterferingVirtualSpace(step));

    std::vector<cmMachine *> machines = placedMachines(step, acc);
    lockPlacedMachines(machines);
    promote(step);
    step->num_nodes = 0;
    demote(step);
    UiList<Node>::cursor_t nc = nullptr;
    int k = 0;
    for (Node *node = step->getFirstNode(nc); node != nullptr && k < acc->max_nodes;
         node = step->getNextNode(nc), k++) {
        for (Machine_Allocation *alloc : acc->run_list[k]) {
            if (alloc->cm_machine == nullptr) continue;
            promote(step);
            assignMachine(step, node, alloc);
            demote(step);
        }
    }
    promote(step);
    virtual_assign_adapters(step, acc->fabric);
    demote(step);
    unlockPlacedMachines(machines);

    if (step->mode() == Step::HALVEX) {
        if (acc->hxBlock() == nullptr)
            dprintfx(DBG_ALWAYS,
                     "HX: ERROR in %s: Accumulator object for Halvex step %s does not contain a "
                     "pointer to block. Data integrity error.\n",
                     __PRETTY_FUNCTION__, step->id());
        else
            assignHxBlock(step, acc->hxBlock());
    }
    vs.setLastInterferingVirtualSpace(saved_last);
}

void Hard::virtual_assign_adapters(cmStep *step, uint64_t fabric) {
    dprintfx(DBG_DETAIL, "BF PR: virtual_assign_adapters(): step %s\n", step->id());
    step->clearNetworkUsages();
    // The step's list owns the usages it takes over; no other reference.
    SimpleVector<ZvNetworkUsage *> usages(0, 5);
    step->addNetworkUsages(cmStep::buildNetworkUsage(step, usages, fabric));
    dprintfx(DBG_DETAIL, "virtual_assign_adapters: network usage size:%d\n",
             step->networkUsageCount());
}

void Hard::virtual_unassign_single_step(cmStep *step) {
    dprintfx(DBG_DETAIL, "BF PR: virtual_unassign_step(%s)\n", step->id());
    const string id(step->id());
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster != nullptr) cluster->getResourceList().releaseStep(id);
    if (cmReservation *res = step->getCurrentReservationWithFR()) {
        res->getResourceList().releaseStep(id);
        res->rel_ref(__PRETTY_FUNCTION__);
    }
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *node = step->getFirstNode(nc); node != nullptr; node = step->getNextNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = node->getFirstMachine(mc); m != nullptr; m = node->getNextMachine(mc)) {
            if (auto *cmm = dynamic_cast<cmMachine *>(m)) machine_check::changed(cmm);
            if (ZvMachine *zm = dynamic_cast<ZvMachine *>(m)) zm->getResourceList().releaseStep(id);
            if (NodeMachineUsage *usage = node->machineUsage(mc)) usage->unassignAffinityUsages();
        }
    }
    step->clearNetworkUsages();
    // The dispatch data: the nodes' machines and their usage records.
    step->removeMachines();
    for (int i = 0; i < step->num_nodes; i++) step->run_mach[i] = nullptr;
    step->num_nodes = 0;
    if (step->mode() == Step::HALVEX && step->hxBlock() != nullptr) {
        step->hxBlock(nullptr);
        hxplace::forgetBlock(step);
        step->holds_halvex_resources = false;
        step->_block_initializing = false;
    }
}
