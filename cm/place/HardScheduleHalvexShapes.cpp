// Halvex placement by size and by shape: a size becomes a small block or a
// list of shapes of whole midplanes; each shape is tried over the machine's
// precomputed wirings, torus before mesh when the step allows either.
#include <algorithm>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxCheck.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/halvex/cmHxWiring.h"
#include "cm/place/Accumulator.h"
#include "cm/place/HalvexPlacement.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/ThreadAnnotations.h"

namespace {

const int DIMENSIONS[4] = {HXV_DIM_A, HXV_DIM_B, HXV_DIM_C, HXV_DIM_D};

int side(const Shape5D &s, int d) {
    return s.getMidplaneSize(d);
}

}  // namespace

namespace hxplace {

bool blockReuse() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr && cluster->get_hx_block_reuse();
}

int configuredMinBlockSize() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr ? cluster->get_hx_min_block_size() : 0;
}

// Turns a request into a size a block can have: 32, 64, 128, 256 or whole midplanes. The minimum
// sizes of the cluster and the machine raise small requests, so with a minimum of 64 a request for
// 10 nodes yields 64.
int allowedSize(const cmHxMachine &machine, int requested) {
    int size = std::max(configuredMinBlockSize(), machine.min_block_size);
    if (requested > size) size = requested;
    for (int small : {32, 64, 128, 256})
        if (size <= small) return small;
    // Beyond 256 the request is rounded up to full midplanes. With 512 nodes to a midplane, 300
    // first gives 0 and then 512, 700 gives 512 and then 1024, and 1024 stays as it is.
    const int per_mp = machine.midplaneShape().getNodeCount();
    int allowed = (requested / per_mp) * per_mp;
    if (allowed < requested) allowed += per_mp;
    return allowed;
}

// The searches run under hx_block_manager.lock, which schedule_halvex
// took: beyond the lock analysis.
bool weighCandidates() NO_THREAD_SAFETY_ANALYSIS {
    // Either condition is enough for the searches to compute reuse weights on their candidates.
    // With block reuse on, the manager's list is not read at all.
    return blockReuse() || cm::thecm->hx_block_manager->terminatingAndAvailableBlocks.size() > 0;
}

}  // namespace hxplace

// Returns 0 with the chosen block in acc, or -1. Sizes below one midplane go to
// schedule_halvex_by_small; for the rest, the table's shapes for that midplane count, in their
// valid rotations, go to schedule_halvex_by_shapes.
int Hard::schedule_halvex_by_size(cmStep *step, Accumulator *acc, int whatfor) {
    cmHxMachine &machine = *cm::thecm->hx_machine;
    const int requested = hxplace::requestedSize(step);
    const int machine_nodes = machine.machineShape().getNodeCount();
    if (requested > machine_nodes) {
        string why = hxAddReason(
            "request more compute nodes than this machine physically contains (step req %d, hx "
            "machine has %d).\n",
            requested, machine_nodes);
        dprintfx(DBG_SCHEDULE, "HX: schedule_halvex_by_size: step %s %s", step->id(), why.c_str());
        return -1;
    }
    const int allowed = hxplace::allowedSize(machine, requested);
    const int midplanes = allowed / machine.midplaneShape().getNodeCount();
    if (midplanes == 0) {
        dprintfx(DBG_SCHEDULE,
                 "HX: schedule_halvex_by_size: step = %s, size req = %d, actual = %d compute "
                 "nodes (small block)\n",
                 step->id(), requested, allowed);
        return schedule_halvex_by_small(step, allowed, acc, whatfor);
    }
    dprintfx(DBG_SCHEDULE,
             "HX: schedule_halvex_by_size: step = %s, size req = %d, actual = %d midplanes "
             "(large block)\n",
             step->id(), requested, midplanes);
    const Shape5D &request = step->stepVars().hxShape();
    std::vector<Shape5D> shapes;
    // The loop works on the machine's own table entries, not on copies. Each search sets the
    // connectivity of every entry it uses before deriving the rotations, so a value left by an
    // earlier step has no effect.
    for (Shape5D &s : machine.sizeToShapes[midplanes]) {
        s.setConnABCD(request.getConnectivity(HXV_DIM_A), request.getConnectivity(HXV_DIM_B),
                      request.getConnectivity(HXV_DIM_C), request.getConnectivity(HXV_DIM_D));
        machine.addValidRotationsOf(s, shapes);
    }
    // Sorted only after all rotations are in, because schedule_halvex_by_shapes tries them in list
    // order and may stop early. An empty list is allowed: the log shows 0 and the search returns
    // -1.
    machine.sortShapesByRotationPreference(shapes);
    dprintfx(DBG_SCHEDULE,
             "HX: schedule_halvex_by_size: step %s, size req=%d, allowed=%d, rep=%d compute "
             "nodes\n",
             step->id(), requested, allowed, shapes.empty() ? 0 : shapes.front().getNodeCount());
    return schedule_halvex_by_shapes(step, shapes, acc, whatfor);
}

// Tries the shapes in order and keeps the best block found. For an open connectivity there is a
// torus pass and, only if that found nothing, a mesh pass. The shapes are changed in place, so the
// caller's list comes back with altered connectivity.
int Hard::schedule_halvex_by_shapes(cmStep *step, std::vector<Shape5D> &shapes, Accumulator *acc,
                                    int whatfor) {
    const char *const self = "schedule_halvex_by_shapes";
    cmHxMachine &machine = *cm::thecm->hx_machine;
    const Shape5D &machine_shape = machine.machineShape();
    const hxv_connectivity_t conn = step->stepVars().hxShape().getConnectivity(HXV_DIM_A);
    const int passes = conn == HXV_EITHER ? 2 : 1;
    int result = -1;
    cmHxBlock *remembered = nullptr;
    bool found = false;
    // Two things end the search: found keeps the mesh pass from running, while result leaves at
    // once when evaluate_and_compare_halvex_solutions says to stop. After a plain success the
    // other shapes of the same pass still compete.
    for (int pass = 0; pass < passes && !found && result == -1; pass++) {
        for (Shape5D &s : shapes) {
            if (result != -1) break;
            if (conn == HXV_EITHER && pass == 0) {
                s.setConn(HXV_TORUS);
                dprintfx(DBG_SCHEDULE,
                         "HX: %s: Trying Torus...req_shape=%dx%dx%dx%d midplanes (conn=%s)\n", self,
                         side(s, HXV_DIM_A), side(s, HXV_DIM_B), side(s, HXV_DIM_C),
                         side(s, HXV_DIM_D), s.getConnectivityStr().c_str());
            } else if (conn == HXV_EITHER) {
                // A single large midplane and the full machine cannot be a mesh; the torus pass
                // has already tried them.
                if (s.getMidplaneCount() == 1 && s.isLarge()) {
                    dprintfx(DBG_SCHEDULE,
                             "ZV: HX: Blocks requesting exactly 1 midplane cannot "
                             "have MESH connectivity, contiue\n");
                    continue;
                }
                if (s.getMidplaneCount() == machine_shape.getMidplaneCount()) {
                    dprintfx(DBG_SCHEDULE,
                             "ZV: HX: Blocks requesting the full Halvex machine "
                             "cannot have MESH connectivity, continue\n");
                    continue;
                }
                // The torus pass left torus on the shape: open it again, so
                // that every dimension that can be a mesh becomes one.
                s.setConn(HXV_EITHER);
                s.setValidConnectivity(machine_shape, false);
                dprintfx(DBG_SCHEDULE,
                         "HX: %s: Trying Mesh...req_shape=%dx%dx%dx%d midplanes (conn=%s)\n", self,
                         side(s, HXV_DIM_A), side(s, HXV_DIM_B), side(s, HXV_DIM_C),
                         side(s, HXV_DIM_D), s.getConnectivityStr().c_str());
            } else {
                s.setValidConnectivity(machine_shape, true);
            }
            if (schedule_halvex_by_shape(step, s, acc, whatfor) != 0) continue;
            // The block came back held by acc, so a reference is taken here before acc is cleared
            // for the next shape. It then goes with cur into the comparison and is not released
            // here.
            cmHxBlock *cur = acc->hxBlock();
            cur->get_ref(nullptr);
            acc->hxBlock(nullptr);
            found = true;
            if (evaluate_and_compare_halvex_solutions(cur, remembered, self)) result = 0;
        }
    }
    // A remembered block means success even when no candidate stopped the search early. acc gets
    // it before the local reference goes, so that the block is held throughout.
    if (remembered != nullptr) {
        acc->hxBlock(remembered);
        remembered->rel_ref(nullptr);
        return 0;
    }
    dprintfx(DBG_SCHEDULE, "HX: %s: no free resources available for step %s\n", self, step->id());
    return result;
}

// Builds a block for each usable combination of one wiring per dimension and keeps the best. The
// tests before that both record why a shape is refused and guard the table lookup. Connectivity
// must be definite by now; schedule_halvex_by_shapes resolves an open one first.
int Hard::schedule_halvex_by_shape(cmStep *step, const Shape5D &shape, Accumulator *acc,
                                   int whatfor) {
    const char *const self = "schedule_halvex_by_shape";
    cmHxMachine &machine = *cm::thecm->hx_machine;
    const Shape5D &machine_shape = machine.machineShape();
    const int a = side(shape, HXV_DIM_A), b = side(shape, HXV_DIM_B), c = side(shape, HXV_DIM_C),
              d = side(shape, HXV_DIM_D);
    dprintfx(DBG_SCHEDULE, "HX: %s(%s, shape=%dx%dx%dx%d, connectivity=%s midplanes=%d)\n", self,
             step->id(), a, b, c, d, shape.getConnectivityStr().c_str(), shape.getMidplaneCount());
    // The wiring table is limited to this side length, so the test must come before the lookup.
    if (std::max({a, b, c, d}) > cmHxMachine::MAX_WIRING_SIDE) {
        dprintfx(DBG_SCHEDULE,
                 "HX: %s: shape %dx%dx%dx%d does not fit maximal ZV lookup table size %d\n", self,
                 a, b, c, d, cmHxMachine::MAX_WIRING_SIDE);
        hxAddReason(
            "Shape %dx%dx%dx%d does not fit maximal supported configuration "
            "(side<=%d).\n",
            a, b, c, d, cmHxMachine::MAX_WIRING_SIDE);
        return -1;
    }
    // The connectivity is an index into sizeToWirings, so values above HXV_MESH are refused here.
    for (int dim : DIMENSIONS) {
        const hxv_connectivity_t conn = shape.getConnectivity(dim);
        if (conn <= HXV_MESH) continue;
        dprintfx(DBG_SCHEDULE,
                 "HX: %s: don't know how to handle specified connectivity %s (dim=%s) in this "
                 "method\n",
                 self, enum_to_string(conn), enum_to_string(static_cast<HXVDimension>(dim)));
        hxAddReason(
            "Requested connectivity %s (dim=%s)can not be handled (internal "
            "error).\n",
            enum_to_string(conn), enum_to_string(static_cast<HXVDimension>(dim)));
        return -1;
    }
    for (int dim : DIMENSIONS) {
        if (side(shape, dim) <= side(machine_shape, dim)) continue;
        string why = hxAddReason("shape %dx%dx%dx%d does not fit machine %dx%dx%dx%d.\n", a, b, c,
                                 d, side(machine_shape, HXV_DIM_A), side(machine_shape, HXV_DIM_B),
                                 side(machine_shape, HXV_DIM_C), side(machine_shape, HXV_DIM_D));
        dprintfx(DBG_SCHEDULE, "HX: %s: %s", self, why.c_str());
        return -1;
    }
    std::string why;
    if (!shape.hasValidConnectivity(machine_shape, why)) {
        hxAddReason("%s", why.c_str());
        return -1;
    }

    // Pointers into the machine's table, one list of wirings for each dimension; nothing is
    // copied.
    const std::vector<cmHxWiring> *sol[4];
    static const char *const SOL_LINES[4] = {"HX: solA[%d]=%s\n", "HX: solB[%d]=%s\n",
                                             "HX: solC[%d]=%s\n", "HX: solD[%d]=%s\n"};
    for (int dim : DIMENSIONS) {
        // Side 1 is stored at index 0, so a side of 3 reads index 2; a side must be at least 1.
        sol[dim] = &machine.sizeToWirings[shape.getConnectivity(dim)][dim][side(shape, dim) - 1];
        if (!dprintf_flag_is_set(DBG_DETAIL)) continue;
        for (size_t i = 0; i < sol[dim]->size(); i++)
            dprintfx(DBG_DETAIL, SOL_LINES[dim], static_cast<int>(i),
                     (*sol[dim])[i].toString(false).c_str());
    }

    const bool weigh = hxplace::weighCandidates();
    const string &config = hxplace::requestedNodeConfiguration(step);
    cmHxBlock *remembered = nullptr;
    // Hands the four lists to the machine before the loop, since findCombination and
    // nextCombination receive only the indexes.
    machine.beginCombinations(sol, step, whatfor);
    size_t at[4] = {0, 0, 0, 0};
    // at holds one index into each list. The first findCombination may settle on the start itself;
    // after each candidate nextCombination moves on and, unless the combinations are used up,
    // findCombination looks for the next usable one.
    for (bool more = machine.findCombination(at); more;
         more = machine.nextCombination(at) && machine.findCombination(at)) {
        cmHxBlock *cur = new cmHxBlock(&machine);
        cur->get_ref(nullptr);
        cur->setWiring((*sol[HXV_DIM_A])[at[0]], (*sol[HXV_DIM_B])[at[1]], (*sol[HXV_DIM_C])[at[2]],
                       (*sol[HXV_DIM_D])[at[3]]);
        cur->setDefaultParameters();
        cur->shape(shape);
        if (!defaultHxNodeConfiguration(config)) cur->nodeConfiguration(config.c_str());
        if (weigh) cur->compute_reuse_weight_vector();
        if (evaluate_and_compare_halvex_solutions(cur, remembered, self)) break;
    }
    if (remembered == nullptr) return -1;
    acc->hxBlock(remembered);
    remembered->rel_ref(nullptr);
    return 0;
}
