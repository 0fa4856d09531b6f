// The load of the machine model from the control system: a build the first
// time, a refresh after, a rebuild when the hardware changed, and Halvex
// marked absent when a load fails.
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/halvex/cmHxManager.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

// The read lock keeps this from looking at the pointer while loadResources() runs initializeHXV()
// under the write lock. Do not call it with `lock` held, since it takes the lock itself.
ZvHxvLibPlugin *cmHxManager::plugin() {
    ZV_LOCK_READ(lock, "hx_manager.lock");
    ZvHxvLibPlugin *hxv = hxvsched.get();
    ZV_LOCK_RELEASE(lock, "hx_manager.lock");
    return hxv;
}

int cmHxManager::loadResources(cmHxMachine *machine, int load_type) {
    dprintfx(DBG_DETAIL, "HX: cmHxManager::loadResources() start\n");
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr || !cluster->get_hx_enabled()) {
        dprintfx(DBG_DETAIL, "HX: cmHxManager::loadResources() - Halvex is not supported\n");
        return ZV_HX_NOT_SUPPORTED;
    }
    // The two conditions differ: a failed load clears the active flag while the interface object
    // stays, so the next call comes through here and connects again before it touches the model.
    if (!cluster->get_hx_active() || plugin() == nullptr) {
        dprintfx(DBG_DETAIL,
                 "HX: cmHxManager::loadResources() - Halvex is not active, initializing Halvex\n");
        ZV_LOCK_WRITE(lock, "hx_manager.lock");
        int rc = initializeHXV();
        // `lock` must be free again before the load, because plugin() and holdInError() take it on
        // their own.
        ZV_LOCK_RELEASE(lock, "hx_manager.lock");
        if (rc != ZV_HX_SUCCESS) return ZV_HX_NOT_ACTIVE;
        dprintfx(DBG_DETAIL, "HX: cmHxManager::loadResources() - Halvex successfully loaded\n");
    }
    int rc;
    if (machine->initialized()) {
        rc = updateResources(machine, load_type);
        // This result is handled only here. If the rebuild's own refresh reports a change once
        // more, it falls through to the failure branch, so one call rebuilds at most once and
        // cannot loop.
        if (rc == ZV_HX_RESOURCE_CHANGED) {
            dprintfx(DBG_ALWAYS,
                     "HX: cmHxManager::loadResources() - resources have changed. Must wipe old "
                     "info and re-init!\n");
            wipeResources(machine);
            rc = initResources(machine, load_type);
        }
    } else {
        dprintfx(DBG_SCHEDULE,
                 "HX: cmHxManager::loadResources() - resources not initialized; invoking "
                 "initResources()\n");
        rc = initResources(machine, load_type);
    }
    if (rc != ZV_HX_SUCCESS) {
        dprintfx(DBG_ALWAYS,
                 "HX: ERROR occured while trying to load Halvex system resources (rc=%d). Setting "
                 "Halvex Absent\n",
                 rc);
        // Clearing the flag is what makes the next loadResources() try to connect anew.
        cluster->set_hx_active(0);
        wipeResources(machine);
        return rc;
    }
    // Marking comes after the load so that names holdInError() added during this same load are
    // covered too. A read lock suffices because the sets are only read.
    ZV_LOCK_READ(lock, "hx_manager.lock");
    setHalvexHardwareInError(machine);
    ZV_LOCK_RELEASE(lock, "hx_manager.lock");
    dprintfx(DBG_DETAIL, "HX: cmHxManager::loadResources() - end successfully\n");
    return ZV_HX_SUCCESS;
}

// Builds the model and then runs the same refresh as a normal cycle, so success means both steps
// passed. The refresh's code is returned unchanged, including ZV_HX_RESOURCE_CHANGED.
int cmHxManager::initResources(cmHxMachine *machine, int load_type) {
    dprintfx(DBG_ALWAYS,
             "HX: cmHxManager::initResources() - starting initialization of HX resources\n");
    ZvHxvLibPlugin *hxv = plugin();
    if (hxv == nullptr) return ZV_HX_NOT_ACTIVE;
    std::vector<std::string> failing_mps, failing_boards;
    int rc = machine->initResources(*hxv, load_type, failing_mps, failing_boards);
    // Stored before rc is checked, so hardware reported by a build that then fails is still
    // remembered for the next load that succeeds.
    holdInError(failing_mps, failing_boards);
    if (rc != ZV_HX_SUCCESS) {
        dprintfx(DBG_ALWAYS, "HX: ERROR - could not initialize Halvex Machine resources (rc=%d)\n",
                 rc);
        return rc;
    }
    rc = updateResources(machine, load_type);
    if (rc != ZV_HX_SUCCESS)
        dprintfx(DBG_ALWAYS, "HX: ERROR - could not update Halvex Machine resources (rc=%d)\n", rc);
    else
        dprintfx(DBG_ALWAYS,
                 "HX: cmHxManager::initResources() - initialization of HX resources completed "
                 "successfully\n");
    return rc;
}

// Serves both as the regular refresh and as the second half of initResources(). It does not act on
// a hardware change itself; the wipe and rebuild are left to loadResources().
int cmHxManager::updateResources(cmHxMachine *machine, int load_type) {
    dprintfx(DBG_DETAIL, "HX: cmHxManager::updateResources() - start\n");
    ZvHxvLibPlugin *hxv = plugin();
    if (hxv == nullptr) return ZV_HX_NOT_ACTIVE;
    std::vector<std::string> failing_mps, failing_boards;
    int rc = machine->updateResources(*hxv, load_type, failing_mps, failing_boards);
    // As in the build, the names are kept whatever rc says.
    holdInError(failing_mps, failing_boards);
    if (rc != ZV_HX_SUCCESS)
        dprintfx(DBG_ALWAYS,
                 "HX: ERROR - could not update Halvex Machine resources (updateResources) "
                 "(rc=%d)\n",
                 rc);
    else
        dprintfx(DBG_DETAIL, "HX: cmHxManager::updateResources() - end successfully\n");
    return rc;
}

// Only the model goes. The in-error sets and job maps of this manager survive, which lets a
// rebuilt model get its drained marks back.
int cmHxManager::wipeResources(cmHxMachine *machine) {
    machine->wipeResources();
    return ZV_HX_SUCCESS;
}

int cmHxManager::cleanBlockData(cmHxMachine *machine) {
    return machine->cleanBlockData();
}

int cmHxManager::setupBlockData(cmHxBlockManager *blocks, const std::string *res_id) {
    return blocks->setupBlockData(this, res_id);
}

// Names are only ever added here. Hardware missing from a later report stays held until a remove
// call or clearHxDrainedList() lets it go.
void cmHxManager::holdInError(const std::vector<std::string> &midplanes,
                              const std::vector<std::string> &boards) {
    // With nothing to report, the write lock is not taken and readers of the maps are not held up.
    if (midplanes.empty() && boards.empty()) return;
    ZV_LOCK_WRITE(lock, "hx_manager.lock");
    for (const std::string &name : midplanes) {
        dprintfx(DBG_ALWAYS,
                 "The midplane %s is in Error, so it is put into Zorvane Drained state.\n",
                 name.c_str());
        addMidplaneInError(name);
    }
    for (const std::string &name : boards) {
        dprintfx(DBG_ALWAYS,
                 "The nodeboard %s is in Error, so it is put into Zorvane Drained state.\n",
                 name.c_str());
        addNodeboardInError(name);
    }
    ZV_LOCK_RELEASE(lock, "hx_manager.lock");
}
