/*
 * Flush and resume orders are driven down two routes. In the first, a machine queue carries each
 * order to a peer that records the code it read. In the second, executeCommand runs directly on a
 * stream whose other end is closed and has to return 0.
 */
#include "cm/daemon/DaemonCmdMachine.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Thread.h"
#include "tests/peers/BodyPeer.h"

namespace {

// Each order reaches the execution daemon with its code and an empty body;
// one whose record cannot go out is a failed attempt.
TEST(MachineControlOrder, FlushAndResumeReportWhetherTheirRecordWentOut) {
    Thread::setup();
    struct Case {
        // A maker and not an object, because each case uses up two orders: one goes to the queue,
        // the other to the dead stream.
        std::unique_ptr<OutboundTransAction> (*make)();
        int code;
    };
    const Case cases[] = {
        {[]() -> std::unique_ptr<OutboundTransAction> { return std::make_unique<FlushCommand>(); },
         FlushCmd},
        {[]() -> std::unique_ptr<OutboundTransAction> { return std::make_unique<ResumeCommand>(); },
         ResumeCmd},
    };
    BodyPeer peer(BodyPeer::REFUSE_CONNECTION, [](ZvStream &) { return true; });
    ASSERT_TRUE(peer.ok());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        {
            MachineQueue queue(nullptr, ZV_XactStartd, "127.0.0.1", peer.port());
            // The peer serves both cases, so the count is taken before the order is queued and one
            // more is waited for.
            int served = peer.servedCount();
            OutboundTransAction *tx = c.make().release();
            queue.enqueue(tx);
            ASSERT_EQ(queue.waitIdle(10000), 0);
            ASSERT_TRUE(peer.waitFor(served + 1));
            EXPECT_EQ(peer.lastCode(), c.code);
        }
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // With the far end gone, the record cannot be written.
        close(fds[1]);
        ZvStream gone(new FileDesc(fds[0]));
        std::unique_ptr<OutboundTransAction> tx = c.make();
        EXPECT_EQ(tx->executeCommand(gone), 0);
    }
}

}  // namespace
