// Reusable Halvex blocks: whether a step fits one, the claims the idle
// steps make on them in queue order (turned into reuse weights), and the
// direct reuse of a fitting block that is free now.
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/HalvexPlacement.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const CHECK = "check_halvex_reusable_block";
const char *const BY_REUSABLE = "schedule_halvex_by_reusable_block";
const char *const MACHINE_LOCK = "hx_machine.lock";
const char *const BLOCK_MANAGER_LOCK = "hx_block_manager.lock";

// The weight of a block no idle step claimed.
constexpr int UNCLAIMED = 2;

int sideOf(const Shape5D &s, int d) {
    return s.getMidplaneSize(d);
}

// The requested size the block must have, as the placement would give it.
int effectiveSize(const cmHxMachine &machine, int requested) {
    // With 512 nodes to a midplane and a minimum of 32, for example, a request for 700 rounds up
    // to 1024 and midplanes is 2; a request for 100 becomes the small size 128 and midplanes is 0.
    int size = hxplace::allowedSize(machine, requested);
    const int per_mp = machine.midplaneShape().getNodeCount();
    const int midplanes = size / per_mp;
    // For whole midplanes the first shape in the table decides the size, since
    // schedule_halvex_by_size places from the same list. A small size skips the table, and a count
    // with no shapes keeps the rounded size.
    if (midplanes >= 1 && !machine.sizeToShapes[midplanes].empty())
        size = machine.sizeToShapes[midplanes].front().getMidplaneCount() * per_mp;
    return size;
}

// Accepts a block only when its node count equals the rounded request, so a larger block is
// refused as well as a smaller one. Connectivity counts only from one midplane up, and only when
// the step names one.
bool fitsBySize(cmStep *step, cmHxBlock *block, const cmHxMachine &machine) {
    const int requested = hxplace::requestedSize(step);
    const int machine_nodes = machine.machineShape().getNodeCount();
    // Must precede effectiveSize, which indexes the machine's shape table with the midplane count
    // of the request.
    if (machine_nodes < requested) {
        dprintfx(DBG_SCHEDULE,
                 "HX: %s: step %s requests more compute nodes than this machine physically "
                 "contains (step req %d, hx machine has %d)\n",
                 CHECK, step->id(), requested, machine_nodes);
        return false;
    }
    const int size = effectiveSize(machine, requested);
    dprintfx(DBG_DETAIL, "HX: %s: req_size=%d; actual_size=%d compute nodes\n", CHECK, requested,
             size);
    const int nodes = block->shape().getNodeCount();
    if (nodes != size) {
        dprintfx(DBG_DETAIL, "HX: %s: need %d; \"%s\" has %d compute nodes; can't use it.\n", CHECK,
                 size, block->name().c_str(), nodes);
        return false;
    }
    // A copy, because the connectivity may be changed below while the step's own shape has to stay
    // as requested.
    Shape5D required = step->stepVars().hxShape();
    if (size < machine.midplaneShape().getNodeCount() ||
        required.getConnectivity(HXV_DIM_A) == HXV_EITHER)
        return true;
    // One midplane and the full machine are compared as torus only, the same rule by which
    // fitsByShape skips their mesh pass. A step asking for mesh at these sizes can therefore match
    // a torus block.
    const bool one_midplane = size == machine.midplaneShape().getNodeCount();
    if ((one_midplane || size == machine_nodes) &&
        required.getConnectivity(HXV_DIM_A) != HXV_TORUS) {
        dprintfx(DBG_DETAIL, "HX: Step requests %s, changing to TORUS connectivity\n",
                 one_midplane ? "on midplane" : "full system");
        required.setConn(HXV_TORUS);
    }
    if (required.equalsConnectivity(block->shape())) return true;
    dprintfx(DBG_DETAIL, "HX: %s: req_conn=%s does not match block connectivity (%s)\n", CHECK,
             required.getConnectivityStr().c_str(), block->shape().getConnectivityStr().c_str());
    return false;
}

void logShape(const char *format, const Shape5D &s) {
    dprintfx(DBG_DETAIL, format, CHECK, sideOf(s, HXV_DIM_A), sideOf(s, HXV_DIM_B),
             sideOf(s, HXV_DIM_C), sideOf(s, HXV_DIM_D), s.getConnectivityStr().c_str());
}

// Compares the block with the requested shape, or with each of its valid rotations when the step
// allows rotating. Sides and connectivity must both be equal, with no rounding up to a larger
// block; the first match ends the search.
bool fitsByShape(cmStep *step, cmHxBlock *block, cmHxMachine &machine) {
    const Shape5D &request = step->stepVars().hxShape();
    const Shape5D &have = block->shape();
    const bool rotate = step->stepVars().hxRotate();
    dprintfx(DBG_DETAIL,
             "HX: %s: req_shape=%dx%dx%dx%d midplanes(conn=%s), rotate=%s; %s "
             "shape=%dx%dx%dx%d(conn=%s)\n",
             CHECK, sideOf(request, HXV_DIM_A), sideOf(request, HXV_DIM_B),
             sideOf(request, HXV_DIM_C), sideOf(request, HXV_DIM_D),
             request.getConnectivityStr().c_str(), rotate ? "T" : "F", block->name().c_str(),
             sideOf(have, HXV_DIM_A), sideOf(have, HXV_DIM_B), sideOf(have, HXV_DIM_C),
             sideOf(have, HXV_DIM_D), have.getConnectivityStr().c_str());
    const Shape5D &machine_shape = machine.machineShape();
    const hxv_connectivity_t conn = request.getConnectivity(HXV_DIM_A);
    const int passes = conn == HXV_EITHER ? 2 : 1;
    for (int pass = 0; pass < passes; pass++) {
        // Each pass starts from the untouched request, so the torus set in the first pass does not
        // carry over into the mesh pass.
        Shape5D s = request;
        if (conn == HXV_EITHER && pass == 0) {
            s.setConn(HXV_TORUS);
            logShape("HX: %s: Trying Torus...req_shape=%dx%dx%dx%d midplanes (conn=%s)\n", s);
        } else if (conn == HXV_EITHER) {
            if (s.getMidplaneCount() == 1 && s.isLarge()) {
                dprintfx(DBG_DETAIL,
                         "ZV: HX: Blocks requesting exactly 1 midplane cannot have "
                         "MESH connectivity, contiue\n");
                continue;
            }
            if (s.getMidplaneCount() == machine_shape.getMidplaneCount()) {
                dprintfx(DBG_DETAIL,
                         "ZV: HX: Blocks requesting the full Halvex machine cannot "
                         "have MESH connectivity, continue\n");
                continue;
            }
            s.setValidConnectivity(machine_shape, false);
            logShape("HX: %s: Trying Mesh...req_shape=%dx%dx%dx%d midplanes (conn=%s)\n", s);
        } else {
            s.setValidConnectivity(machine_shape, true);
        }
        // Without rotation the sides must match in place: a request for 1x2x1x1 does not fit a
        // 2x1x1x1 block. With it, the block fits if that turn is among the valid rotations and the
        // connectivity agrees.
        std::vector<Shape5D> candidates;
        if (rotate)
            machine.addValidRotationsOf(s, candidates);
        else
            candidates.push_back(s);
        for (const Shape5D &c : candidates) {
            if (c.equalsMidplane(have) && c.equalsConnectivity(have)) return true;
            dprintfx(DBG_DETAIL,
                     "HX: %s: req_shape %dx%dx%dx%d conn=%s doesn't fit block %s, shape "
                     "%dx%dx%dx%d conn=%s\n",
                     CHECK, sideOf(c, HXV_DIM_A), sideOf(c, HXV_DIM_B), sideOf(c, HXV_DIM_C),
                     sideOf(c, HXV_DIM_D), c.getConnectivityStr().c_str(), block->name().c_str(),
                     sideOf(have, HXV_DIM_A), sideOf(have, HXV_DIM_B), sideOf(have, HXV_DIM_C),
                     sideOf(have, HXV_DIM_D), have.getConnectivityStr().c_str());
        }
    }
    dprintfx(DBG_DETAIL, "HX: %s: no shape fits block shape.\n", CHECK);
    return false;
}

}  // namespace

// Returns 0 when the step could run on the block and -1 otherwise. It judges fit only: whether the
// block is free now is left to schedule_halvex_by_reusable_block. Both the claims of the idle
// steps and the direct reuse go through here, so a changed rule affects both.
int Hard::check_halvex_reusable_block(cmStep *step, cmHxBlock *block) {
    cmHxMachine &machine = *cm::thecm->hx_machine;
    const char *name = block->name().c_str();
    dprintfx(DBG_DETAIL, "HX: %s: check if step %s can use block %s.\n", CHECK, step->id(), name);
    if (!block->reusable()) {
        dprintfx(DBG_SCHEDULE, "HX: %s: block \"%s\" is not reusable\n", CHECK, name);
        return -1;
    }
    if (block->isOnDrain(step)) return -1;
    const string &config = hxplace::requestedNodeConfiguration(step);
    // A step with its own node configuration gets no reusable block, whatever its size; the
    // placement searches set that configuration on the new blocks they build instead.
    if (!defaultHxNodeConfiguration(config)) {
        dprintfx(DBG_SCHEDULE,
                 "HX: Job requests node configuration %s  Cannot use reusable blocks\n",
                 config.c_str());
        return -1;
    }
    const string &wanted = hxplace::requestedBlock(step);
    bool fits;
    // The first kind of request present decides, in the order size, shape, block name. With a size
    // of 512, the sides of a shape or a block name on the same step are not compared.
    if (hxplace::requestedSize(step) >= 1) {
        fits = fitsBySize(step, block, machine);
    } else if (sideOf(step->stepVars().hxShape(), HXV_DIM_A) >= 1) {
        fits = fitsByShape(step, block, machine);
    } else if (wanted.length() > 0) {
        fits = wanted == block->name();
        if (!fits)
            dprintfx(DBG_DETAIL,
                     "HX: %s: can't use reusable block %s: step requests block \"%s\" "
                     "explicitly\n",
                     CHECK, name, wanted.c_str());
    } else {
        dprintfx(DBG_ALWAYS,
                 "HX: ERROR in %s: step %s does not request to be scheduled by block/size/shape\n",
                 CHECK, step->id());
        fits = false;
    }
    if (!fits) return -1;
    dprintfx(DBG_SCHEDULE, "HX: %s: step %s can use block %s.\n", CHECK, step->id(), name);
    return 0;
}

// Lets the idle steps claim reusable blocks in queue order, at most one block per step and one
// step per block, then turns the order of the claims into weights. No step is placed here.
void Hard::preschedule_halvex_reusable_blocks(BTreeManager<cmStep, cmStep> &queue) {
    cmHxBlockManager &manager = *cm::thecm->hx_block_manager;
    cmHxMachine &machine = *cm::thecm->hx_machine;
    std::vector<cmHxBlock *> blocks;
    ZV_LOCK_READ(manager.lock, BLOCK_MANAGER_LOCK);
    manager.getReusableBlocks(blocks);
    ZV_LOCK_RELEASE(manager.lock, BLOCK_MANAGER_LOCK);
    dprintfx(DBG_DETAIL, "HX: Reusable block count = %d\n", static_cast<int>(blocks.size()));
    if (blocks.empty()) return;

    // Weights from an earlier run are wiped first, since a value other than UNCLAIMED marks a
    // block as taken in the walk below.
    for (cmHxBlock *b : blocks) b->reuseWeight(UNCLAIMED);
    int counter = UNCLAIMED;
    ZV_LOCK_READ(queue.lock, "idle_queue.lock");
    BTreeManager<cmStep, cmStep>::Level level;
    for (cmStep *step = queue.first(level); step != nullptr; step = queue.next(level)) {
        if (step->waitingOnIdleQueue() || step->mode() != Step::HALVEX) continue;
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        dprintfx(DBG_SCHEDULE, "HX: preschedule_halvex_reusable_blocks: step = %s\n", step->id());
        for (cmHxBlock *b : blocks) {
            if (b->reuseWeight() != UNCLAIMED || check_halvex_reusable_block(step, b) != 0)
                continue;
            b->reuseWeight(++counter);
            break;
        }
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    }
    ZV_LOCK_RELEASE(queue.lock, "idle_queue.lock");

    // The first claim gets the highest weight, the last 3.
    ZV_LOCK_WRITE(machine.lock, MACHINE_LOCK);
    for (size_t i = 0; i < blocks.size(); i++) {
        cmHxBlock *b = blocks[i];
        // With three claims the weights are 3, 4 and 5 and counter is 5: the first becomes 3 - 3 +
        // 5 = 5, the second 4, the third 3. Unclaimed blocks stay at 2, below every claim.
        if (b->reuseWeight() > UNCLAIMED) b->reuseWeight(3 - b->reuseWeight() + counter);
        b->update_reuse_weights();
        dprintfx(DBG_DETAIL, "HX: [%d] reuseWeight of block %s is %d\n", static_cast<int>(i),
                 b->name().c_str(), b->reuseWeight());
    }
    ZV_LOCK_RELEASE(machine.lock, MACHINE_LOCK);
}

// Takes the first reusable block that is free, fits and passes the machine's test; the others are
// not compared for a better one. Returns 0 with the block in acc, or -1 with acc untouched.
int Hard::schedule_halvex_by_reusable_block(cmStep *step, Accumulator *acc) {
    cmHxBlockManager &manager = *cm::thecm->hx_block_manager;
    cmHxMachine &machine = *cm::thecm->hx_machine;
    std::vector<cmHxBlock *> blocks;
    manager.getReusableBlocks(blocks);
    dprintfx(DBG_DETAIL, "HX: %s: found %d total reusable blocks\n", BY_REUSABLE,
             static_cast<int>(blocks.size()));
    if (blocks.empty()) return -1;
    machine.initializeRequirementsOnResources(nullptr);
    for (cmHxBlock *b : blocks) {
        // Without an argument the counter covers the window of virtual spaces, so a block that is
        // free now but promised to a later space is passed over too.
        const int exclusive = b->_exclusive.getVirtual();
        if (exclusive != 0) {
            dprintfx(DBG_DETAIL,
                     "HX: %s: step %s can not use reusable block \"%s\" (exclusiveVirt=%d)\n",
                     BY_REUSABLE, step->id(), b->name().c_str(), exclusive);
            continue;
        }
        if (check_halvex_reusable_block(step, b) != 0 ||
            machine.test_schedule_with_requirements(step, b, true, 0, false) != 0)
            continue;
        b->_is_reused_block = true;
        acc->hxBlock(b);
        dprintfx(DBG_SCHEDULE, "HX: %s: step %s can use reusable block \"%s\"\n", BY_REUSABLE,
                 step->id(), b->name().c_str());
        return 0;
    }
    return -1;
}
