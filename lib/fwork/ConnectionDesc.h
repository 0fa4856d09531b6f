// Bodies: platform/zvapi/fwork/ConnectionDesc.cpp.
// A connection, accepted or opened by a send queue, whose reads and writes
// wait at most a time limit: a peer that sends nothing, or takes nothing,
// for that long makes the call fail (-1) and the descriptor remember why.
// Until the header deadline is cleared, reads also end at that deadline, so
// a peer that trickles its header byte by byte cannot hold the connection
// either.
#pragma once

#include <chrono>

#include "lib/fwork/FileDesc.h"

class ConnectionDesc : public FileDesc {
public:
    enum TimedOut { NOT_TIMED_OUT, HEADER_DEADLINE, STALLED };

    // stall_ms: the longest wait of one read or write (at least 1).
    ConnectionDesc(int fd, int stall_ms);

    // Reads wait no later than now + ms from now on.
    void setHeaderDeadline(int ms);
    void clearHeaderDeadline();
    // Why the last failed call failed, NOT_TIMED_OUT when it did not time out.
    TimedOut timedOut() const { return timed_out; }
    // The longest wait of one read or write, in milliseconds.
    int stallLimit() const { return stall_ms; }

    int read(void *buf, int len) override;
    int recvfrom(void *buf, int len, int flags, struct sockaddr *from, socklen_t *fromlen) override;
    int write(const void *buf, int len) override;
    int sendto(const void *buf, int len, int flags, const struct sockaddr *to,
               socklen_t tolen) override;

private:
    // Waits for the events within the limits; false (timed_out set) when
    // the limit passed first.
    bool waitFor(short events, bool reading);

    int stall_ms;
    bool has_deadline = false;
    std::chrono::steady_clock::time_point deadline;
    TimedOut timed_out = NOT_TIMED_OUT;
};
