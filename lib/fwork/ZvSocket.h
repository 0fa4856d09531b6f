// Stream sockets: TCP over IPv4 and IPv6, and Unix-domain. A ZvSocket is a
// listening socket; connections are FileDesc objects.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include "lib/util/String.h"

class FileDesc;

class ZvSocket {
public:
    ZvSocket() = default;
    ~ZvSocket() { close(); }
    ZvSocket(const ZvSocket &) = delete;
    ZvSocket &operator=(const ZvSocket &) = delete;

    // Listens on a TCP port of the family (AF_INET or AF_INET6) at a numeric
    // address, or every address when it is null (for AF_INET6 that takes
    // IPv4 too). Port 0 binds an ephemeral port; port() reports the bound
    // one. Returns 0 or -errno.
    int listenInet(int family, const char *address, int port, int backlog = -1);
    // Listens on a Unix stream socket. A path that does not fit sun_path is
    // refused; an old socket at the path is removed first, anything else
    // there is left alone and refused. Returns 0 or -errno.
    int listenUnix(const char *path, int backlog = -1);

    // The next connection (the caller owns it), or null when the socket is
    // closed or shut down (see wakeUp) or accept fails. TCP connections,
    // accepted and connected alike, send without waiting to fill segments
    // (TCP_NODELAY): records are flushed whole, and a small record held
    // back until the peer's delayed acknowledgement would stall exchanges
    // of several records.
    FileDesc *accept();
    // The same as a bare descriptor (the caller closes it), or -1; the
    // peer's address is stored when peer is given (*len its size, then the
    // address's length).
    int acceptDescriptor(struct sockaddr *peer = nullptr, socklen_t *len = nullptr);
    // Makes a blocked accept return null; the socket stays open.
    void wakeUp();
    // Closes the socket; a Unix socket's file is removed if it is still ours.
    int close();

    int fd() const { return sock; }
    int port() const { return bound_port; }
    const char *path() const { return unix_path.c_str(); }

    // Connects to host:port (a name or a numeric address), trying each
    // address the name has, each within timeout_ms (0 or less: no limit),
    // and returns a blocking connection with no time limit of its own. The
    // caller owns the result; null on failure with -errno in *err when
    // given (-ETIMEDOUT once the limit passed; for a Unix socket also when
    // its listener's backlog stayed full that long).
    static FileDesc *connectInet(const char *host, int port, int timeout_ms, int *err = nullptr);
    static FileDesc *connectUnix(const char *path, int timeout_ms, int *err = nullptr);
    // The same as a bare descriptor (the caller closes it), or -errno, for a
    // caller that gives the connection a descriptor object of its own.
    static int connectInetDescriptor(const char *host, int port, int timeout_ms);
    static int connectUnixDescriptor(const char *path, int timeout_ms);

    // The addresses every TCP connection of this process leaves from, so
    // that peers that know machines by address tell daemons of one host
    // apart: one per family, the first address host resolves to that can
    // be bound here (one that cannot is logged and not used). A connection
    // binds the source of its destination's family before it connects,
    // except a loopback source for a destination off this host, which a
    // loopback address cannot reach. Null or "" leaves connections
    // unbound. Set by the daemon's start-up and each configuration reading.
    static void setOutboundSource(const char *host);

private:
    int sock = -1;
    int bound_port = -1;
    string unix_path;
    dev_t unix_dev = 0;
    ino_t unix_ino = 0;
};
