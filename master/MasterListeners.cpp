// The master's listeners: start-up waits until each has opened its socket
// or failed, and a failure ends the master.
#include <cstring>

#include "lib/fwork/Debug.h"
#include "lib/thread/Thread.h"
#include "master/Master.h"
#include "master/MasterConfigHold.h"

namespace {

// The listeners the start-up waits for: stream and datagram.
constexpr int LISTENER_COUNT = 2;

}  // namespace

void Master::startThreads() {
    if (!shuttingDownMaster()) {
        openListeningCount(LISTENER_COUNT, __PRETTY_FUNCTION__);
        int rc = startStreamConnectionThread();
        if (rc < 0) reportOpenFailure(rc, listenerAddress(streamListenInfo()));
        rc = startDgramConnectionThread();
        if (rc < 0) {
            string what;
            reportOpenFailure(rc, dprintfToBuf(what, "datagram port %d", netprocessDgramPort()));
        }
        waitForListenerReports(__PRETTY_FUNCTION__);
        if (!shuttingDownMaster()) {
            // With -n the parent stays until the master ends.
            if (NotFlag == 0) reportReady();
            moveDaemons();
            // The daemons' supervisors are running before start-up ends.
            Thread::synchronize();
        }
    }
    // The framework gives its read hold back once this step returns.
    MasterConfigHold::clear();
}

void Master::handleOpenReturn(int rc) {
    if (rc != 0) {
        char text[128];
        logFatal("%s: A listening socket could not be opened: %s (%s)\n", myName(),
                 strerror_r(rc < 0 ? -rc : rc, text, sizeof text), listenerBeingOpened());
    }
    releaseListeningCount(__PRETTY_FUNCTION__);
    if (rc != 0) sigShutdown(1);
}
