// The helper's start-up, banner, socket, log name, signals and peer check.
#include "cm/qryhelper/cmQueryHelper.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "cm/core/cmNames.h"
#include "cm/qryhelper/QryhelperQueryJobs.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/CommandDriver.h"
#include "lib/fwork/CommandTable.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/Protocol.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/thread/Thread.h"

namespace {

const char *const HELPER_SOCKET = "qryhelper_unix_stream_socket";
// Thread::start's result when the start is queued, not failed.
constexpr int THREAD_START_QUEUED = -99;
// Bounds how long start-up can be held by the probe of an existing socket.
constexpr int LIVE_SOCKET_TIMEOUT_MS = 5000;

// Set by a listener's failed report, before its hold is released.
std::atomic<bool> listener_failed{false};

// A running helper still accepts there: opening would remove its socket.
bool liveUnixSocket(const char *path) {
    // Only whether the connection succeeds matters, so it is dropped at once; deleting a null
    // pointer, when nobody answered, does nothing.
    FileDesc *live = ZvSocket::connectUnix(path, LIVE_SOCKET_TIMEOUT_MS);
    delete live;
    return live != nullptr;
}

}  // namespace

// The base class fills the table first, so that the two entries set afterwards are the ones that
// stay. Both commands go to the same handler.
void cmQueryHelper::initialize(int argc, char **argv) {
    cm::initialize(argc, argv);
    commandTable()->initCmd(QueryJobsCmd, "QueryJobs", CommandDriver<QryhelperQueryJobs>::run);
    commandTable()->initCmd(QueryJobScheddCmd, "QueryJobSchedd",
                            CommandDriver<QryhelperQueryJobs>::run);
}

// Opens the listener, waits for its report and only then starts the refresh thread. Each failure
// to open, whether found here or returned by startUnixConnectionThread, becomes a negative errno
// value in rc and is reported in one place.
void cmQueryHelper::startThreads() {
    openListeningCount(1, __PRETTY_FUNCTION__);
    // Owner-only from its creation on, not only once its mode is set: the
    // socket takes clients' connections over.
    mode_t previous = umask(0177);
    const char *path = netprocessUnixPath();
    int rc;
    if (path == nullptr)
        rc = errno != 0 ? -errno : -EINVAL;
    else if (liveUnixSocket(path))
        rc = -EADDRINUSE;
    else {
        // The same mode the umask yields: 0777 without the bits of 0177 is 0600.
        unixListenInfo().mode = 0600;
        rc = startUnixConnectionThread();
    }
    if (rc < 0) {
        string name = "Unix stream socket ";
        name += path != nullptr ? path : commDirectory().c_str();
        reportOpenFailure(rc, name);
    }
    // Granted once the listener has reported its socket open (or failed).
    waitForListenerReports(__PRETTY_FUNCTION__);
    // The umask belongs to the whole process, not to a thread, so it may be put back only after
    // the listener's thread has created the socket.
    umask(previous);
    if (listener_failed.load()) shutdown();

    rc = Thread::start(Thread::default_attrs, &cmQueryHelper::negotiateThread, this, 0,
                       "negotiateThread");
    // The queued result is negative too (-99), so a test for rc < 0 alone would shut down a helper
    // whose thread is still going to start.
    if (rc < 0 && rc != THREAD_START_QUEUED) {
        logFatal("Cannot start new negotiation thread. rc = %d.\n", rc);
        startupFailed();
        shutdown();
    }
}

// The flag is stored before the base class handles the report, since startThreads reads it as soon
// as its wait ends. A later report of 0 does not clear it.
void cmQueryHelper::handleOpenReturn(int rc) {
    if (rc != 0) listener_failed.store(true);
    cm::handleOpenReturn(rc);
}

const char *cmQueryHelper::startBannerLine() {
    return "***       ZORVA_QRYHELPER STARTING UP         ***";
}

// Returns null with errno set to ENOENT while the directory is empty, which startThreads turns
// into rc. Once formed, the path is returned without looking at the directory again. The pointer
// is into the member string, so callers do not free it.
const char *cmQueryHelper::netprocessUnixPath() {
    if (qryhelper_unix_stream_path.length() == 0) {
        string &dir = commDirectory();
        if (dir.length() == 0) {
            errno = ENOENT;
            return nullptr;
        }
        qryhelper_unix_stream_path = dir;
        qryhelper_unix_stream_path += "/";
        qryhelper_unix_stream_path += HELPER_SOCKET;
    }
    return qryhelper_unix_stream_path.c_str();
}

void cmQueryHelper::form_logfilename(string &name) {
    cm::form_logfilename(name);
    // Without a central manager log the helper keeps the printer it has.
    if (name.length() > 0) name += ".qryhelper";
}

void cmQueryHelper::handleSighup() {
    reconfig();
}

bool cmQueryHelper::admitUnixPeer(int fd) {
    uid_t uid = 0;
    gid_t gid = 0;
    // This must return before the check of the uid: uid still holds its initial 0, which is
    // root's, when the credentials could not be read.
    if (!zv_unix_peer_credentials(fd, uid, gid)) {
        dprintfx(DBG_ALWAYS,
                 "%s: Closed a connection on the Unix stream socket: its peer's credentials "
                 "cannot be read.\n",
                 myName());
        return false;
    }
    if (hand_over_peer_trusted(uid)) return true;
    dprintfx(DBG_ALWAYS,
             "%s: Closed a connection on the Unix stream socket from uid %d: only ZorvaUserid "
             "and root may hand queries over.\n",
             myName(), static_cast<int>(uid));
    return false;
}

// A first int other than 0, or a part that cannot be read, gives false with version and word
// unchanged. For the ints 0, 9, 9, 7, 0, 0, 1 the version becomes 7, the client's, and not the 9
// of the sender.
bool cmQueryHelper::readHeader(ZvStream &s, bool unix_socket, int &version, int &word) {
    if (!unix_socket) return cm::readHeader(s, unix_socket, version, word);
    Protocol header(0);
    int code = 0;
    if (!header.route(s) || header.values[0] != 0 || s.route(code) <= 0) return false;
    version = header.values[3];
    word = zv_route_code(code);
    return true;
}

// Formed on the first call and kept. The result is returned by value, so a c_str() taken from it
// directly, as fetch does, is good only to the end of that statement.
string cmQueryHelper::localNegotiatorPath() {
    if (negotiator_unix_stream_path.length() == 0) {
        negotiator_unix_stream_path = commDirectory();
        negotiator_unix_stream_path += "/";
        negotiator_unix_stream_path += NegotiatorUnixStreamFileName;
    }
    return negotiator_unix_stream_path;
}
