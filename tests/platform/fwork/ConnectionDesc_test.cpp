/*
 * Drives a descriptor that has a stall limit and an optional header deadline over a Unix socket
 * pair. A test writes on the plain end, closes it or stays silent, then checks what the reads
 * return: a byte count, 0 after the peer's close, or -1 on a time-out, where timedOut() names the
 * limit that ended the wait.
 */
#include "lib/fwork/ConnectionDesc.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

// One end a ConnectionDesc, the other a plain descriptor.
struct Pair {
    explicit Pair(int stall_ms) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            desc = new ConnectionDesc(fds[0], stall_ms);
            peer = fds[1];
        }
    }
    // A peer of -1 was never made or has been closed by the test; deleting a null desc does
    // nothing.
    ~Pair() {
        delete desc;
        if (peer >= 0) ::close(peer);
    }
    ConnectionDesc *desc = nullptr;
    int peer = -1;
};

TEST(ConnectionDesc, ReadsWhatHasArrivedAndWaitsForWhatHasNot) {
    Pair p(30000);
    ASSERT_NE(p.desc, nullptr);
    char buf[8] = {};
    ASSERT_EQ(::write(p.peer, "abc", 3), 3);
    EXPECT_EQ(p.desc->read(buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");

    // Nothing there yet: the read waits until the peer sends.
    std::thread writer([&] { EXPECT_EQ(::write(p.peer, "de", 2), 2); });
    EXPECT_EQ(p.desc->recvfrom(buf, sizeof buf, 0, nullptr, nullptr), 2);
    writer.join();
    EXPECT_EQ(std::string(buf, 2), "de");
    EXPECT_EQ(p.desc->timedOut(), ConnectionDesc::NOT_TIMED_OUT);

    ::close(p.peer);
    // Keeps ~Pair from closing the same number twice, when it may already belong to another
    // descriptor.
    p.peer = -1;
    EXPECT_EQ(p.desc->read(buf, sizeof buf), 0);
}

TEST(ConnectionDesc, ASilentPeerTimesOutByTheLimitThatEndsFirst) {
    // The rows with two limits set them far apart, 50 against 30000 ms, so a slow machine cannot
    // change which ends first.
    struct Case {
        int stall_ms;
        int deadline_ms;  // -1: none
        ConnectionDesc::TimedOut why;
    } cases[] = {
        {50, -1, ConnectionDesc::STALLED},
        {30000, 50, ConnectionDesc::HEADER_DEADLINE},
        {50, 30000, ConnectionDesc::STALLED},
    };
    for (const Case &c : cases) {
        Pair p(c.stall_ms);
        ASSERT_NE(p.desc, nullptr);
        if (c.deadline_ms >= 0) p.desc->setHeaderDeadline(c.deadline_ms);
        char buf[4];
        EXPECT_EQ(p.desc->read(buf, sizeof buf), -1);
        EXPECT_EQ(p.desc->timedOut(), c.why) << c.stall_ms << " " << c.deadline_ms;
    }
}

TEST(ConnectionDesc, APassedHeaderDeadlineStillTakesWhatHasArrived) {
    Pair p(30000);
    ASSERT_NE(p.desc, nullptr);
    // Zero milliseconds have passed by the first read, which still returns the waiting byte; the
    // second finds nothing and fails.
    p.desc->setHeaderDeadline(0);
    ASSERT_EQ(::write(p.peer, "x", 1), 1);
    char buf[4];
    EXPECT_EQ(p.desc->read(buf, sizeof buf), 1);
    char more[4];
    EXPECT_EQ(p.desc->read(more, sizeof more), -1);
    EXPECT_EQ(p.desc->timedOut(), ConnectionDesc::HEADER_DEADLINE);
}

}  // namespace
