#include "cm/halvex/cmHxBlockManager.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/reservation/HxBlockRefs.h"

size_t HxBlockNameHash::operator()(const std::string &name) const {
    size_t h = 0;
    for (unsigned char c : name) h = 5 * h + c;
    return h;
}

bool hxGoodBlockName(const std::string &name) {
    if (name.empty() || name.size() > HX_BLOCK_NAME_MAX) return false;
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
    bool added = blocks.emplace(block->name().c_str(), block).second;
    if (added) block->get_ref(__PRETTY_FUNCTION__);
    return added ? 1 : 0;
}

cmHxBlock *cmHxBlockManager::findBlock(const char *name) {
    StdMutexLock hold(table_lock);
    auto found = blocks.find(name);
    return found != blocks.end() ? found->second : nullptr;
}

cmHxBlock *cmHxBlockManager::getBlock(const std::string &name) {
    if (cmHxBlock *held = findBlock(name.c_str())) return held;
    if (!hxGoodBlockName(name)) {
        dprintfx(DBG_ALWAYS, "HX: ERROR - \"%.64s\" is not a Halvex block name\n", name.c_str());
        return nullptr;
    }
    cmHxBlock *block = new cmHxBlock(_hx_mach);
    block->name(name.c_str());
    block->get_ref(__PRETTY_FUNCTION__);
    if (block->loadResources() != 0 || !block->_initialized) {
        block->rel_ref(__PRETTY_FUNCTION__);
        return nullptr;
    }
    if (addBlock(block) == 0) {
        // Entered by another thread meanwhile: that one stands.
        block->rel_ref(__PRETTY_FUNCTION__);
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
    gone->rel_ref(__PRETTY_FUNCTION__);
    return true;
}

int cmHxBlockManager::loadBlocks() {
    dprintfx(DBG_ALWAYS, "%s: reading the blocks is not built yet; the table is unchanged.\n",
             __PRETTY_FUNCTION__);
    return 1;
}

void cmHxBlockManager::getReusableBlocks(std::vector<cmHxBlock *> &out) {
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
    for (auto &entry : blocks) entry.second->_interferes_with_td = false;
    if (top_dog == nullptr) return;
    const Vector<string> &waiting = top_dog->waitingOnBlocks();
    for (int i = 0; i < waiting.size(); i++) {
        auto found = blocks.find(waiting[i].c_str());
        if (found != blocks.end()) found->second->_interferes_with_td = true;
    }
}

int cmHxBlockManager::setupBlockData(cmHxManager *, const std::string *) {
    dprintfx(DBG_ALWAYS, "%s: the hardware of the blocks in use is not built yet.\n",
             __PRETTY_FUNCTION__);
    return 0;
}

int cmHxBlockManager::increaseVirtualByReusableBlocks() {
    dprintfx(DBG_ALWAYS, "%s: holding reusable blocks is not built yet.\n", __PRETTY_FUNCTION__);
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
