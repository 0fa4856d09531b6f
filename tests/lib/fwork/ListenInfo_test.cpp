/*
 * Checks the defaults of the listener records, the copying of a service name, and what closing or
 * destroying one does to its socket and socket file.
 */
#include "lib/fwork/ListenInfo.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lib/fwork/ZvSocket.h"

namespace {

TEST(ListenInfo, IsBuiltWithTheDefaults) {
    ListenInfo l;
    EXPECT_EQ(l.socket, nullptr);
    EXPECT_EQ(l.thread_state, 1);
    EXPECT_EQ(l.zv_thread_id, -1);
    EXPECT_EQ(l._id.length(), 0);
    EXPECT_EQ(l.security_method, SEC_NOT_SET);
    EXPECT_EQ(l.localConnect(), nullptr);
    EXPECT_EQ(&l.identity(), &l._id);
    l.close();  // nothing to close
    EXPECT_EQ(l.socket, nullptr);
}

TEST(InetListenInfo, KeepsAHeapCopyOfTheServiceName) {
    InetListenInfo l;
    EXPECT_EQ(l.port, 0);
    EXPECT_EQ(l.bound_port, -1);
    EXPECT_EQ(l.service, nullptr);
    EXPECT_EQ(l.address, nullptr);
    // A writable array, so the caller's text can be changed after the call to show that the stored
    // copy does not follow it.
    char name[] = "negotiator";
    l.setService(name);
    ASSERT_NE(l.service, nullptr);
    EXPECT_NE(l.service, name);
    name[0] = 'X';
    EXPECT_STREQ(l.service, "negotiator");
    l.setService("collector");
    EXPECT_STREQ(l.service, "collector");
}

TEST(InetListenInfo, CloseClosesTheSocketAndKeepsIt) {
    InetListenInfo l;
    l.socket = new ZvSocket;
    // Port 0 lets the system choose a free port, so the test cannot collide with one in use.
    ASSERT_EQ(l.socket->listenInet(AF_INET, "127.0.0.1", 0), 0);
    EXPECT_GE(l.socket->fd(), 0);
    l.close();
    ASSERT_NE(l.socket, nullptr);
    EXPECT_EQ(l.socket->fd(), -1);
}

TEST(UnixListenInfo, DestroyingItClosesAndRemovesItsSocket) {
    // mkdtemp writes the chosen name over the X's in place, so this cannot be a string literal.
    char tmpl[] = "/tmp/zvlistenXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string path = std::string(tmpl) + "/sock";
    {
        UnixListenInfo l;
        EXPECT_EQ(l.path, nullptr);
        EXPECT_EQ(l.backlog, -1);
        EXPECT_EQ(l.mode, -1);
        l.setPath(path.c_str());
        EXPECT_STREQ(l.path, path.c_str());
        l.socket = new ZvSocket;
        ASSERT_EQ(l.socket->listenUnix(l.path), 0);
        struct stat st;
        // Shows that the file exists before the scope ends; without this, its absence afterwards
        // would prove nothing.
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
    }
    struct stat st;
    EXPECT_NE(lstat(path.c_str(), &st), 0);
    // rmdir removes only an empty directory, so this relies on the socket file being gone already.
    rmdir(tmpl);
}

}  // namespace
