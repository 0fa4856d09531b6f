/*
 * Wraps a Unix stream socket whose descriptor is handed to FileDesc on construction; connect and
 * sendmsg repeat calls interrupted by a signal.
 */
#include "lib/fwork/UnixSocket.h"

#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace {

int newSocket() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Thrown before FileDesc is constructed, so no object ever holds an invalid descriptor.
    if (fd < 0) throw -1;
    return fd;
}

}  // namespace

UnixSocket::UnixSocket() : FileDesc(newSocket()) {}

int UnixSocket::connect(const char *path) {
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Equal length is refused too, because the terminating zero needs a byte.
    if (std::strlen(path) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::strcpy(address.sun_path, path);
    int rc;
    do {
        rc = ::connect(fd(), reinterpret_cast<struct sockaddr *>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : -1;
}

int UnixSocket::sendmsg(const struct msghdr *message, int flags) {
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
        n = ::sendmsg(fd(), message, flags | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}
