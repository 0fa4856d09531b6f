// The master's signals and endings: exit at once with a status, or the
// shutdown thread that stops the daemons first.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "lib/fwork/Debug.h"
#include "lib/fwork/Printer.h"
#include "lib/fwork/RASModule.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "master/Master.h"
#include "master/MasterConfigHold.h"

void Master::set_sigs() {
    registerSignal(SIGHUP);
    registerSignal(SIGINT);
    registerSignal(SIGQUIT);
    registerSignal(SIGTERM);
    registerSignal(SIGUSR2);
}

void Master::handleSigquit() {
    dprintfx(DBG_ALWAYS, "Received SIGQUIT, shutting down master...\n");
    sigShutdown();
}

void Master::handleSigterm() {
    dprintfx(DBG_ALWAYS, "Received SIGTERM, shutting down master...\n");
    sigShutdown();
}

bool Master::shuttingDownMaster() {
    ZV_LOCK_READ(shutting_down_lock, "shutting_down_lock");
    bool active = shutting_down == SHUTDOWN_ACTIVE;
    ZV_LOCK_RELEASE(shutting_down_lock, "shutting_down_lock");
    return active;
}

void Master::sigShutdown(int rc) {
    ZV_LOCK_WRITE(shutting_down_lock, "shutting_down_lock");
    bool started = shutting_down == SHUTDOWN_NOT_ACTIVE;
    if (started) {
        shutdown_rc = rc;
        shutting_down = SHUTDOWN_ACTIVE;
    }
    ZV_LOCK_RELEASE(shutting_down_lock, "shutting_down_lock");
    if (!started) return;
    int trc =
        Thread::start(Thread::default_attrs, &Master::startShutdown, this, 0, "master shutdown");
    if (trc < 0 && trc != -99) {
        dprintfx(DBG_ALWAYS, "Cannot start new shutdown thread. rc = %d\n", trc);
        fflush(nullptr);
        _exit(1);
    }
}

void Master::startShutdown(void *arg) {
    Master *m = static_cast<Master *>(arg);
    m->stopTimers();
    m->modifyTCPreuse();
    m->terminateDaemons();
    m->terminateUserProcesses();
    m->shutdown();
}

void Master::stopTimers() {
    setRestartTimerInterval(0);
    dprintfx(DBG_DETAIL,
             "Master::stopTimers: the manager role timers and the job-queue daemon list timer "
             "are not built yet; only the restart timer is stopped.\n");
}

void Master::exit(int rc) {
    ZV_LOCK_WRITE(shutting_down_lock, "shutting_down_lock");
    bool already = shutting_down == SHUTDOWN_ACTIVE;
    if (!already) {
        shutting_down = SHUTDOWN_ACTIVE;
        shutdown_rc = rc;
    }
    ZV_LOCK_RELEASE(shutting_down_lock, "shutting_down_lock");
    if (already) {
        dprintfx(DBG_ALWAYS, "Master::exit() called during shutdown, exiting immediately.\n");
        fflush(nullptr);
        _exit(1);
    }
    Master::shutdown();
}

namespace {

// Only a hold of this thread's own is given back: the listeners' last
// connections may wait behind a re-read that waits for it. Unchecked: the
// hold is the framework's start-up one, known only at run time.
void giveBackOwnConfigHold() NO_THREAD_SAFETY_ANALYSIS {
    if (!MasterConfigHold::held()) return;
    MasterConfigHold::clear();
    ZvNetProcess::unlockConfig();
}

}  // namespace

void Master::shutdown() {
    ZvNetProcess::shutdown();
    wakeUpListenSockets();
    restoreTCPreuse();
    // Only a machine with a manager role has a RAS log to close.
    if (CM_state != 0 || RESD_state != 0 || RegMgr_state != 0)
        RASModule::getDefRASModule()->finalize();
    giveBackOwnConfigHold();
    waitForListenSockets();
    int rc;
    {
        ZV_LOCK_READ(shutting_down_lock, "shutting_down_lock");
        rc = shutdown_rc;
        ZV_LOCK_RELEASE(shutting_down_lock, "shutting_down_lock");
    }
    if (Printer *p = Printer::defPrinter()) {
        if (rc != 0) p->dumpLogsToFile();
        p->disablePrint();
    }
    fflush(nullptr);
    _exit(rc);
}
