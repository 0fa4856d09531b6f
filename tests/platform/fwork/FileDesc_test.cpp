/*
 * Checks reading, writing and closing through a descriptor object, with a new Unix stream socket
 * pair for each test. Errors come back as -1 and the end of the peer's data as 0. Several tests
 * close a side themselves, and TearDown then deletes that object all the same.
 */
#include "lib/fwork/FileDesc.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace {

class SocketPair : public ::testing::Test {
protected:
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        a = new FileDesc(sv[0]);
        b = new FileDesc(sv[1]);
    }
    void TearDown() override {
        delete a;
        delete b;
    }
    FileDesc *a = nullptr;
    FileDesc *b = nullptr;
};

TEST_F(SocketPair, SendingToAClosedPeerIsAnErrorNotASignal) {
    b->close();
    char byte = 'x';
    errno = 0;
    // A plain write to a closed peer would raise SIGPIPE and by default end the whole test
    // program.
    EXPECT_EQ(a->send(&byte, 1, 0), -1);
    EXPECT_EQ(errno, EPIPE);
}

TEST_F(SocketPair, WriteAndSendPutOutTheWholeBuffer) {
    // Three megabytes are meant to exceed what the socket holds, so a reader has to drain the
    // other end meanwhile or the write would block for good.
    std::vector<char> out(3 << 20);
    for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<char>(i * 7);
    std::vector<char> in;
    std::thread reader([&] {
        char buf[65536];
        int n;
        while ((n = b->read(buf, sizeof(buf))) > 0) in.insert(in.end(), buf, buf + n);
    });
    int half = static_cast<int>(out.size() / 2);
    EXPECT_EQ(a->write(out.data(), half), half);
    EXPECT_EQ(a->send(out.data() + half, static_cast<int>(out.size()) - half, 0),
              static_cast<int>(out.size()) - half);
    // The close gives the reader its 0 and ends its loop; joining first would wait forever.
    a->close();
    reader.join();
    EXPECT_EQ(in, out);
}

TEST_F(SocketPair, ReadAndRecvfromAnswerZeroAtTheEnd) {
    EXPECT_EQ(a->sendto("hi", 2, 0, nullptr, 0), 2);
    a->close();
    char buf[8];
    EXPECT_EQ(b->recvfrom(buf, sizeof(buf), 0, nullptr, nullptr), 2);
    EXPECT_EQ(b->read(buf, sizeof(buf)), 0);
    EXPECT_EQ(b->recvfrom(buf, sizeof(buf), 0, nullptr, nullptr), 0);
}

TEST_F(SocketPair, CloseHappensOnce) {
    int fd = a->fd();
    EXPECT_GE(fd, 0);
    EXPECT_EQ(a->close(), 0);
    // With -1 stored, a second close cannot hit a number that was given out again.
    EXPECT_EQ(a->fd(), -1);
    EXPECT_EQ(a->close(), -1);
    char byte;
    EXPECT_EQ(a->read(&byte, 1), -1);
    EXPECT_EQ(a->write(&byte, 1), -1);
    EXPECT_EQ(a->send(&byte, 1, 0), -1);
}

}  // namespace
