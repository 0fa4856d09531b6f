// Halvex placement: a block for a step by name, size or shape, with the
// reservations in its way set aside, an existing reusable block first; and
// the registration of a new block in the control system.
#include <strings.h>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/halvex/HxNames.h"
#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxCheck.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/HalvexPlacement.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Job.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// Lock names passed to the lock macros. schedule_halvex takes the machine lock first and the block
// manager lock second, and releases them in reverse. Code that needs both must keep that order, or
// two threads can each wait for the other. The path lock is released before either of them is
// taken.
const char *const MACHINE_LOCK = "hx_machine.lock";
const char *const BLOCK_MANAGER_LOCK = "hx_block_manager.lock";
const char *const PATH_LOCK = "global_reservation_path.lock";

// A reservation request for this many compute nodes asks for the whole
// machine.
constexpr int WHOLE_MACHINE_REQUEST = 134217727;

// The exit points of schedule_halvex's trace.
constexpr int EXIT_NOT_ACTIVE = 1;
// Traced after a search whether or not a block was found, so the return value, not this number,
// tells success from failure.
constexpr int EXIT_SEARCHED = 2;

const char *yesNo(bool b, const char *yes, const char *no) {
    return b ? yes : no;
}

// The reservations whose span the step, run from the current virtual
// space, would meet: its own left out, and those that hold nothing.
void collectInterfering(cmStep *step, UiList<cmReservation> &out) {
    // The list is emptied first, so entries from an earlier call do not stay in the caller's list.
    out.destroy();
    BTreeManager<cmReservation, string> &path = cm::thecm->global_reservation_path;
    // The read lock covers the whole walk, as first and next keep their position in level while
    // the tree must stay unchanged. There is no early return inside the loop, so the release below
    // is always reached.
    ZV_LOCK_READ(path.lock, PATH_LOCK);
    BTreeManager<cmReservation, string>::Level level;
    for (cmReservation *r = path.first(level); r != nullptr; r = path.next(level)) {
        const reservation_state_code state = r->getReservationStatus();
        if (state == RESERVATION_ACTIVE_SHARED || state == RESERVATION_CANCEL ||
            state == RESERVATION_COMPLETE)
            continue;
        // A step bound to a reservation must be able to run on what that reservation holds, so its
        // own one is not set aside.
        if (step->reservationId() == r->getReservationID()) continue;
        // The span starts at the setup time, not at the reservation's start, so a step that would
        // still be running during setup also counts as interfering.
        if (step->overlapsTimeRegion(r->getReservationSetupBeginTime(), r->getReservationEndTime()))
            out.insert_last(r);
    }
    ZV_LOCK_RELEASE(path.lock, PATH_LOCK);
}

// The flag is tested before anything is formatted, so a run without detailed tracing does not pay
// for building the strings.
void listRequest(cmStep *step) {
    if (!dprintf_flag_is_set(DBG_DETAIL)) return;
    const Shape5D &shape = step->stepVars().hxShape();
    dprintfx(DBG_DETAIL, "HX: schedule_halvex(%s) step requests the following:\n", step->id());
    dprintfx(DBG_DETAIL, "HX:    - Block        : %s\n", hxplace::requestedBlock(step).c_str());
    dprintfx(DBG_DETAIL, "HX:    - Size         : %d compute nodes\n",
             hxplace::requestedSize(step));
    dprintfx(DBG_DETAIL, "HX:    - Shape        : %dx%dx%dx%d midplanes\n",
             shape.getMidplaneSize(HXV_DIM_A), shape.getMidplaneSize(HXV_DIM_B),
             shape.getMidplaneSize(HXV_DIM_C), shape.getMidplaneSize(HXV_DIM_D));
    dprintfx(DBG_DETAIL, "HX:    - Connectivity : %s\n", shape.getConnectivityStr().c_str());
    dprintfx(DBG_DETAIL, "HX:    - Rotate       : %s\n",
             yesNo(step->stepVars().hxRotate(), "TRUE", "FALSE"));
    dprintfx(DBG_DETAIL, "HX:    - Requirement  : %s\n", step->stepVars().hxRequirements().c_str());
    const string &config = hxplace::requestedNodeConfiguration(step);
    if (config.length() > 0) dprintfx(DBG_DETAIL, "HX:    - Node Config  : %s\n", config.c_str());
}

// The reusable path may be tried: reuse on, the present, the default node
// configuration, and a named block only when it is one a user booted.
bool mayTryReusable(cmStep *step, cmHxBlockManager &blocks) {
    // Reuse is for a start in virtual space 0 only. In any other space the step is being placed
    // for a different time, and the normal search is used.
    if (virtual_spaces().getCurrentVirtualSpace() != 0) return false;
    if (!defaultHxNodeConfiguration(hxplace::requestedNodeConfiguration(step))) return false;
    const string &name = hxplace::requestedBlock(step);
    if (name.length() == 0) return true;
    // This comes last because getBlock, unlike a plain lookup, may have to read the block from the
    // control system. It can still yield null or a block that is not initialized, so both are
    // tested before the other fields count.
    cmHxBlock *block = blocks.getBlock(name.c_str());
    return block != nullptr && block->_initialized && !block->_belongs_to_ZV && block->bootedByZV();
}

}  // namespace

namespace hxplace {

// True when the cluster has Halvex enabled, which is a separate setting from being active. A
// missing cluster gives false, so this may be called before a configuration is present.
bool configured() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr && cluster->get_hx_enabled();
}

bool active() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr && cluster->get_hx_active();
}

const string &requestedBlock(cmStep *step) {
    return step->stepVars().hxBlock();
}
int requestedSize(cmStep *step) {
    return step->stepVars().hxSize();
}
const string &requestedNodeConfiguration(cmStep *step) {
    return step->stepVars().hxNodeConfiguration();
}

namespace {

// Copies the standard strings into the step's own list type, going through c_str() as the form
// both string types accept.
Vector<string> names(const std::vector<std::string> &list) {
    Vector<string> out;
    for (const std::string &n : list) out.insert(string(n.c_str()));
    return out;
}

}  // namespace

// Copies the block's name, shape and hardware lists into the step. Node boards are written only
// for a small block; forgetBlock follows the same rule when it clears them.
void describeBlock(cmStep *step, cmHxBlock *block) {
    step->hxStepBlock(block->name().c_str());
    step->hxStepShape(block->shape());
    step->hxStepMPS(names(block->midplaneList));
    if (block->shape().isSmall()) step->hxStepNBS(names(block->nodeBoardList));
    step->hxStepIolinksList(names(block->iolinkList));
}

// Undoes describeBlock. Whether the step held a small block is read from its shape, so the shape
// is tested before it is reset. A shape that is neither small nor large is left as it is.
void forgetBlock(cmStep *step) {
    const Vector<string> none;
    const bool small = step->hxStepShape().isSmall();
    step->hxStepBlock("");
    step->hxStepMPS(none);
    if (small) step->hxStepNBS(none);
    step->hxStepIolinksList(none);
    if (step->hxStepShape().isLarge() || small) step->hxStepShape(Shape5D());
}

}  // namespace hxplace

// An empty name counts as the default, and letter case is ignored, so a step that gives no
// configuration and one that spells out the default are treated alike.
bool defaultHxNodeConfiguration(const string &name) {
    return name.length() == 0 || strcasecmp(name.c_str(), HXV_NODE_CONFIGURATION_DEFAULT) == 0;
}

// Returns 0 with the chosen block in acc, or -1 when nothing fits. A whatfor of 1 marks a
// reservation request: it skips the reuse search and leaves hx_ovlp_list as the caller filled it.
// Other values rebuild that list here. From the taking of the locks to their release there is one
// path out, so a new early return in between would leave both locks held and the placement open.
int Hard::schedule_halvex(cmStep *step, Accumulator *acc, UiList<cmReservation> &hx_ovlp_list,
                          int whatfor) {
    if (!hxplace::configured()) {
        dprintfx(DBG_SCHEDULE,
                 "HX: schedule_halvex(%s) - No resource available. Halvex is not configured.\n",
                 step->id());
        hxAddReason("No resource available. Halvex is not configured.\n");
        return -1;
    }
    dprintfx(DBG_TRACE, "schedule_halvex: Entered\n");
    cmHxMachine *machine = cm::thecm->hx_machine;
    cmHxBlockManager *blocks = cm::thecm->hx_block_manager;
    if (!hxplace::active() || machine == nullptr || blocks == nullptr) {
        dprintfx(DBG_SCHEDULE,
                 "HX: schedule_halvex(%s) - No resource available. Halvex is configured but not "
                 "active.\n",
                 step->id());
        hxAddReason("No resource available. Halvex is configured but not active.\n");
        dprintfx(DBG_TRACE, "schedule_halvex: Exiting(%d)\n", EXIT_NOT_ACTIVE);
        return -1;
    }

    // The marker value is replaced by the machine's real node count before listRequest and the
    // choice by size read it. Otherwise the search would look for a block of 134217727 nodes.
    if (whatfor == 1 && hxplace::requestedSize(step) == WHOLE_MACHINE_REQUEST) {
        step->ignoreHxResourceChecking(true);
        step->stepVars().hxSize(machine->machineShape().getNodeCount());
    }
    listRequest(step);
    if (whatfor != 1) collectInterfering(step, hx_ovlp_list);

    ZV_LOCK_WRITE(machine->lock, MACHINE_LOCK);
    ZV_LOCK_WRITE(blocks->lock, BLOCK_MANAGER_LOCK);
    // Paired with endPlacement below; both run while the two locks are held.
    machine->beginPlacement();

    if (hx_ovlp_list.size() > 0) {
        dprintfx(DBG_RESERVATION,
                 "RES: Found %d reservation that potentially interfere with the current step\n",
                 hx_ovlp_list.size());
        for (cmReservation *r : hx_ovlp_list) {
            dprintfx(DBG_RESERVATION,
                     "RES: Adding interfering reservation %s start time: %d "
                     "end time: %d\n",
                     r->getReservationID(), static_cast<int>(r->getReservationSetupBeginTime()),
                     static_cast<int>(r->getReservationEndTime()));
            // Each reservation is entered before any search starts, so the reuse, name, size and
            // shape paths all work against the same exclusions.
            machine->addReservationToExcludeResources(r);
        }
    }

    int result = -1;
    bool searched = false;
    cmHxBlock *reusable_mesh_block = nullptr;
    const Shape5D &request = step->stepVars().hxShape();
    if (hxplace::blockReuse() && whatfor != 1) {
        // Cleared before the new attempt, so blocks the step waited on in an earlier pass are not
        // carried over.
        step->waitingOnBlocks().clear();
        if (mayTryReusable(step, *blocks) && schedule_halvex_by_reusable_block(step, acc) == 0) {
            cmHxBlock *found = acc->hxBlock();
            // A step that accepts either connectivity has been offered a large mesh block. It is
            // kept as a fallback while the normal search looks for something better. Any other
            // reusable block is final and the search is skipped.
            if (request.matchesConnectivity(HXV_EITHER) && found->shape().isLarge() &&
                found->shape().matchesConnectivity(HXV_MESH)) {
                reusable_mesh_block = found;
                // The reference is taken before acc lets go of the block, so the fallback stays
                // valid through the search. The rel_ref after the search matches it.
                found->get_ref(nullptr);
                acc->hxBlock(nullptr);
            } else {
                result = 0;
                searched = true;
            }
        }
    }

    if (!searched) {
        // The name comes first, then the size, then the shape. A step with both a block name and a
        // size of 512 is therefore placed by name, and one with a size and a shape by size.
        const string &name = hxplace::requestedBlock(step);
        if (name.length() > 0) {
            dprintfx(DBG_SCHEDULE, "HX: Scheduling halvex step %s by Block = \"%s\"\n", step->id(),
                     name.c_str());
            result = scheduleNamedHalvexBlock(step, acc, *blocks, whatfor);
        } else if (hxplace::requestedSize(step) >= 1) {
            dprintfx(DBG_SCHEDULE, "HX: Scheduling halvex step %s by size = %d compute nodes\n",
                     step->id(), hxplace::requestedSize(step));
            result = schedule_halvex_by_size(step, acc, whatfor);
        } else if (request.getMidplaneSize(HXV_DIM_A) >= 1) {
            const bool rotate = step->stepVars().hxRotate();
            dprintfx(DBG_SCHEDULE,
                     "HX: Scheduling halvex step %s by shape = %dx%dx%dx%d midplanes, rotate = "
                     "%s\n",
                     step->id(), request.getMidplaneSize(HXV_DIM_A),
                     request.getMidplaneSize(HXV_DIM_B), request.getMidplaneSize(HXV_DIM_C),
                     request.getMidplaneSize(HXV_DIM_D), yesNo(rotate, "YES", "NO"));
            std::vector<Shape5D> shapes;
            // With rotation the candidates are sorted by preference before the search gets them.
            // Without it the list holds one entry: a request for 2x1x1x1 is tried as 2x1x1x1 and
            // in no other orientation.
            if (rotate) {
                machine->addValidRotationsOf(request, shapes);
                machine->sortShapesByRotationPreference(shapes);
            } else {
                shapes.push_back(request);
            }
            result = schedule_halvex_by_shapes(step, shapes, acc, whatfor);
        } else {
            dprintfx(DBG_ALWAYS,
                     "HX: ERROR in %s: step %s does not request to be scheduled by "
                     "block/size/shape\n",
                     __PRETTY_FUNCTION__, step->id());
            hxAddReason("Job did not request block/size/shape\n");
            result = -1;
        }
    }

    if (reusable_mesh_block != nullptr) {
        // The result is tested first, so acc's block is read only after a successful search. If
        // the search failed or found a mesh, the reusable mesh takes its place; if it found a
        // torus, acc keeps the torus.
        if (request.matchesConnectivity(HXV_EITHER) &&
            (result == -1 || acc->hxBlock()->shape().matchesConnectivity(HXV_MESH))) {
            dprintfx(DBG_SCHEDULE,
                     "HX: TORUS not found for EITHER step %s. Reusable MESH block %s can be "
                     "used.\n",
                     step->id(), reusable_mesh_block->name().c_str());
            acc->hxBlock(reusable_mesh_block);
        }
        reusable_mesh_block->rel_ref(nullptr);
        // A usable block exists in either case, so a -1 from the search is overridden once a
        // fallback was held.
        result = 0;
    }

    // The same condition that guarded adding the exclusions, so they are removed exactly when some
    // were added and do not affect the next step's placement.
    if (hx_ovlp_list.size() > 0) machine->initializeReservationExcludeResources();
    machine->endPlacement();
    ZV_LOCK_RELEASE(blocks->lock, BLOCK_MANAGER_LOCK);
    ZV_LOCK_RELEASE(machine->lock, MACHINE_LOCK);
    dprintfx(DBG_TRACE, "schedule_halvex: Exiting(%d)\n", EXIT_SEARCHED);
    return result;
}

// The block the step names: looked up, read from the control system when
// not yet known, then tested. An unknown or malformed name leaves nothing
// behind in the block manager.
int Hard::scheduleNamedHalvexBlock(cmStep *step, Accumulator *acc, cmHxBlockManager &blocks,
                                   int whatfor) {
    const string &name = hxplace::requestedBlock(step);
    // findBlock is tried first, so a block that is already known and initialized needs no read
    // from the control system.
    cmHxBlock *block = blocks.findBlock(name.c_str());
    if (block != nullptr && block->_initialized) {
        dprintfx(DBG_DETAIL, "HX: Block \"%s\" is found in cmHxBlockManager.\n", name.c_str());
    } else {
        // A held block that is not initialized is read again; an unknown
        // name is read and entered only when the control system knows it.
        if (block == nullptr)
            block = blocks.getBlock(name.c_str());
        else if (block->loadResources() != 0)
            block = nullptr;
        // Catches both a failed read and a block that came back without being initialized, so the
        // tests that follow see only loaded blocks.
        if (block == nullptr || !block->_initialized) {
            dprintfx(DBG_SCHEDULE,
                     "HX: ERROR in %s: step %s requests block %s but it is not "
                     "found.\n",
                     __PRETTY_FUNCTION__, step->id(), name.c_str());
            hxAddReason("Requested block %s not in Tendrel\n", name.c_str());
            return -1;
        }
        dprintfx(DBG_DETAIL, "HX: Block \"%s\" successfully loaded from database.\n", name.c_str());
    }
    return schedule_halvex_by_block(step, acc, block, whatfor);
}

// Tests one block against the step and puts it in acc if it passes. The simple checks of
// ownership, user and parts come first and the machine-wide test last; the first failure returns
// -1 and leaves acc untouched. The machine pointer is used without a test, so the caller must have
// made sure it is set, as schedule_halvex does.
int Hard::schedule_halvex_by_block(cmStep *step, Accumulator *acc, cmHxBlock *block, int whatfor) {
    const char *const self = "schedule_halvex_by_block";
    const char *name = block->name().c_str();
    // hxAddReason records the reason and returns its text, so the log line carries the same words
    // as the recorded reason.
    auto refuse = [&](const string &why) {
        dprintfx(DBG_SCHEDULE, "HX: %s: %s", self, why.c_str());
        return -1;
    };
    if (block->_belongs_to_ZV) {
        dprintfx(DBG_SCHEDULE,
                 "HX: %s: step %s explicitly requests reusable block \"%s\". Not allowed.\n", self,
                 step->id(), name);
        return refuse(hxAddReason("Explicitly requested reusable block %s. Not allowed.\n", name));
    }
    // An empty booter means no one has booted the block, and that passes. Only a block booted by
    // someone other than ZV is refused.
    if (block->booter().length() > 0 && !block->bootedByZV())
        return refuse(hxAddReason(
            "Not allowed to use requested block \"%s\" (booted in hx_console).\n", name));
    // A reservation may take only a block its owner may use: the owner's
    // step stands for it here.
    const char *user = step->job() != nullptr ? step->job()->credentialUser().c_str() : "";
    if (!block->checkUser(std::string(user)))
        return refuse(
            hxAddReason("User \"%s\" is not allowed to use requested block \"%s\".\n", user, name));
    // A job id without a step means the job was started outside this scheduler. When both are set
    // the block is not refused here, and the machine test below decides.
    if (block->_job_id.length() > 0 && block->_cm_step == nullptr)
        return refuse(hxAddReason("Requested block %s is busy running an external job %s.\n", name,
                                  block->_job_id.c_str()));
    if (block->_iolinks.size() == 0)
        return refuse(hxAddReason(
            "Requested block %s does not have any connected I/O, job cannot run\n", name));
    // A small block is a part of one midplane, so it must have node boards and exactly one
    // midplane. With 0 or 2 midplanes it is refused.
    if (block->shape().isSmall()) {
        if (block->_nodeboards.size() == 0)
            return refuse(
                hxAddReason("Requested small block \"%s\" has no nodeboards assigned.\n", name));
        if (block->_MPs.size() != 1)
            return refuse(hxAddReason(
                "Requested small block \"%s\" has %d midplanes assigned (must have 1).\n", name,
                static_cast<int>(block->_MPs.size())));
    }
    cmHxMachine *machine = cm::thecm->hx_machine;
    // The requirements are set up from this block before the test reads them; without this the
    // test would work on what an earlier candidate left.
    machine->initializeRequirementsOnResources(block);
    if (machine->test_schedule_with_requirements(step, block, false, whatfor, whatfor == 1) != 0)
        return refuse(
            hxAddReason("Block \"%s\" needs component that is not usable at the moment.\n", name));
    // The weights are computed before the block is handed over, since
    // evaluate_and_compare_halvex_solutions reads them to rank candidates.
    if (hxplace::weighCandidates()) block->compute_reuse_weight_vector();
    acc->hxBlock(block);
    dprintfx(DBG_SCHEDULE, "HX: %s: block \"%s\" is available for step \"%s\".\n", self, name,
             step->id());
    return 0;
}

// Keeps the better of two candidates in prev and releases the other. True means stop searching,
// false means try more. For example, A with weights is remembered (false), B that is not preferred
// is released (false), then C with no weights replaces A (true). The caller gives up its reference
// to a loser, so it must not use cur after a rejection, when it is null.
bool Hard::evaluate_and_compare_halvex_solutions(cmHxBlock *&cur, cmHxBlock *&prev,
                                                 const char *name) {
    if (!hxplace::blockReuse()) {
        // The test against cur prevents releasing the very block that is about to be kept.
        if (prev != nullptr && prev != cur) prev->rel_ref(nullptr);
        prev = cur;
        dprintfx(DBG_SCHEDULE, "HX: %s: solution found!\n", name);
        return true;
    }
    // An empty vector means the candidate disturbs no reusable block. No later candidate can do
    // better, so the search ends here without a comparison.
    if (cur->_reuse_weight_vector.size() == 0) {
        dprintfx(DBG_SCHEDULE,
                 "HX: %s: cur solution not interfering with reusable blocks! Will use it.\n", name);
        if (prev != nullptr) prev->rel_ref(nullptr);
        prev = cur;
        return true;
    }
    if (prev == nullptr) {
        dprintfx(DBG_DETAIL, "HX: %s: cur reuse_weight_vector=%s; remembered cur.\n", name,
                 cur->reuse_weight_vector_string().c_str());
        prev = cur;
        return false;
    }
    // True from the comparison means cur is preferred to prev; otherwise prev stays and cur is
    // dropped.
    if (!prev->compare_reuse_weight_vector(cur)) {
        dprintfx(DBG_DETAIL,
                 "HX: %s: cur reuse_weight_vector %s not pref. to prev %s; ignore "
                 "cur.\n",
                 name, cur->reuse_weight_vector_string().c_str(),
                 prev->reuse_weight_vector_string().c_str());
        cur->rel_ref(nullptr);
        cur = nullptr;
        return false;
    }
    dprintfx(DBG_DETAIL, "HX: %s: cur reuse_weight_vector %s pref. to prev %s; remember cur.\n",
             name, cur->reuse_weight_vector_string().c_str(),
             prev->reuse_weight_vector_string().c_str());
    // The old best is released before its pointer is overwritten, as no other handle to it is left
    // here.
    prev->rel_ref(nullptr);
    prev = cur;
    return false;
}

// Makes the block chosen by schedule_halvex real: registers it if needed, then ties it to the
// step. Returns -1 when acc is empty or the registration fails, and in both cases the step and the
// block's link to it are left unchanged. A step of another mode returns 0 with nothing done.
int Hard::create_halvex_block(cmStep *step, Accumulator *acc, int) {
    if (step->mode() != Step::HALVEX) {
        dprintfx(DBG_ALWAYS,
                 "ZV: ERROR: create_halvex_block() should not be called from a non halvex job!\n");
        return 0;
    }
    cmHxBlock *block = acc->hxBlock();
    if (block == nullptr) {
        dprintfx(DBG_ALWAYS, "HX: ERROR: The block contained in the accumulator is NULL\n");
        return -1;
    }
    // A block already in the database, such as a named or reused one, skips the registration and
    // is only tied to the step.
    if (!block->_in_database) {
        cmHxBlockManager *blocks = cm::thecm->hx_block_manager;
        // schedule_halvex has released this lock by the time it returns, so it is taken again
        // here. It covers both the keep list and the registration.
        ZV_LOCK_WRITE(blocks->lock, BLOCK_MANAGER_LOCK);
        dprintfx(DBG_ALWAYS, "ZV: HX: Adding block %s to the HX database\n", block->name().c_str());
        const std::string name(block->name().c_str());
        // The name goes on the keep list before addBlock runs and is taken off if that fails, all
        // under one lock. Another thread using the lock therefore never sees the name of a block
        // whose registration failed.
        blocks->blocks_to_keep.push_back(name);
        if (block->addBlock(step) != HxManager::ZV_HX_SUCCESS) {
            blocks->blocks_to_keep.remove(name);
            ZV_LOCK_RELEASE(blocks->lock, BLOCK_MANAGER_LOCK);
            dprintfx(DBG_ALWAYS, "HX: ERROR adding block %s to Halvex database\n",
                     block->name().c_str());
            return -1;
        }
        ZV_LOCK_RELEASE(blocks->lock, BLOCK_MANAGER_LOCK);
    }
    // Set only once the block is known to be registered. It also marks the block's job as one of
    // this scheduler's own, which is what schedule_halvex_by_block looks at to tell it from an
    // external job.
    block->_cm_step = step;
    block->_is_reused_block = false;
    step->hxBlock(block);
    hxplace::describeBlock(step, block);
    return 0;
}
