// A block's life in the control system: definition, read-back, boot,
// release, removal and users.
#include <pwd.h>
#include <unistd.h>

#include "cm/core/cm.h"
#include "cm/halvex/HxBlockID.h"
#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxManager.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

ZvHxvLibPlugin *hx_control_system() {
    cmHxManager *manager = cm::thecm != nullptr ? cm::thecm->hx_manager : nullptr;
    return manager != nullptr ? manager->hxvsched.get() : nullptr;
}

namespace {

// The control system, or null after a line naming the operation.
ZvHxvLibPlugin *control(const char *operation, const string &block) {
    ZvHxvLibPlugin *hx = hx_control_system();
    if (hx == nullptr)
        dprintfx(DBG_ALWAYS, "HX: ERROR - no Halvex control system to %s block %s\n", operation,
                 block.c_str());
    return hx;
}

}  // namespace

int cmHxBlock::addBlock(cmStep *step) {
    dprintfx(DBG_ALWAYS, "%s: defining block %s for step %s is not built yet.\n",
             __PRETTY_FUNCTION__, name().c_str(), step != nullptr ? step->id() : "");
    return HxManager::ZV_HX_ERROR;
}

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
    if (records.size() != 1) {
        dprintfx(DBG_ALWAYS,
                 "ZV: HX: ERROR - Querying the Halvex database for block %s, %d blocks returned\n",
                 name().c_str(), static_cast<int>(records.size()));
        return 1;
    }
    wipeResources();
    initResources(*records[0]);
    return 0;
}

int cmHxBlock::createBlock() {
    dprintfx(DBG_DETAIL, "HX: Block: Creating block %s\n", name().c_str());
    ZvHxvLibPlugin *hx = control("boot", name());
    if (hx != nullptr && hx->prepareBlock(name().c_str(), 0) == 0) return HxManager::ZV_HX_SUCCESS;
    dprintfx(DBG_ALWAYS, "HX: ERROR - rm_prepare_block failed for block %s\n", name().c_str());
    destroyBlock();
    return HxManager::ZV_HX_ERROR;
}

int cmHxBlock::destroyBlock() {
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
    _is_destroyed = true;
    return HxManager::ZV_HX_SUCCESS;
}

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
    userList.push_back(user);
    return HxManager::ZV_HX_SUCCESS;
}

int cmHxBlock::setUser(const std::string &user) {
    if (checkUser(user)) return HxManager::ZV_HX_SUCCESS;
    ZvHxvLibPlugin *hx = control("set the user of", name());
    if (hx == nullptr) return HxManager::ZV_HX_ERROR;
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
