/*
 * Builds the simulator from the configured description while none exists, connects to it, and
 * marks the current cluster as Halvex-active only once the connection has succeeded.
 */
#include "lib/hxv/HxManager.h"

#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "platform/hxsim/HxSim.h"

int HxManager::initializeHXV() {
    // While hxvsched is set, a repeated call skips the description and only connects again.
    if (hxvsched == nullptr) {
        if (_description_file.empty()) {
            dprintfx(DBG_ALWAYS, "HX: no Halvex simulator description is configured\n");
            return ZV_HX_NOT_SUPPORTED;
        }
        hxvsched = HxSim::fromFile(_description_file);
        if (hxvsched == nullptr) return ZV_HX_ERROR;
    }
    int rc = hxvsched->connect();
    if (rc != ZV_HX_SUCCESS) {
        dprintfx(DBG_ALWAYS, "HX: the Halvex control system does not answer (rc=%d)\n", rc);
        return ZV_HX_NOT_ACTIVE;
    }
    if (ZvConfig::this_cluster != nullptr) ZvConfig::this_cluster->set_hx_active(1);
    return ZV_HX_SUCCESS;
}
