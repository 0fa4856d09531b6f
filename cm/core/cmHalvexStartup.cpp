// The Halvex objects of the central manager: made once, with the control
// system reached at start-up and tried again at each re-read until it
// answers.
#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/halvex/cmHxManager.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

namespace {

constexpr int CLEAN_HX_BLOCKS_INTERVAL_MS = 600000;

}  // namespace

void cm::initHalvex(ZvCluster &cluster) {
    if (!cluster.get_hx_enabled()) return;
    if (hx_manager == nullptr) {
        hx_manager = new cmHxManager;
        hx_machine = new cmHxMachine;
        hx_query_machine = new cmHxMachine;
        hx_block_manager = new cmHxBlockManager(hx_machine);
    }
    // The negotiation thread's cycle may connect at the same time.
    ZV_LOCK_WRITE(hx_manager->lock, "hx_manager.lock");
    hx_manager->descriptionFile(cluster.get_hx_simulator_description().c_str());
    int rc = hx_manager->initializeHXV();
    ZV_LOCK_RELEASE(hx_manager->lock, "hx_manager.lock");
    if (rc != HxManager::ZV_HX_SUCCESS) {
        dprintfx(DBG_ALWAYS, "ZV: HX: ERROR - Could not initialize the Halvex Library\n");
        return;
    }
    clean_hx_blocks_thread.update_interval(CLEAN_HX_BLOCKS_INTERVAL_MS);
    openHxBridgeLog();
}

void cm::deleteHalvex() {
    clean_hx_blocks_thread.update_interval(0);
    clean_hx_blocks_thread.wait_till_inactive();
    delete hx_block_manager;
    hx_block_manager = nullptr;
    delete hx_query_machine;
    hx_query_machine = nullptr;
    delete hx_machine;
    hx_machine = nullptr;
    delete hx_manager;
    hx_manager = nullptr;
}
