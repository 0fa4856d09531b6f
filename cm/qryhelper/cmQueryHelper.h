// The query helper's process object: the central manager's process class
// with the operations the helper does otherwise: its threads, banner,
// socket, log name, timers and re-read, its job query handler, and the
// check and header of its Unix listener's peers. It schedules nothing. It keeps a mirror
// of the local central manager's jobs in jobpath and global_steppath,
// rebuilt by one refresh thread (QryhelperRefresh.cpp, JobMirror.h), and
// answers the job queries the central manager hands over together with
// their clients' connections (QryhelperQueryJobs.h). It listens only on its
// Unix socket, owner-only, which only the central manager's user and root
// may use; it has no TCP listener, worker pool or interval timers.
//
// Locks: those of cm (lib/thread/LockOrder.def); the refresh takes
// global_steppath, then jobpath, both for write.
#pragma once

#include <sys/types.h>

#include "cm/core/cm.h"

class cmQueryHelper : public cm {
public:
    cmQueryHelper() = default;

    // cm's table, with the job queries (31, 147) served by the helper's
    // handler.
    void initialize(int argc, char **argv) override;
    // The Unix listener, then the refresh thread once the listener is open.
    void startThreads() override;
    void handleOpenReturn(int rc) override;
    const char *startBannerLine() override;
    // COMM/qryhelper_unix_stream_socket, formed once.
    const char *netprocessUnixPath() override;
    // The central manager's log followed by ".qryhelper".
    void form_logfilename(string &name) override;
    // The helper arms no timer.
    void armMonitorTimers(ZvCluster &) override {}
    // Re-reads at once: the helper has no cycle to defer to.
    void handleSighup() override;
    // Only the central manager's user (ZorvaUserid) or root; any other peer
    // is logged with its uid and closed unread.
    bool admitUnixPeer(int fd) override;
    // On the Unix listener the hand-over's header: seven ints (0, the
    // central manager's version twice, the client's version, 0, 0, 1) and
    // the client's transaction code. The client's version is the one the
    // answer is written for.
    bool readHeader(ZvStream &s, bool unix_socket, int &version, int &word) override;

    // The refresh thread's body (argument: the process); never returns.
    static void negotiateThread(void *process);
    // Seconds between refreshes from QRYHELPER_INTERVAL (value, may be
    // null): 5 when unset, at least 1 (a warning says so otherwise).
    static int refreshInterval(const char *value);
    // The local central manager's Unix socket in the communication
    // directory.
    string localNegotiatorPath();
};
