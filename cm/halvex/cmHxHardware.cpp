/*
 * Keeps the use amounts and the usable-link counts of the pieces below the midplane in step. A
 * change of a link's or a board's availability travels upward as a signed difference, from link to
 * board to midplane, so the totals are never recounted. Accounting runs in steps: requirements are
 * reset, raised or lowered for a block, then applied to the amounts by a move. Cables add their
 * own dimension, their order within a line and the test whether a new block's wiring may use them.
 */
#include "cm/halvex/cmHxHardware.h"

#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxCheck.h"
#include "cm/halvex/cmHxMP.h"
#include "lib/fwork/Debug.h"
#include "lib/util/VirtualSpaces.h"

void hxMoveAmount(ResourceAmount<int> &amount, HxAmountMove move) {
    switch (move) {
        case HxAmountMove::IncreaseVirtual:
            amount.increaseVirtualResourcesByRequirements();
            break;
        case HxAmountMove::DecreaseVirtual:
            amount.decreaseVirtualResourcesByRequirements();
            break;
        case HxAmountMove::IncreaseReal:
            amount.increaseRealResourcesByRequirements();
            break;
        case HxAmountMove::DecreaseReal:
            amount.decreaseRealResourcesByRequirements();
            break;
    }
}

// Walks the spaces a move would touch and looks for one mapped to a slot other than 0. With
// current space 2, last interfering space 5 and 4 spaces allocated, a virtual move looks at spaces
// 2 and 3, while a real move looks at 0 to 3. An empty span touches nothing and gives true.
bool hxMoveReachesSlotZeroAlone(HxAmountMove move) {
    const VirtualSpaces &vs = virtual_spaces();
    const bool real = move == HxAmountMove::IncreaseReal || move == HxAmountMove::DecreaseReal;
    // The span the amounts' moves walk, as they bound it to the map.
    int from = real ? 0 : vs.getCurrentVirtualSpace();
    int to = vs.getLastInterferingVirtualSpace();
    if (from < 0) from = 0;
    if (to >= vs.getAllocatedVirtualSpaces()) to = vs.getAllocatedVirtualSpaces() - 1;
    const int *map = vs.vsMapData();
    for (int p = from; p <= to; ++p)
        if (map[p] > 0) return false;
    return true;
}

void hxChangeRequirement(ResourceAmount<int> &amount, int by) {
    if (by >= 0)
        amount.increaseRequirement(by);
    else
        amount.decreaseRequirement(-by);
}

bool hxBelowNodeBoard(const cmHxBlock *block) {
    // Only a shape in compute nodes can be below a board: a large shape
    // that was never told its midplane's nodes counts none.
    return block != nullptr && block->shape().isSmall() &&
           block->shape().getNodeCount() < HX_NODES_PER_BOARD;
}

// The old state must be read before the base setter overwrites it. Only a crossing between
// available and not available sends a difference; going from one unavailable state to another
// leaves the count alone.
void cmHxIOLink::state(hxv_hardware_state s) {
    const bool was = state() == HXV_HW_AVAILABLE, is = s == HXV_HW_AVAILABLE;
    cmHxPart::state(s);
    if (_my_board != nullptr && was != is) _my_board->usableIOLinks(is ? 1 : -1);
}

// A link may have had its state set before it had a board, when no count could follow it, so an
// available link is counted here, once.
void cmHxNodeBoard::addIOLink(cmHxIOLink *link) {
    _iolinks.push_back(link);
    link->myBoard(this);
    if (link->state() == HXV_HW_AVAILABLE) usableIOLinks(1);
}

void cmHxNodeBoard::usableIOLinks(int by) {
    _usable_iolinks += by;
    // The midplane hears of the change only while it holds this board and the board is available.
    // Otherwise the board keeps the new count to itself and hands it over when it is added to the
    // midplane or becomes available.
    if (_held && _my_mp != nullptr && state() == HXV_HW_AVAILABLE) _my_mp->availableIOLinks(by);
}

void cmHxNodeBoard::state(hxv_hardware_state s) {
    const bool was = state() == HXV_HW_AVAILABLE, is = s == HXV_HW_AVAILABLE;
    cmHxPart::state(s);
    // The whole count moves at once: a board with 3 usable links that goes down sends -3, and if
    // one of them fails meanwhile it sends +2 on its return.
    if (_held && _my_mp != nullptr && was != is)
        _my_mp->availableIOLinks(is ? _usable_iolinks : -_usable_iolinks);
}

void cmHxNodeBoard::initializeRequirementsOnResources() {
    for (cmHxIOLink *link : _iolinks) link->_exclusive.resetRequirement();
    _exclusive.resetRequirement();
    _steps_running.resetRequirement();
}

void cmHxNodeBoard::changeRequirementsOnResources(const cmHxBlock *block, int by) {
    // A block below a board claims only the links it names and leaves the board's _exclusive
    // alone, so blocks on other links can share the board. Both kinds still count in
    // _steps_running.
    if (hxBelowNodeBoard(block)) {
        for (cmHxIOLink *link : block->_iolinks) hxChangeRequirement(link->_exclusive, by);
    } else {
        hxChangeRequirement(_exclusive, by);
    }
    hxChangeRequirement(_steps_running, by);
}

// Without a block every link moves; a block of whole boards moves no link, because its claim sits
// on the board's _exclusive.
void cmHxNodeBoard::moveByRequirements(const cmHxBlock *block, HxAmountMove move) {
    if (block == nullptr) {
        for (cmHxIOLink *link : _iolinks) hxMoveAmount(link->_exclusive, move);
    } else if (hxBelowNodeBoard(block)) {
        for (cmHxIOLink *link : block->_iolinks) hxMoveAmount(link->_exclusive, move);
    }
    hxMoveAmount(_exclusive, move);
    hxMoveAmount(_steps_running, move);
}

void cmHxNodeBoard::reservationExclude(bool v) {
    for (cmHxIOLink *link : _iolinks) link->_reservation_exclude = v;
    _reservation_exclude = v;
    // Setting the exclude mark leaves the I/O link mark as it was; only clearing resets both.
    if (!v) _reservation_iolink_exclude = false;
}

HXVDimension cmHxCable::hxvDimension() const {
    if (_source_component != nullptr) return _source_component->hxSwitchDimension();
    if (_destination_component != nullptr) return _destination_component->hxSwitchDimension();
    dprintfx(DBG_ALWAYS,
             "HX: ERROR in %s: Cable %s doesn't have a switch in at least one of its two ends\n",
             "HXVDimension_t cmHxCable::hxvDimension() const", name());
    return HXV_DIM_NAV;
}

// A cable with a source midplane sorts before one without, and two without tie. The coordinate is
// taken along this cable's own dimension, so the order has a meaning only among cables of one
// dimension.
bool cmHxCable::operator<(const cmHxCable &other) const {
    const cmHxMP *mine = _source_component ? _source_component->myMP() : nullptr;
    const cmHxMP *theirs = other._source_component ? other._source_component->myMP() : nullptr;
    HXVDimension dim = hxvDimension();
    if (mine == nullptr || theirs == nullptr || dim > HXV_DIM_D)
        return mine != nullptr && theirs == nullptr;
    return mine->coord(dim) < theirs->coord(dim);
}

// The first test that fails supplies the reason, so a cable both in use and down is reported as in
// use. On success why is left as it was.
int cmHxCable::check_solution(cmStep *step, int whatfor, string &why) const {
    HxUseCheck use(_exclusive);
    if (use.virtualUse() >= 1) {
        dprintfx(DBG_DETAIL, "HX: check_solution Cable \"%s\" has exclusiveVirt=%d\n", name(),
                 use.virtualUse());
        why = hxFormatReason(
            use.topDog() ? "Cable \"%s\" is set aside for top-dog.\n" : "Cable \"%s\" is busy.\n",
            name());
        return 1;
    }
    if (state() != HXV_HW_AVAILABLE) {
        dprintfx(DBG_DETAIL, "HX: check_solution Cable \"%s\" is not AVAILABLE (state=\"%s\")\n",
                 name(), enum_to_string(state()));
        why = hxFormatReason("Cable \"%s\" is not AVAILABLE (state=\"%s\").\n", name(),
                             enum_to_string(state()));
        return 1;
    }
    if (_reservation_exclude) {
        dprintfx(DBG_DETAIL,
                 "HX: check_solution Cable \"%s\" is set aside for advance reservation\n", name());
        why = hxFormatReason("Cable \"%s\" is set aside for advance reservation.\n", name());
        return 1;
    }
    // A whatfor of 1 waives this test alone; an exclude mark still refuses the cable.
    if (hxInsideReservation(step) && !_reservation_include && whatfor != 1) {
        dprintfx(DBG_DETAIL,
                 "HX: check_solution Cable \"%s\" is not included in advance reservation\n",
                 name());
        why = hxFormatReason("Cable \"%s\" is not included in advance reservation.\n", name());
        return 1;
    }
    dprintfx(DBG_DETAIL, "HX: check_solution Cable \"%s\" can be used\n", name());
    return 0;
}
