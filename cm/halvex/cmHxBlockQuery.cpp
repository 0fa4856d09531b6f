// The block manager's load for a Halvex query: the asked blocks go to the
// reply machine, never to the table.
#include <strings.h>

#include <string>

#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxMachine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/hxv/HxMachine.h"
#include "lib/thread/LockTrace.h"

int cmHxBlockManager::loadBlocks(HxMachine *reply, const Vector<string> &names,
                                 const string &user) const {
    const char *const me =
        "HxManager::return_codes cmHxBlockManager::loadBlocks(HxMachine*, Vector<string>&, String) "
        "const";
    ZVHxBlockFilter filter;
    filter.statusFilter = HX_BLOCKS_ALL;
    ZvCluster *cluster = ZvConfig::this_cluster;
    bool administrator = cm::thecm != nullptr && cm::thecm->admin_uidcmp(user) != 0;
    if (!administrator && cluster != nullptr && cluster->get_hx_jobs_private())
        filter.cmdUser = user.c_str();
    // The names travel as data, one list entry each; the control system
    // matches them exactly.
    if (names.size() > 0 && strcasecmp(names[0].c_str(), "all") != 0)
        for (int i = 0; i < names.size(); i++) filter.blockList.push_back(names[i].c_str());
    ZvHxvLibPlugin *hx = hx_control_system();
    HXVBlockList records;
    int rc = hx != nullptr ? hx->getBlocks(filter, records) : HxManager::ZV_HX_NOT_ACTIVE;
    if (rc != 0) {
        dprintfx(DBG_ALWAYS, "ZV: HX: ERROR reading Halvex blocks from the database (rc=%d)\n", rc);
        return HxManager::ZV_HX_ERROR;
    }
    auto bindAll = [&] {
        for (const auto &record : records)
            if (cmHxBlock *block = bindRecord(*record, me)) reply->addBlock(block);
    };
    if (_hx_mach == nullptr) {
        bindAll();
        return HxManager::ZV_HX_SUCCESS;
    }
    // Binding reads the model, which a dispatch cycle may be rebuilding.
    ZV_LOCK_READ(_hx_mach->lock, "hx_machine.lock");
    bindAll();
    ZV_LOCK_RELEASE(_hx_mach->lock, "hx_machine.lock");
    return HxManager::ZV_HX_SUCCESS;
}
