// The Halvex inventory the cycle logs once its Halvex set-up is done, and
// the inventory dump's Halvex part.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "lib/fwork/Debug.h"
#include "lib/hxv/Shape5D.h"

namespace {

// An amount's real value, then its value at each virtual space.
string text(ResourceAmount<int> &amount) {
    // Width 0 picks the compact form, so a real value of 1 with 0 at V0 and 2 at V1 reads "1,0,2".
    return PreemptResourcesTracker::resourceAmountToString(amount, 0);
}

// The block's status name, "" for a piece without block.
const char *blockStatusName(cmHxBlockManager *blocks, const std::string &name) {
    // An empty name and an absent manager give the same "" as a block the manager can't find
    // below. idle() reads that as no block in the way, so a piece with an unknown block is judged
    // by its state and amounts alone.
    if (name.empty() || blocks == nullptr) return "";
    cmHxBlock *block = blocks->findBlock(name.c_str());
    return block != nullptr ? enum_to_string(block->state()) : "";
}

// Idle: available, no block of its own that runs, nothing used now or at V0.
bool idle(hxv_hardware_state state, const char *block_status, const ResourceAmount<int> &a,
          const ResourceAmount<int> *b) {
    // Only the value now and the one at V0 count. An amount that reads "0,0,1" is still unused
    // here, though something takes it at V1.
    auto unused = [](const ResourceAmount<int> &x) {
        return x.getReal() == 0 && x.getVirtual(0) == 0;
    };
    // The status is compared as text because blockStatusName() has already turned the state into
    // its name. The empty test comes first and lets a piece without a block through.
    bool free_block = *block_status == '\0' || std::string(block_status) == "HXV_BLOCK_FREE";
    // Hardware in a state other than available is never idle, so it gets its line even when
    // nothing uses it. b is null for pieces that have just the one amount, as the cables do.
    return state == HXV_HW_AVAILABLE && free_block && unused(a) && (b == nullptr || unused(*b));
}

// Logs the midplane's own line, then its links, then its busy node boards, stopping early where
// the rest doesn't apply. It takes no lock itself; printHalvex() holds the model's and the block
// manager's read locks around it.
void printMidplane(cmHxMP *mp, cmHxBlockManager *blocks) {
    std::string quadrants;
    // Both ends are included. Each quadrant gives its running steps followed by its name in
    // brackets, with a blank between quadrants and none before the first.
    for (int q = HXV_QUADRANT_Q1; q <= HXV_QUADRANT_Q4; q++) {
        if (!quadrants.empty()) quadrants += ' ';
        quadrants += text(mp->getQuadrant(static_cast<hx_quadrant_t>(q))->_steps_running).c_str();
        quadrants += std::string("(") + enum_to_string(static_cast<hx_quadrant_t>(q)) + ")";
    }
    // Decides both the SDB letter in the line below and whether the node boards are listed at the
    // end.
    const bool divided = mp->inUse() == HXV_SUB_DIVIDED_IN_USE;
    // The strings made for the arguments live until the call returns, so their c_str() pointers
    // hold for the whole print.
    dprintfx(DBG_ALWAYS,
             "ZV: HX: Midplane=%s(%s%s) SDB=%s ex=%s ru=%s qru=[%s] IOLinks=%d Block=%s(%s)\n",
             mp->name(), enum_to_string(mp->state()), mp->_on_drain_list ? "; DRAINED" : "",
             divided ? "Y" : "N", text(mp->_exclusive).c_str(), text(mp->_steps_running).c_str(),
             quadrants.c_str(), static_cast<int>(mp->iolinks().size()),
             mp->computeBlockName().c_str(), blockStatusName(blocks, mp->computeBlockName()));
    // A drained midplane ends with its own line: neither its links nor its boards are logged.
    if (mp->_on_drain_list) return;
    for (cmHxIOLink *link : mp->iolinks())
        dprintfx(DBG_ALWAYS, "ZV: HX: IOLink=%s(%s) destination=%s ex=%s\n", link->name(),
                 enum_to_string(link->state()), link->destination().c_str(),
                 text(link->_exclusive).c_str());
    // Boards are listed just for a midplane in use in parts; otherwise the midplane's line has to
    // do.
    if (!divided) return;
    for (cmHxNodeBoard *board : mp->nodeboards()) {
        const char *status = blockStatusName(blocks, board->computeBlockName());
        // Both amounts must be unused for the board to be skipped, so one with no exclusive use
        // but a running step is still logged.
        if (idle(board->state(), status, board->_exclusive, &board->_steps_running)) continue;
        dprintfx(DBG_ALWAYS, "ZV: HX: NodeBoard=%s(%s) InUse=%s ex=%s ru=%s Block=%s(%s)\n",
                 board->name(), enum_to_string(board->state()),
                 board->computeBlockName().empty() ? "N" : "Y", text(board->_exclusive).c_str(),
                 text(board->_steps_running).c_str(), board->computeBlockName().c_str(), status);
    }
}

// Logs the midplane's switches that are out of order or in use, and the cables that leave them.
// The caller passes the same seen set for every midplane, which keeps a cable to one line over the
// whole walk.
void printSwitchesAndCables(cmHxMP *mp, cmHxBlockManager *blocks,
                            std::unordered_set<cmHxCable *> &seen) {
    for (int d = HXV_DIM_A; d <= HXV_DIM_D; d++) {
        cmHxSwitch *sw = mp->getSwitch(static_cast<HXVDimension>(d));
        if (sw == nullptr) continue;
        // This test governs the switch's line alone. The cables of an available, unused switch are
        // still looked at below.
        if (sw->state() != HXV_HW_AVAILABLE || sw->switchInUse() != HXV_SWITCH_NOT_IN_USE)
            dprintfx(DBG_ALWAYS, "ZV: HX: Switch=%s(%s) Midplane=%s (dim=%s) inUse=%s\n",
                     sw->name(), enum_to_string(sw->state()), sw->mp_id.c_str(),
                     enum_to_string(sw->hxSwitchDimension()), enum_to_string(sw->switchInUse()));
        // Each cable once, with the switch it leaves.
        std::vector<cmHxCable *> cables = sw->getSourceCables();
        // Appended to a copy, so the switch's own list of source cables stays as it is.
        cables.insert(cables.end(), sw->getDestinationCables().begin(),
                      sw->getDestinationCables().end());
        for (cmHxCable *cable : cables) {
            // The order of the two tests matters. A cable met at its far end must fail the first
            // one before it reaches insert; once in seen, it would be passed over at the switch it
            // leaves and never be logged.
            if (cable->sourceSwitch() != sw || !seen.insert(cable).second) continue;
            const char *status = blockStatusName(blocks, cable->computeBlockName());
            if (idle(cable->state(), status, cable->_exclusive, nullptr)) continue;
            dprintfx(DBG_HALVEX, "ZV: HX: Cable=%s(%s) ex=%s block=%s(%s)\n", cable->name(),
                     enum_to_string(cable->state()), text(cable->_exclusive).c_str(),
                     cable->computeBlockName().c_str(), status);
        }
    }
}

}  // namespace

// Blocks come first, then the midplanes, then a second walk for switches and cables, so each kind
// stands together in the log. Without a machine model one error line is written and even the
// blocks are left out.
void PreemptResourcesTracker::printHalvexInventory() {
    cm *process = cm::thecm;
    cmHxMachine *machine = process != nullptr ? process->hx_machine : nullptr;
    if (machine == nullptr) {
        dprintfx(DBG_ALWAYS, "HX: inventory ERROR: cm::thecm->hxMachine() is NULL!\n");
        return;
    }
    cmHxBlockManager *blocks = process->hx_block_manager;
    printHalvexBlockInventory();
    size_t cursor = 0;
    for (cmHxMP *mp = machine->getFirstMP(cursor); mp != nullptr; mp = machine->getNextMP(cursor))
        printMidplane(mp, blocks);
    std::unordered_set<cmHxCable *> seen;
    // Back to the start, or the second walk would go on from where the first one ended.
    cursor = 0;
    for (cmHxMP *mp = machine->getFirstMP(cursor); mp != nullptr; mp = machine->getNextMP(cursor))
        printSwitchesAndCables(mp, blocks, seen);
}

// Returns without a word when there is no block manager, unlike the inventory above, which logs a
// missing machine.
void PreemptResourcesTracker::printHalvexBlockInventory() {
    cm *process = cm::thecm;
    cmHxBlockManager *manager = process != nullptr ? process->hx_block_manager : nullptr;
    if (manager == nullptr) return;
    std::vector<cmHxBlock *> blocks = manager->heldBlocks();
    // Sorts a local list of pointers by the bytes of the names, so "B10" comes before "B2".
    std::sort(blocks.begin(), blocks.end(), [](cmHxBlock *a, cmHxBlock *b) {
        return std::strcmp(a->name().c_str(), b->name().c_str()) < 0;
    });
    for (cmHxBlock *block : blocks) {
        const Shape5D &shape = block->shape();
        // A small block's shape is given in nodes, a larger one's in midplanes; the size at the
        // end of the line is in nodes for both.
        const bool small = shape.isSmall();
        dprintfx(DBG_ALWAYS,
                 "ZV: HX: Block=%s(%s) ex=%s ZV's=%s reusable=%s smallBlock=%s shape=%s conn=%s "
                 "size=%d\n",
                 block->name().c_str(), enum_to_string(block->state()),
                 PreemptResourcesTracker::resourceAmountToString(block->_exclusive, 0).c_str(),
                 block->_belongs_to_ZV ? "T" : "F", block->reusable() ? "T" : "F",
                 small ? "T" : "F", (small ? shape.getNodeStr() : shape.getMidplaneStr()).c_str(),
                 shape.getConnectivityStr().c_str(), shape.getNodeCount());
    }
}
