// The table of the Halvex blocks the central manager knows, by name: rebuilt
// from the control system's running blocks once a dispatch cycle, looked up
// by placement, planning, preemption and the block transactions; with the
// list of blocks whose jobs are ending and the names the clean-up must keep.
//
// Locks:
//   - lock ("hx_block_manager.lock", reader/writer): callers take it for
//     write around rebuilds, definitions and releases of blocks, for read
//     around look-ups; it guards the two name lists and the blocks' fields;
//   - table_lock: the table alone, taken inside each operation, so that the
//     clean-up timer's look-ups never meet a rebuild half done.
// The manager calls the control system with neither held by itself.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxManager.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/StdMutex.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class cmStep;
class cmHxMachine;
class HxMachine;

// Blocks hashed by name as h = 5h + c over the characters.
struct HxBlockNameHash {
    size_t operator()(const std::string &name) const;
};

// The longest block name the control system gives or accepts.
constexpr size_t HX_BLOCK_NAME_MAX = 64;
// True for a name of the control system's form: 1 to HX_BLOCK_NAME_MAX
// letters, digits, '.', '_' or '-'.
bool hxGoodBlockName(const std::string &name);

class cmHxBlockManager {
public:
    // Installs the reference counting of blocks for reservations. Blocks
    // the table makes are bound to the machine (may be null: unbound).
    explicit cmHxBlockManager(cmHxMachine *machine = nullptr);
    // Releases the manager's reference on every block.
    ~cmHxBlockManager();
    cmHxBlockManager(const cmHxBlockManager &) = delete;
    cmHxBlockManager &operator=(const cmHxBlockManager &) = delete;

    // Takes a reference on the block; 1 when added, 0 when a block of that
    // name is there.
    int addBlock(cmHxBlock *block) EXCLUDES(table_lock);
    // The block, or null; no reference is taken: callers that keep it take
    // their own.
    cmHxBlock *findBlock(const char *name) EXCLUDES(table_lock);
    // The block of that name, read from the control system and entered when
    // the table does not hold it; null for a name not of the control
    // system's form, one the control system does not know, or one it cannot
    // bind: no object is kept for such names.
    cmHxBlock *getBlock(const std::string &name) EXCLUDES(table_lock);
    // Forgets the name; true when an entry went.
    bool removeBlock(const std::string &name) EXCLUDES(table_lock);

    // Replaces the table by the control system's running blocks; 0, or 1
    // when the control system refused (the table is unchanged). Blocks that
    // cannot be bound are skipped with an error line.
    int loadBlocks() EXCLUDES(table_lock);
    // The query load: the named blocks (every block when the first name is
    // "all" in any case), read from the control system with the names as
    // data, bound to the model and handed to the reply machine; the table is
    // not touched. Unless the user administers the cluster, HX_JOBS_PRIVATE
    // limits them to the blocks the user may see. 0, or 1 when the control
    // system refused. Takes "hx_machine.lock" (read) around the binding;
    // the caller holds no lock of the model or of this manager.
    int loadBlocks(HxMachine *reply, const Vector<string> &names, const string &user) const
        EXCLUDES(lock);

    // The blocks of the table now, not referenced.
    std::vector<cmHxBlock *> heldBlocks() EXCLUDES(table_lock);
    // Appends the reusable blocks, those without a torus among A to D first.
    void getReusableBlocks(std::vector<cmHxBlock *> &out) EXCLUDES(table_lock);
    // Marks the reusable blocks the top dog's planned block would disturb.
    void setReusableBlockTopDogInterference(cmStep *top_dog) EXCLUDES(table_lock);
    // The hardware the blocks in use occupy, as requirements turned into
    // used real amounts; the job on each block from the manager's map.
    // Always 0. The caller holds `lock` for write (the blocks' fields) and
    // the Halvex manager's lock for read.
    int setupBlockData(cmHxManager *manager, const std::string *reservation_id)
        REQUIRES_SHARED(manager->lock) EXCLUDES(table_lock);
    // Releases the hardware of the reusable blocks in the virtual spaces
    // from the current to the last interfering one for this cycle; at the
    // present with later spaces ahead, blocks a top dog waits for are
    // released at the present only. The decrease takes it back. Both 0.
    // The caller holds "hx_machine.lock" for write.
    int increaseVirtualByReusableBlocks() EXCLUDES(table_lock);
    int decreaseVirtualByReusableBlocks() EXCLUDES(table_lock);

    void addTerminatingAndAvailableBlock(const std::string &name) REQUIRES(lock);
    bool isOnTerminatingAndAvailableBlocks(const std::string &name) const REQUIRES_SHARED(lock);
    // Keeps only the names of blocks held, not reusable and not free.
    void reinitTerminatingAndAvailableBlocks() REQUIRES(lock) EXCLUDES(table_lock);

    // One clean-up pass over the control system's free blocks; not built
    // yet: it removes nothing and says so (cm/halvex/cmHxGarbageCollector.cpp).
    void garbageCollector();

    // "hx_block_manager.lock".
    Semaphore lock;

    // Names of blocks whose jobs are ending or that are being released.
    std::vector<std::string> terminatingAndAvailableBlocks GUARDED_BY(lock);
    // Names the clean-up must not delete; kept by placement and preemption.
    std::list<std::string> blocks_to_keep GUARDED_BY(lock);

private:
    // A new block bound from the record, referenced once, or null after the
    // error line.
    cmHxBlock *bindRecord(const HXVBlockData &record, const char *caller) const;
    int moveReusableBlocks(bool release) EXCLUDES(table_lock);
    // Each block's job from the manager's block-to-job map.
    void recordJobs(cmHxManager &manager, const std::vector<cmHxBlock *> &held)
        REQUIRES_SHARED(manager.lock);

    cmHxMachine *const _hx_mach;
    StdMutex table_lock;
    std::unordered_map<std::string, cmHxBlock *, HxBlockNameHash> blocks GUARDED_BY(table_lock);
};
