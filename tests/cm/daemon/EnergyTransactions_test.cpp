// The energy-aware switch (246) and power-state reports (259), each sent
// over loopback as the energy-data sender would.
#include "cm/daemon/EnergyTransactions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "lib/config/ZvCluster.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/ThreadPool.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/InboundLoopback.h"
#include "tests/support/LogCapture.h"

namespace {

// Runs two inbound transactions, each served one request from machines[0], and checks what they
// leave in the cluster object, the machines and the log. The fixture sets up three machines and a
// known cluster state. The body builders return closures that write the request, and send() hands
// these to the exchange and gives back whether it was served and with what status. The cluster's
// energy fields are touched only under their lock. Two of the tests walk a table on one fixture,
// so each row first resets what the row before may have changed.
constexpr const char *ENERGY_FN =
    "virtual void SendEnergyAwareInfoInboundTransaction::do_command()";
// The log lines under test carry this full signature, so renaming the class or changing do_command
// breaks the expected texts.
constexpr const char *POWER_FN = "virtual void ChgPowerStateCmdInboundTransaction::do_command()";

class EnergyTransactionsTest : public ::testing::Test {
protected:
    // The order counts: the thread setup and the cm object come before the configuration is read,
    // and the machines can be looked up only after that. A failed ASSERT here skips the test body
    // but still runs TearDown, which then releases just the machines already pushed.
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        std::string text;
        for (const char *n : {"t_sender", "t_startd", "t_plain"})
            text += std::string("machine ") + n + " {\n}\n";
        ASSERT_EQ(cfg.read("CENTRAL_MANAGER_LIST = t_sender\n" + text), 0);
        for (const char *n : {"t_sender", "t_startd", "t_plain"}) {
            // The cast gives null both for a name that was not found and for a machine of another
            // type, so one assertion covers both.
            cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(n));
            ASSERT_NE(m, nullptr) << n;
            m->PowerFlags(PowerWorking);
            m->PowerFlags(PowerWorking);
            m->PendingState(false);
            m->set_energy_aware_enabled(0);
            m->set_startd_runs_here(0);
            machines.push_back(m);
        }
        machines[1]->set_startd_runs_here(1);
        // Done after all the setters above, so that a change bit seen later comes from the
        // transaction and not from this preparation.
        for (cmMachine *m : machines) m->changeBits().resetAllChangeBits();
        setCluster(0, {});
    }
    // The pool and the table are deleted through process while it still exists; the unique_ptr
    // destroys the cm object only later, with the fixture's members. Deleting a null pointer does
    // nothing, so no check is needed.
    void TearDown() override {
        for (cmMachine *m : machines) m->rel_ref("test");
        delete process->cm_thread_pool;
        delete process->globalCMFairShareHashtable;
    }

    // Sets the flag and the coefficients under one write lock, so that a reader who takes the lock
    // sees the two together.
    static void setCluster(int enabled, const std::vector<double> &coeffs) {
        ZvCluster *c = ZvConfig::this_cluster;
        ZV_LOCK_WRITE(c->energyAwareLock(), ZvCluster::ENERGY_AWARE_LOCK);
        c->set_energy_aware_enabled(enabled);
        c->set_energy_coeffs(coeffs);
        ZV_LOCK_RELEASE(c->energyAwareLock(), ZvCluster::ENERGY_AWARE_LOCK);
    }
    // Copies both values while the read lock is held and returns the copies, so the checks compare
    // a matching pair after the lock is released.
    static std::pair<int, std::vector<double>> clusterEnergy() {
        ZvCluster *c = ZvConfig::this_cluster;
        ZV_LOCK_READ(c->energyAwareLock(), ZvCluster::ENERGY_AWARE_LOCK);
        std::pair<int, std::vector<double>> out{c->get_energy_aware_enabled(),
                                                c->get_energy_coeffs()};
        ZV_LOCK_RELEASE(c->energyAwareLock(), ZvCluster::ENERGY_AWARE_LOCK);
        return out;
    }
    // T serves the request and code is the number it is sent under; nothing here ties the two
    // together, so the caller must pass a matching pair. With cut_off set the record ends early,
    // which should give status 0.
    template <class T>
    InboundResult send(int code, const WireBody &body, bool cut_off = false) {
        return serveOneInbound<T>(machines[0], ZV_XactIgnore, code, body, cut_off);
    }

    // Members are destroyed in reverse order, so the cm object declared here outlives cfg.
    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::vector<cmMachine *> machines;  // sender, one with an execution daemon, one without
};

// The sender's cluster object, as the energy-data sender routes it.
WireBody clusterBody(int enabled, std::vector<double> coeffs) {
    // The captures are copies because the closure runs later, inside send(), when the arguments of
    // clusterBody are gone.
    return [enabled, coeffs](NetStream &s) {
        ZvCluster *c = new ZvCluster;
        // The reference keeps the object alive while it is filled and routed; the rel_ref below
        // gives it back once the result is saved in ok.
        c->get_ref("test");
        ZV_LOCK_WRITE(c->energyAwareLock(), ZvCluster::ENERGY_AWARE_LOCK);
        c->set_energy_aware_enabled(enabled);
        c->set_energy_coeffs(coeffs);
        ZV_LOCK_RELEASE(c->energyAwareLock(), ZvCluster::ENERGY_AWARE_LOCK);
        bool ok = Element::route(s, c) != 0;
        c->rel_ref("test");
        return ok;
    };
}

TEST_F(EnergyTransactionsTest, TheSwitchAndCoefficientsReachTheClusterAndTheMachines) {
    // No row sends 9.5, so finding it afterwards proves that the old coefficients were kept.
    const std::vector<double> before{9.5};
    const struct {
        const char *name;
        WireBody body;
        int enabled;
        std::vector<double> coeffs;
        bool machines_switched;
        const char *logged;
    } cases[] = {
        {"on",
         clusterBody(1, {0.25, 1.5, -2.0}),
         1,
         {0.25, 1.5, -2.0},
         true,
         "Energy enabled = 1, rc = 1.\n"},
        {"on without coefficients", clusterBody(1, {}), 1, before, true,
         "Failed to decode coeffs in CM.\n"},
        {"off", clusterBody(0, {3.0}), 0, before, false, "Energy aware management is disabled.\n"},
        {"not a cluster",
         [](NetStream &s) {
             // An integer element is well formed but of the wrong type, so this row tests the
             // decode failure and not a short record.
             Element *e = Element::allocate_int(1);
             bool ok = Element::route(s, e) != 0;
             e->deallocate();
             return ok;
         },
         1, before, false, "Failed to decode cluster object in CM.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cluster starts enabled, so the "off" row shows a real change from 1 to 0, and the
        // "not a cluster" row shows that the 1 survives.
        setCluster(1, before);
        for (cmMachine *m : machines) {
            m->set_energy_aware_enabled(0);
            // Cleared after the setter, which could itself mark the field as changed.
            m->changeBits().resetAllChangeBits();
        }
        // A new capture for each row keeps a line logged by one row from satisfying the next.
        LogCapture log(DBG_ALWAYS | DBG_DETAIL);
        InboundResult r =
            send<SendEnergyAwareInfoInboundTransaction>(SendEnergyAwareInfoTransaction, c.body);
        ASSERT_TRUE(r.served);
        auto energy = clusterEnergy();
        EXPECT_EQ(energy.first, c.enabled);
        EXPECT_EQ(energy.second, c.coeffs);
        EXPECT_EQ(machines[1]->get_energy_aware_enabled(), c.machines_switched ? 1 : 0);
        // The change bit must agree with the switch: set in the two "on" rows, where the value
        // goes from 0 to 1, and clear in the "off" row, where it stays 0.
        EXPECT_EQ(machines[1]->changeBits().isChanged(ZV_VarMachineEnergyAwareEnabled) != 0,
                  c.machines_switched);
        // Without an execution daemon a machine is never switched.
        EXPECT_EQ(machines[2]->get_energy_aware_enabled(), 0);
        EXPECT_TRUE(log->contains(c.logged)) << log->text();
        EXPECT_TRUE(log->contains(std::string(ENERGY_FN) + ": begin.\n")) << log->text();
        // An object that cannot be read is not acted on.
        EXPECT_EQ(log->contains(std::string(ENERGY_FN) + ": end.\n"), r.status != 0) << log->text();
    }
}

// SetUp leaves the switch at 0 and the body carries 1, so the zeros checked below show that
// nothing of the cut-off object was applied.
TEST_F(EnergyTransactionsTest, ACutOffClusterObjectChangesNothing) {
    LogCapture log(DBG_ALWAYS | DBG_DETAIL);
    InboundResult r = send<SendEnergyAwareInfoInboundTransaction>(SendEnergyAwareInfoTransaction,
                                                                  clusterBody(1, {4.0}), true);
    ASSERT_TRUE(r.served);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(clusterEnergy().first, 0);
    EXPECT_EQ(machines[1]->get_energy_aware_enabled(), 0);
    EXPECT_EQ(log->count("The request of transaction SendEnergyAwareInfoTransaction (246) was cut "
                         "off before the end of its record; it is not answered.\n"),
              1u)
        << log->text();
    // A cut-off record and a readable object of the wrong type are reported differently; only the
    // second gives this line.
    EXPECT_FALSE(log->contains("Failed to decode cluster object in CM.\n")) << log->text();
}

// XDR ints and texts of a power-state report, in order.
struct Item {
    // Selects the field that counts: name when true, number when false.
    bool text;
    int number;
    const char *name;
};
WireBody items(std::vector<Item> list) {
    return [list](NetStream &s) {
        for (const Item &i : list) {
            if (i.text) {
                // The items are const inside the closure, while route serves both directions and
                // takes a variable it may write to, so each value goes through a local copy.
                string t(i.name);
                if (!s.route(t)) return false;
            } else {
                int v = i.number;
                if (!s.route(v)) return false;
            }
        }
        return true;
    };
}
Item num(int v) {
    return Item{false, v, nullptr};
}
// Keeps the pointer and not the characters, so the text must outlive the send; the calls below
// pass literals.
Item txt(const char *t) {
    return Item{true, 0, t};
}

// A report is a count, then all the names, then the states in the same order. In the first row
// t_startd pairs with PowerStateW2S, t_nowhere with PowerOff and t_plain with PowerAutoS3; the
// unknown host is logged and the third is still applied. With three names but two states, not even
// the two complete pairs take effect.
TEST_F(EnergyTransactionsTest, PowerStatesApplyOnlyFromAWholeReport) {
    const struct {
        const char *name;
        std::vector<Item> body;
        bool cut_off;
        int startd_state, plain_state;
        std::string logged;
    } cases[] = {
        {"two hosts and an unknown one",
         {num(3), txt("t_startd"), txt("t_nowhere"), txt("t_plain"), num(PowerStateW2S),
          num(PowerOff), num(PowerAutoS3)},
         false,
         PowerStateW2S,
         PowerAutoS3,
         "[EA]: node = t_nowhere, state = 64.\n"},
        {"no hosts",
         {num(0)},
         false,
         PowerWorking,
         PowerWorking,
         std::string(POWER_FN) + ": end.\n"},
        {"third state missing",
         {num(3), txt("t_startd"), txt("t_plain"), txt("t_sender"), num(PowerOff), num(PowerOff)},
         false,
         PowerWorking,
         PowerWorking,
         std::string(POWER_FN) + ": Failed to receive host list.\n"},
        {"a count beyond the bound",
         {num(-1)},
         false,
         PowerWorking,
         PowerWorking,
         std::string(POWER_FN) + ": Failed to receive host list.\n"},
        {"cut off",
         {num(2), txt("t_startd"), txt("t_plain"), num(PowerOff), num(PowerOff)},
         true,
         PowerWorking,
         PowerWorking,
         "The request of transaction SendChgPowerStateRetCodeCmd (259) was cut off before the end "
         "of its record; it is not answered.\n"},
        {"no size",
         {},
         false,
         PowerWorking,
         PowerWorking,
         std::string(POWER_FN) + ": Failed to receive size of host list.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The first row changes two machines, so without this reset the later rows would not start
        // from PowerWorking.
        for (cmMachine *m : machines) {
            m->PowerFlags(PowerWorking);
            m->PendingState(false);
        }
        LogCapture log(DBG_ALWAYS | DBG_DETAIL);
        InboundResult r = send<ChgPowerStateCmdInboundTransaction>(SendChgPowerStateRetCodeCmd,
                                                                   items(c.body), c.cut_off);
        ASSERT_TRUE(r.served);
        EXPECT_EQ(machines[1]->PowerFlags(), c.startd_state);
        // Of the states expected for t_startd, only PowerStateW2S leaves the machine pending.
        EXPECT_EQ(machines[1]->PendingState(), c.startd_state == PowerStateW2S);
        EXPECT_EQ(machines[2]->PowerFlags(), c.plain_state);
        // The sender is named in the row with the missing state, yet it too must stay as it was.
        EXPECT_EQ(machines[0]->PowerFlags(), PowerWorking);
        EXPECT_EQ(Machine::find_machine("t_nowhere", 0), nullptr);
        EXPECT_TRUE(log->contains(std::string(POWER_FN) + ": begin.\n")) << log->text();
        EXPECT_TRUE(log->contains(c.logged)) << log->text();
    }
}

}  // namespace
