// The framework's datagram listener: each datagram is one transaction,
// header and request in one XDR form, from a peer that a configured machine
// holds; nothing is answered on the datagram port.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "lib/config/Machine.h"
#include "lib/config/MachineAddresses.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/CommandTable.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/PeerCloseCounts.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/TransActionCounter.h"
#include "lib/fwork/ZvNetProcess.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Thread.h"

namespace {
// The largest datagram taken; a longer one is cut and fails its decoding.
constexpr int MAX_DATAGRAM = 65536;
}  // namespace

// One listener's state, made by startDgramConnectionThread, used by its thread through a bare
// pointer and freed by deleteDgramLocked. The pointer stays good only while that delete waits for
// the thread, which clears running as its last act.
struct ZvNetProcess::DgramListener {
    ZvNetProcess *process = nullptr;
    int port = 0;        // asked for
    int bound_port = 0;  // guarded by the process's serve_mtx
    int fd = -1;
    int wake[2] = {-1, -1};  // the stop's wake-up
    bool running = true;     // guarded by the process's serve_mtx
    // Counts the datagrams of unknown senders by address; serveDatagram hands it the log line to
    // write.
    PeerCloseCounts refused;
};

// Creates the listener under serve_mtx and starts its thread after letting the mutex go. A return
// of 0 says only that the thread was started: the socket is opened in dgramLoop, so a port that
// can't be bound is reported there and not to this caller.
int ZvNetProcess::startDgramConnectionThread() {
    DgramListener *d;
    {
        StdMutexLock hold(serve_mtx);
        // Tested under the same mutex as the creation, so no listener is made once a stop has been
        // asked for.
        if (stop_requested) return -ECANCELED;
        if (dgram != nullptr) return -EALREADY;
        d = new DgramListener;
        d->process = this;
        d->port = netprocessDgramPort();
        // Both ends are non-blocking, so wakeDgramLocked can write while holding serve_mtx without
        // ever waiting on a full pipe.
        if (pipe2(d->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            // The error is taken before the delete, which may change errno.
            int rc = -errno;
            delete d;
            return rc;
        }
        dgram = d;
    }
    int rc =
        Thread::start(Thread::default_attrs, &ZvNetProcess::dgramThread, d, 0, "datagram listener");
    if (rc < 0 && rc != -99) {
        StdMutexLock hold(serve_mtx);
        // No thread will run to clear the flag, so it is cleared here; otherwise a waiter on
        // serve_cv would wait for a loop that never began.
        d->running = false;
        serve_cv.notify_all();
        return rc;
    }
    return 0;
}

// The port really bound, which differs from the one asked for when that was 0. It is 0 while there
// is no listener or its socket is not bound yet.
int ZvNetProcess::dgramPort() {
    StdMutexLock hold(serve_mtx);
    return dgram != nullptr ? dgram->bound_port : 0;
}

void ZvNetProcess::dgramThread(void *arg) {
    DgramListener *d = static_cast<DgramListener *>(arg);
    d->process->dgramLoop(*d);
}

// Needs serve_mtx held. The byte is never read back, so the pipe stays readable and even a wake-up
// sent before the loop reaches its poll ends it.
void ZvNetProcess::wakeDgramLocked() {
    if (dgram == nullptr || dgram->wake[1] < 0) return;
    char byte = 1;
    ssize_t n = write(dgram->wake[1], &byte, 1);
    (void)n;  // a full pipe already wakes it
}

bool ZvNetProcess::dgramRunningLocked() {
    return dgram != nullptr && dgram->running;
}

// Needs serve_mtx held and the thread finished, since the descriptors it polls are closed here.
// Descriptors still at -1, as after a failed bind, are passed over.
void ZvNetProcess::deleteDgramLocked() {
    if (dgram == nullptr) return;
    for (int fd : {dgram->fd, dgram->wake[0], dgram->wake[1]})
        if (fd >= 0) close(fd);
    delete dgram;
    dgram = nullptr;
}

namespace {

// Binds a datagram socket on every address (IPv6 taking IPv4 too, else
// IPv4 alone); the descriptor or -errno.
int bindDgram(int port, int &bound) {
    int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        int off = 0;
        // Switched off explicitly because the system's default may be IPv6 only; with it off, an
        // IPv4 sender appears as a mapped address such as ::ffff:10.0.0.5.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        struct sockaddr_in6 a;
        memset(&a, 0, sizeof a);
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        if (bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0) {
            socklen_t len = sizeof a;
            // With port 0 the kernel picks one, and this call is how the caller learns which.
            getsockname(fd, reinterpret_cast<struct sockaddr *>(&a), &len);
            bound = ntohs(a.sin6_port);
            return fd;
        }
        int err = errno;
        close(fd);
        // Only a host without IPv6 falls through to IPv4. A port in use, for example, is returned
        // as -EADDRINUSE.
        if (err != EAFNOSUPPORT) return -err;
    } else if (errno != EAFNOSUPPORT) {
        return -errno;
    }
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        int err = errno;
        close(fd);
        return -err;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&a), &len);
    bound = ntohs(a.sin_port);
    return fd;
}

}  // namespace

// Runs on the listener's thread: opens the socket, reports the result, then serves datagrams one
// after another until a stop or a failed poll. Each exit path ends at the bottom, where running is
// cleared and the waiters are notified.
void ZvNetProcess::dgramLoop(DgramListener &d) {
    int bound = 0;
    // The range is tested before the cast to 16 bits, which would turn 65537 into port 1.
    int rc = d.port < 0 || d.port > 65535 ? -EINVAL : bindDgram(d.port, bound);
    if (rc >= 0) {
        d.fd = rc;
        rc = 0;
        {
            StdMutexLock hold(serve_mtx);
            d.bound_port = bound;
        }
        dprintfx(DBG_ALWAYS, "%s: Listening on datagram port %d\n", myName(), bound);
    } else {
        dprintfx(DBG_ALWAYS, "%s: The datagram listener could not open its socket.\n", myName());
    }
    string what;
    setListenerBeingOpened(dprintfToBuf(what, "datagram port %d", d.port).c_str());
    // Called on success (0) and on failure (-errno) alike, between naming the listener being
    // opened and clearing that name.
    handleOpenReturn(rc);
    setListenerBeingOpened("");

    std::vector<char> buffer(MAX_DATAGRAM);
    while (rc == 0) {
        {
            StdMutexLock hold(serve_mtx);
            // Catches a stop that came before the poll; one that comes after this test is seen
            // through the wake pipe.
            if (stop_requested) break;
        }
        struct pollfd p[2] = {{d.fd, POLLIN, 0}, {d.wake[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The wake-up goes before a waiting datagram, so a steady flow of datagrams can't hold up
        // a stop.
        if (p[1].revents != 0) break;
        if ((p[0].revents & POLLIN) == 0) continue;
        struct sockaddr_storage from;
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(d.fd, buffer.data(), buffer.size(), 0,
                             reinterpret_cast<struct sockaddr *>(&from), &from_len);
        if (n < 0) continue;
        serveDatagram(d, buffer.data(), static_cast<int>(n),
                      reinterpret_cast<const struct sockaddr *>(&from), from_len);
    }
    StdMutexLock hold(serve_mtx);
    d.running = false;
    serve_cv.notify_all();
}

// Settles who sent the datagram before decoding a byte of it, then the header, then the right to
// send; runTransaction is reached only when all three pass.
void ZvNetProcess::serveDatagram(DgramListener &d, char *data, int size,
                                 const struct sockaddr *from, socklen_t from_len) {
    string address = MachineAddresses::numeric(from, from_len).c_str();
    string host = MachineAddresses::machineAt(from, from_len).c_str();
    Machine *m = findPeerMachine(host.c_str(), address.c_str());
    if (m == nullptr) {
        d.refused.count(address.c_str(), [&](const std::string &peer, int n) {
            dprintfx(DBG_ALWAYS,
                     "%s: Refused %d datagram(s) from %s in the last minute: it is not a known "
                     "machine.\n",
                     myName(), n, peer.c_str());
        });
        return;
    }
    datum body;
    // The stream reads in place from the loop's buffer, which the next datagram overwrites, so
    // nothing may point into it after this call returns.
    body.dptr = data;
    body.dsize = size;
    ZvStream s(body, XDR_DECODE);
    int version = 0;
    int word = 0;
    // Two XDR integers of four bytes each. An empty datagram fails at the first and one of 6 bytes
    // at the second.
    if (s.route(version) <= 0 || s.route(word) <= 0) {
        dprintfx(DBG_ALWAYS, "%s: Dropped a datagram from %s: malformed transaction header.\n",
                 myName(), address.c_str());
        return;
    }
    int code = zv_route_code(word);
    const char *why = nullptr;
    // The first reason that applies is the one logged, and peerMaySend is asked only about codes
    // the command table knows.
    if (version < ZV_OLDEST_PROTOCOL_VERSION || version > ZV_PROTOCOL_VERSION)
        why = "its protocol version is not spoken";
    else if (command_table == nullptr || !command_table->is_valid(code))
        why = "its transaction code is not served";
    else if (!peerMaySend(m, code))
        why = "the peer may not send it";
    if (why != nullptr) {
        dprintfx(DBG_ALWAYS, "%s: Dropped datagram transaction %d from %s: %s.\n", myName(), code,
                 address.c_str(), why);
        return;
    }
    runTransaction(s, m, code, version, word, address.c_str());
}
