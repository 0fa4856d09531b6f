/*
 * Reads from and writes to a socket with a limit on how long a silent or slow peer can hold up
 * each wait. Both directions first try without blocking and call waitFor only when the socket is
 * not ready. Reads are also subject to an optional header deadline, and timed_out tells afterwards
 * which limit ran out.
 */
#include "lib/fwork/ConnectionDesc.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

// At least 1 ms, because poll takes a negative time as no limit and 0 as no wait at all.
ConnectionDesc::ConnectionDesc(int fd, int stall) : FileDesc(fd), stall_ms(stall < 1 ? 1 : stall) {}

// Uses the steady clock, so setting the system time does not move the deadline.
void ConnectionDesc::setHeaderDeadline(int ms) {
    has_deadline = true;
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

void ConnectionDesc::clearHeaderDeadline() {
    has_deadline = false;
}

bool ConnectionDesc::waitFor(short events, bool reading) {
    for (;;) {
        int wait = stall_ms;
        TimedOut why = STALLED;
        if (reading && has_deadline) {
            long long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 deadline - std::chrono::steady_clock::now())
                                 .count();
            // The shorter limit wins and names the reason: with a stall limit of 5000 ms and 1200
            // ms left, the wait is 1200 and a time-out counts as HEADER_DEADLINE. A deadline
            // already past still polls once, with no wait.
            if (left < wait) {
                wait = left > 0 ? static_cast<int>(left) : 0;
                why = HEADER_DEADLINE;
            }
        }
        struct pollfd p = {fd(), events, 0};
        int rc = ::poll(&p, 1, wait);
        // poll also returns a positive count for an error or hang-up; the socket call that follows
        // reports it.
        if (rc > 0) return true;
        if (rc < 0 && errno == EINTR) continue;
        if (rc == 0) timed_out = why;
        return false;
    }
}

int ConnectionDesc::read(void *buf, int len) {
    return recvfrom(buf, len, 0, nullptr, nullptr);
}

int ConnectionDesc::recvfrom(void *buf, int len, int flags, struct sockaddr *from,
                             socklen_t *fromlen) {
    if (fd() < 0 || len < 0) return -1;
    // What has arrived is taken without a wait; the limits apply only when
    // the peer has sent nothing yet, so a request costs no poll of its own.
    int n = FileDesc::recvfrom(buf, len, flags | MSG_DONTWAIT, from, fromlen);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
    if (!waitFor(POLLIN, true)) return -1;
    return FileDesc::recvfrom(buf, len, flags, from, fromlen);
}

int ConnectionDesc::write(const void *buf, int len) {
    return sendto(buf, len, 0, nullptr, 0);
}

// Sends the whole buffer or fails: a partial send moves p forward and goes round again. After -1,
// part of the data may already have gone out. The stall limit applies to each wait, not to the
// whole transfer.
int ConnectionDesc::sendto(const void *buf, int len, int flags, const struct sockaddr *to,
                           socklen_t tolen) {
    if (fd() < 0 || len < 0) return -1;
    const char *p = static_cast<const char *>(buf);
    int left = len;
    while (left > 0) {
        // MSG_NOSIGNAL makes a closed peer show up as an error here instead of a SIGPIPE that
        // could end the process.
        ssize_t n = ::sendto(fd(), p, static_cast<size_t>(left),
                             flags | MSG_NOSIGNAL | MSG_DONTWAIT, to, tolen);
        if (n < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(POLLOUT, false)) continue;
            return -1;
        }
        p += n;
        left -= static_cast<int>(n);
    }
    return len;
}
