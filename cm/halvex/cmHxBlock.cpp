#include "cm/halvex/cmHxBlock.h"

#include "lib/reservation/HxBlockRefs.h"

size_t HxBlockNameHash::operator()(const std::string &name) const {
    size_t h = 0;
    for (unsigned char c : name) h = 5 * h + c;
    return h;
}

static int block_get_ref(HxBlock *block, const char *label) {
    return block->get_ref(label);
}

static int block_rel_ref(HxBlock *block, const char *label) {
    return block->rel_ref(label);
}

cmHxBlockManager::cmHxBlockManager() : lock(1, 0, Semaphore::SEM_DEFAULT) {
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
