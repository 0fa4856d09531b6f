// A job-queue daemon that comes back: its orders go to a loopback peer
// (the daemon's machine has no address), its reset is served, and the
// central manager asks it for all its steps again; returns once the peer
// was asked and the daemon's queue is idle.
#pragma once

#include <gtest/gtest.h>

#include <mutex>

#include "cm/core/cm.h"
#include "cm/daemon/ScheddStateTransactions.h"
#include "cm/machine/cmMachine.h"
#include "lib/fwork/MachineQueue.h"
#include "tests/peers/InboundLoopback.h"
#include "tests/peers/WireSchedd.h"

inline void daemonResendsItsSteps(cm &process, cmMachine *schedd, WireSchedd &peer) {
    ASSERT_TRUE(peer.ok());
    MachineQueue *queue = new MachineQueue(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
    queue->setRetryDelay(0);
    {
        std::lock_guard<std::mutex> hold(process.verify_queues_mtx);
        process.verify_queues.emplace_back(queue);
    }
    schedd->machine_flags = 0;
    schedd->setLastKnownVersion(ZV_PROTOCOL_VERSION);
    InboundResult reset = serveOneInbound<ScheddResetCommand>(schedd, ZV_XactSchedd, ScheddResetCmd,
                                                              [](NetStream &) { return true; });
    ASSERT_TRUE(reset.served);
    ASSERT_TRUE(peer.waitForCode(SendAllJobsCmd, 10000));
    ASSERT_EQ(queue->waitIdle(10000), 0);
}
