// The central manager's side of the Halvex model, kept to what its steps
// use: blocks with the step that runs in them, the block manager that finds
// blocks by name, and midplanes, the context of a step's Halvex
// requirements. Booting, wiring and the rest of the model come with the
// Halvex subsystem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "lib/hxv/HxBlock.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/StdMutex.h"
#include "lib/thread/ThreadAnnotations.h"

class cmStep;

class cmHxBlock : public HxBlock {
public:
    explicit cmHxBlock(const char *block_name) : HxBlock(block_name) {}

    cmStep *_cm_step = nullptr;  // not counted; cleared when the step leaves
    bool _is_reused_block = false;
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

// A midplane: its location and its compute nodes' memory in megabytes. In
// expressions it answers the name "Memory" with that memory.
class cmHxMP : public HxHardware {
public:
    cmHxMP(const char *where, int64_t memory_mb) : HxHardware(where), _memory_mb(memory_mb) {}
    int64_t computeNodeMemory() const { return _memory_mb; }
    using Context::fetch;
    Element *fetch(const char *name) override;

private:
    int64_t _memory_mb;
};
