/*
 * Keeps the blocks in a table by name, holding one reference for each entry, and turns the blocks
 * in use or open to reuse into hardware amounts on the machine model. Entries come from a full
 * rebuild out of the control system's running blocks or from a single read when an unknown name is
 * asked for. Records are read and bound outside table_lock, which covers just the change of the
 * table itself. The accounting methods share the machine's requirement counters: they reset them,
 * add up the chosen blocks and then apply the sum, so two such passes must not overlap.
 */
#include "cm/halvex/cmHxBlockManager.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "cm/halvex/cmHxMachine.h"
#include "cm/halvex/cmHxManager.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/reservation/HxBlockRefs.h"
#include "lib/util/VirtualSpaces.h"

// For "ab" the steps give 97, then 5 * 97 + 98 = 583. Reading the characters as unsigned keeps
// bytes above 127 from being added as negative numbers, and overflow simply wraps.
size_t HxBlockNameHash::operator()(const std::string &name) const {
    size_t h = 0;
    for (unsigned char c : name) h = 5 * h + c;
    return h;
}

bool hxGoodBlockName(const std::string &name) {
    if (name.empty() || name.size() > HX_BLOCK_NAME_MAX) return false;
    // The unsigned char parameter matters: std::isalnum is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '_' || c == '-';
    });
}

static int block_get_ref(HxBlock *block, const char *label) {
    return block->get_ref(label);
}

static int block_rel_ref(HxBlock *block, const char *label) {
    return block->rel_ref(label);
}

cmHxBlockManager::cmHxBlockManager(cmHxMachine *machine)
    : lock(1, 0, Semaphore::SEM_DEFAULT), _hx_mach(machine) {
    // Reservation code counts references on blocks through these two hooks. A second manager would
    // store the same functions again, and the destructor leaves them installed.
    HxBlockRefs &refs = hx_block_refs();
    refs.get_ref = block_get_ref;
    refs.rel_ref = block_rel_ref;
}

cmHxBlockManager::~cmHxBlockManager() {
    StdMutexLock hold(table_lock);
    for (auto &entry : blocks) entry.second->rel_ref(__PRETTY_FUNCTION__);
    blocks.clear();
}

int cmHxBlockManager::addBlock(cmHxBlock *block) {
    StdMutexLock hold(table_lock);
    // emplace leaves an existing entry alone, so a duplicate takes no reference and the caller's
    // count stays balanced. The key is a copy of the name at this moment; renaming the block
    // later, as cmHxBlock::addBlock() can, does not move the entry.
    bool added = blocks.emplace(block->name().c_str(), block).second;
    if (added) block->get_ref(__PRETTY_FUNCTION__);
    return added ? 1 : 0;
}

cmHxBlock *cmHxBlockManager::findBlock(const char *name) {
    StdMutexLock hold(table_lock);
    auto found = blocks.find(name);
    return found != blocks.end() ? found->second : nullptr;
}

// Looks in the table first and reads from the control system on a miss, with table_lock free
// during the read. The name is checked before an object is made or a query sent.
cmHxBlock *cmHxBlockManager::getBlock(const std::string &name) {
    if (cmHxBlock *held = findBlock(name.c_str())) return held;
    if (!hxGoodBlockName(name)) {
        dprintfx(DBG_ALWAYS, "HX: ERROR - \"%.64s\" is not a Halvex block name\n", name.c_str());
        return nullptr;
    }
    cmHxBlock *block = new cmHxBlock(_hx_mach);
    block->name(name.c_str());
    // A temporary reference holds the block while it is loaded and entered. The table takes its
    // own in addBlock(), so dropping this one at the end leaves the table's, and dropping it on
    // failure disposes of the block.
    block->get_ref(__PRETTY_FUNCTION__);
    // loadResources() returns 0 once a record was read, without passing on the result of
    // initResources(); _initialized tells whether the binding worked too.
    if (block->loadResources() != 0 || !block->_initialized) {
        block->rel_ref(__PRETTY_FUNCTION__);
        return nullptr;
    }
    if (addBlock(block) == 0) {
        // Entered by another thread meanwhile: that one stands.
        block->rel_ref(__PRETTY_FUNCTION__);
        // Looked up afresh, since the other thread's block is a different object. The result is
        // null if that entry has been removed again in between.
        return findBlock(name.c_str());
    }
    block->rel_ref(__PRETTY_FUNCTION__);
    return block;
}

bool cmHxBlockManager::removeBlock(const std::string &name) {
    cmHxBlock *gone = nullptr;
    {
        StdMutexLock hold(table_lock);
        auto found = blocks.find(name);
        if (found == blocks.end()) return false;
        gone = found->second;
        blocks.erase(found);
    }
    // Dropped after table_lock is released, so that if this was the last reference, the block's
    // destruction does not run under the lock.
    gone->rel_ref(__PRETTY_FUNCTION__);
    return true;
}

// The reference taken here passes to the caller: loadBlocks() puts the block in the table without
// taking another one.
cmHxBlock *cmHxBlockManager::bindRecord(const HXVBlockData &record, const char *caller) const {
    cmHxBlock *block = new cmHxBlock(_hx_mach);
    block->get_ref(__PRETTY_FUNCTION__);
    if (block->initResources(record) == 0) return block;
    dprintfx(DBG_ALWAYS,
             "ZV: HX: ERROR in %s: Failed to initialize block. Skipping current block.\n", caller);
    block->rel_ref(__PRETTY_FUNCTION__);
    return nullptr;
}

int cmHxBlockManager::loadBlocks() {
    const char *const me = "HxManager::return_codes cmHxBlockManager::loadBlocks()";
    dprintfx(DBG_SCHEDULE, "ZV: HX: %s begin\n", me);
    ZvHxvLibPlugin *hx = hx_control_system();
    ZVHxBlockFilter filter;
    // Blocks that are not running are absent from the answer and so leave the table; getBlock()
    // can bring one back by name.
    filter.statusFilter = HX_BLOCKS_RUNNING;
    HXVBlockList records;
    int rc = hx != nullptr ? hx->getBlocks(filter, records) : HxManager::ZV_HX_NOT_ACTIVE;
    if (rc != 0) {
        dprintfx(DBG_ALWAYS, "ZV: HX: ERROR reading Halvex blocks from the database (rc=%d)\n", rc);
        return HxManager::ZV_HX_ERROR;
    }
    // Bound outside the table's lock; the old entries go once all are read.
    std::vector<cmHxBlock *> fresh;
    for (const auto &record : records)
        if (cmHxBlock *block = bindRecord(*record, me)) fresh.push_back(block);
    std::vector<cmHxBlock *> old;
    {
        // Emptying and refilling happen under one hold of the lock, so a look-up sees either the
        // old table or the new one. The references from bindRecord() become the table's own.
        StdMutexLock hold(table_lock);
        for (auto &entry : blocks) old.push_back(entry.second);
        blocks.clear();
        for (cmHxBlock *block : fresh) {
            auto placed = blocks.emplace(block->name().c_str(), block);
            if (!placed.second) {
                // A later record of the same name replaces the earlier one.
                old.push_back(placed.first->second);
                placed.first->second = block;
            }
        }
    }
    // After this the table holds new objects throughout, even for names it had before. A pointer
    // obtained earlier from findBlock() without a reference of its own must not be used any more.
    for (cmHxBlock *block : old) block->rel_ref(__PRETTY_FUNCTION__);
    dprintfx(DBG_SCHEDULE, "ZV: HX: %s end successfully\n", me);
    return HxManager::ZV_HX_SUCCESS;
}

void cmHxBlockManager::getReusableBlocks(std::vector<cmHxBlock *> &out) {
    // Marks where this call's blocks start, so that what the caller already had in the list keeps
    // its place. The partition looks at the low four bits: connectivity 0x10 counts as a mesh,
    // 0x11 does not. Order within the two groups is not defined.
    size_t first = out.size();
    {
        StdMutexLock hold(table_lock);
        for (auto &entry : blocks)
            if (entry.second->reusable()) out.push_back(entry.second);
    }
    // Blocks wired as a mesh along A to D come first.
    std::partition(out.begin() + first, out.end(),
                   [](const cmHxBlock *b) { return (b->connectivity() & 0xF) == 0; });
}

void cmHxBlockManager::setReusableBlockTopDogInterference(cmStep *top_dog) {
    StdMutexLock hold(table_lock);
    // Old marks are cleared first, so a null top dog simply resets them and a block no longer
    // waited for does not stay marked.
    for (auto &entry : blocks) entry.second->_interferes_with_td = false;
    if (top_dog == nullptr) return;
    const Vector<string> &waiting = top_dog->waitingOnBlocks();
    for (int i = 0; i < waiting.size(); i++) {
        auto found = blocks.find(waiting[i].c_str());
        if (found != blocks.end()) found->second->_interferes_with_td = true;
    }
}

std::vector<cmHxBlock *> cmHxBlockManager::heldBlocks() {
    std::vector<cmHxBlock *> out;
    StdMutexLock hold(table_lock);
    for (auto &entry : blocks) out.push_back(entry.second);
    return out;
}

int cmHxBlockManager::setupBlockData(cmHxManager *manager, const std::string *) {
    if (_hx_mach == nullptr) return 0;
    _hx_mach->initializeRequirementsOnResources(nullptr);
    std::vector<cmHxBlock *> held = heldBlocks();
    for (cmHxBlock *block : held) {
        cmStep *step = block->getCmStep();
        bool idle = block->state() == HXV_BLOCK_FREE && step == nullptr;
        // A block counts as used when it is not free or has a step, unless that step is waiting on
        // the idle queue. A booted block without a step is therefore counted, and a free one
        // without a step is not.
        if (idle || (step != nullptr && step->waitingOnIdleQueue() != 0)) continue;
        _hx_mach->increaseRequirementsOnResourcesBy(block);
        dprintfx(DBG_ALWAYS, "ZV: HX: -R(hx_block=%s)\n", block->name().c_str());
    }
    // Jobs are recorded for the skipped blocks as well, since the whole held list is passed.
    if (manager != nullptr) recordJobs(*manager, held);
    _hx_mach->decreaseRealResourcesByRequirements(nullptr, nullptr);
    return 0;
}

int cmHxBlockManager::increaseVirtualByReusableBlocks() {
    return moveReusableBlocks(true);
}

int cmHxBlockManager::decreaseVirtualByReusableBlocks() {
    return moveReusableBlocks(false);
}

int cmHxBlockManager::moveReusableBlocks(bool release) {
    VirtualSpaces &vs = virtual_spaces();
    int last = vs.getLastInterferingVirtualSpace();
    // The split is needed when planning at the present, space 0, with later spaces still ahead.
    // With last = 3, unmarked blocks are moved in spaces 0 to 3 and marked ones in space 0 alone.
    bool split = vs.getCurrentVirtualSpace() == 0 && last >= 1;
    std::vector<cmHxBlock *> reusable;
    // The set is worked out anew on each call, so an increase and its decrease cancel out provided
    // that the reusable blocks, their marks and the virtual spaces are the same for both.
    getReusableBlocks(reusable);
    if (reusable.empty() || _hx_mach == nullptr) return 0;
    auto move = [&] {
        if (release)
            _hx_mach->increaseVirtualResourcesByRequirements(nullptr);
        else
            _hx_mach->decreaseVirtualResourcesByRequirements(nullptr);
    };
    const char *sign = release ? "+" : "-";
    _hx_mach->initializeRequirementsOnResources(nullptr);
    size_t counted = 0;
    for (cmHxBlock *block : reusable) {
        if (split && block->_interferes_with_td) continue;
        _hx_mach->increaseRequirementsOnResourcesBy(block);
        counted++;
        dprintfx(DBG_DETAIL, "HX: %sV(%s) (reusable)\n", sign, block->name().c_str());
    }
    move();
    if (!split || counted == reusable.size()) return 0;
    // Blocks a top dog waits for stay in use wherever it is planned.
    _hx_mach->initializeRequirementsOnResources(nullptr);
    for (cmHxBlock *block : reusable) {
        if (!block->_interferes_with_td) continue;
        _hx_mach->increaseRequirementsOnResourcesBy(block);
        dprintfx(DBG_DETAIL, "HX: %sV(%s) (reusable, interferes with top-dog)\n", sign,
                 block->name().c_str());
    }
    // The range is shared state, narrowed to space 0 for this one move and put back right after,
    // because later planning relies on it.
    vs.setLastInterferingVirtualSpace(0);
    move();
    vs.setLastInterferingVirtualSpace(last);
    return 0;
}

void cmHxBlockManager::addTerminatingAndAvailableBlock(const std::string &name) {
    if (name.empty()) {
        dprintfx(DBG_DETAIL,
                 "HX: block w/empty id \"\" not added to terminatingAndAvailableBlocks list\n");
    } else if (isOnTerminatingAndAvailableBlocks(name)) {
        dprintfx(DBG_DETAIL, "HX: block \"%s\" is already on terminatingAndAvailableBlocks list\n",
                 name.c_str());
    } else {
        terminatingAndAvailableBlocks.push_back(name);
        dprintfx(DBG_DETAIL, "HX: block \"%s\" added to terminatingAndAvailableBlocks list\n",
                 name.c_str());
    }
}

bool cmHxBlockManager::isOnTerminatingAndAvailableBlocks(const std::string &name) const {
    return std::find(terminatingAndAvailableBlocks.begin(), terminatingAndAvailableBlocks.end(),
                     name) != terminatingAndAvailableBlocks.end();
}

void cmHxBlockManager::reinitTerminatingAndAvailableBlocks() {
    std::vector<std::string> kept;
    for (const std::string &name : terminatingAndAvailableBlocks) {
        // findBlock() takes table_lock while the caller holds the manager's lock; that is the
        // order to keep, never the reverse.
        cmHxBlock *block = findBlock(name.c_str());
        if (block != nullptr && !block->reusable() && block->state() != HXV_BLOCK_FREE) {
            kept.push_back(name);
        } else {
            dprintfx(DBG_DETAIL,
                     "ZV: HX: block \"%s\" is removed from terminatingAndAvailableBlocks list\n",
                     name.c_str());
        }
    }
    terminatingAndAvailableBlocks.swap(kept);
}

void cmHxBlockManager::recordJobs(cmHxManager &manager, const std::vector<cmHxBlock *> &held) {
    // A block the map does not know keeps the _job_id it has. A non-empty one makes reusable()
    // false.
    for (cmHxBlock *block : held)
        if (const std::string *job = manager.blockToJob(block->name().c_str()))
            block->_job_id = *job;
}
