// The central manager's signals: SIGINT and SIGTERM end it, SIGHUP re-reads
// the configuration (cm/core/cmReconfig.cpp), SIGUSR2 goes to the framework's handler. Every
// handler runs on the framework's signal thread.
#include <signal.h>

#include "cm/core/cm.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/Thread.h"

void cm::set_sigs() {
    registerSignal(SIGINT);
    registerSignal(SIGTERM);
    registerSignal(SIGHUP);
    registerSignal(SIGUSR2);
    // A write to a connection the peer has closed must fail, not end the
    // process.
    if (Thread::origin_thread != nullptr) Thread::origin_thread->signal(SIGPIPE, SIG_IGN);
}

void cm::handleSigint() {
    dprintfx(DBG_ALWAYS, "Killed by SIGINT\n");
    shutdown();
}

void cm::handleSigterm() {
    dprintfx(DBG_ALWAYS, "Killed by SIGTERM\n");
    shutdown();
}
