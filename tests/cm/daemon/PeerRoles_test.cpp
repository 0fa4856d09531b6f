// The transactions only a machine of a role may send: a sender without it
// is refused before a byte of the body is read, and nothing is answered.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cm/core/cm.h"
#include "cm/daemon/CollectorCmdRoles.h"
#include "cm/daemon/DaemonTransactions.h"
#include "cm/daemon/EnergyTransactions.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "lib/fwork/AllCommands.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/InboundLoopback.h"
#include "tests/support/LogCapture.h"

namespace {

// The configuration gives three senders: pr_cm is on CENTRAL_MANAGER_LIST but runs no job-queue
// daemon, pr_plain has neither role, and pr_jq, whose stanza leaves SCHEDD_RUNS_HERE out, counts
// as a job-queue daemon's machine.
class PeerRolesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(cfg.read("CENTRAL_MANAGER_LIST = pr_cm\n"
                           "machine pr_cm {\n  SCHEDD_RUNS_HERE = false\n}\n"
                           "machine pr_plain {\n  SCHEDD_RUNS_HERE = false\n}\n"
                           "machine pr_jq {\n}\n"),
                  0);
        // The order of the names fixes the indices the test uses: 0 is pr_cm, 1 pr_plain, 2 pr_jq.
        for (const char *n : {"pr_cm", "pr_plain", "pr_jq"}) {
            machines.push_back(dynamic_cast<cmMachine *>(Machine::find_machine(n)));
            ASSERT_NE(machines.back(), nullptr) << n;
        }
    }
    void TearDown() override {
        // Balances the reference that came with each lookup in SetUp; process is a member, so it
        // still exists while the machines are let go.
        for (cmMachine *m : machines) m->rel_ref("test");
        // The table is reached through process, so it has to go before process does.
        delete process->globalCMFairShareHashtable;
    }

    // T is the transaction class that serves the request and code the number it is sent under; the
    // two are passed separately, so a caller must pair them correctly. The lambda plays the sender
    // and writes one integer as the body.
    template <class T>
    InboundResult send(cmMachine *from, int code) {
        // A body that must never be read: a refused request is not.
        return serveOneInbound<T>(from, ZV_XactIgnore, code, [](NetStream &s) {
            int junk = 7;
            return s.route(junk) > 0;
        });
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::vector<cmMachine *> machines;  // manager, plain, job-queue daemon
};

TEST_F(PeerRolesTest, EachRoleBoundCodeRefusesASenderWithoutTheRole) {
    LogCapture log(DBG_ALWAYS);
    // Every row needs another instantiation of the fixture's send, so a std::function hides the
    // type and lets one loop run them all. The role is the end of the expected log line.
    struct Case {
        int code;
        std::function<InboundResult(cmMachine *)> send;
        const char *role;
    } cases[] = {
        {SendEnergyAwareInfoTransaction,
         [this](cmMachine *m) {
             return send<SendEnergyAwareInfoInboundTransaction>(m, SendEnergyAwareInfoTransaction);
         },
         "manager machine"},
        {SendChgPowerStateRetCodeCmd,
         [this](cmMachine *m) {
             return send<ChgPowerStateCmdInboundTransaction>(m, SendChgPowerStateRetCodeCmd);
         },
         "manager machine"},
        {HxEventListenerCmd,
         [this](cmMachine *m) {
             return send<HxBlockEventListenerInboundTransaction>(m, HxEventListenerCmd);
         },
         "manager machine"},
        {HxBlockFreeCmd,
         [this](cmMachine *m) { return send<HxBlockFreeInboundTransaction>(m, HxBlockFreeCmd); },
         "manager machine"},
        {SendFairShareDataCmd,
         [this](cmMachine *m) {
             return send<SendFairShareDataInboundTransaction>(m, SendFairShareDataCmd);
         },
         "job-queue daemon machine"},
    };
    // pr_plain lacks both roles, so the same sender must be refused in all five rows.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        log->clear();
        InboundResult r = c.send(machines[1]);
        // An empty answer proves a refusal only if the request was really served, hence this check
        // first.
        ASSERT_TRUE(r.served);
        EXPECT_TRUE(r.answer.empty());
        EXPECT_TRUE(log->contains("Transaction " + std::to_string(c.code) +
                                  " from pr_plain refused: the configuration names it no " +
                                  c.role + ".\n"))
            << log->text();
    }
    // A manager machine is no job-queue daemon's unless its stanza says so,
    // and a daemon's machine is no manager machine.
    log->clear();
    // Row 4 is the fair-share order, which needs a job-queue daemon, and row 3 below is
    // HxBlockFreeCmd, which needs a manager. The indices and the literal codes 153 and 265 follow
    // the table, so reordering its rows means changing them here.
    InboundResult r = cases[4].send(machines[0]);
    EXPECT_TRUE(r.answer.empty());
    EXPECT_TRUE(log->contains("Transaction 153 from pr_cm refused")) << log->text();
    r = cases[3].send(machines[2]);
    EXPECT_TRUE(r.answer.empty());
    EXPECT_TRUE(log->contains("Transaction 265 from pr_jq refused")) << log->text();
}

}  // namespace
