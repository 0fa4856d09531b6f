// The master's daemon table seen as its operations: which daemons run on
// this machine, their validation, bringing the table in line with that, and
// the walks over all daemons for restart counts, signals and stopping. The
// master owns the table (seven DaemonProcess pointers, null where a slot is
// empty) and its daemon_list_lock; a DaemonSlots names both.
//
// Locks: daemon_list_lock before a daemon's own lock. The walks that change
// slots take the list lock for write, so that two changers (a re-read and a
// take-over, say) never start or stop one slot twice; the others take it
// shared. Waits for stopped daemons are done after it has been released.
#pragma once

#include "lib/thread/Semaphore.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"
#include "lib/util/UiList.h"
#include "master/DaemonProcess.h"

// What runnableDaemons reads besides the configuration in force.
struct LocalDaemonSettings {
    string host;  // the local machine's name
    // The environment's QRYHELPER_ENABLED is 1.
    int qryhelper_enabled = 0;
};

class DaemonSlots {
public:
    static constexpr const char *LIST_LOCK = "daemon_list_lock";
    // How long a stopped daemon may take to end after SIGTERM, and after
    // SIGKILL, in milliseconds.
    static constexpr int STOP_WAIT_MS = 10000;

    DaemonSlots(SimpleVector<DaemonProcess *> &slots, Semaphore &list_lock)
        : slots(slots), list_lock(list_lock) {}

    // Fills the seven runnable flags from the configuration in force.
    static void runnableDaemons(SimpleVector<int> &flags, const LocalDaemonSettings &here);
    // Fills the flags and validates every daemon whose flag is 1 (all of
    // them, so that every problem is reported): 1 when all are valid, else -1.
    static int validateRunnableDaemons(SimpleVector<int> &flags, const LocalDaemonSettings &here);

    // Applies the flags to the table: new daemons are made, validated and
    // started, unwanted ones are stopped and moved to stop, the others are
    // validated again and get SIGHUP. 1 when every slot went well, else -1.
    int startStopReconfig(SimpleVector<int> &flags, UiList<DaemonProcess> &stop)
        EXCLUDES(list_lock);
    // Waits for each daemon of stop to end (SIGKILL after wait_ms, and a
    // log line) and releases the slot's reference; empties stop.
    static void awaitStopped(UiList<DaemonProcess> &stop, int wait_ms = STOP_WAIT_MS);
    // Stops every daemon in the table and waits for each as awaitStopped.
    void terminateDaemons(int wait_ms = STOP_WAIT_MS) EXCLUDES(list_lock);

    void decrementRestartCounts() EXCLUDES(list_lock);
    void sendSigToDaemons(int sig) EXCLUDES(list_lock);

private:
    // Slot i, or null; never grows the table (safe under the shared lock).
    DaemonProcess *at(int i) REQUIRES_SHARED(list_lock) {
        const SimpleVector<DaemonProcess *> &s = slots;
        return i < s.size() ? s[i] : nullptr;
    }

    SimpleVector<DaemonProcess *> &slots GUARDED_BY(list_lock);
    Semaphore &list_lock;
};
