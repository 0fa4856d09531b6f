/*
 * Holds one midplane's boards, quadrants, links and switches and spreads a block's claim over
 * them. Boards report their usable links to a running total, from which the smallest possible
 * block follows. The accounting cycle of reset, change and move goes down to the boards only when
 * it must, steered by the _boards_required mark that small blocks set.
 */
#include "cm/halvex/cmHxMP.h"

#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxCheck.h"
#include "lib/sdo/Element.h"
#include "lib/util/CString.h"

cmHxMP::cmHxMP(const char *where, int64_t memory_mb) : cmHxPart(where), _memory_mb(memory_mb) {}

Element *cmHxMP::fetch(const char *name) {
    if (strcasecmpx(name, "Memory") == 0) return Element::allocate_int64(_memory_mb);
    return nullptr;
}

void cmHxMP::setABCD(int a, int b, int c, int d) {
    _coord[0] = a;
    _coord[1] = b;
    _coord[2] = c;
    _coord[3] = d;
}

cmHxQuadrant *cmHxMP::getQuadrant(hx_quadrant_t q) {
    // The quadrant's value is also the array index, so the range test keeps a board without a
    // quadrant from reaching outside the four.
    return q >= HXV_QUADRANT_Q1 && q <= HXV_QUADRANT_Q4 ? &_quadrants[q] : nullptr;
}

void cmHxMP::addNodeBoard(cmHxNodeBoard *board) {
    _nodeboards.push_back(board);
    // From here on the board reports its own changes. The next line takes in the links it already
    // had, and a board that is not available adds nothing until its state changes.
    board->heldByMP();
    if (board->state() == HXV_HW_AVAILABLE) _available_iolinks += board->iolinkCount();
    _nodeboardHash[board->name()] = board;
    if (cmHxQuadrant *q = getQuadrant(board->hxNodeBoardQuadrant())) {
        q->addNodeBoard(board);
        board->_my_quadrant = q;
    }
}

// Lists the link only; the usable count rises when the link is added to a board this midplane
// holds.
void cmHxMP::addIOLink(cmHxIOLink *link) {
    _iolinks.push_back(link);
    _iolinkHash[link->name()] = link;
}

cmHxNodeBoard *cmHxMP::findNodeBoard(const std::string &where) const {
    auto found = _nodeboardHash.find(where);
    return found != _nodeboardHash.end() ? found->second : nullptr;
}

cmHxIOLink *cmHxMP::findIOLink(const std::string &where) const {
    auto found = _iolinkHash.find(where);
    return found != _iolinkHash.end() ? found->second : nullptr;
}

cmHxSwitch *cmHxMP::getSwitch(HXVDimension dim) const {
    for (cmHxSwitch *sw : _switches)
        if (sw->hxSwitchDimension() == dim) return sw;
    return nullptr;
}

// Fewer usable links force larger blocks: 20 links give 64 nodes and 3 give 512. The value -1
// means no block at all, so a caller taking a minimum must leave it out.
int cmHxMP::minBlockSize() const {
    int n = availableIOLinkCount();
    if (n == 0) return -1;
    if (n >= 32) return 32;
    if (n >= 16) return 64;
    if (n >= 8) return 128;
    if (n >= 4) return 256;
    return 512;
}

void cmHxMP::initializeRequirementsOnResources() {
    // Boards and quadrants are visited only if a small block claimed some since the last reset;
    // the midplane's own two amounts are reset each time.
    if (_boards_required) {
        for (cmHxNodeBoard *board : _nodeboards) board->initializeRequirementsOnResources();
        for (cmHxQuadrant &q : _quadrants) q._steps_running.resetRequirement();
        _boards_required = false;
    }
    _exclusive.resetRequirement();
    _steps_running.resetRequirement();
}

// A small block counts on the quadrant of its first board and, past four
// boards, on that of its fifth.
void cmHxMP::changeRequirementsOnResources(const cmHxBlock *block, int by) {
    if (block->shape().isSmall()) {
        // Marked on the midplane that holds each piece, whichever midplane
        // the block names.
        auto mark = [this](cmHxMP *holder) {
            (holder != nullptr ? holder : this)->_boards_required = true;
        };
        // This midplane is marked even when the block lists no boards, so the next reset still
        // goes down to the quadrants.
        mark(this);
        for (cmHxNodeBoard *board : block->_nodeboards) {
            board->changeRequirementsOnResources(block, by);
            mark(board->myMP());
            if (hxBelowNodeBoard(block))
                for (cmHxIOLink *link : block->_iolinks) mark(link->myMP());
        }
        // A block of 8 boards counts once on the quadrant of board 0 and once on that of board 4,
        // while a block of 2 boards counts on the first only. Lowering with by = -1 takes the same
        // path and so undoes it exactly.
        for (size_t i : {size_t(0), size_t(4)}) {
            if (i >= block->_nodeboards.size()) break;
            if (cmHxQuadrant *q = block->_nodeboards[i]->_my_quadrant)
                hxChangeRequirement(q->_steps_running, by);
        }
    } else {
        hxChangeRequirement(_exclusive, by);
    }
    hxChangeRequirement(_steps_running, by);
}

void cmHxMP::moveByRequirements(const cmHxBlock *block, HxAmountMove move) {
    if (block == nullptr) {
        // A whole-midplane block's charge leaves 16 boards and their links
        // unmoved: walking them by zero was most of a charge's time.
        if (_boards_required || !hxMoveReachesSlotZeroAlone(move)) {
            for (cmHxNodeBoard *board : _nodeboards) board->moveByRequirements(nullptr, move);
            for (cmHxQuadrant &q : _quadrants) hxMoveAmount(q._steps_running, move);
        }
    } else if (block->shape().isSmall()) {
        for (cmHxNodeBoard *board : block->_nodeboards) board->moveByRequirements(block, move);
        // All four quadrants move, each by its own requirement, which is zero where no small block
        // has claimed it since the reset.
        for (cmHxQuadrant &q : _quadrants) hxMoveAmount(q._steps_running, move);
    }
    hxMoveAmount(_exclusive, move);
    hxMoveAmount(_steps_running, move);
}

void cmHxMP::reservationExclude(bool v) {
    for (cmHxNodeBoard *board : _nodeboards) board->reservationExclude(v);
    for (cmHxQuadrant &q : _quadrants) q._reservation_exclude = v;
    _reservation_exclude = v;
}

// The general clear leaves the midplane's node-board mark standing, so it is dropped here as well.
void cmHxMP::initializeReservationExcludeResources() {
    reservationExclude(false);
    _reservation_nodeboard_exclude = false;
}
