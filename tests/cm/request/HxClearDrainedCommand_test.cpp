// The clear drained request: an administrator's returns the Halvex hardware
// held in error to service and answers 1; any other requester, or a cluster
// where Halvex is off or not active, gets 0 and the hardware stays drained.
#include "cm/request/HxClearDrainedCommand.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/halvex/cmHxManager.h"
#include "cm/machine/cmMachine.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/AllCommands.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "platform/hxsim/HxSim.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/InboundPair.h"
#include "tests/platform/hxsim/SimulatorOf.h"
#include "tests/support/LogCapture.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// Builds a central manager around a simulated Halvex machine, serves it one request and checks
// three results: the ack, the log line and the state of M1000. start() prepares the cluster and
// proves that M1000 begins drained, clear() serves the request as coming from cd_node, and
// drainedState() reads the hardware back. The tests share process and peer, so start() must run
// before the other helpers, and a test that starts again must tear down first.
std::string me() {
    return getpwuid(getuid())->pw_name;
}

class HxClearDrainedTest : public ::testing::Test {
protected:
    // Needs process to exist, since the fairshare table is reached through it and must go before
    // the manager does. peer may still be null when start() stopped at a failed assertion.
    void TearDown() override {
        if (peer != nullptr) peer->rel_ref("test");
        delete process->globalCMFairShareHashtable;
        process.reset();
    }
    // A central manager whose Halvex machine holds M1000 in error, drained.
    void start(const std::string &config, bool active) {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(cfg.read(config + "machine cd_node {\n}\n"), 0);
        peer = Machine::find_machine("cd_node");
        ASSERT_NE(peer, nullptr);
        process->hx_manager = new cmHxManager;
        process->hx_machine = new cmHxMachine;
        process->hx_manager->hxvsched =
            simulatorOf("machine 2 1 1 1\nmidplane M1000 state ERROR\n");
        // The load runs with Halvex active in each case. The case's own setting is applied after
        // M1000 is seen drained, so an inactive cluster also begins with drained hardware.
        ZvConfig::this_cluster->set_hx_active(1);
        ZV_LOCK_WRITE(process->hx_machine->lock, "hx_machine.lock");
        int rc = process->hx_manager->loadResources(process->hx_machine, cmHxManager::LOAD_CYCLE);
        ZV_LOCK_RELEASE(process->hx_machine->lock, "hx_machine.lock");
        // rc is checked after the lock is released because a failed ASSERT returns from start() at
        // once and would leave the lock held. drainedState() on the next line also takes this
        // lock.
        ASSERT_EQ(rc, HxManager::ZV_HX_SUCCESS);
        ASSERT_EQ(drainedState(), HXV_HW_ZV_DRAINED);
        ZvConfig::this_cluster->set_hx_active(active ? 1 : 0);
    }
    PairReply clear() {
        return serveOverPair<HxClearDrainedCommand>(peer, ZV_XactCommand, HxClearDrainedCmd,
                                                    [](ZvStream &s) {
                                                        string credential("");
                                                        return s.route(credential) > 0;
                                                    });
    }
    int drainedState() {
        ZV_LOCK_READ(process->hx_machine->lock, "hx_machine.lock");
        int state = process->hx_machine->findMP("M1000")->state();
        ZV_LOCK_RELEASE(process->hx_machine->lock, "hx_machine.lock");
        return state;
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    Machine *peer = nullptr;
};

TEST_F(HxClearDrainedTest, AnAdministratorOnAnActiveHalvexClusterGetsTheHardwareBack) {
    start("HX_ENABLED = true\nZORVA_ADMIN = " + me() + "\n", true);
    LogCapture log(DBG_DETAIL);
    PairReply r = clear();
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.ack, 1);
    EXPECT_TRUE(log->contains("The drained resources have been resumed successfully, ack = 1\n"));
    EXPECT_EQ(drainedState(), HXV_HW_AVAILABLE);
    // The manager's error record has its own lock, apart from the hx_machine lock that
    // drainedState() took and gave back.
    ZV_LOCK_READ(process->hx_manager->lock, "hx_manager.lock");
    EXPECT_FALSE(process->hx_manager->isMidplaneInError("M1000"));
    ZV_LOCK_RELEASE(process->hx_manager->lock, "hx_manager.lock");
}

TEST_F(HxClearDrainedTest, ElsewhereTheAnswerIs0AndTheHardwareStaysDrained) {
    const struct {
        const char *what;
        std::string config;
        bool active;
    } cases[] = {
        {"not an administrator", "HX_ENABLED = true\nZORVA_ADMIN = cd_nobody\n", true},
        {"Halvex not active", "HX_ENABLED = true\nZORVA_ADMIN = " + me() + "\n", false},
        {"no Halvex manager", "HX_ENABLED = true\nZORVA_ADMIN = " + me() + "\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The first case finds process null and skips this. Later cases clean up after the one
        // before, and the last is left to the framework.
        if (process != nullptr) TearDown();
        // TearDown() releases peer but keeps the pointer. Without this reset, a start() that
        // failed before finding its machine would have the same reference released twice.
        peer = nullptr;
        start(c.config, c.active);
        if (std::string(c.what) == "no Halvex manager") {
            // The manager is removed after start(), which needs it to load the hardware.
            // hx_machine stays, so drainedState() can still read M1000.
            delete process->hx_manager;
            process->hx_manager = nullptr;
        }
        LogCapture log(DBG_DETAIL);
        PairReply r = clear();
        ASSERT_TRUE(r.replied);
        EXPECT_EQ(r.ack, 0);
        EXPECT_TRUE(
            log->contains("The drained resources have NOT been resumed successfully, ack = 0\n"));
        EXPECT_EQ(drainedState(), HXV_HW_ZV_DRAINED);
    }
}

}  // namespace
