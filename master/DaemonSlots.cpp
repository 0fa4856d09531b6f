#include "master/DaemonSlots.h"

#include <signal.h>

#include <cstring>

#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMachineStanza.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/Vector.h"

namespace {

// Slot numbers of the daemon table.
enum { CM = 0, SCHEDD = 1, STARTD = 2, KBDD = 3, REGMGR = 4, RESD = 5, QRYHELPER = 6 };

int first_is(const Vector<string> &list, const char *host) {
    return list.size() > 0 && Machine::nameCompare(list[0].c_str(), host) == 0;
}

// Whether the first manager of the region, in REGION_MANAGER_LIST's item
// "region:host[:host...]", is host.
int region_manager_is(ZvCluster *c, const string &region, const char *host) {
    if (region.length() == 0) return 0;
    const Vector<string> &items = c->get_region_manager_list();
    size_t n = strlen(region.c_str());
    for (int i = 0; i < items.size(); ++i) {
        const char *item = items[i].c_str();
        if (strncmp(item, region.c_str(), n) != 0 || item[n] != ':') continue;
        const char *first = item + n + 1;
        const char *end = strchr(first, ':');
        string name = end != nullptr ? string(first, static_cast<int>(end - first)) : string(first);
        return name.length() > 0 && Machine::nameCompare(name.c_str(), host) == 0;
    }
    return 0;
}

const char *truth(int v) {
    return v ? "true" : "false";
}

void log_ref(const char *function, DaemonProcess *d, int count, bool up) {
    dprintfx(DBG_REFCOUNT,
             up ? "%s : %s reference count incremented to %d\n"
                : "%s : %s reference count decremented to %d\n",
             function, d->name().c_str(), count);
}

}  // namespace

void DaemonSlots::runnableDaemons(SimpleVector<int> &flags, const LocalDaemonSettings &here) {
    const char *fn = __PRETTY_FUNCTION__;
    for (int i = 0; i < DaemonProcess::SLOT_COUNT; ++i) flags[i] = 0;
    ZvCluster *c = ZvConfig::this_cluster;
    if (c == nullptr) return;
    const char *me = here.host.c_str();

    if (first_is(c->get_central_manager_list(), me)) {
        flags[CM] = 1;
        dprintfx(DBG_DETAIL, "%s - CM_runs_here = true\n", fn);
    }
    if (flags[CM] && here.qryhelper_enabled) {
        flags[QRYHELPER] = 1;
        dprintfx(DBG_DETAIL, "%s - Qryhelper_runs_here = true\n", fn);
    }
    if (first_is(c->get_resource_manager_list(), me)) {
        flags[RESD] = 1;
        dprintfx(DBG_DETAIL, "%s - RESD_runs_here = true\n", fn);
    }

    // The machine's own stanza (by its name or its short name), else the
    // default machine stanza.
    ZvConfig *stanza = ZvConfig::find_stanza(me, ZV_MachineType);
    if (stanza == nullptr && strchr(me, '.') != nullptr) {
        string short_name(me, static_cast<int>(strchr(me, '.') - me));
        stanza = ZvConfig::find_stanza(short_name.c_str(), ZV_MachineType);
    }
    if (stanza == nullptr) stanza = ZvConfig::get_stanza(me, ZV_MachineType);
    ZvMachineStanza *machine = dynamic_cast<ZvMachineStanza *>(stanza);
    flags[STARTD] = machine != nullptr && machine->get_startd_runs_here() ? 1 : 0;
    dprintfx(DBG_DETAIL, "%s - Startd_runs_here = %s\n", fn, truth(flags[STARTD]));
    flags[SCHEDD] = machine != nullptr && machine->get_schedd_runs_here() ? 1 : 0;
    dprintfx(DBG_DETAIL, "%s - Schedd_runs_here = %s\n", fn, truth(flags[SCHEDD]));
    flags[KBDD] = c->get_kbdd_enabled() ? 1 : 0;
    dprintfx(DBG_DETAIL, "%s - Kbdd_runs_here = %s\n", fn, truth(flags[KBDD]));
    flags[REGMGR] = machine != nullptr && region_manager_is(c, machine->get_region(), me);
    dprintfx(DBG_DETAIL, "%s - RegMgr_runs_here = %s\n", fn, truth(flags[REGMGR]));
    if (stanza != nullptr) stanza->rel_ref(fn);
}

int DaemonSlots::validateRunnableDaemons(SimpleVector<int> &flags,
                                         const LocalDaemonSettings &here) {
    runnableDaemons(flags, here);
    int result = 1;
    for (int i = 0; i < DaemonProcess::SLOT_COUNT; ++i) {
        if (flags[i] != 1) continue;
        DaemonProcess *d = DaemonProcess::allocateDaemonProcess(i);
        if (d->validate() != 1) result = -1;
        log_ref(__PRETTY_FUNCTION__, d, d->get_ref(nullptr), true);
        string n = d->name();
        int c = d->rel_ref(nullptr);
        dprintfx(DBG_REFCOUNT, "%s : %s reference count decremented to %d\n", __PRETTY_FUNCTION__,
                 n.c_str(), c);
    }
    return result;
}

int DaemonSlots::startStopReconfig(SimpleVector<int> &flags, UiList<DaemonProcess> &stop) {
    int result = 1;
    ZV_LOCK_WRITE(list_lock, LIST_LOCK);
    for (int i = 0; i < DaemonProcess::SLOT_COUNT; ++i) {
        DaemonProcess *d = at(i);
        int want = flags[i];
        if (d != nullptr && want) {
            // A new program path, log or core directory takes effect at the
            // next start; a daemon whose new configuration is invalid is left
            // alone.
            if (d->validate() == 1) {
                d->reconfigDaemon();
            } else {
                result = -1;
            }
        } else if (d != nullptr) {
            d->terminateDaemon();
            stop.insert_last(d);
            slots[i] = nullptr;
        } else if (want) {
            d = DaemonProcess::allocateDaemonProcess(i);
            log_ref(__PRETTY_FUNCTION__, d, d->get_ref(nullptr), true);
            if (d->validate() != 1) {
                string n = d->name();
                int c = d->rel_ref(nullptr);
                dprintfx(DBG_REFCOUNT, "%s : %s reference count decremented to %d\n",
                         __PRETTY_FUNCTION__, n.c_str(), c);
                result = -1;
            } else {
                slots[i] = d;
                d->startDaemonThread();
            }
        }
    }
    ZV_LOCK_RELEASE(list_lock, LIST_LOCK);
    return result;
}

void DaemonSlots::awaitStopped(UiList<DaemonProcess> &stop, int wait_ms) {
    while (DaemonProcess *d = stop.delete_first()) {
        string n = d->name();
        if (d->waitForDeath(wait_ms) != 0) {
            dprintfx(DBG_ALWAYS, "%s has not ended %d ms after SIGTERM; sending SIGKILL.\n",
                     n.c_str(), wait_ms);
            d->sendSignal(SIGKILL);
            if (d->waitForDeath(wait_ms) != 0) {
                dprintfx(DBG_ALWAYS, "%s has not ended %d ms after SIGKILL either.\n", n.c_str(),
                         wait_ms);
            }
        }
        int c = d->rel_ref(nullptr);
        dprintfx(DBG_REFCOUNT, "%s : %s reference count decremented to %d\n", __PRETTY_FUNCTION__,
                 n.c_str(), c);
    }
}

void DaemonSlots::terminateDaemons(int wait_ms) {
    UiList<DaemonProcess> stop;
    ZV_LOCK_WRITE(list_lock, LIST_LOCK);
    for (int i = 0; i < DaemonProcess::SLOT_COUNT; ++i) {
        DaemonProcess *d = at(i);
        if (d == nullptr) continue;
        d->terminateDaemon();
        stop.insert_last(d);
        slots[i] = nullptr;
    }
    ZV_LOCK_RELEASE(list_lock, LIST_LOCK);
    awaitStopped(stop, wait_ms);
}

void DaemonSlots::decrementRestartCounts() {
    ZV_LOCK_READ(list_lock, LIST_LOCK);
    for (int i = 0; i < DaemonProcess::SLOT_COUNT; ++i) {
        if (DaemonProcess *d = at(i)) d->decrementRestartCount();
    }
    ZV_LOCK_RELEASE(list_lock, LIST_LOCK);
}

void DaemonSlots::sendSigToDaemons(int sig) {
    ZV_LOCK_READ(list_lock, LIST_LOCK);
    for (int i = 0; i < DaemonProcess::SLOT_COUNT; ++i) {
        if (DaemonProcess *d = at(i)) d->sendSignal(sig);
    }
    ZV_LOCK_RELEASE(list_lock, LIST_LOCK);
}
