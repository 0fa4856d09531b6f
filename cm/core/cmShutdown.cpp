// The end of the central manager: reached from SIGINT and SIGTERM, from a
// listener that could not open its socket and from a negotiation thread that
// could not start. The process ends here, with the queues lock held, so that
// no other thread changes the queues while it goes; it never returns into
// code that would run destructors under live threads.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "cm/core/cm.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/Printer.h"
#include "lib/fwork/RASModule.h"
#include "lib/thread/Thread.h"

namespace {
std::atomic<int> exit_status{0};

// Which thread ends the process; guarded by owner_mtx.
std::mutex owner_mtx;
bool started = false;
pthread_t owner{};

[[noreturn]] void parkForever() {
    for (;;) pause();
}
}  // namespace

void cm::startupFailed() {
    exit_status.store(1);
}

bool cm::shutdownRunsElsewhere() {
    std::lock_guard<std::mutex> hold(owner_mtx);
    return started && !pthread_equal(owner, pthread_self());
}

void cm::shutdown() {
    bool first;
    {
        std::lock_guard<std::mutex> hold(owner_mtx);
        first = !started;
        if (first) {
            started = true;
            owner = pthread_self();
        }
    }
    // A second signal, or a listener failing meanwhile: the first caller
    // ends the process.
    if (!first) parkForever();

    notifyMainClusterOfShutdown();
    ZvNetProcess::shutdown();
    wakeUpListenSockets();
    RASModule::getDefRASModule()->finalize();
    // Only a hold of this thread's own: a release on its behalf would take
    // another thread's hold away from it.
    Thread *self = Thread::getThread();
    if (theZvNetProcess != nullptr && self != nullptr && config_lock.getWriteLockHolder() == self)
        unlockConfig();
    waitForListenSockets();
    // Before the queues lock: giving up a queued order releases its step.
    ZvMachine::stopScheddQueues(true);

    Printer *printer = Printer::defPrinter();
    if (printer != nullptr) {
        printer->disablePrint();
        printer->flush();
    }
    lockQueues("shutdown");
    std::fflush(nullptr);
    _exit(exit_status.load());
}
