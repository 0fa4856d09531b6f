// For the orders the central manager sends a job-queue daemon: a central
// manager with one configured job-queue machine, "jq1", whose send queue
// goes to a BodyPeer on loopback.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "lib/config/Machine.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/TransAction.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/BodyPeer.h"
#include "tests/support/LogCapture.h"

class ScheddOrderPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(cfg.read(configuration()), 0);
        schedd = dynamic_cast<cmMachine *>(Machine::find_machine("jq1"));
        ASSERT_NE(schedd, nullptr);
    }
    void TearDown() override {
        schedd->rel_ref("test");
        delete process->globalCMFairShareHashtable;
        process.reset();
    }
    virtual std::string configuration() { return "machine jq1 {\n}\n"; }

    // Sends tx to a daemon that reads each attempt's body with reader and
    // answers answer; the attempts the daemon served.
    int send(OutboundTransAction *tx, int answer, BodyPeer::Reader reader) {
        BodyPeer peer(answer, std::move(reader));
        EXPECT_TRUE(peer.ok());
        MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
        queue.setRetryDelay(0);
        tx->get_ref("test");
        queue.enqueue(tx);
        tx->rel_ref("test");
        queue.waitIdle();
        return peer.servedCount();
    }

    // Before the peers, whose threads log, and gone after them.
    LogCapture log{DBG_ALWAYS | DBG_MULTICLUSTER | DBG_DETAIL};
    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    cmMachine *schedd = nullptr;
};
