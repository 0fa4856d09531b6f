// The master's listeners: start-up waits until each has opened its socket
// or failed, and a failure ends the master.
#include <cerrno>
#include <cstring>
#include <mutex>

#include "lib/config/Machine.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"
#include "master/Master.h"
#include "master/MasterConfigHold.h"

namespace {

// The listeners the start-up waits for: stream and datagram.
constexpr int LISTENER_COUNT = 2;

// Guards the listening_count pointer between the start-up thread, which
// deletes it, and the listeners, which release their holds on it.
std::mutex listening_mtx;

}  // namespace

// Unchecked: listening_count is a gate created held by the listeners; the
// start-up thread's write hold waits for their releases.
void Master::startThreads() NO_THREAD_SAFETY_ANALYSIS {
    if (!shuttingDownMaster()) {
        {
            std::lock_guard<std::mutex> hold(listening_mtx);
            listening_count = new Semaphore(0, LISTENER_COUNT);
            ZV_LISTENING_COUNT_INITIALIZED(*listening_count, LISTENER_COUNT);
        }
        int rc = startStreamConnectionThread();
        if (rc < 0) {
            setListenerBeingOpened(listenerAddress(streamListenInfo()).c_str());
            handleOpenReturn(rc);
            setListenerBeingOpened("");
        }
        rc = startDgramConnectionThread();
        if (rc < 0) {
            string what;
            setListenerBeingOpened(
                dprintfToBuf(what, "datagram port %d", netprocessDgramPort()).c_str());
            handleOpenReturn(rc);
            setListenerBeingOpened("");
        }
        ZV_LOCK_WRITE(*listening_count, "listening_count");
        {
            std::lock_guard<std::mutex> hold(listening_mtx);
            ZV_LOCK_RELEASE(*listening_count, "listening_count");
            delete listening_count;
            listening_count = nullptr;
        }
        if (!shuttingDownMaster()) {
            // With -n the parent stays until the master ends.
            if (NotFlag == 0) reportReady();
            moveDaemons();
        }
    }
    // The framework gives its read hold back once this step returns.
    MasterConfigHold::clear();
}

// Unchecked: each listener opens its share of the gate without having
// taken it.
void Master::handleOpenReturn(int rc) NO_THREAD_SAFETY_ANALYSIS {
    if (rc != 0) {
        char text[128];
        logFatal("%s: A listening socket could not be opened: %s (%s)\n", myName(),
                 strerror_r(rc < 0 ? -rc : rc, text, sizeof text), listenerBeingOpened());
    }
    {
        std::lock_guard<std::mutex> hold(listening_mtx);
        if (listening_count != nullptr && listening_count->sharedCount() > 0)
            ZV_LOCK_RELEASE(*listening_count, "listening_count");
    }
    if (rc != 0) sigShutdown(1);
}
