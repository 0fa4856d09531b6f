// A block's life in the control system: definition, read-back, boot,
// release, removal and users.
#include "cm/core/cm.h"
#include "cm/halvex/HxBlockID.h"
#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxManager.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

// Null when the central manager, its Halvex manager or the plugin itself is absent, so the result
// must be tested before use. The pointer is borrowed: hxvsched keeps ownership and callers must
// not delete it.
ZvHxvLibPlugin *hx_control_system() {
    cmHxManager *manager = cm::thecm != nullptr ? cm::thecm->hx_manager : nullptr;
    return manager != nullptr ? manager->hxvsched.get() : nullptr;
}

namespace {

// The control system, or null after a line naming the operation.
ZvHxvLibPlugin *control(const char *operation, const string &block) {
    // The operation has to fit the wording "to ... block", as "boot" or "add a user to" do.
    // Logging the missing plugin here leaves callers with nothing to do but return their own error
    // code.
    ZvHxvLibPlugin *hx = hx_control_system();
    if (hx == nullptr)
        dprintfx(DBG_ALWAYS, "HX: ERROR - no Halvex control system to %s block %s\n", operation,
                 block.c_str());
    return hx;
}

}  // namespace

// Defines the block in three stages: fill a record from the shape and the hardware lists, send it,
// then adopt the name and owner the control system answers with and read the definition back
// through loadResources(). The step is used for a log line alone and may be null.
int cmHxBlock::addBlock(cmStep *step) {
    HXVBlockData record;
    record.owner = hx_service_user();
    record.microLoaderImage = _micro_loader_image;
    record.nodeConfiguration = _node_configuration;
    record.computeNodeCount = shape().getNodeCount();
    bool small = shape().isSmall();
    if (!small) {
        record.isSmall = 0;
        // The shape's connectivity is the block's; E keeps the record's bit.
        unsigned bits = record.isTorus & 0x10;
        // Bit d stands for dimension d, 0 to 3. With tori in dimensions 0 and 2 the loop sets 1
        // and 4, giving 0x05, or 0x15 when the record already carried 0x10. The mask above cleared
        // the low bits, so a dimension without a torus ends as 0.
        for (int d = 0; d < 4; d++) {
            if (shape().getConnectivity(d) == HXV_TORUS) bits |= 1u << d;
            record.dimensionSize[d] = shape().getMidplaneSize(d);
        }
        record.isTorus = bits;
    } else {
        record.isSmall = 1;
    }
    record.description = zv_hx_block;
    for (const std::string &mp : midplaneList) {
        dprintfx(DBG_DETAIL, "ZV: HX: Block: MP: adding midplane=%s to block\n", mp.c_str());
        record.midplanes.push_back(mp);
    }
    if (small) {
        for (const std::string &board : nodeBoardList) {
            dprintfx(DBG_DETAIL, "ZV: HX: Block: NB: adding nodeboard=%s to block\n",
                     board.c_str());
            record.nodeboards.push_back(board);
        }
    } else {
        for (cmHxSwitch *sw : _switches) {
            dprintfx(DBG_DETAIL,
                     "ZV: HX: Block: Switch: Adding midplane %s containing passthrough switch=%s "
                     "to block\n",
                     sw->mp_id.c_str(), sw->name());
            record.passthru.push_back(sw->mp_id);
        }
    }
    // An unnamed block gets a generated ID, and generateBlockID() receives a null manager when
    // there is no central manager. A given name is sent as it stands.
    record.name =
        name().length() == 0
            ? generateBlockID(cm::thecm != nullptr ? cm::thecm->hx_block_manager : nullptr)
            : std::string(name().c_str());

    ZvHxvLibPlugin *hx = control("define", name());
    std::string text, new_name, new_owner;
    std::vector<std::string> failing_mps;
    // A missing control system counts as a failed definition. failing_mps is then still empty, so
    // holdMidplanesInError() below returns without doing anything.
    int rc = hx != nullptr ? hx->addBlock(record, text, new_name, new_owner, failing_mps)
                           : HxManager::ZV_HX_ERROR;
    if (rc != 0) {
        dprintfx(DBG_ALWAYS, "HX: ERROR - Failed to add block to the Halvex Database\n");
        holdMidplanesInError(failing_mps);
        return HxManager::ZV_HX_ERROR;
    }
    // The name the control system answers with wins over the one sent. It has to be stored before
    // loadResources(), which asks for the record by name().
    if (new_name != name().c_str()) {
        dprintfx(DBG_ALWAYS, "ZV: HX: Step %s BlockID new=%s old=%s\n",
                 step != nullptr ? step->id() : "", new_name.c_str(), name().c_str());
        name(new_name.c_str());
    }
    _owner = new_owner;
    dprintfx(DBG_DETAIL, "ZV: HX: Block: Block %s owned by %s is added to the database\n",
             name().c_str(), _owner.c_str());
    if (loadResources() != 0) {
        dprintfx(DBG_ALWAYS, "ZV: HX: ERROR - Failed to load resources for new block\n");
        return HxManager::ZV_HX_ERROR;
    }
    return HxManager::ZV_HX_SUCCESS;
}

void cmHxBlock::holdMidplanesInError(const std::vector<std::string> &names) {
    cmHxManager *manager = cm::thecm != nullptr ? cm::thecm->hx_manager : nullptr;
    // An empty list is turned away before locking, so a failure that blames no midplane does not
    // contend for the manager's write lock.
    if (manager == nullptr || names.empty()) return;
    ZV_LOCK_WRITE(manager->lock, "cmHxManager.lock");
    for (const std::string &mp : names) {
        manager->addMidplaneInError(mp);
        dprintfx(DBG_ALWAYS, "The midplane %s is put into Zorvane Drained state.\n", mp.c_str());
    }
    ZV_LOCK_RELEASE(manager->lock, "cmHxManager.lock");
}

// Replaces the block's hardware by what the control system records under name(), which must
// therefore be set first. Returns 0 once a record was read, 1 otherwise.
int cmHxBlock::loadResources() {
    ZvHxvLibPlugin *hx = control("read", name());
    if (hx == nullptr) return 1;
    HXVBlockList records;
    int rc = hx->getBlock(name().c_str(), records);
    if (rc != 0) {
        dprintfx(DBG_ALWAYS,
                 "ZV: HX: ERROR in %s: Unable to read block data from database for block %s "
                 "(rc=%d)\n",
                 "int cmHxBlock::loadResources()", name().c_str(), rc);
        return 1;
    }
    // The name must match exactly one record. This also keeps records[0] below from being taken
    // out of an empty list.
    if (records.size() != 1) {
        dprintfx(DBG_ALWAYS,
                 "ZV: HX: ERROR - Querying the Halvex database for block %s, %d blocks returned\n",
                 name().c_str(), static_cast<int>(records.size()));
        return 1;
    }
    // The wipe waits until the read has succeeded, so a failed read leaves the present resources
    // as they were; it precedes the binding so that old and new hardware do not mix.
    wipeResources();
    initResources(*records[0]);
    return 0;
}

int cmHxBlock::createBlock() {
    dprintfx(DBG_DETAIL, "HX: Block: Creating block %s\n", name().c_str());
    ZvHxvLibPlugin *hx = control("boot", name());
    if (hx != nullptr && hx->prepareBlock(name().c_str(), 0) == 0) return HxManager::ZV_HX_SUCCESS;
    dprintfx(DBG_ALWAYS, "HX: ERROR - rm_prepare_block failed for block %s\n", name().c_str());
    // A failed boot is undone by releasing the block, which also bars it from reuse. The result of
    // the release is not looked at, since the caller gets an error either way.
    destroyBlock();
    return HxManager::ZV_HX_ERROR;
}

int cmHxBlock::destroyBlock() {
    // Cleared before anything can fail: reusable() is false from here on, even when the release
    // below does not go through.
    _reuse_enabled = false;
    ZvHxvLibPlugin *hx = control("release", name());
    if (hx == nullptr) return HxManager::ZV_HX_ERROR;
    HXVBlockList records;
    if (hx->getBlock(name().c_str(), records) != 0) {
        dprintfx(DBG_ALWAYS, "ZV: HX: ERROR reading Halvex blocks from the database\n");
        return HxManager::ZV_HX_ERROR;
    }
    if (records.size() != 1) {
        dprintfx(DBG_ALWAYS,
                 "ZV: HX: ERROR - Querying the Halvex database for block %s, %d blocks returned\n",
                 name().c_str(), static_cast<int>(records.size()));
        return HxManager::ZV_HX_ERROR;
    }
    // Both views must agree that the block is free before the release is skipped. If state() says
    // free while the record is still booted, the release is sent; a block released here before is
    // skipped whatever the record says.
    bool record_free = records[0]->status == HXV_BLOCK_FREE;
    if ((state() == HXV_BLOCK_FREE && record_free) || _is_destroyed) {
        dprintfx(DBG_DETAIL, "HX: Block: Block %s is already FREE, no need to be releasd.\n",
                 name().c_str());
        return HxManager::ZV_HX_SUCCESS;
    }
    if (hx->releaseBlock(name().c_str()) != 0) {
        dprintfx(DBG_ALWAYS, "HX: ERROR - rm_release_block failed for block %s\n", name().c_str());
        return HxManager::ZV_HX_ERROR;
    }
    dprintfx(DBG_DETAIL, "HX: Block: Block %s has been destroyed.\n", name().c_str());
    // Set after the control system accepted the release, so a failed attempt can be repeated while
    // a second call after success sends nothing.
    _is_destroyed = true;
    return HxManager::ZV_HX_SUCCESS;
}

// Deletes the control system's definition. The block manager's table is not touched: its entry
// goes through cmHxBlockManager::removeBlock().
int cmHxBlock::removeBlock() {
    _reuse_enabled = false;
    ZvHxvLibPlugin *hx = control("remove", name());
    int rc = hx != nullptr ? hx->removeBlock(name().c_str()) : HxManager::ZV_HX_ERROR;
    if (rc != 0) {
        dprintfx(DBG_ALWAYS, "HX: ERROR - rm_remove_block failed for block %s, rc=%d\n",
                 name().c_str(), rc);
        return HxManager::ZV_HX_ERROR;
    }
    dprintfx(DBG_DETAIL, "HX: Block: Block %s has been removed.\n", name().c_str());
    return HxManager::ZV_HX_SUCCESS;
}

int cmHxBlock::addUser(const std::string &user) {
    if (userExists(user)) return HxManager::ZV_HX_SUCCESS;
    ZvHxvLibPlugin *hx = control("add a user to", name());
    if (hx == nullptr || hx->addBlockUser(0, name().c_str(), user) != 0) {
        dprintfx(DBG_ALWAYS, "HX: ERROR: In addUser(), failed to add user %s to block %s\n",
                 user.c_str(), name().c_str());
        return HxManager::ZV_HX_ERROR;
    }
    // The local list grows after the control system has accepted the user, so a refused user is
    // not taken for present by a later call.
    userList.push_back(user);
    return HxManager::ZV_HX_SUCCESS;
}

int cmHxBlock::setUser(const std::string &user) {
    if (checkUser(user)) return HxManager::ZV_HX_SUCCESS;
    ZvHxvLibPlugin *hx = control("set the user of", name());
    if (hx == nullptr) return HxManager::ZV_HX_ERROR;
    // Failing to remove the earlier users is logged and tolerated, because the new user's access
    // matters more to the caller; failing to add that user is what makes the call fail.
    if (hx->removeBlockUsers(1, name().c_str(), userList) != 0)
        dprintfx(DBG_ALWAYS,
                 "HX: ERROR - in setUser(), failed to remove users from block %s, "
                 "continuing...\n",
                 name().c_str());
    if (hx->addBlockUser(0, name().c_str(), user) != 0) {
        dprintfx(DBG_ALWAYS, "HX: ERROR - in setUser(), failed to add user %s to block %s\n",
                 user.c_str(), name().c_str());
        return HxManager::ZV_HX_ERROR;
    }
    userList.assign(1, user);
    return HxManager::ZV_HX_SUCCESS;
}
