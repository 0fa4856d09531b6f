#include "lib/config/Machine.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/thread/Thread.h"
#include "tests/support/LogCapture.h"

TEST(Machine, UnheardMachineSpeaksThisSystemsVersion) {
    Machine m("node1");
    EXPECT_EQ(m.getLastKnownVersion(), ZV_PROTOCOL_VERSION);
    m.setLastKnownVersion(199);
    EXPECT_EQ(m.getLastKnownVersion(), 199);
}

TEST(Machine, VersionIsReadUnderTheTracedProtocolLock) {
    Machine m("node1");
    LogCapture log(DBG_LOCKING);
    m.getLastKnownVersion();
    auto lines = log->lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string &l : lines) EXPECT_NE(l.find("protocol lock"), std::string::npos) << l;
}

// The peer is the calling thread's: another thread without a transaction has
// none.
TEST(Machine, PeerVersionIsTheCallingThreadsPeers) {
    Thread::setup();
    Machine m("node1");
    m.setLastKnownVersion(99);
    Thread::getThread()->setRemoteMachine(&m);
    EXPECT_EQ(Machine::peerVersion(), 99);
    int other = 0;
    std::thread([&] { other = Machine::peerVersion(); }).join();
    EXPECT_EQ(other, -1);
    Thread::getThread()->setRemoteMachine(nullptr);
    EXPECT_EQ(Machine::peerVersion(), -1);
}
