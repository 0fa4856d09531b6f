/*
 * Exercises ZvSocket against real kernel sockets: TCP over the loopback in IPv4 and IPv6, and Unix
 * sockets in a temporary directory. Most cases listen on port 0 or a fresh path, connect with one
 * of the static connect calls, and hand the client to exchange, which proves the connection by
 * passing bytes each way. Failures are read as negated errno values, returned by the listen calls
 * or stored through the err pointer of a connect that gave null. The outbound source is static
 * state that outlives a test, so the test that sets it puts it back to null.
 */
#include "lib/fwork/ZvSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/fwork/FileDesc.h"
#include "tests/support/LogCapture.h"

namespace {

// Passes one message each way over an accepted connection.
void exchange(ZvSocket &listener, FileDesc *client) {
    ASSERT_NE(client, nullptr);
    std::unique_ptr<FileDesc> c(client);
    // One thread can play both ends, because the kernel completes a connect against the listen
    // backlog before accept is called.
    std::unique_ptr<FileDesc> server(listener.accept());
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(c->send("ping", 4, 0), 4);
    char buf[8] = {};
    ASSERT_EQ(server->read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    ASSERT_EQ(server->send("pong", 4, 0), 4);
    ASSERT_EQ(c->read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
}

// The listen call passes on the kernel's error when the address family or the address is missing;
// callers skip on these two and fail on any other nonzero result.
bool ipv6Unavailable(int rc) {
    return rc == -EAFNOSUPPORT || rc == -EADDRNOTAVAIL;
}

TEST(ZvSocketTcp, ListensOnAnEphemeralIPv4PortAndReportsIt) {
    ZvSocket s;
    ASSERT_EQ(s.listenInet(AF_INET, "127.0.0.1", 0), 0);
    EXPECT_GT(s.port(), 0);
    // Starts nonzero, so the check below proves that a successful connect stores 0.
    int err = 1;
    exchange(s, ZvSocket::connectInet("127.0.0.1", s.port(), 5000, &err));
    EXPECT_EQ(err, 0);
}

TEST(ZvSocketTcp, ListensOnAnEphemeralIPv6Port) {
    ZvSocket s;
    int rc = s.listenInet(AF_INET6, "::1", 0);
    if (ipv6Unavailable(rc)) GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_EQ(rc, 0);
    EXPECT_GT(s.port(), 0);
    exchange(s, ZvSocket::connectInet("::1", s.port(), 5000));
}

TEST(ZvSocketTcp, TheIPv6WildcardTakesIPv4ClientsToo) {
    ZvSocket s;
    int rc = s.listenInet(AF_INET6, nullptr, 0);
    if (ipv6Unavailable(rc)) GTEST_SKIP() << "no IPv6 here";
    ASSERT_EQ(rc, 0);
    // The IPv4 client can reach this listener only while IPV6_V6ONLY is off on it.
    exchange(s, ZvSocket::connectInet("127.0.0.1", s.port(), 5000));
}

bool noDelay(int fd) {
    int on = 0;
    socklen_t len = sizeof on;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on != 0;
}

// Both ends send at once, so a second small record never waits for the
// peer's delayed acknowledgement; the client's end blocks again after its
// timed connect; accept gives the client's address.
TEST(ZvSocketTcp, ConnectionsSendAtOnceBlockAndNameThePeer) {
    ZvSocket s;
    ASSERT_EQ(s.listenInet(AF_INET, "127.0.0.1", 0), 0);
    std::unique_ptr<FileDesc> client(ZvSocket::connectInet("127.0.0.1", s.port(), 5000));
    ASSERT_NE(client, nullptr);
    struct sockaddr_storage from;
    socklen_t from_len = sizeof from;
    // from_len goes in as the room in from and comes out as the length of the address written
    // there.
    int fd = s.acceptDescriptor(reinterpret_cast<struct sockaddr *>(&from), &from_len);
    ASSERT_GE(fd, 0);
    FileDesc server(fd);
    EXPECT_TRUE(noDelay(client->fd()));
    EXPECT_TRUE(noDelay(server.fd()));
    // A failing fcntl returns -1, which has the O_NONBLOCK bit set, so that would fail here as
    // well.
    EXPECT_EQ(::fcntl(client->fd(), F_GETFL) & O_NONBLOCK, 0);
    // The connect's time limit is lifted: a later send may wait for a slow peer.
    struct timeval limit = {1, 1};
    socklen_t limit_len = sizeof limit;
    ASSERT_EQ(::getsockopt(client->fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, &limit_len), 0);
    // limit began as 1 s and 1 us, so zeros here were written by the kernel; a zero SO_SNDTIMEO
    // means no limit.
    EXPECT_EQ(limit.tv_sec, 0);
    EXPECT_EQ(limit.tv_usec, 0);

    struct sockaddr_in mine;
    socklen_t mine_len = sizeof mine;
    // The client's own address and port are what the listener should have seen. Both sides are in
    // network byte order, so they compare without conversion.
    ASSERT_EQ(::getsockname(client->fd(), reinterpret_cast<struct sockaddr *>(&mine), &mine_len),
              0);
    ASSERT_EQ(from_len, sizeof(struct sockaddr_in));
    const auto &peer = reinterpret_cast<const struct sockaddr_in &>(from);
    EXPECT_EQ(peer.sin_family, AF_INET);
    EXPECT_EQ(peer.sin_port, mine.sin_port);
    EXPECT_EQ(peer.sin_addr.s_addr, mine.sin_addr.s_addr);
}

TEST(ZvSocketTcp, ConnectsByHostName) {
    ZvSocket s;
    ASSERT_EQ(s.listenInet(AF_INET, nullptr, 0), 0);
    // Where localhost also resolves to ::1, this IPv4 listener is not there, so the connect has to
    // reach 127.0.0.1.
    exchange(s, ZvSocket::connectInet("localhost", s.port(), 5000));
}

TEST(ZvSocketTcp, AClosedPortRefusesTheConnection) {
    ZvSocket s;
    ASSERT_EQ(s.listenInet(AF_INET, "127.0.0.1", 0), 0);
    // Kept before the close, since port() gives -1 afterwards.
    int port = s.port();
    s.close();
    EXPECT_EQ(s.port(), -1);
    int err = 0;
    EXPECT_EQ(ZvSocket::connectInet("127.0.0.1", port, 5000, &err), nullptr);
    EXPECT_EQ(err, -ECONNREFUSED);
}

TEST(ZvSocketTcp, RefusesBadArguments) {
    ZvSocket s;
    EXPECT_EQ(s.listenInet(AF_UNIX, nullptr, 0), -EINVAL);
    EXPECT_EQ(s.listenInet(AF_INET, "not an address", 0), -EINVAL);
    // Ports end at 65535.
    EXPECT_EQ(s.listenInet(AF_INET, nullptr, 70000), -EINVAL);
    int err = 0;
    EXPECT_EQ(ZvSocket::connectInet(nullptr, 1, 100, &err), nullptr);
    EXPECT_EQ(err, -EINVAL);
    // The refused calls above must leave the object able to listen; once it does, a second listen
    // is refused.
    ASSERT_EQ(s.listenInet(AF_INET, "127.0.0.1", 0), 0);
    EXPECT_EQ(s.listenInet(AF_INET, "127.0.0.1", 0), -EISCONN);
}

TEST(ZvSocketTcp, WakeUpEndsABlockedAccept) {
    ZvSocket s;
    ASSERT_EQ(s.listenInet(AF_INET, "127.0.0.1", 0), 0);
    // A non-null marker that is never dereferenced: null after the join shows that accept returned
    // and returned null.
    FileDesc *got = reinterpret_cast<FileDesc *>(1);
    std::thread acceptor([&] { got = s.accept(); });
    // The acceptor may not have reached accept yet, so the wake-up must also end an accept that
    // starts after it, or the join would hang.
    s.wakeUp();
    acceptor.join();
    EXPECT_EQ(got, nullptr);
}

class ZvSocketUnix : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zvsockXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/listen";
    }
    void TearDown() override {
        // The file goes first, because rmdir removes only an empty directory. A path that is
        // already gone is ignored.
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    static bool isSocket(const std::string &p) {
        struct stat st;
        // lstat looks at the entry itself, so a symbolic link to a socket does not count, and a
        // missing path gives false.
        return lstat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }
    std::string dir, path;
};

TEST_F(ZvSocketUnix, ListensAcceptsAndConnects) {
    ZvSocket s;
    ASSERT_EQ(s.listenUnix(path.c_str()), 0);
    EXPECT_STREQ(s.path(), path.c_str());
    EXPECT_TRUE(isSocket(path));
    exchange(s, ZvSocket::connectUnix(path.c_str(), 5000));
    s.close();
    EXPECT_FALSE(isSocket(path));
}

TEST_F(ZvSocketUnix, ReplacesAStaleSocket) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)), 0);
    // Closing a bound Unix socket leaves its file behind, which gives the stale entry that
    // listenUnix must replace.
    close(fd);
    ASSERT_TRUE(isSocket(path));
    ZvSocket s;
    ASSERT_EQ(s.listenUnix(path.c_str()), 0);
    exchange(s, ZvSocket::connectUnix(path.c_str(), 5000));
}

TEST_F(ZvSocketUnix, LeavesAnythingButASocketAlone) {
    { std::ofstream(path) << "keep me"; }
    ZvSocket s;
    EXPECT_EQ(s.listenUnix(path.c_str()), -EEXIST);
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
}

TEST_F(ZvSocketUnix, RefusesAPathLongerThanTheAddressHolds) {
    // The last component alone is as long as sun_path, so any directory in front puts it over.
    std::string long_path = dir + "/" + std::string(sizeof(sockaddr_un::sun_path), 'p');
    ZvSocket s;
    EXPECT_EQ(s.listenUnix(long_path.c_str()), -ENAMETOOLONG);
    int err = 0;
    EXPECT_EQ(ZvSocket::connectUnix(long_path.c_str(), 100, &err), nullptr);
    EXPECT_EQ(err, -ENAMETOOLONG);
    // The longest path that fits.
    std::string fits = dir + "/" + std::string(sizeof(sockaddr_un::sun_path) - dir.size() - 2, 'f');
    // With a sun_path of 108 bytes and the 17-character directory, the name has 108 - 17 - 2 = 89
    // characters; 17 + 1 + 89 = 107 leaves one byte for the terminating null.
    ASSERT_EQ(s.listenUnix(fits.c_str()), 0);
    exchange(s, ZvSocket::connectUnix(fits.c_str(), 5000));
}

// A listener that accepts nothing fills its backlog; the next connect ends
// at its limit.
TEST_F(ZvSocketUnix, AConnectToAFullBacklogEndsAtItsLimit) {
    ZvSocket s;
    ASSERT_EQ(s.listenUnix(path.c_str(), 1), 0);
    std::vector<std::unique_ptr<FileDesc>> waiting;
    int err = 0;
    // How many connects a backlog of 1 admits is the kernel's choice, so the loop runs to the
    // first error. The bound of 16 makes the test fail with err still 0 if none is refused.
    for (int i = 0; i < 16 && err == 0; ++i) {
        FileDesc *fd = ZvSocket::connectUnix(path.c_str(), 100, &err);
        if (fd != nullptr) waiting.emplace_back(fd);
    }
    EXPECT_EQ(err, -ETIMEDOUT);
    EXPECT_FALSE(waiting.empty());
}

TEST_F(ZvSocketUnix, CloseKeepsASocketThatIsNoLongerOurs) {
    ZvSocket first;
    ASSERT_EQ(first.listenUnix(path.c_str()), 0);
    ZvSocket second;  // replaces the file of the first
    ASSERT_EQ(second.listenUnix(path.c_str()), 0);
    // The path now leads to the second listener's socket, so close must not unlink by name alone.
    first.close();
    EXPECT_TRUE(isSocket(path));
    exchange(second, ZvSocket::connectUnix(path.c_str(), 5000));
}

}  // namespace

// The address the listener saw a connection come from, after the source
// was set to host.
std::string arrivedFrom(const char *host) {
    // The setting stays in force after this function returns. The texts returned on failure match
    // no address, so a failed comparison shows which step stopped.
    ZvSocket::setOutboundSource(host);
    ZvSocket listener;
    if (listener.listenInet(AF_INET, "127.0.0.1", 0) != 0) return "no listener";
    int fd = ZvSocket::connectInetDescriptor("127.0.0.1", listener.port(), 5000);
    if (fd < 0) return "no connection";
    struct sockaddr_in peer = {};
    socklen_t len = sizeof peer;
    int accepted = listener.acceptDescriptor(reinterpret_cast<struct sockaddr *>(&peer), &len);
    ::close(fd);
    if (accepted < 0) return "not accepted";
    ::close(accepted);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return text;
}

TEST(ZvSocketTcp, ConnectionsLeaveFromTheOutboundSource) {
    LogCapture log(DBG_ALWAYS);
    struct Case {
        const char *source;
        const char *arrives_from;
    } cases[] = {
        {"127.0.0.2", "127.0.0.2"},
        {"127.0.0.3", "127.0.0.3"},
        // An address of no interface here is logged and not used.
        {"192.0.2.7", "127.0.0.1"},
        {"", "127.0.0.1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(arrivedFrom(c.source), c.arrives_from);
    }
    EXPECT_TRUE(log->contains("192.0.2.7 (192.0.2.7) is no address of this host"));
    ZvSocket::setOutboundSource(nullptr);
}
