/*
 * Builds the machine model from the control system's records and later refreshes it in place. The
 * stores own the pieces; the grid vector MPs and the hash tables only point into them, so both
 * must be emptied together. A first load adds midplanes one by one and, for load type 1, then
 * wires switches and cables and sorts the cables into lines. An update changes states by location
 * and answers ZV_HX_RESOURCE_CHANGED as soon as the hardware no longer matches, after which the
 * model must be wiped before it can be loaded again.
 */
#include "cm/halvex/cmHxMachine.h"

#include <algorithm>

#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxCheck.h"
#include "lib/fwork/Debug.h"

cmHxMachine::cmHxMachine() : lock(1, 0, Semaphore::SEM_DEFAULT) {}

cmHxMachine::~cmHxMachine() {
    releaseRequirementBlocks();
    // Clearing the list drops only the pointers, so the reference held on each block still listed
    // is given back first.
    for (cmHxBlock *block : _required_blocks) block->rel_ref(nullptr);
    _required_blocks.clear();
}

// Every count and side must be sane before anything is sized by it.
static bool briefIsSane(const HXVSchedBriefSystemData &brief) {
    const uint32_t sides[4] = {brief.machineSize.A, brief.machineSize.B, brief.machineSize.C,
                               brief.machineSize.D};
    uint64_t mps = 1;
    for (uint32_t s : sides) {
        // A zero side is refused here, because the cable lines are later counted by dividing by a
        // side.
        if (s < 1 || s > cmHxMachine::MAX_SIDE) return false;
        mps *= s;
    }
    const uint32_t nodes[5] = {brief.midplaneSize.A, brief.midplaneSize.B, brief.midplaneSize.C,
                               brief.midplaneSize.D, brief.midplaneSize.E};
    for (uint32_t n : nodes)
        if (n < 1 || n > cmHxMachine::MAX_NODE_SIDE) return false;
    return mps <= cmHxMachine::MAX_MIDPLANES;
}

// The control system's midplane records, as many as its summary counted;
// caller names the load in the error lines.
static bool readFullSystem(ZvHxvLibPlugin &hxv, const HXVSchedBriefSystemData &brief,
                           const char *caller, HXVFullSystemList &records,
                           std::vector<std::string> &failing_mps,
                           std::vector<std::string> &failing_boards) {
    if (hxv.getFullSystemData(records, failing_mps, failing_boards) != 0) {
        dprintfx(DBG_ALWAYS, "HX: ERROR - could not read Halvex full system data in %s\n", caller);
        return false;
    }
    // A short or long list is refused as a whole, since each record fills or refreshes one
    // midplane and a missing one would leave a gap or stale data.
    if (records.size() != brief.midplaneCount) {
        dprintfx(DBG_ALWAYS,
                 "HX: ERROR - Number of Midplanes does not match (expecting=%d, got=%d)\n",
                 brief.midplaneCount, static_cast<int>(records.size()));
        return false;
    }
    return true;
}

// Loads an empty model only. The two refusals below leave the present contents untouched, whereas
// a build that fails partway is wiped, so the caller finds either a full model or an empty one and
// can try again.
int cmHxMachine::initResources(ZvHxvLibPlugin &hxv, int load_type,
                               std::vector<std::string> &failing_mps,
                               std::vector<std::string> &failing_boards) {
    hardwareChanged();
    dprintfx(DBG_ALWAYS, "HX: starting initialization of HX Machine resources\n");
    if (_initialized) {
        dprintfx(DBG_ALWAYS,
                 "HX: ERROR - resources already initialized. Perhaps wipeResources() not "
                 "invoked?\n");
        return HxManager::ZV_HX_ERROR;
    }
    if (!_mp_store.empty() || !_switch_store.empty() || !_cable_store.empty()) {
        dprintfx(DBG_ALWAYS,
                 "HX: ERROR - Midplanes/Switches/Cables not empty. Perhaps wipeResources() not "
                 "invoked?\n");
        return HxManager::ZV_HX_ERROR;
    }
    int rc = build(hxv, load_type, failing_mps, failing_boards);
    // A failed build keeps nothing.
    if (rc != HxManager::ZV_HX_SUCCESS) wipeResources();
    return rc;
}

// Each step relies on the one before: sizes are checked, shapes set, the grid sized, midplanes
// placed, and only then are pieces wired. An early return may leave pieces in the stores, which
// the caller clears away.
int cmHxMachine::build(ZvHxvLibPlugin &hxv, int load_type, std::vector<std::string> &failing_mps,
                       std::vector<std::string> &failing_boards) {
    HXVSchedBriefSystemData brief;
    int rc = hxv.getBriefSystemData(brief);
    if (rc != 0) {
        dprintfx(DBG_ALWAYS,
                 "HX: ERROR - could not read Halvex hardware data in initResources (rc=%d)\n", rc);
        return HxManager::ZV_HX_ERROR;
    }
    // Must come before the shapes are set and the grid is sized, as both take these numbers as
    // they are.
    if (!briefIsSane(brief)) {
        dprintfx(DBG_ALWAYS, "HX: ERROR - the Halvex machine's sizes are out of range\n");
        return HxManager::ZV_HX_ERROR;
    }
    setShapes(brief);
    dprintfx(DBG_ALWAYS, "HX: Midplane Count from hxsched = %d midplanes\n",
             _machine_shape.getMidplaneCount());
    dprintfx(DBG_ALWAYS, "HX:   Switch Count from hxsched = %d switches\n", brief.switchCount);
    dprintfx(DBG_ALWAYS, "HX:    Cable Count from hxsched = %d cables\n", brief.cableCount);
    const int count = _machine_shape.getMidplaneCount();
    // The count from the sides must agree with the one reported: a machine of 2x3x4x2 has 48
    // midplanes, and a summary naming 47 is refused before any record is read.
    if (static_cast<uint32_t>(count) != brief.midplaneCount) {
        dprintfx(DBG_ALWAYS, "HX: ERROR - Machine size mismatch (MPs=%d midplane count=%d)\n",
                 count, brief.midplaneCount);
        return HxManager::ZV_HX_ERROR;
    }
    HXVFullSystemList records;
    if (!readFullSystem(hxv, brief, "initResources", records, failing_mps, failing_boards))
        return HxManager::ZV_HX_ERROR;
    // A null slot means not placed yet; addMidplane uses it to notice two records for one place,
    // and the loop further down to find gaps.
    MPs.assign(static_cast<size_t>(count), nullptr);
    // Starts at a whole midplane, the largest value, and each midplane's own minimum can only
    // lower it.
    min_block_size = _midplane_shape.getNodeCount();
    for (const auto &record : records) {
        if (!addMidplane(*record)) {
            return HxManager::ZV_HX_ERROR;
        }
    }
    dprintfx(DBG_HALVEX, "ZV: HX: (I) The min_block_size for the cluster is: %d\n", min_block_size);
    if (min_block_size > 256)
        dprintfx(DBG_ALWAYS,
                 "ZV: HX: The min block size of %d is less than the mininum required I/O on the "
                 "Halvex System.  Cannot continue\n",
                 min_block_size);
    // No null slot may survive, because getNextMP returns the slots as they are and a null one
    // would end a caller's walk early.
    for (int i = 0; i < count; ++i) {
        if (MPs[i] != nullptr) continue;
        int loc[4];
        index_to_loc(i, loc);
        dprintfx(DBG_ALWAYS, "HX: ERROR - Inconistent Locations.  Missing MP at %dx%dx%dx%d.\n",
                 loc[0], loc[1], loc[2], loc[3]);
        return HxManager::ZV_HX_ERROR;
    }
    // Only load type 1 connects the pieces. After any other load the switches know no midplane and
    // the cable lines stay empty.
    if (load_type == 1 && setupDataStructures() != 0) {
        dprintfx(DBG_ALWAYS, "HX: ERROR - Failed to setup HX data structures in cmHxMachine\n");
        return HxManager::ZV_HX_ERROR;
    }
    // Set last, so that an update after a failed load asks for a new load instead of refreshing
    // half a model.
    _initialized = true;
    return HxManager::ZV_HX_SUCCESS;
}

void cmHxMachine::setShapes(const HXVSchedBriefSystemData &brief) {
    dprintfx(DBG_ALWAYS, "HX:   Machine Size from hxsched = %dx%dx%dx%d\n", brief.machineSize.A,
             brief.machineSize.B, brief.machineSize.C, brief.machineSize.D);
    dprintfx(DBG_ALWAYS, "HX:  Midplane Size from hxsched = %dx%dx%dx%dx%d\n", brief.midplaneSize.A,
             brief.midplaneSize.B, brief.midplaneSize.C, brief.midplaneSize.D,
             brief.midplaneSize.E);
    _midplane_shape = Shape5D();
    _midplane_shape.setABCDE(brief.midplaneSize.A, brief.midplaneSize.B, brief.midplaneSize.C,
                             brief.midplaneSize.D, brief.midplaneSize.E);
    // The midplane's shape has to be complete by now, since the machine's shape takes its node
    // sides from it.
    _machine_shape =
        Shape5D(brief.machineSize.A, brief.machineSize.B, brief.machineSize.C, brief.machineSize.D);
    _machine_shape.setMidplaneNodes(_midplane_shape);
}

// The I/O link's board: its location without the last "-" part.
static std::string boardOfLink(const std::string &link) {
    // Cuts at the last dash, so a link at "a-b-c" belongs to board "a-b". A location without a
    // dash yields no board name, and the caller then logs that no board was found.
    size_t dash = link.rfind('-');
    return dash == std::string::npos ? std::string() : link.substr(0, dash);
}

// Places one record's midplane with its boards, links, switches and cables. A return of false can
// come after boards and links have entered the stores while their midplane is dropped, so the
// model must then be wiped and not used further.
bool cmHxMachine::addMidplane(const HXVSchedFullSystemData &r) {
    const int loc[4] = {static_cast<int>(r.rm_loc.A), static_cast<int>(r.rm_loc.B),
                        static_cast<int>(r.rm_loc.C), static_cast<int>(r.rm_loc.D)};
    for (int d = 0; d < 4; ++d) {
        if (loc[d] < _machine_shape.getMidplaneSize(d)) continue;
        dprintfx(DBG_ALWAYS, "HX: ERROR - Failed to initialize Midplanes (cmHxMP)\n");
        return false;
    }
    const int index = loc_to_index(loc[0], loc[1], loc[2], loc[3]);
    // Both the grid place and the location must be new; a second record for either would hide the
    // first one in the tables.
    if (MPs[index] != nullptr || mpHash.count(r.location) != 0) {
        dprintfx(DBG_ALWAYS, "HX: ERROR - Failed to initialize Midplanes (cmHxMP)\n");
        return false;
    }
    auto mp = std::make_unique<cmHxMP>(r.location.c_str(), r.computeNodeMemory);
    mp->setABCD(loc[0], loc[1], loc[2], loc[3]);
    mp->inUse(static_cast<hxv_inuse>(r.inUse));
    mp->computeBlockName(r.computeBlockName);
    for (const auto &b : r.nodeboards) {
        // A quadrant number past Q4 is kept as HXV_QUADRANT_NAV, not cast to a value outside the
        // four.
        hx_quadrant_t q = b->quadrant <= HXV_QUADRANT_Q4 ? static_cast<hx_quadrant_t>(b->quadrant)
                                                         : HXV_QUADRANT_NAV;
        auto board = std::make_unique<cmHxNodeBoard>(b->location, q, mp.get());
        board->state(static_cast<hxv_hardware_state>(b->state));
        board->computeBlockName(b->computeBlockName);
        mp->addNodeBoard(board.get());
        boardHash[b->location] = board.get();
        _board_store.push_back(std::move(board));
    }
    // Links come after the boards because each looks up its board by location. A link whose board
    // is not found is still listed on the midplane and refreshed later, but it never enters the
    // usable count.
    for (const auto &l : r.iolinks) {
        auto link = std::make_unique<cmHxIOLink>(l->location, l->destination, mp.get());
        // The link has no board yet, so this sends no difference; addIOLink on the board counts it
        // once.
        link->state(static_cast<hxv_hardware_state>(l->state));
        mp->addIOLink(link.get());
        if (cmHxNodeBoard *board = mp->findNodeBoard(boardOfLink(l->location)))
            board->addIOLink(link.get());
        else
            dprintfx(DBG_ALWAYS,
                     "ZV: HX: ERROR - could not locate the Nodeboard %s for the I/O link: %s\n",
                     boardOfLink(l->location).c_str(), l->location.c_str());
        _iolink_store.push_back(std::move(link));
    }
    // Needs the record's board count and links together, which is why the reported state is not
    // simply copied.
    mp->state(midplaneState(r));
    int smallest = mp->minBlockSize();
    dprintfx(DBG_ALWAYS,
             "ZV: HX: (I) Midplane=%s loc=(%d,%d,%d,%d) State=%s inUse=%s SubDivided=%s "
             "avail_nodeboards=%d iolink_count=%d/%d min_block_size=%d\n",
             r.location.c_str(), loc[0], loc[1], loc[2], loc[3], enum_to_string(mp->state()),
             inUseName(mp->inUse()), mp->inUse() == HXV_SUB_DIVIDED_IN_USE ? "True" : "False",
             r.availableNodeBoards, mp->availableIOLinkCount(), static_cast<int>(r.iolinks.size()),
             smallest);
    // A midplane without usable links gives -1, which would otherwise win the minimum. Midplanes
    // of 512, -1 and 128 thus leave the cluster at 128.
    if (smallest != -1 && smallest < min_block_size) min_block_size = smallest;
    for (const auto &s : r.switches) {
        // The dimension later picks one of the four tables of cable lines, so a value past D must
        // not get in.
        if (s->dimension > HXV_DIM_D || switchHash.count(s->location) != 0) {
            dprintfx(DBG_ALWAYS, "HX: ERROR - Failed to initialize Switch\n");
            return false;
        }
        // The switch keeps its midplane by location for now. Pointers are set once all records are
        // in, because a cable can lead to a midplane that has not been added yet.
        auto sw = std::make_unique<cmHxSwitch>(s->location, s->mp_location,
                                               static_cast<HXVDimension>(s->dimension),
                                               static_cast<hxv_switch_inuse>(s->inUse));
        sw->state(static_cast<hxv_hardware_state>(s->state));
        switchHash[s->location] = sw.get();
        _switch_store.push_back(std::move(sw));
        if (s->cable.location.empty()) continue;
        auto cable = std::make_unique<cmHxCable>(s->cable.location, s->cable.destination);
        cable->state(static_cast<hxv_hardware_state>(s->cable.state));
        cableHash[s->cable.location] = cable.get();
        _cable_store.push_back(std::move(cable));
    }
    // Entered in the grid and the table only when the whole record has been accepted. The raw
    // pointer stays valid when ownership moves into the store on the next lines.
    MPs[index] = mp.get();
    mpHash[r.location] = mp.get();
    _mp_store.push_back(std::move(mp));
    return true;
}

hxv_hardware_state cmHxMachine::midplaneState(const HXVSchedFullSystemData &r) {
    auto state = static_cast<hxv_hardware_state>(r.State);
    // An available midplane with 15 of its 16 boards becomes HXV_HW_SOME_DOWN. A record without
    // I/O links gives the same result whatever state was reported.
    if ((state == HXV_HW_AVAILABLE && r.availableNodeBoards != HX_BOARDS_PER_MIDPLANE) ||
        r.iolinks.empty())
        return HXV_HW_SOME_DOWN;
    return state;
}

const char *cmHxMachine::inUseName(hxv_inuse u) {
    // The value is the index into the names, so their order must follow the enum's.
    static const char *const names[] = {"NotInUse", "AllInUse", "Subdivided"};
    return u >= HXV_NOT_IN_USE && u <= HXV_SUB_DIVIDED_IN_USE ? names[u] : "NAV";
}

// Refreshes states without rebuilding. The summary is compared first, so a machine of another size
// is noticed before the longer records are read. ZV_HX_ERROR means the data could not be read and
// ZV_HX_RESOURCE_CHANGED that the model no longer fits; when either comes after the refresh has
// begun, the earlier midplanes already carry their new states.
int cmHxMachine::updateResources(ZvHxvLibPlugin &hxv, int load_type,
                                 std::vector<std::string> &failing_mps,
                                 std::vector<std::string> &failing_boards) {
    hardwareChanged();
    dprintfx(DBG_DETAIL, "HX: starting update of HX Machine resources\n");
    HXVSchedBriefSystemData brief;
    int rc = hxv.getBriefSystemData(brief);
    if (rc != 0) {
        dprintfx(DBG_ALWAYS,
                 "HX: ERROR - could not read Halvex hardware data in updateResources (rc=%d)\n",
                 rc);
        return HxManager::ZV_HX_ERROR;
    }
    // Asked only after the summary was read, so an unreadable system reports an error even when no
    // model is loaded.
    if (!_initialized) return HxManager::ZV_HX_RESOURCE_CHANGED;
    Shape5D machine(brief.machineSize.A, brief.machineSize.B, brief.machineSize.C,
                    brief.machineSize.D);
    if (!machine.equalsMidplane(_machine_shape)) {
        dprintfx(DBG_ALWAYS,
                 "HX: Original machine size %s Midplanes does not match machine size %s from "
                 "hxsched.  Will re-init!\n",
                 _machine_shape.getMidplaneStr().c_str(), machine.getMidplaneStr().c_str());
        return HxManager::ZV_HX_RESOURCE_CHANGED;
    }
    // The machine can keep its midplane grid while the midplanes themselves differ in nodes, so
    // all five node sides are compared as well.
    const uint32_t nodes[5] = {brief.midplaneSize.A, brief.midplaneSize.B, brief.midplaneSize.C,
                               brief.midplaneSize.D, brief.midplaneSize.E};
    for (int d = 0; d < 5; ++d) {
        if (static_cast<uint32_t>(_midplane_shape.getNodeSize(d)) == nodes[d]) continue;
        dprintfx(DBG_ALWAYS,
                 "HX: Original Midplane Size %s compute nodes doesn't match %dx%dx%dx%dx%d from "
                 "hxsched.  Will re-init!\n",
                 _midplane_shape.getNodeStr().c_str(), nodes[0], nodes[1], nodes[2], nodes[3],
                 nodes[4]);
        return HxManager::ZV_HX_RESOURCE_CHANGED;
    }
    if (_mp_store.size() != brief.midplaneCount) {
        dprintfx(DBG_ALWAYS,
                 "HX: Original MP count %d doesn't match %d from hxsched. Must re-init!\n",
                 static_cast<int>(_mp_store.size()), brief.midplaneCount);
        return HxManager::ZV_HX_RESOURCE_CHANGED;
    }
    if (_switch_store.size() != brief.switchCount) {
        dprintfx(DBG_ALWAYS,
                 "HX: Original switch count %d doesn't match %d from hxsched. Must re-init!\n",
                 static_cast<int>(_switch_store.size()), brief.switchCount);
        return HxManager::ZV_HX_RESOURCE_CHANGED;
    }
    // Only cables with a location were stored at load time, so the summary's count is compared
    // with those.
    if (_cable_store.size() != brief.cableCount) {
        dprintfx(DBG_ALWAYS,
                 "HX: Original cable count %d doesn't match %d from hxsched. Must re-init!\n",
                 static_cast<int>(_cable_store.size()), brief.cableCount);
        return HxManager::ZV_HX_RESOURCE_CHANGED;
    }
    HXVFullSystemList records;
    if (!readFullSystem(hxv, brief, "updateResources", records, failing_mps, failing_boards))
        return HxManager::ZV_HX_ERROR;
    // Starts again from a whole midplane, so the cluster's minimum can rise when links fail and
    // not only fall when they return.
    min_block_size = _midplane_shape.getNodeCount();
    for (const auto &record : records) {
        rc = refreshMidplane(*record, load_type);
        if (rc != 0) return rc;
    }
    const bool cable_errors = std::any_of(_cable_store.begin(), _cable_store.end(),
                                          [](const auto &c) { return c->state() == HXV_HW_ERROR; });
    if (cable_errors)
        dprintfx(DBG_ALWAYS,
                 "HX: finding the midplane that failing cables share is not built yet; no "
                 "midplane is set in error for them\n");
    dprintfx(DBG_HALVEX, "ZV: HX: (U) The min_block_size for the cluster is: %d\n", min_block_size);
    if (min_block_size > 256)
        dprintfx(DBG_ALWAYS,
                 "ZV: HX: The min block size of %d is less than the mininum required I/O on the "
                 "Halvex System.  Cannot continue\n",
                 min_block_size);
    dprintfx(DBG_DETAIL, "ZV: HX: UPDATE of Halvex Machine resources ended successfully\n");
    return HxManager::ZV_HX_SUCCESS;
}

// Writes one record into the midplane already in the model. Nothing is created here: a midplane,
// board, link or switch that cannot be found means the hardware was changed, and the first such
// piece ends the refresh.
int cmHxMachine::refreshMidplane(const HXVSchedFullSystemData &r, int load_type) {
    const int loc[4] = {static_cast<int>(r.rm_loc.A), static_cast<int>(r.rm_loc.B),
                        static_cast<int>(r.rm_loc.C), static_cast<int>(r.rm_loc.D)};
    cmHxMP *mp = nullptr;
    bool inside = true;
    for (int d = 0; d < 4; ++d) inside = inside && loc[d] < _machine_shape.getMidplaneSize(d);
    if (inside) mp = MP(loc[0], loc[1], loc[2], loc[3]);
    // The place alone is not enough; another location at the same coordinates means the midplane
    // there was exchanged or renumbered.
    if (mp == nullptr || r.location != mp->name()) {
        dprintfx(DBG_ALWAYS, "HX: ERROR locating midplane at %dx%dx%dx%d. Must re-init!\n", loc[0],
                 loc[1], loc[2], loc[3]);
        return HxManager::ZV_HX_RESOURCE_CHANGED;
    }
    // Both old values are taken before the setters run, because the test below looks at the state
    // before and after.
    const hxv_hardware_state old_state = mp->state();
    const hxv_inuse old_inuse = mp->inUse();
    mp->inUse(static_cast<hxv_inuse>(r.inUse));
    mp->state(static_cast<hxv_hardware_state>(r.State));
    mp->computeBlockName(r.computeBlockName);
    mp->computeNodeMemory(r.computeNodeMemory);
    // Boards are read again only when the midplane was or is not fully available, was or is
    // subdivided, or load type 2 asks for it; otherwise they keep their last states. A midplane
    // that was HXV_HW_SOME_DOWN and now reports available still enters, so the recovery of its
    // boards is picked up.
    if (old_state != HXV_HW_AVAILABLE || mp->state() != HXV_HW_AVAILABLE ||
        old_inuse == HXV_SUB_DIVIDED_IN_USE || mp->inUse() == HXV_SUB_DIVIDED_IN_USE ||
        load_type == 2) {
        mp->state(midplaneState(r));
        for (const auto &b : r.nodeboards) {
            cmHxNodeBoard *board = mp->findNodeBoard(b->location);
            if (board == nullptr) {
                dprintfx(DBG_ALWAYS, "ERROR in %s: failed to locate nodeboard %s. Must re-init!\n",
                         __PRETTY_FUNCTION__, b->location.c_str());
                return HxManager::ZV_HX_RESOURCE_CHANGED;
            }
            // Goes through the board's own setter, which also corrects the midplane's usable
            // links.
            board->state(static_cast<hxv_hardware_state>(b->state));
            board->computeBlockName(b->computeBlockName);
        }
    }
    // Links are refreshed on each update, outside the condition above, and must be done before
    // minBlockSize reads the count they change.
    for (const auto &l : r.iolinks) {
        cmHxIOLink *link = mp->findIOLink(l->location);
        if (link == nullptr) {
            dprintfx(DBG_ALWAYS, "ERROR in %s: failed to locate iolink %s.  Must re-init!\n",
                     __PRETTY_FUNCTION__, l->location.c_str());
            return HxManager::ZV_HX_RESOURCE_CHANGED;
        }
        link->state(static_cast<hxv_hardware_state>(l->state));
    }
    int smallest = mp->minBlockSize();
    dprintfx(DBG_ALWAYS,
             "ZV: HX: (U) Midplane=%s State=%s InUse=%s SubDivided=%s computeBlockName=%s "
             "iolink_count=%d/%d min_block_size=%d\n",
             mp->name(), enum_to_string(mp->state()), inUseName(mp->inUse()),
             mp->inUse() == HXV_SUB_DIVIDED_IN_USE ? "True" : "False", r.computeBlockName.c_str(),
             mp->availableIOLinkCount(), static_cast<int>(r.iolinks.size()), smallest);
    if (smallest != -1 && smallest < min_block_size) min_block_size = smallest;
    for (const auto &s : r.switches) {
        cmHxSwitch *sw = findSwitch(s->location);
        if (sw == nullptr) {
            dprintfx(DBG_ALWAYS, "HX: ERROR locating the Switch %s. Must re-init!\n",
                     s->location.c_str());
            return HxManager::ZV_HX_RESOURCE_CHANGED;
        }
        sw->state(static_cast<hxv_hardware_state>(s->state));
        sw->switchInUse(static_cast<hxv_switch_inuse>(s->inUse));
        // A cable the table does not have is passed over, as with a switch that had none at load
        // time, whereas a missing switch asks for a new load.
        if (cmHxCable *cable = findCable(s->cable.location))
            cable->state(static_cast<hxv_hardware_state>(s->cable.state));
    }
    return HxManager::ZV_HX_SUCCESS;
}

// Brings the model back to the state initResources demands: stores empty and not initialized.
// Lists and tables that point at pieces are emptied before the stores destroy those pieces, so no
// table is left pointing at freed memory.
void cmHxMachine::wipeResources() {
    hardwareChanged();
    forgetRefusals();
    releaseRequirementBlocks();
    _required_mps.clear();
    _required_cables.clear();
    MPs.clear();
    mpHash.clear();
    switchHash.clear();
    cableHash.clear();
    boardHash.clear();
    for (auto &lines : cableIndexToCable) lines.clear();
    sizeToShapes.clear();
    for (auto &by_conn : sizeToWirings)
        for (auto &by_dim : by_conn) by_dim.clear();
    for (auto &by_conn : _wiring_tables)
        for (auto &by_dim : by_conn) by_dim.clear();
    _cable_store.clear();
    _switch_store.clear();
    _iolink_store.clear();
    _board_store.clear();
    _mp_store.clear();
    _machine_shape = Shape5D();
    _midplane_shape = Shape5D();
    min_block_size = 0;
    _initialized = false;
}

// Amounts to zero, as the first virtual space takes the real amount.
static void zeroAmount(ResourceAmount<int> &amount) {
    amount.setReal(0);
    amount.resetVirtual(0);
}

// Forgets all use by blocks but keeps the hardware: states, wiring and reservation marks stay as
// they are. Amounts, block names and reuse weights are cleared together, so that none of them
// still speaks of a block the others have forgotten.
int cmHxMachine::cleanBlockData() {
    hardwareChanged();
    for (auto &mp : _mp_store) {
        for (cmHxNodeBoard *board : mp->nodeboards()) {
            for (cmHxIOLink *link : board->iolinks()) {
                zeroAmount(link->_exclusive);
                zeroAmount(link->reserved);
                link->_reuse_weight = 0;
            }
            zeroAmount(board->_exclusive);
            zeroAmount(board->_steps_running);
            zeroAmount(board->_reserved);
            zeroAmount(board->_iolink_reserved);
            board->computeBlockName(std::string());
            board->_reuse_weight = 0;
        }
        for (hx_quadrant_t q :
             {HXV_QUADRANT_Q1, HXV_QUADRANT_Q2, HXV_QUADRANT_Q3, HXV_QUADRANT_Q4}) {
            // getQuadrant cannot return null for these four values, so its result is used without
            // a test.
            zeroAmount(mp->getQuadrant(q)->_steps_running);
            zeroAmount(mp->getQuadrant(q)->_reserved);
        }
        zeroAmount(mp->_exclusive);
        zeroAmount(mp->_steps_running);
        zeroAmount(mp->_reserved);
        zeroAmount(mp->_nodeboard_reserved);
        mp->computeBlockName(std::string());
        mp->_reuse_weight = 0;
    }
    for (auto &cable : _cable_store) {
        zeroAmount(cable->_exclusive);
        zeroAmount(cable->reserved);
        cable->computeBlockName(std::string());
        cable->_reuse_weight = 0;
    }
    return HxManager::ZV_HX_SUCCESS;
}

// A runs fastest and D slowest. In a machine of 2x3x4x2 the place (1,2,3,1) gives 1 + 2*2 + 6*3 +
// 24*1 = 47, the last of its 48 slots. The coordinates are not tested, so callers check them
// against the sides first.
int cmHxMachine::loc_to_index(int a, int b, int c, int d) const {
    const int sa = _machine_shape.getMidplaneSize(0), sb = _machine_shape.getMidplaneSize(1),
              sc = _machine_shape.getMidplaneSize(2);
    return a + sa * b + sa * sb * c + sa * sb * sc * d;
}

// Undoes loc_to_index by taking remainders: with sides 2x3x4x2, index 47 gives 1 and leaves 23,
// then 2 and leaves 7, then 3 and leaves 1, which is D. The last dimension takes what remains, and
// a side of zero is never divided by.
void cmHxMachine::index_to_loc(int index, int loc[4]) const {
    for (int d = 0; d < 4; ++d) {
        const int side = _machine_shape.getMidplaneSize(d);
        loc[d] = d < 3 && side > 0 ? index % side : index;
        if (side > 0) index /= side;
    }
}

cmHxMP *cmHxMachine::MP(int a, int b, int c, int d) const {
    const int loc[4] = {a, b, c, d};
    // Each coordinate is tested by itself, because an outside place can still give a valid index:
    // with sides 2x3x4x2, (2,0,0,0) gives 2, the slot of (0,1,0,0).
    for (int k = 0; k < 4; ++k)
        if (loc[k] < 0 || loc[k] >= _machine_shape.getMidplaneSize(k)) return nullptr;
    return MPs[static_cast<size_t>(loc_to_index(a, b, c, d))];
}

// Looks up with find and not with the index operator, which would add an entry for each unknown
// location. An unknown location gives null.
template <typename T>
static T *findIn(const std::unordered_map<std::string, T *> &table, const std::string &where) {
    auto found = table.find(where);
    return found != table.end() ? found->second : nullptr;
}

cmHxMP *cmHxMachine::findMP(const std::string &where) const {
    return findIn(mpHash, where);
}

cmHxSwitch *cmHxMachine::findSwitch(const std::string &where) const {
    return findIn(switchHash, where);
}

cmHxCable *cmHxMachine::findCable(const std::string &where) const {
    return findIn(cableHash, where);
}

cmHxNodeBoard *cmHxMachine::findNodeBoard(const std::string &where) const {
    return findIn(boardHash, where);
}

// The position lives with the caller, so several walks can go on at the same time. The order is
// that of the grid index, and null marks the end.
cmHxMP *cmHxMachine::getFirstMP(size_t &cursor) const {
    cursor = 0;
    return getNextMP(cursor);
}

cmHxMP *cmHxMachine::getNextMP(size_t &cursor) const {
    return cursor < MPs.size() ? MPs[cursor++] : nullptr;
}

// Wiring comes first, because the cable lines are placed by the source switch's midplane and its
// coordinates. Any code other than zero makes the load fail.
int cmHxMachine::setupDataStructures() {
    dprintfx(DBG_ALWAYS, "ZV: HX: cmHxMachine::setupDataStructures() of HX machine start\n");
    int rc = wireMPsAndSwitches();
    if (rc != 0) return rc;
    dprintfx(DBG_ALWAYS,
             "HX: ordering the midplanes by their cable cycles is not built yet; the control "
             "system's coordinates are kept\n");
    computeSizeToShapes();
    computeCableIndices();
    computeSizeToWirings();
    dprintfx(DBG_ALWAYS, "ZV: HX: cmHxMachine::setupDataStructures() of HX machine end\n");
    return 0;
}

// Connects the pieces in two passes, first switches to midplanes and then cables to switches. It
// returns 1 for a location that is not known and 4 for a cable between two dimensions; what was
// connected before the failure stays so until the wipe.
int cmHxMachine::wireMPsAndSwitches() {
    for (auto &sw : _switch_store) {
        cmHxMP *mp = findMP(sw->mp_id);
        if (mp == nullptr) {
            dprintfx(DBG_ALWAYS,
                     "HX: ERROR - Midplane %s assigned to switch %s is not found in the midplane "
                     "hash table.\n",
                     sw->mp_id.c_str(), sw->name());
            return 1;
        }
        sw->myMP(mp);
        mp->addSwitch(sw.get());
        dprintfx(DBG_HALVEX, "HX: wireMPsAndSwitches() switch %s assigned to midplane %s\n",
                 sw->name(), mp->name());
    }
    // With one cable from s1 to s2 and another from s2 to s3, handling the first puts it on the
    // source list of s1 and puts the second, found under s2, on the destination list of s2.
    for (auto &cable : _cable_store) {
        // A cable carries the location of the switch it leaves, so its own name finds the source.
        cmHxSwitch *from = findSwitch(cable->name());
        if (from == nullptr) {
            dprintfx(DBG_ALWAYS,
                     "HX: ERROR - The cable %s source id %s is not found in switch hash.\n",
                     cable->name(), cable->name());
            return 1;
        }
        cmHxSwitch *to = findSwitch(cable->destination_id);
        if (to == nullptr) {
            dprintfx(DBG_ALWAYS,
                     "HX: ERROR - The cable %s destination id %s is not found in switch hash.\n",
                     cable->name(), cable->destination_id.c_str());
            return 1;
        }
        // Both ends must agree, since a cable takes its dimension from one end only and is filed
        // in a line of that dimension.
        if (from->hxSwitchDimension() != to->hxSwitchDimension()) {
            dprintfx(DBG_ALWAYS,
                     "HX: ERROR - Inconsistent data. Cable %s connects switch=%s dim=%d to "
                     "switch=%s dim=%d of different dimensions.\n",
                     cable->name(), from->name(), from->hxSwitchDimension(), to->name(),
                     to->hxSwitchDimension());
            return 4;
        }
        cable->connect(from, to);
        from->addSourceCable(cable.get());
        // A cable is filed under the switch it leaves: this is the way on
        // from the destination.
        if (cmHxCable *onward = findCable(cable->destination_id)) to->addDestinationCable(onward);
        dprintfx(DBG_HALVEX, "HX: wireMPsAndSwitches() Cable %s goes from switch %s to switch %s\n",
                 cable->name(), from->name(), to->name());
    }
    return 0;
}

// The index of the line of dimension dim through the other three
// coordinates (in A-to-D order without dim).
static int lineIndex(const Shape5D &machine, HXVDimension dim, const int others[3]) {
    // Counts through the three remaining sides with the earliest one fastest. In a machine of
    // 2x3x4x2 the line along B through A=1, C=3, D=1 is 1 + 3*2 + 1*8 = 15, the last of 16.
    int index = 0, scale = 1, k = 0;
    for (int d = 0; d < 4; ++d) {
        if (d == dim) continue;
        index += others[k++] * scale;
        scale *= machine.getMidplaneSize(d);
    }
    return index;
}

// Files each cable under the line it belongs to, then orders each line. It needs connected cables
// and switches that know their midplane.
void cmHxMachine::computeCableIndices() {
    for (int dim = HXV_DIM_A; dim <= HXV_DIM_D; ++dim) {
        // There is one line for each combination of the other three coordinates: 48 midplanes with
        // a B side of 3 give 16 lines along B.
        cableIndexToCable[dim].assign(static_cast<size_t>(_machine_shape.getMidplaneCount() /
                                                          _machine_shape.getMidplaneSize(dim)),
                                      {});
    }
    for (auto &cable : _cable_store) {
        cmHxSwitch *from = cable->sourceSwitch();
        HXVDimension dim = cable->hxvDimension();
        // A cable that cannot be placed is left out of the lines and keeps its _line_dimension of
        // -1.
        if (from == nullptr || from->myMP() == nullptr || dim > HXV_DIM_D) continue;
        int others[3], k = 0;
        for (int d = 0; d < 4; ++d)
            if (d != dim) others[k++] = from->myMP()->coord(d);
        const int line = lineIndex(_machine_shape, dim, others);
        cableIndexToCable[dim][static_cast<size_t>(line)].push_back(cable.get());
        // The cable remembers its line, so it can be found again from the cable without working
        // out the coordinates.
        cable->_line_dimension = dim;
        cable->_line = line;
    }
    // The change marks use the same indices as the lines and the grid, so they are sized anew and
    // cleared with them; old marks would point at other pieces.
    for (int dim = HXV_DIM_A; dim <= HXV_DIM_D; ++dim)
        _line_changed[dim].assign(cableIndexToCable[dim].size(), 0);
    _mp_changed.assign(MPs.size(), 0);
    _mp_moves.clear();
    for (auto &lines : cableIndexToCable) {
        for (auto &line : lines) {
            // Runs after all cables are filed, since a later one could shift the positions. The
            // index is the place in the sorted line and not the coordinate: cables leaving
            // coordinates 2 and 0 get the indices 1 and 0. Equal ones keep their store order.
            std::stable_sort(line.begin(), line.end(),
                             [](const cmHxCable *l, const cmHxCable *r) { return *l < *r; });
            for (size_t p = 0; p < line.size(); ++p) line[p]->_line_index = static_cast<int>(p);
        }
    }
}

// The arguments x, y and z are the other three coordinates in A to D order, so for a line along B
// they are A, C and D. The result refers to the model's own vector and is good only until the
// lines are rebuilt or wiped.
const std::vector<cmHxCable *> &cmHxMachine::cableLine(HXVDimension dim, int x, int y,
                                                       int z) const {
    // Static, because the function returns a reference and a local vector would be gone by then.
    static const std::vector<cmHxCable *> none;
    if (dim < HXV_DIM_A || dim > HXV_DIM_D) return none;
    const int others[3] = {x, y, z};
    size_t index = static_cast<size_t>(lineIndex(_machine_shape, dim, others));
    // Catches an index past the table, as before the lines are built. It does not test each
    // coordinate, so callers must stay within the sides.
    return index < cableIndexToCable[dim].size() ? cableIndexToCable[dim][index] : none;
}

void cmHxMachine::layout(HxMachineLayout &out) const {
    // Starts from a fresh layout, so nothing from an earlier use of the caller's object remains.
    // Midplanes then follow in grid index order, and a wiped model gives an empty list.
    out = HxMachineLayout();
    for (int d = 0; d < 4; d++) out.sides[d] = _machine_shape.getMidplaneSize(d);
    for (const cmHxMP *mp : MPs)
        if (mp != nullptr)
            out.midplanes.push_back(
                {mp->location().c_str(), mp->state(), mp->computeBlockName(), mp->_on_drain_list});
}
