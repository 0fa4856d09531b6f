// The master's supervised daemons: the daemon table brought in line with
// the configuration, stopping them all, the restart timer, and what the
// daemon objects ask of the master.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "lib/fwork/Debug.h"
#include "lib/fwork/KorixErrorLog.h"
#include "lib/thread/LockTrace.h"
#include "master/DaemonProcess.h"
#include "master/DaemonSlots.h"
#include "master/Master.h"
#include "master/RestartTimer.h"

namespace {

// Set on a thread while it runs moveDaemons under shutting_down_lock, where
// an exit asked by a daemon waits until the lock is given back.
thread_local bool in_move_daemons = false;
// -1 means that no exit is waiting; 0 is a real exit code, so the test is for zero or more. If
// several exits are asked for, the last code stands.
thread_local int deferred_exit = -1;
// Whether this supervisor's start holds the process's effective user switch.
thread_local bool euid_held = false;

// Lets the daemon objects reach the master without knowing its class: they call through
// DaemonHost::current, and each call is passed on to Master::theMaster, which must be set by then.
class MasterDaemonHost : public DaemonHost {
public:
    string daemonCommDirectory() override { return m().commDirectory(); }
    int daemonRestartsPerHour() override { return m().RestartsPerHour; }
    int daemonStartDrained() override { return m().drain_startd; }
    int daemonsNotStarted() override { return m().NotFlag; }
    string daemonHostName() override {
        char host[256];
        if (gethostname(host, sizeof host) != 0) host[0] = '\0';
        host[sizeof host - 1] = '\0';
        return string(host);
    }
    void daemonSetEuid() override {
        // Remembers whether the switch succeeded, so that daemonUnsetEuid undoes only a switch
        // this thread really made.
        euid_held = NetProcess::setEuid(0) == 0;
        if (!euid_held)
            dprintfx(DBG_ALWAYS, "%s: cannot take effective user id 0.\n", __PRETTY_FUNCTION__);
    }
    void daemonUnsetEuid() override {
        if (euid_held) NetProcess::unsetEuid();
        euid_held = false;
    }
    // Unchecked: a hold taken here is given back by the caller's next
    // daemonConfigRelease.
    void daemonConfigRead() override NO_THREAD_SAFETY_ANALYSIS { ZvNetProcess::lockConfigRead(); }
    void daemonConfigRelease() override NO_THREAD_SAFETY_ANALYSIS { ZvNetProcess::unlockConfig(); }
    void daemonObituary(int status, const string &name, const string &program,
                        const string &log) override {
        m().obituary(status, name, program, log);
    }
    void daemonRestartsExceeded(const string &name) override {
        m().mail_exceeded_restarts_per_hour(name);
    }
    void daemonShutdown(int rc) override { m().sigShutdown(rc); }
    void daemonExit(int rc) override {
        // Inside moveDaemons the exit is only noted and the call returns, so the daemon code after
        // it still runs. Exiting here would happen with shutting_down_lock still held.
        if (in_move_daemons) {
            deferred_exit = rc;
            return;
        }
        m().exit(rc);
    }
    void daemonErrorLog(unsigned int id, const char *, int, const char *text) override {
        KorixErrorLog(id, text);
    }

private:
    static Master &m() { return *Master::theMaster; }
};

MasterDaemonHost master_daemon_host;

void use_master_host() {
    // Run at the start of the operations below that may call back into the master; setting the
    // same pointer again changes nothing.
    DaemonHost::current = &master_daemon_host;
}

// Guards the creation of theRestartTimer and its interval updates in setRestartTimerInterval, so
// that two threads cannot each create a timer.
std::mutex restart_timer_mtx;

}  // namespace

LocalDaemonSettings Master::localDaemonSettings() {
    LocalDaemonSettings here;
    here.host = master_daemon_host.daemonHostName();
    const char *enabled = getenv("QRYHELPER_ENABLED");
    // atoi reads leading digits: "1" enables it, while "0", "2" and "yes" (read as 0) do not.
    here.qryhelper_enabled = enabled != nullptr && atoi(enabled) == 1;
    return here;
}

void Master::runnableDaemons(SimpleVector<int> &flags) {
    DaemonSlots::runnableDaemons(flags, localDaemonSettings());
}

int Master::validateRunnableDaemons(SimpleVector<int> &flags) {
    use_master_host();
    return DaemonSlots::validateRunnableDaemons(flags, localDaemonSettings());
}

int Master::startStopReconfig(SimpleVector<int> &flags, UiList<DaemonProcess> &stop) {
    use_master_host();
    return daemonSlots().startStopReconfig(flags, stop);
}

void Master::moveDaemons() {
    use_master_host();
    UiList<DaemonProcess> stop;
    // Any value but -1 will do: during an active shutdown the block below is skipped, and this
    // value keeps the failure branch from running.
    int result = 1;
    // Held for read from the test to the end of the reconfiguration, so that the shutdown state
    // cannot change between them.
    ZV_LOCK_READ(shutting_down_lock, "shutting_down_lock");
    if (shutting_down != SHUTDOWN_ACTIVE) {
        SimpleVector<int> flags(DAEMON_SLOTS, 5);
        runnableDaemons(flags);
        in_move_daemons = true;
        result = startStopReconfig(flags, stop);
        in_move_daemons = false;
    }
    ZV_LOCK_RELEASE(shutting_down_lock, "shutting_down_lock");
    // Carried out only now that the lock is free.
    if (deferred_exit >= 0) Master::exit(deferred_exit);
    // Waits outside the lock, so that a thread needing it for write is not held up by daemons that
    // are slow to stop.
    DaemonSlots::awaitStopped(stop);
    if (result == -1) {
        dprintfx(DBG_ALWAYS, "Zorvane will be terminated.\n");
        sigShutdown(1);
    }
}

void Master::terminateDaemons() {
    use_master_host();
    daemonSlots().terminateDaemons();
}

void Master::decrementRestartCounts() {
    daemonSlots().decrementRestartCounts();
}

void Master::sendSigToDaemons(int sig) {
    daemonSlots().sendSigToDaemons(sig);
}

void Master::setRestartTimerInterval(int ms) {
    std::lock_guard<std::mutex> g(restart_timer_mtx);
    if (theRestartTimer == nullptr) {
        // With no timer yet, an interval of zero or less creates none. An existing timer is still
        // told of such a value by the call below.
        if (ms <= 0) return;
        theRestartTimer = new RestartTimer(daemonSlots());
    }
    theRestartTimer->update_interval(ms);
}
