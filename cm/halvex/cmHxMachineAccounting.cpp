// The accounting of blocks on the Halvex hardware: a pass registers what
// blocks require of each piece, then moves the real or virtual amounts by
// those requirements.
#include <algorithm>

#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxCheck.h"
#include "cm/halvex/cmHxMachine.h"
#include "lib/fwork/Debug.h"

// Drops one reference for each entry rather than for each distinct block, matching
// increaseRequirementsOnResourcesBy, which takes a reference every time it appends. A block
// increased twice is listed twice and released twice here.
void cmHxMachine::releaseRequirementBlocks() {
    for (cmHxBlock *block : blockRequirementSpace) block->rel_ref(nullptr);
    blockRequirementSpace.clear();
}

// Keeps _required_blocks free of duplicates, so a block holds one reference for this list however
// often its requirement changes. That reference is separate from those held through
// blockRequirementSpace.
void cmHxMachine::noteRequiredBlock(cmHxBlock *block) {
    if (std::find(_required_blocks.begin(), _required_blocks.end(), block) !=
        _required_blocks.end())
        return;
    block->get_ref(__PRETTY_FUNCTION__);
    _required_blocks.push_back(block);
}

void cmHxMachine::forgetRequiredBlock(cmHxBlock *block) {
    auto found = std::find(_required_blocks.begin(), _required_blocks.end(), block);
    if (found == _required_blocks.end()) return;
    // The entry goes before the reference does, so the list holds no pointer it has no reference
    // for.
    _required_blocks.erase(found);
    block->rel_ref(__PRETTY_FUNCTION__);
}

// With null, clears the requirements of all pieces listed since the last full reset; with a block,
// clears just that block's pieces, including what other blocks added to a shared piece. Pieces
// reset through a block stay in the _required lists with their flag set, so a later change does
// not list them again.
int cmHxMachine::initializeRequirementsOnResources(cmHxBlock *block) {
    if (block == nullptr) {
        for (cmHxMP *mp : _required_mps) {
            mp->initializeRequirementsOnResources();
            // The flag must fall together with the list entry. Left set, it would make
            // changeRequirements skip this piece, and a later pass over the lists would miss it.
            mp->_required_listed = false;
        }
        for (cmHxCable *cable : _required_cables) {
            cable->_exclusive.resetRequirement();
            cable->_required_listed = false;
        }
        _required_mps.clear();
        _required_cables.clear();
        // Only blocks a pass counted can hold a requirement.
        std::vector<cmHxBlock *> required;
        // Swapping first leaves the member list empty before any reference is released.
        required.swap(_required_blocks);
        for (cmHxBlock *b : required) {
            b->_exclusive.resetRequirement();
            b->rel_ref(__PRETTY_FUNCTION__);
        }
    } else {
        for (cmHxMP *mp : block->_MPs) mp->initializeRequirementsOnResources();
        for (cmHxCable *cable : block->_cables) cable->_exclusive.resetRequirement();
        block->_exclusive.resetRequirement();
        // Follows the last direct use of block, because it may drop a reference to it.
        forgetRequiredBlock(block);
    }
    // Runs in both cases, so resetting a single block also empties the list of the other increased
    // blocks.
    releaseRequirementBlocks();
    return HxManager::ZV_HX_SUCCESS;
}

// Applies the signed change to the block and its pieces, listing each touched piece once. The
// _required_listed flag does this without a search, and the lists let a move with a null block
// visit just the touched hardware.
void cmHxMachine::changeRequirements(cmHxBlock *block, int by) {
    for (cmHxMP *mp : block->_MPs) {
        mp->changeRequirementsOnResources(block, by);
        if (!mp->_required_listed) {
            mp->_required_listed = true;
            _required_mps.push_back(mp);
        }
    }
    for (cmHxCable *cable : block->_cables) {
        hxChangeRequirement(cable->_exclusive, by);
        if (!cable->_required_listed) {
            cable->_required_listed = true;
            _required_cables.push_back(cable);
        }
    }
    hxChangeRequirement(block->_exclusive, by);
    noteRequiredBlock(block);
}

int cmHxMachine::increaseRequirementsOnResourcesBy(cmHxBlock *block) {
    changeRequirements(block, 1);
    block->get_ref(nullptr);
    blockRequirementSpace.push_back(block);
    return HxManager::ZV_HX_SUCCESS;
}

// Does not append to blockRequirementSpace, so a block that was only decreased is not reached by
// the loops over that list. It is still noted in _required_blocks, so a full reset clears its
// requirement.
int cmHxMachine::decreaseRequirementsOnResourcesBy(cmHxBlock *block) {
    changeRequirements(block, -1);
    return HxManager::ZV_HX_SUCCESS;
}

void cmHxMachine::stampMoved(cmHxBlock *block) {
    // One tick covers the whole call, so all pieces moved together carry the same stamp.
    const unsigned long now = ++_change_clock;
    auto stamp = [&](const cmHxCable *cable) {
        // A negative dimension would index outside _line_changed, so such a cable gets no stamp.
        if (cable->_line_dimension < 0) return;
        std::vector<unsigned long> &lines = _line_changed[cable->_line_dimension];
        if (static_cast<size_t>(cable->_line) < lines.size())
            lines[static_cast<size_t>(cable->_line)] = now;
    };
    auto stampMP = [&](const cmHxMP *mp) {
        const size_t index = static_cast<size_t>(
            loc_to_index(mp->coord(0), mp->coord(1), mp->coord(2), mp->coord(3)));
        // Also catches a negative location index, which becomes a huge value in the cast to
        // size_t.
        if (index >= _mp_changed.size()) return;
        _mp_changed[index] = now;
        _mp_moves.emplace_back(now, static_cast<uint32_t>(index));
    };
    // Bounds the move log. Entries are appended in clock order, so erasing from the front drops
    // the oldest. With 10 entries in _mp_changed the limit is 104: at 105 entries, 52 go and 53
    // stay. Trimming before the new entries are added keeps this call's moves whole, though the
    // log may pass the limit until the next call.
    if (_mp_moves.size() > 4 * _mp_changed.size() + 64) {
        const auto half = static_cast<std::ptrdiff_t>(_mp_moves.size() / 2);
        _mp_moves.erase(_mp_moves.begin(), _mp_moves.begin() + half);
    }
    if (block != nullptr) {
        for (cmHxMP *mp : block->_MPs) stampMP(mp);
        for (cmHxCable *cable : block->_cables) stamp(cable);
        return;
    }
    for (cmHxMP *mp : _required_mps) stampMP(mp);
    for (cmHxCable *cable : _required_cables) stamp(cable);
}

// Leaves the requirements and blockRequirementSpace as they are, so an increase can be followed by
// a decrease over the same requirements. With null, the pieces come from the _required lists and
// the blocks from blockRequirementSpace.
void cmHxMachine::moveVirtual(cmHxBlock *block, HxAmountMove move) {
    stampMoved(block);
    if (block != nullptr) {
        for (cmHxMP *mp : block->_MPs) mp->moveByRequirements(nullptr, move);
        for (cmHxCable *cable : block->_cables) hxMoveAmount(cable->_exclusive, move);
        hxMoveAmount(block->_exclusive, move);
        return;
    }
    // A piece without a requirement moves by nothing.
    for (cmHxMP *mp : _required_mps) mp->moveByRequirements(nullptr, move);
    for (cmHxCable *cable : _required_cables) hxMoveAmount(cable->_exclusive, move);
    for (cmHxBlock *b : blockRequirementSpace) hxMoveAmount(b->_exclusive, move);
}

int cmHxMachine::increaseVirtualResourcesByRequirements(cmHxBlock *block) {
    moveVirtual(block, HxAmountMove::IncreaseVirtual);
    return HxManager::ZV_HX_SUCCESS;
}

int cmHxMachine::decreaseVirtualResourcesByRequirements(cmHxBlock *block) {
    moveVirtual(block, HxAmountMove::DecreaseVirtual);
    return HxManager::ZV_HX_SUCCESS;
}

// The block must not be null. Its own amount moves through blockRequirementSpace, not through the
// argument, so it has to have been increased since that list was last emptied. The list is emptied
// at the end, while the requirements on the pieces stay until they are reset.
int cmHxMachine::increaseRealResourcesByRequirements(cmHxBlock *block) {
    hardwareChanged();
    for (cmHxMP *mp : block->_MPs) mp->moveByRequirements(block, HxAmountMove::IncreaseReal);
    for (cmHxCable *cable : block->_cables)
        hxMoveAmount(cable->_exclusive, HxAmountMove::IncreaseReal);
    for (cmHxBlock *b : blockRequirementSpace)
        hxMoveAmount(b->_exclusive, HxAmountMove::IncreaseReal);
    releaseRequirementBlocks();
    return HxManager::ZV_HX_SUCCESS;
}

// The argument selects whose pieces move and which block records the step. Naming and the blocks'
// own amounts follow blockRequirementSpace instead, so they cover every block queued there even
// when one block is given.
int cmHxMachine::decreaseRealResourcesByRequirements(cmStep *step, cmHxBlock *block) {
    hardwareChanged();
    if (block != nullptr) {
        for (cmHxMP *mp : block->_MPs) mp->moveByRequirements(nullptr, HxAmountMove::DecreaseReal);
        for (cmHxCable *cable : block->_cables)
            hxMoveAmount(cable->_exclusive, HxAmountMove::DecreaseReal);
        block->_cm_step = step;
    } else {
        for (cmHxMP *mp : _required_mps)
            mp->moveByRequirements(nullptr, HxAmountMove::DecreaseReal);
        for (cmHxCable *cable : _required_cables)
            hxMoveAmount(cable->_exclusive, HxAmountMove::DecreaseReal);
    }
    for (cmHxBlock *x : blockRequirementSpace) {
        const std::string name(x->name().c_str());
        for (cmHxSwitch *sw : x->_switches) {
            // A missing switch is reported and nothing more: the amounts still move and the call
            // still returns success.
            if (findSwitch(sw->name()) != nullptr) continue;
            dprintfx(
                DBG_ALWAYS, "HX: ERROR in %s: switch \"%s\" of block \"%s\" not found in hash\n",
                "HxManager::return_codes cmHxMachine::decreaseRealResourcesByRequirements(cmStep*, "
                "cmHxBlock*)",
                sw->name(), name.c_str());
        }
        if (!x->_MPs.empty()) {
            // A small block puts its name on its node boards, while a larger one puts it on each
            // of its _MPs. A block with no _MPs names neither, but its cables are still named
            // below.
            if (x->shape().isSmall()) {
                for (cmHxNodeBoard *board : x->_nodeboards) board->computeBlockName(name);
            } else {
                for (cmHxMP *mp : x->_MPs) mp->computeBlockName(name);
            }
        }
        for (cmHxCable *cable : x->_cables) cable->computeBlockName(name);
        hxMoveAmount(x->_exclusive, HxAmountMove::DecreaseReal);
    }
    releaseRequirementBlocks();
    return HxManager::ZV_HX_SUCCESS;
}

// Sets the virtual amounts to v across the whole stored hardware, not just the pieces with
// requirements. Requirements and both block lists are left untouched, so moves by them can follow.
int cmHxMachine::initializeVirtualResourcesFromVirtualSpace(const int &v) {
    hardwareChanged();
    for (auto &mp : _mp_store) {
        for (cmHxNodeBoard *board : mp->nodeboards()) {
            for (cmHxIOLink *link : board->iolinks()) {
                link->_exclusive.resetVirtual(v);
                link->reserved.resetVirtual(v);
            }
            for (ResourceAmount<int> *a : {&board->_exclusive, &board->_steps_running,
                                           &board->_reserved, &board->_iolink_reserved})
                a->resetVirtual(v);
        }
        for (hx_quadrant_t q :
             {HXV_QUADRANT_Q1, HXV_QUADRANT_Q2, HXV_QUADRANT_Q3, HXV_QUADRANT_Q4}) {
            mp->getQuadrant(q)->_steps_running.resetVirtual(v);
            mp->getQuadrant(q)->_reserved.resetVirtual(v);
        }
        for (ResourceAmount<int> *a :
             {&mp->_exclusive, &mp->_steps_running, &mp->_reserved, &mp->_nodeboard_reserved})
            a->resetVirtual(v);
    }
    for (auto &cable : _cable_store) {
        cable->_exclusive.resetVirtual(v);
        cable->reserved.resetVirtual(v);
    }
    // Checks read only the hardware's amounts; the blocks' own are kept in
    // step for those the model counts.
    for (cmHxBlock *b : _required_blocks) b->_exclusive.resetVirtual(v);
    for (cmHxBlock *b : blockRequirementSpace) b->_exclusive.resetVirtual(v);
    return HxManager::ZV_HX_SUCCESS;
}
