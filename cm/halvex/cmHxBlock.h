// The central manager's side of the Halvex model, kept to what its steps
// use: blocks with the step that runs in them and their hardware, and the
// block manager that finds blocks by name. Booting and the rest of the
// blocks come with the Halvex subsystem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "cm/halvex/cmHxMP.h"
#include "lib/hxv/HxBlock.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/StdMutex.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/ResourceAmount.h"

class cmStep;

class cmHxBlock : public HxBlock {
public:
    explicit cmHxBlock(const char *block_name) : HxBlock(block_name) {}

    cmStep *_cm_step = nullptr;  // not counted; cleared when the step leaves
    bool _is_reused_block = false;

    // The block's hardware in the machine model, which the machine's
    // accounting and tests read (filled when the block is composed).
    std::vector<cmHxMP *> _MPs;
    std::vector<cmHxMP *> _passthrus;
    std::vector<cmHxNodeBoard *> _nodeboards;  // a small block's
    std::vector<cmHxIOLink *> _iolinks;
    std::vector<cmHxCable *> _cables;
    std::vector<cmHxSwitch *> _switches;
    ResourceAmount<int> _exclusive{USED_CONNOTATION};  // the block on its hardware
};

// Blocks hashed by name as h = 5h + c over the characters.
struct HxBlockNameHash {
    size_t operator()(const std::string &name) const;
};

class cmHxBlockManager {
public:
    // Installs the reference counting of blocks for reservations.
    cmHxBlockManager();
    // Releases the manager's reference on every block.
    ~cmHxBlockManager();
    cmHxBlockManager(const cmHxBlockManager &) = delete;
    cmHxBlockManager &operator=(const cmHxBlockManager &) = delete;

    // Takes a reference on the block; 0 when a block of that name is there.
    int addBlock(cmHxBlock *block) EXCLUDES(table_lock);
    // The block, or null; no reference is taken: callers that keep it take
    // their own. Callable with or without lock held.
    cmHxBlock *findBlock(const char *name) EXCLUDES(table_lock);
    // One clean-up pass over the control system's free blocks; not built
    // yet: it removes nothing and says so (cm/halvex/cmHxGarbageCollector.cpp).
    void garbageCollector();

    // "hx_block_manager.lock": held by callers that walk the blocks' states.
    Semaphore lock;

private:
    // The table alone, so that a look-up never waits on a walk it is part of.
    StdMutex table_lock;
    std::unordered_map<std::string, cmHxBlock *, HxBlockNameHash> blocks GUARDED_BY(table_lock);
};
