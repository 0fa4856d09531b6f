/*
 * Wraps one descriptor so that interrupted calls are repeated and writes go out whole. read and
 * recvfrom return the result of a single completed call, which may be shorter than asked, while
 * write, send and sendto loop through putAll until all bytes are handed over. A closed descriptor
 * or a negative length gives -1 before any system call.
 */
#include "lib/fwork/FileDesc.h"

#include <unistd.h>

#include <cerrno>

FileDesc::~FileDesc() {
    close();
}

int FileDesc::read(void *buf, int len) {
    if (desc < 0 || len < 0) return -1;
    ssize_t n;
    do {
        n = ::read(desc, buf, static_cast<size_t>(len));
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

namespace {
// Hands all of buf to put, again after an interruption or a short write;
// len, or -1 on the first error.
template <class Put>
int putAll(const void *buf, int len, Put put) {
    const char *p = static_cast<const char *>(buf);
    int left = len;
    while (left > 0) {
        ssize_t n = put(p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Earlier rounds may already have sent part of buf; the caller learns only that the
            // whole did not go.
            return -1;
        }
        p += n;
        left -= static_cast<int>(n);
    }
    return len;
}
}  // namespace

int FileDesc::write(const void *buf, int len) {
    if (desc < 0 || len < 0) return -1;
    return putAll(buf, len, [this](const char *p, size_t n) { return ::write(desc, p, n); });
}

int FileDesc::recvfrom(void *buf, int len, int flags, struct sockaddr *from, socklen_t *fromlen) {
    if (desc < 0 || len < 0) return -1;
    ssize_t n;
    do {
        n = ::recvfrom(desc, buf, static_cast<size_t>(len), flags, from, fromlen);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int FileDesc::send(const void *buf, int len, int flags) {
    return sendto(buf, len, flags, nullptr, 0);
}

int FileDesc::sendto(const void *buf, int len, int flags, const struct sockaddr *to,
                     socklen_t tolen) {
    if (desc < 0 || len < 0) return -1;
    return putAll(buf, len, [&](const char *p, size_t n) {
        // Without MSG_NOSIGNAL, sending on a stream connection the peer has closed would raise
        // SIGPIPE, which by default ends the process.
        return ::sendto(desc, p, n, flags | MSG_NOSIGNAL, to, tolen);
    });
}

int FileDesc::close() {
    if (desc < 0) return -1;
    int rc = ::close(desc);  // never retried: the descriptor is gone either way
    // Makes a second close, such as the destructor's, return -1 instead of closing a number the
    // system may have reused.
    desc = -1;
    return rc == 0 ? 0 : -1;
}
