/*
 * Opens listening and connecting stream sockets, for the Internet families and for Unix paths. A
 * listening object holds one descriptor from a successful listen until its close, and changes its
 * fields only when every step has worked, so a failed listen can be tried again. Outgoing
 * connections use no object state: they all go through one helper that binds the configured source
 * address, connects within a time limit and returns a descriptor or a negative errno. The source
 * addresses are shared by the whole process under a mutex, so setting them affects later
 * connections only.
 */
#include "lib/fwork/ZvSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "lib/fwork/Debug.h"
#include "lib/fwork/FileDesc.h"
#include "lib/thread/StdMutex.h"

namespace {

// Zero or a negative backlog asks for the system's maximum.
int listenBacklog(int backlog) {
    return backlog > 0 ? backlog : SOMAXCONN;
}

void noDelay(int fd) {
    int on = 1;
    // Only a hint: the connection works without it.
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// Must directly follow the failed call: it saves errno before closing, since close may overwrite
// it.
int failWith(int fd) {
    int e = errno;
    if (fd >= 0) ::close(fd);
    return -e;
}

// The limit of a blocking connect; 0 lifts it.
int setConnectLimit(int fd, int timeout_ms) {
    // Splits milliseconds into seconds and microseconds: 2500 gives 2 s and 500000 us.
    struct timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// Connects a fresh socket within the time-out; returns the descriptor or
// -errno. The connect blocks, bounded by the send time limit, which is then
// lifted: fewer calls than connecting without blocking and polling.
// The sources of setOutboundSource, one per family.
struct Source {
    struct sockaddr_storage address;
    socklen_t length;
};
StdMutex source_mtx;
// Empty means that connections of this family bind no source and the kernel chooses one.
std::optional<Source> source_v4 GUARDED_BY(source_mtx);
std::optional<Source> source_v6 GUARDED_BY(source_mtx);

bool isLoopback(const struct sockaddr *a) {
    if (a->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const struct sockaddr_in *>(a)->sin_addr.s_addr) >> 24) ==
               127;
    if (a->sa_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const struct sockaddr_in6 *>(a)->sin6_addr);
    return false;
}

// The source a connection to the destination binds, if any.
std::optional<Source> sourceFor(const struct sockaddr *to) {
    std::optional<Source> from;
    {
        // The source is copied out under the lock, so the caller's bind and connect run without
        // it.
        StdMutexLock hold(source_mtx);
        if (to->sa_family == AF_INET) from = source_v4;
        if (to->sa_family == AF_INET6) from = source_v6;
    }
    if (from && isLoopback(reinterpret_cast<const struct sockaddr *>(&from->address)) &&
        !isLoopback(to))
        from.reset();
    return from;
}

// Gives back a connected, blocking descriptor that the caller owns, or a negative errno with the
// socket already closed. A time-out of 0 or less sets no limit of its own.
int connectWithin(int family, const struct sockaddr *addr, socklen_t len, int timeout_ms) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    if (family != AF_UNIX) {
        std::optional<Source> from = sourceFor(addr);
        if (from &&
            ::bind(fd, reinterpret_cast<const struct sockaddr *>(&from->address), from->length) < 0)
            return failWith(fd);
    }
    if (timeout_ms > 0 && setConnectLimit(fd, timeout_ms) < 0) return failWith(fd);
    if (::connect(fd, addr, len) < 0) {
        // The limit passed (a Unix socket's listener kept its backlog full).
        if (errno == EINPROGRESS || (family == AF_UNIX && errno == EAGAIN)) {
            ::close(fd);
            return -ETIMEDOUT;
        }
        // Any other error ends the attempt. After EINTR the kernel carries on connecting, and a
        // second connect would only answer EALREADY, so the code polls for the outcome.
        if (errno != EINTR) return failWith(fd);
        // An interrupted connect goes on: wait for its end.
        struct pollfd p = {fd, POLLOUT, 0};
        int rc;
        do {
            rc = ::poll(&p, 1, timeout_ms > 0 ? timeout_ms : -1);
        } while (rc < 0 && errno == EINTR);
        if (rc == 0) {
            ::close(fd);
            return -ETIMEDOUT;
        }
        if (rc < 0) return failWith(fd);
        // A socket becomes writable when its connect fails too; only SO_ERROR tells a refused
        // connection from an established one.
        int soerr = 0;
        socklen_t sl = sizeof(soerr);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl) < 0) return failWith(fd);
        if (soerr != 0) {
            ::close(fd);
            return -soerr;
        }
    }
    // If the limit stayed, a later blocking send that waited this long would fail with EAGAIN.
    if (timeout_ms > 0 && setConnectLimit(fd, 0) < 0) return failWith(fd);
    if (family != AF_UNIX) noDelay(fd);
    return fd;
}

// Refuses a null or empty path and one that leaves no room for the closing null byte, which keeps
// the strcpy within sun_path. A false return also leaves callers with one error for all of these,
// -ENAMETOOLONG.
bool fillUnixAddress(const char *path, struct sockaddr_un &addr) {
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if (path == nullptr || path[0] == '\0' || std::strlen(path) >= sizeof(addr.sun_path))
        return false;
    std::strcpy(addr.sun_path, path);
    return true;
}

// Splits the one integer into a pointer and an error: -ETIMEDOUT gives null and *err = -ETIMEDOUT,
// a descriptor gives a new FileDesc and *err = 0. The caller owns the FileDesc and may pass a null
// err.
FileDesc *result(int fd, int *err) {
    if (fd < 0) {
        if (err != nullptr) *err = fd;
        return nullptr;
    }
    if (err != nullptr) *err = 0;
    return new FileDesc(fd);
}

}  // namespace

// Port 0 is allowed and lets the kernel choose; bound_port then holds the choice. A null address
// means every address of the host.
int ZvSocket::listenInet(int family, const char *address, int port, int backlog) {
    if (sock >= 0) return -EISCONN;
    if ((family != AF_INET && family != AF_INET6) || port < 0 || port > 65535) return -EINVAL;
    struct sockaddr_storage ss;
    std::memset(&ss, 0, sizeof(ss));
    socklen_t len;
    if (family == AF_INET) {
        auto *a = reinterpret_cast<struct sockaddr_in *>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        // Only numeric addresses pass; a host name gives -EINVAL, as nothing is looked up here.
        if (address != nullptr && ::inet_pton(AF_INET, address, &a->sin_addr) != 1) return -EINVAL;
        len = sizeof(*a);
    } else {
        auto *a = reinterpret_cast<struct sockaddr_in6 *>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        a->sin6_addr = in6addr_any;
        if (address != nullptr && ::inet_pton(AF_INET6, address, &a->sin6_addr) != 1)
            return -EINVAL;
        len = sizeof(*a);
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    int on = 1;
    // Lets a restarted listener bind its port while old connections on it are still in TIME_WAIT.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0) return failWith(fd);
    // Only the IPv6 wildcard takes IPv4 connections too; a listener on a given IPv6 address keeps
    // the system's default.
    if (family == AF_INET6 && address == nullptr) {
        int off = 0;
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)) < 0) return failWith(fd);
    }
    // Accepted connections inherit it: no call of their own.
    noDelay(fd);
    if (::bind(fd, reinterpret_cast<struct sockaddr *>(&ss), len) < 0) return failWith(fd);
    if (::listen(fd, listenBacklog(backlog)) < 0) return failWith(fd);
    // getsockname reads the length as the room available, so it is set back to the full storage
    // size.
    len = sizeof(ss);
    if (::getsockname(fd, reinterpret_cast<struct sockaddr *>(&ss), &len) < 0) return failWith(fd);
    bound_port = family == AF_INET ? ntohs(reinterpret_cast<struct sockaddr_in *>(&ss)->sin_port)
                                   : ntohs(reinterpret_cast<struct sockaddr_in6 *>(&ss)->sin6_port);
    sock = fd;
    return 0;
}

// Binding creates a file at the path, and bind fails when one exists, so a socket left there is
// removed first.
int ZvSocket::listenUnix(const char *path, int backlog) {
    if (sock >= 0) return -EISCONN;
    struct sockaddr_un addr;
    if (!fillUnixAddress(path, addr)) return -ENAMETOOLONG;
    struct stat st;
    if (::lstat(path, &st) == 0) {
        // lstat doesn't follow links, so an ordinary file and a symbolic link both give -EEXIST
        // and stay untouched.
        if (!S_ISSOCK(st.st_mode)) return -EEXIST;
        // ENOENT means the file went away since the lstat, which is just as good.
        if (::unlink(path) < 0 && errno != ENOENT) return -errno;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    if (::bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) < 0)
        return failWith(fd);
    // Takes the device and inode of the file just bound; close() compares them before it removes
    // anything.
    if (::lstat(path, &st) < 0) return failWith(fd);
    if (::listen(fd, listenBacklog(backlog)) < 0) {
        // The error is saved before the unlink, which could replace errno.
        int rc = failWith(fd);
        ::unlink(path);
        return rc;
    }
    unix_path = path;
    unix_dev = st.st_dev;
    unix_ino = st.st_ino;
    sock = fd;
    return 0;
}

FileDesc *ZvSocket::accept() {
    int fd = acceptDescriptor();
    return fd < 0 ? nullptr : new FileDesc(fd);
}

// Returns an owned descriptor or -1. Connections that were aborted before they could be accepted
// are skipped, so one impatient client doesn't look like a failed listener.
int ZvSocket::acceptDescriptor(struct sockaddr *peer, socklen_t *len) {
    if (sock < 0) return -1;
    // accept4 overwrites the length, so each retry starts again from the caller's full size.
    socklen_t size = len != nullptr ? *len : 0;
    int fd;
    do {
        if (len != nullptr) *len = size;
        fd = ::accept4(sock, peer, len, SOCK_CLOEXEC);
    } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
    return fd;
}

// Makes an accept blocked in another thread return with an error. The descriptor stays open until
// close(), so its number can't be handed to another file while that thread still uses it.
void ZvSocket::wakeUp() {
    if (sock >= 0) ::shutdown(sock, SHUT_RDWR);
}

// Leaves the object ready for another listen. A second call finds no descriptor and returns -1.
int ZvSocket::close() {
    if (sock < 0) return -1;
    int rc = ::close(sock);
    sock = -1;
    bound_port = -1;
    if (!unix_path.empty()) {
        struct stat st;
        // Only the file this socket made: another listener may own the path now.
        if (::lstat(unix_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == unix_dev &&
            st.st_ino == unix_ino)
            ::unlink(unix_path.c_str());
        unix_path.clear();
    }
    return rc == 0 ? 0 : -1;
}

// Port 0 is refused here, as there is nothing to connect to. A name that can't be resolved gives
// -EHOSTUNREACH.
int ZvSocket::connectInetDescriptor(const char *host, int port, int timeout_ms) {
    if (host == nullptr || port <= 0 || port > 65535) return -EINVAL;
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    char service[8];
    std::snprintf(service, sizeof(service), "%d", port);
    struct addrinfo *list = nullptr;
    if (::getaddrinfo(host, service, &hints, &list) != 0 || list == nullptr) return -EHOSTUNREACH;
    int fd = -EHOSTUNREACH;
    for (struct addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
        // Addresses are tried in the resolver's order and the first to connect wins; if none does,
        // the last one's error is returned. The limit holds for each address, so three silent ones
        // at 2000 ms can take 6 seconds.
        fd = connectWithin(ai->ai_family, ai->ai_addr, ai->ai_addrlen, timeout_ms);
        if (fd >= 0) break;
    }
    ::freeaddrinfo(list);
    return fd;
}

// Replaces both sources at once. A null, empty or unresolvable host clears them, and so does a
// family for which no address proves usable.
void ZvSocket::setOutboundSource(const char *host) {
    std::optional<Source> v4, v6;
    struct addrinfo *list = nullptr;
    if (host != nullptr && host[0] != '\0') {
        struct addrinfo hints;
        std::memset(&hints, 0, sizeof(hints));
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        if (::getaddrinfo(host, nullptr, &hints, &list) != 0) list = nullptr;
    }
    for (struct addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
        std::optional<Source> &slot = ai->ai_family == AF_INET ? v4 : v6;
        // The first usable address of a family fills its slot, and later ones of that family are
        // not probed.
        if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) || slot) continue;
        // Only an address of this host can be a source.
        int probe = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The lookup had no service, so the port is 0: the probe takes any free port, and later
        // connections get a fresh one each.
        bool usable = probe >= 0 && ::bind(probe, ai->ai_addr, ai->ai_addrlen) == 0;
        if (probe >= 0) ::close(probe);
        if (!usable) {
            char text[NI_MAXHOST] = "";
            ::getnameinfo(ai->ai_addr, ai->ai_addrlen, text, sizeof text, nullptr, 0,
                          NI_NUMERICHOST);
            dprintfx(DBG_ALWAYS,
                     "%s: %s (%s) is no address of this host; connections of its family leave "
                     "from any address.\n",
                     __PRETTY_FUNCTION__, text, host);
            continue;
        }
        Source s;
        std::memset(&s.address, 0, sizeof s.address);
        std::memcpy(&s.address, ai->ai_addr, ai->ai_addrlen);
        s.length = ai->ai_addrlen;
        slot = s;
    }
    if (list != nullptr) ::freeaddrinfo(list);
    // Locked only for the exchange: the lookup and the probes may take long, and connections made
    // meanwhile still use the old sources.
    StdMutexLock hold(source_mtx);
    source_v4 = v4;
    source_v6 = v6;
}

int ZvSocket::connectUnixDescriptor(const char *path, int timeout_ms) {
    struct sockaddr_un addr;
    if (!fillUnixAddress(path, addr)) return -ENAMETOOLONG;
    return connectWithin(AF_UNIX, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr),
                         timeout_ms);
}

FileDesc *ZvSocket::connectInet(const char *host, int port, int timeout_ms, int *err) {
    return result(connectInetDescriptor(host, port, timeout_ms), err);
}

FileDesc *ZvSocket::connectUnix(const char *path, int timeout_ms, int *err) {
    return result(connectUnixDescriptor(path, timeout_ms), err);
}
