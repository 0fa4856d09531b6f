// The central manager's machine: numbering, initial state, the stanza's
// adapters, resources, processors and run policy as the machine reads them.
#include "cm/cmMachine.h"

#include <gtest/gtest.h>

#include <memory>

#include "cm/cm.h"
#include "cm/cmFairShare.h"
#include "lib/sdo/Element.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

// Tests share one central manager object and one configuration folder. Members end in reverse
// order, so cfg removes its folder before the process object goes.
class CmMachineTest : public ::testing::Test {
protected:
    // The cm object must exist before any stanza is read, because configured() needs the machines
    // to be made as cmMachine; otherwise its dynamic_cast gives null.
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
    }
    void TearDown() override { delete process->globalCMFairShareHashtable; }

    // A configured machine of the registry, referenced for the test.
    cmMachine *configured(const std::string &config, const char *name) {
        // EXPECT rather than ASSERT, since a gtest ASSERT cannot be used in a function that
        // returns a value. A failed read or an unknown name reaches the caller as a null to check.
        EXPECT_EQ(cfg.read(config), 0);
        return dynamic_cast<cmMachine *>(Machine::find_machine(name));
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
};

TEST_F(CmMachineTest, NewMachinesTakeConsecutiveNumbersAndSlots) {
    cmMachine *a = new cmMachine;
    cmMachine *b = new cmMachine;
    EXPECT_EQ(a->index_number, 0);
    EXPECT_EQ(b->index_number, 1);
    // MachineNumber and indexMachine are read together under the machine number lock. With indexes
    // 0 and 1 taken, the next number is 2.
    process->lockMachineNumber("test");
    EXPECT_EQ(process->MachineNumber, 2);
    EXPECT_EQ(process->indexMachine.size(), 2);
    EXPECT_EQ(process->indexMachine[0], a);
    EXPECT_EQ(process->indexMachine[1], b);
    process->unlockMachineNumber("test");
    // Only the initiator bit: not offered as a server until verified.
    EXPECT_EQ(a->machine_flags, 0x100u);
    // The flags are 0x100 alone, so masking with ON_SERVERPATH must leave nothing.
    EXPECT_EQ(a->machine_flags & ON_SERVERPATH, 0u);
    EXPECT_EQ(a->get_schedd_state(), scheddDown);
    EXPECT_STREQ(a->get_startd_state().c_str(), "Down");
    EXPECT_EQ(a->max_smp, -2);
    EXPECT_EQ(a->pcoreMgrSiblingCnt, -1);
    EXPECT_EQ(a->_next_reservation_setup_begin_time, 2147483647);
    // Their one reference is the index's, which the process object ends.
    EXPECT_EQ(a->display_ref(), 1);
}

TEST_F(CmMachineTest, ReservationListOfAMachineWithoutReservationsIsAnEmptyTextArray) {
    cmMachine *m = new cmMachine;
    Element *el = m->fetch(ZV_VarReservationList);
    ASSERT_NE(el, nullptr);
    EXPECT_EQ(el->type(), ZV_ArrayType);
    SimpleVector<string> texts;
    el->to_vector(texts);
    EXPECT_EQ(texts.size(), 0);
    // The element fetched belongs to the caller, who gives it back with deallocate().
    el->deallocate();
}

TEST_F(CmMachineTest, StanzaGivesAdaptersConsumableCpusModeAndCores) {
    // The third adapter word, "bad", has no type and is dropped, so the list size is 2.
    // "sn0:switch:8:0.5" gives 8 windows and a connectivity of 0.5.
    cmMachine *m = configured(
        "machine m1 {\n  ADAPTERS = en0:ethernet sn0:switch:8:0.5 bad\n"
        "  RESOURCES = ConsumableCpus(6) Licenses(2)\n  CPUS = 8\n  THREADS_PER_CORE = 2\n"
        "  MACHINE_MODE = exclusive\n}\n"
        "machine m2 {\n  THREADS_PER_CORE = 0\n}\n",
        "m1");
    ASSERT_NE(m, nullptr);
    LogCapture log(DBG_DETAIL);
    // cmInit() is called with the machine's write lock held, here and for m2 below.
    ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
    m->cmInit(string("m1"));
    ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    EXPECT_EQ(m->admin_consumable_cpu, 6u);
    EXPECT_EQ(1u, log->count("adapter list size is 2\n"));
    EXPECT_EQ(1u, log->count(
                      "The adapter \"sn0\" is in machine m1 with type switch and isCurrent = 1\n"));
    EXPECT_TRUE(m->isExclusive());
    EXPECT_EQ(m->getPCoreMgrSiblingCnt(), 2);

    // getFirstAdapter() sets the cursor and getNextAdapter() moves it on, so it needs no starting
    // value, but the calls must come in this order.
    int cursor;
    ZvAdapter *en0 = m->getFirstAdapter(cursor);
    ZvAdapter *sn0 = m->getNextAdapter(cursor);
    ASSERT_NE(sn0, nullptr);
    EXPECT_EQ(sn0->sub_type(), ZV_SwitchAdapterType);
    EXPECT_EQ(static_cast<ZvSwitchAdapter *>(sn0)->getWindowCount(), 8);
    EXPECT_TRUE(m->hasAdapter(en0));

    // The snapshot holds the switch adapter only, and is taken once.
    m->recordWindowState();
    // This has to be an ASSERT: the array is indexed at 0 and 1 next. Slots follow the adapter
    // order, so en0 leaves a null in slot 0.
    ASSERT_EQ(m->adapter_count, 2);
    cmMachine::AdapterState **first = m->window_list;
    EXPECT_EQ(first[0], nullptr);
    ASSERT_NE(first[1], nullptr);
    EXPECT_EQ(first[1]->_count, 8);
    EXPECT_FLOAT_EQ(first[1]->_connectivity, 0.5f);
    m->recordWindowState();
    EXPECT_EQ(m->window_list, first);
    // Freeing also clears the pointer, so first must not be used after this.
    m->freeWindowState();
    EXPECT_EQ(m->window_list, nullptr);

    cmMachine *other = dynamic_cast<cmMachine *>(Machine::find_machine("m2"));
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(other->hasAdapter(en0));
    EXPECT_FALSE(other->isExclusive());
    EXPECT_EQ(other->getPCoreMgrSiblingCnt(), 0);
    ZV_MACHINE_LOCK_WRITE(other->machineLock(), other->name());
    other->cmInit(string("m2"));
    ZV_MACHINE_LOCK_RELEASE(other->machineLock(), other->name());
    // Without a RESOURCES line the count is 0, where m1 took 6 from ConsumableCpus(6).
    EXPECT_EQ(other->admin_consumable_cpu, 0u);

    Element *load = m->fetch("LoadAvg");
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->type(), ZV_FloatType);
    load->deallocate();
    // Each find_machine() call gave a reference, which the test returns here.
    other->rel_ref("test");
    m->rel_ref("test");
}

}  // namespace
