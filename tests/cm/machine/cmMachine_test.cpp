// The central manager's machine: numbering, initial state, the stanza's
// adapters, resources, processors and run policy as the machine reads them.
#include "cm/machine/cmMachine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/step/cmStep.h"
#include "lib/sdo/Element.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

// Each test gets a new cm process object and a configuration reader. Machines come either from
// new, when a bare one will do, or from a configuration text through the registry; the tests then
// set fields, call one operation and check the fields, the result and often the log. References
// taken by configured() or find_machine are given back with rel_ref, while a machine made with new
// is left to the process object's index.
class CmMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
    }
    // The fair share table is deleted through the process object, so a test that resets that
    // object must put a new one in its place before it ends.
    void TearDown() override { delete process->globalCMFairShareHashtable; }

    // A configured machine of the registry, referenced for the test.
    cmMachine *configured(const std::string &config, const char *name) {
        // An ASSERT can't stand here, as it returns no value from a function that must return one.
        // A failed reading is recorded and the caller's null check ends the test.
        EXPECT_EQ(cfg.read(config), 0);
        return dynamic_cast<cmMachine *>(Machine::find_machine(name));
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
};

TEST_F(CmMachineTest, NewMachinesTakeConsecutiveNumbersAndSlots) {
    cmMachine *a = new cmMachine;
    cmMachine *b = new cmMachine;
    // Numbering starts from 0 because the process object is new for this test; the number is also
    // the slot in indexMachine.
    EXPECT_EQ(a->index_number, 0);
    EXPECT_EQ(b->index_number, 1);
    // The counter and the index are read under the lock that guards machine numbers, and the same
    // name is passed to lock and unlock.
    process->lockMachineNumber("test");
    EXPECT_EQ(process->MachineNumber, 2);
    EXPECT_EQ(process->indexMachine.size(), 2);
    EXPECT_EQ(process->indexMachine[0], a);
    EXPECT_EQ(process->indexMachine[1], b);
    process->unlockMachineNumber("test");
    // Only the initiator bit: not offered as a server until verified.
    EXPECT_EQ(a->machine_flags, 0x100u);
    EXPECT_EQ(a->machine_flags & ON_SERVERPATH, 0u);
    EXPECT_EQ(a->get_schedd_state(), scheddDown);
    EXPECT_STREQ(a->get_startd_state().c_str(), "Down");
    EXPECT_EQ(a->max_smp, -2);
    EXPECT_EQ(a->pcoreMgrSiblingCnt, -1);
    // This is the largest 32-bit signed integer, so any real begin time compares as earlier or
    // equal.
    EXPECT_EQ(a->_next_reservation_setup_begin_time, 2147483647);
    // Their one reference is the index's, which the process object ends.
    EXPECT_EQ(a->display_ref(), 1);
}

TEST_F(CmMachineTest, MachinesWithVirtuallyPreemptedStepsAreCountedWhileTheirCountIsNotZero) {
    cmMachine *a = new cmMachine;
    cmMachine *b = new cmMachine;
    // The answer covers all machines together, so a count left over from another test would spoil
    // each row below.
    ASSERT_FALSE(cmMachine::anyVirtuallyPreempted());
    struct Move {
        cmMachine *machine;
        int n;  // added to its count
        bool any;
    };
    // After two rows a has 1 and b has 2. Taking 1 from a leaves b's count, so the answer stays
    // true until b reaches 0 in row five. The next row takes a to -1, which counts as well: the
    // test is for not zero, not for above zero. Adding 1 brings it back to 0 and false, and adding
    // 0 changes nothing.
    const Move moves[] = {
        {a, 1, true},   {b, 2, true},  {a, -1, true}, {b, -1, true},
        {b, -1, false}, {a, -1, true}, {a, 1, false}, {a, 0, false},
    };
    for (size_t i = 0; i < std::size(moves); i++) {
        const Move &m = moves[i];
        if (m.n >= 0)
            m.machine->increaseVirtuallyPreemptedStepCount(m.n);
        else
            m.machine->decreaseVirtuallyPreemptedStepCount(-m.n);
        EXPECT_EQ(cmMachine::anyVirtuallyPreempted(), m.any) << "move " << i;
    }
    // A machine that goes with a count leaves none behind.
    a->increaseVirtuallyPreemptedStepCount(3);
    ASSERT_TRUE(cmMachine::anyVirtuallyPreempted());
    // Same order as in TearDown: the table first, then its process object.
    delete process->globalCMFairShareHashtable;
    process.reset();  // its index releases both
    EXPECT_FALSE(cmMachine::anyVirtuallyPreempted());
    // TearDown goes through process, so it needs an object to work on.
    process = std::make_unique<cm>();
}

TEST_F(CmMachineTest, ReservationListOfAMachineWithoutReservationsIsAnEmptyTextArray) {
    cmMachine *m = new cmMachine;
    Element *el = m->fetch(ZV_VarReservationList);
    ASSERT_NE(el, nullptr);
    EXPECT_EQ(el->type(), ZV_ArrayType);
    SimpleVector<string> texts;
    el->to_vector(texts);
    EXPECT_EQ(texts.size(), 0);
    // The element that fetch returned is given back by the caller once its texts are copied out.
    el->deallocate();
}

// Only the mode spelt exactly "exclusive" is exclusive: not in another case,
// a part of it or a longer word; nor the default mode.
TEST_F(CmMachineTest, OnlyTheExactExclusiveModeIsExclusive) {
    struct Case {
        const char *mode;  // null: the stanza names none
        bool exclusive;
    };
    const Case cases[] = {
        {"exclusive", true},   {"Exclusive", false}, {"EXCLUSIVE", false},   {"exclusiv", false},
        {"exclusives", false}, {"general", false},   {"interactive", false}, {nullptr, false},
    };
    std::string config;
    // One machine for each case, mm0 to mm7, so that a single reading covers them all.
    for (size_t i = 0; i < std::size(cases); i++) {
        config += "machine mm" + std::to_string(i) + " {\n";
        if (cases[i].mode != nullptr)
            config += std::string("  MACHINE_MODE = ") + cases[i].mode + "\n";
        config += "}\n";
    }
    ASSERT_EQ(cfg.read(config), 0);
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].mode != nullptr ? cases[i].mode : "(none)");
        auto *m =
            dynamic_cast<cmMachine *>(Machine::find_machine(("mm" + std::to_string(i)).c_str()));
        ASSERT_NE(m, nullptr);
        ASSERT_NE(m->getCurrentRunpolicy(), nullptr);
        if (cases[i].mode != nullptr) {
            // The mode is kept as it was spelt, even "Exclusive", so the exact comparison is made
            // by isExclusive and not by a change at the reading.
            EXPECT_STREQ(m->getCurrentRunpolicy()->get_machine_mode().c_str(), cases[i].mode);
        }
        EXPECT_EQ(m->isExclusive(), cases[i].exclusive);
        // Gives back the reference that find_machine took for this pass of the loop.
        m->rel_ref("test");
    }
}

TEST_F(CmMachineTest, StanzaGivesAdaptersConsumableCpusModeAndCores) {
    cmMachine *m = configured(
        "machine m1 {\n  ADAPTERS = en0:ethernet sn0:switch:8:0.5 bad\n"
        "  RESOURCES = ConsumableCpus(6) Licenses(2)\n  CPUS = 8\n  THREADS_PER_CORE = 2\n"
        "  MACHINE_MODE = exclusive\n}\n"
        "machine m2 {\n  THREADS_PER_CORE = 0\n}\n",
        "m1");
    ASSERT_NE(m, nullptr);
    LogCapture log(DBG_DETAIL);
    // cmInit is called with the machine's write lock held, here and for m2 below.
    ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
    m->cmInit(string("m1"));
    ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    // The value comes from ConsumableCpus(6) and not from CPUS = 8; m2, which names no such
    // resource, ends with 0.
    EXPECT_EQ(m->admin_consumable_cpu, 6u);
    // Three words stand in ADAPTERS, but "bad" has no type and makes no adapter.
    EXPECT_EQ(1u, log->count("adapter list size is 2\n"));
    EXPECT_EQ(1u, log->count(
                      "The adapter \"sn0\" is in machine m1 with type switch and isCurrent = 1\n"));
    EXPECT_TRUE(m->isExclusive());
    EXPECT_EQ(m->getPCoreMgrSiblingCnt(), 2);

    int cursor;
    ZvAdapter *en0 = m->getFirstAdapter(cursor);
    ZvAdapter *sn0 = m->getNextAdapter(cursor);
    ASSERT_NE(sn0, nullptr);
    EXPECT_EQ(sn0->sub_type(), ZV_SwitchAdapterType);
    // In sn0:switch:8:0.5 the 8 is the window count and the 0.5 the connectivity, which the
    // snapshot below repeats.
    EXPECT_EQ(static_cast<ZvSwitchAdapter *>(sn0)->getWindowCount(), 8);
    EXPECT_TRUE(m->hasAdapter(en0));

    // The snapshot holds the switch adapter only, and is taken once.
    m->recordWindowState();
    // The list has a slot for each adapter in list order, so the ethernet adapter keeps an empty
    // slot 0 and sn0 stands at 1. Code that walks the list must expect null entries.
    ASSERT_EQ(m->adapter_count, 2);
    cmMachine::AdapterState **first = m->window_list;
    EXPECT_EQ(first[0], nullptr);
    ASSERT_NE(first[1], nullptr);
    EXPECT_EQ(first[1]->_count, 8);
    EXPECT_FLOAT_EQ(first[1]->_connectivity, 0.5f);
    // A second call while a snapshot exists keeps the same array; only freeWindowState makes room
    // for a new one.
    m->recordWindowState();
    EXPECT_EQ(m->window_list, first);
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
    EXPECT_EQ(other->admin_consumable_cpu, 0u);

    Element *load = m->fetch("LoadAvg");
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->type(), ZV_FloatType);
    load->deallocate();
    other->rel_ref("test");
    m->rel_ref("test");
}

// ---- load average, machine priority and START ----

class CmMachineLoadTest : public CmMachineTest {
protected:
    // The increment belongs to the process object, so it can be set only after the base has made
    // one. Half a unit is the threshold and the step that the numbers in the tests below rest on.
    void SetUp() override {
        CmMachineTest::SetUp();
        process->CMLoadAvgIncrement = 0.5;
    }
    // Machine m1 of a configuration that adds its own text to the stanza.
    cmMachine *read(const std::string &cluster_text, const std::string &stanza_text) {
        cmMachine *m =
            configured(cluster_text + "machine m1 {\n  CPUS = 4\n" + stanza_text + "}\n", "m1");
        // Each reading adds one entry, even when it returns the same machine again, so every
        // reference taken is released once.
        if (m != nullptr) held.push_back(m);
        return m;
    }
    void TearDown() override {
        // The references go while the process object still exists.
        for (cmMachine *m : held) m->rel_ref("test");
        CmMachineTest::TearDown();
    }
    std::vector<cmMachine *> held;
};

// The startd's load replaces the working one only when it rose by more than
// an increment, or fell by more with no adjustment pending; each update
// absorbs one adjustment; swap and disk growth of 5121 or more changes the
// machine, and are stored only when the machine changed.
TEST_F(CmMachineLoadTest, StartdUpdateTakesOrIgnoresTheReportedLoad) {
    // Row one rises by 0.4, within the increment of 0.5, and is ignored. Row two falls by 2.0, but
    // the pending adjustment holds the load at 3.0 and is used up. Row five rises by 1.0 and is
    // taken although two are pending, leaving one. Row three shows that a changed configuration
    // alone gives result 1 without touching the load.
    const struct {
        float working;
        int pending;
        double reported;
        int config_changed;
        long swap_growth;
        long disk_growth;
        int result;
        float loadavg;
        int pending_after;
        const char *log_tail;
    } cases[] = {
        {2.0f, 0, 2.4, 0, 0, 0, 0, 2.0f, 0, "LoadAvgIncrement =  0.50, NOT CHANGED\n"},
        {3.0f, 1, 1.0, 0, 0, 0, 0, 3.0f, 0, "NOT CHANGED\n"},
        {3.0f, 1, 1.0, 1, 0, 0, 1, 3.0f, 0, "NOT CHANGED\n"},
        {3.0f, 0, 1.0, 0, 0, 0, 1, 1.0f, 0,
         "loadavg =  1.00, old loadavg =  3.00, LoadAvgIncrement =  0.50\n"},
        {1.0f, 2, 2.0, 0, 0, 0, 1, 2.0f, 1, "LoadAvgIncrement =  0.50\n"},
        {2.0f, 0, 2.0, 0, 5121, 0, 1, 2.0f, 0, "NOT CHANGED\n"},
        {2.0f, 0, 2.0, 0, 5120, 0, 0, 2.0f, 0, "NOT CHANGED\n"},
        {2.0f, 0, 2.0, 0, 0, 5121, 1, 2.0f, 0, "NOT CHANGED\n"},
        {2.0f, 0, 2.0, 0, -100000, -100000, 0, 2.0f, 0, "NOT CHANGED\n"},
    };
    cmMachine *m = read("", "");
    ASSERT_NE(m, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "working " << c.working << " pending " << c.pending << " reported "
                     << c.reported << " swap +" << c.swap_growth << " disk +" << c.disk_growth);
        // loadavg is the working value; set_load_average stores the reported one that the update
        // compares it with.
        m->loadavg = c.working;
        m->adjusted_loadavg_count = c.pending;
        m->virtual_memory = 100000;
        m->disk = 200000;
        m->set_load_average(c.reported);
        m->set_swap_space(100000 + c.swap_growth);
        m->set_disk(200000 + c.disk_growth);
        LogCapture log(DBG_MACHINE);
        EXPECT_EQ(m->update_from_context(c.config_changed), c.result);
        EXPECT_FLOAT_EQ(m->loadavg, c.loadavg);
        EXPECT_EQ(m->adjusted_loadavg_count, c.pending_after);
        // With result 0 the stored values stay, so growth of 5120 leaves 100000 in place and later
        // growth is still measured from there. A shrink alone doesn't count as a change either.
        EXPECT_EQ(m->virtual_memory, c.result ? 100000 + c.swap_growth : 100000);
        EXPECT_EQ(m->disk, c.result ? 200000 + c.disk_growth : 200000);
        EXPECT_TRUE(log->contains("Updating from context for m1\n")) << log->text();
        EXPECT_TRUE(log->contains(std::string("Machine m1  loadavg = ")) &&
                    log->contains(c.log_tail))
            << log->text();
    }
}

// Swap and disk growth is told from any stored and reported values, the
// farthest apart included, with no overflow of their difference.
TEST_F(CmMachineLoadTest, SpaceGrowthIsToldBetweenAnyTwoValues) {
    constexpr int64_t LOW = std::numeric_limits<int64_t>::min();
    constexpr int64_t HIGH = std::numeric_limits<int64_t>::max();
    const struct {
        int64_t stored, reported;
        // In the first row the distance is 2^63 + 1007222775, beyond what int64_t holds, so a
        // plain subtraction would overflow. The last rows put the limit of 5121 right at the top
        // of the range: HIGH - 5120 to HIGH is no change, HIGH - 5121 to HIGH is one.
        int result;
    } cases[] = {
        {LOW + 18294862718, 19302085493, 1},
        {LOW, HIGH, 1},
        {HIGH, LOW, 0},
        {-5121, 0, 1},
        {-5120, 0, 0},
        {HIGH - 5120, HIGH, 0},
        {HIGH - 5121, HIGH, 1},
    };
    cmMachine *m = read("", "");
    ASSERT_NE(m, nullptr);
    for (const auto &c : cases) {
        // Swap and disk take turns; the other one goes from 0 to 0 and can't cause the result.
        for (bool disk : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << (disk ? "disk " : "swap ") << c.stored << " to " << c.reported);
            // The working and reported loads are equal and nothing is pending, so the load can't
            // change the result.
            m->loadavg = 2.0f;
            m->adjusted_loadavg_count = 0;
            m->set_load_average(2.0);
            m->virtual_memory = disk ? 0 : c.stored;
            m->disk = disk ? c.stored : 0;
            m->set_swap_space(disk ? 0 : c.reported);
            m->set_disk(disk ? c.reported : 0);
            LogCapture log(DBG_MACHINE);
            EXPECT_EQ(m->update_from_context(0), c.result);
        }
    }
}

// MACHPRIO sees the working load for its one evaluation; the machine's own
// load average (and its change mark) are as before afterwards.
TEST_F(CmMachineLoadTest, AdjustmentRaisesTheWorkingLoadAndEvaluatesMachprio) {
    // With nothing pending the sum starts again from the reported load: 1.0 + 2 * 0.5 = 2.0, and
    // the old working 7.0 is dropped. With one pending it builds on the working load: 2.0 + 0.5 =
    // 2.5. MACHPRIO then gives ten times that, 20 and 25. A division by zero leaves the priority
    // at -1e9 but the load is still raised, to 1.5.
    const struct {
        const char *machprio;
        int n;
        int pending;
        float working;
        float loadavg;
        float prio;
        const char *log;
    } cases[] = {
        {"LoadAvg * 10", 2, 0, 7.0f, 2.0f, 20.0f, "MACHPRIO for machine m1 is 20.000000\n"},
        {"LoadAvg * 10", 1, 1, 2.0f, 2.5f, 25.0f, "MACHPRIO for machine m1 is 25.000000\n"},
        {"LoadAvg / 0", 1, 0, 0.0f, 1.5f, -1e9f, "Cannot evaluate \"MACHPRIO\" for machine m1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.machprio);
        cmMachine *m = read(std::string("MACHPRIO = ") + c.machprio + "\n", "");
        ASSERT_NE(m, nullptr);
        m->set_load_average(1.0);
        // Clears the mark that set_load_average may leave, so the check below sees only what the
        // adjustment does.
        m->changeBits().resetAllChangeBits();
        m->loadavg = c.working;
        m->adjusted_loadavg_count = c.pending;
        LogCapture log(DBG_MACHINE);
        m->adjust_loadavg(c.n);
        EXPECT_FLOAT_EQ(m->loadavg, c.loadavg);
        // The pending count goes up by one for each call, not by n: the first row passes 2 and
        // ends with 1.
        EXPECT_EQ(m->adjusted_loadavg_count, c.pending + 1);
        EXPECT_FLOAT_EQ(m->machprio, c.prio);
        EXPECT_FLOAT_EQ(m->new_machprio, c.prio);
        // The reported load is 1.0 again although MACHPRIO was evaluated with the working load
        // under the same name, LoadAvg.
        EXPECT_EQ(m->get_load_average(), 1.0);
        EXPECT_FALSE(m->changeBits().isChanged(ZV_VarLoadAverage));
        EXPECT_TRUE(log->contains(c.log)) << log->text();
    }
}

// Serving needs starters, verified initiators and a true START; a START
// that cannot be evaluated makes the machine unavailable, and one that does
// not parse is replaced by the built-in at the reading.
TEST_F(CmMachineLoadTest, ServerAvailabilityFollowsStartersInitiatorsAndStart) {
    // With a load of 0.5, "LoadAvg < 1" is true and "LoadAvg > 1" false. An unknown name and a
    // plain text can't be evaluated. Without starters, or with unverified initiators, the machine
    // is unavailable even though START is true, and no START line is expected in the log.
    const struct {
        const char *start;  // null: not configured
        int max_starters;
        unsigned flags;
        bool available;
        const char *log;  // or null
    } cases[] = {
        {nullptr, 1, 0, true, "m1 START expression evaluates to TRUE\n"},
        {"LoadAvg < 1", 1, 0, true, "m1 START expression evaluates to TRUE\n"},
        {"LoadAvg > 1", 1, 0, false, "m1 START expression evaluates to FALSE\n"},
        {"Nothing > 1", 1, 0, false, "Machine m1 - start expression cannot be evaluated\n"},
        {"\"text\"", 1, 0, false, "Machine m1 - start expression cannot be evaluated\n"},
        {"LoadAvg < 1", 0, 0, false, nullptr},
        {"LoadAvg < 1", 1, INITIATORS_UNVERIFIED, false, nullptr},
        {"LoadAvg <", 1, 0, true,
         "line 3: the expression \"LoadAvg <\" of START does not parse; the built-in "
         "expression \"1\" is used.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.start != nullptr ? c.start : "(none)");
        // The capture starts before the reading, since the message about a START that doesn't
        // parse is written there and not by check_server_avail.
        LogCapture log(DBG_MACHINE);
        cmMachine *m =
            read("", c.start != nullptr ? std::string("  START = ") + c.start + "\n" : "");
        ASSERT_NE(m, nullptr);
        m->set_load_average(0.5);
        m->max_starters = c.max_starters;
        m->machine_flags = c.flags;
        EXPECT_EQ(m->check_server_avail(), c.available);
        if (c.log != nullptr) {
            EXPECT_TRUE(log->contains(c.log)) << log->text();
        } else {
            EXPECT_FALSE(log->contains("START expression")) << log->text();
        }
    }
}

// The cached text follows a re-read that changes START.
TEST_F(CmMachineLoadTest, StartTextFollowsTheRunPolicy) {
    cmMachine *unconfigured = new cmMachine;  // the index's; the process object ends it
    // A machine that never had a stanza gives an empty text rather than failing.
    EXPECT_STREQ(unconfigured->getSTARTExpr().c_str(), "");

    cmMachine *m = read("", "  START = (LoadAvg < 1) && (Cpus > 2)\n");
    ASSERT_NE(m, nullptr);
    // The text is written out from the parsed expression, so the parentheses that change nothing
    // are gone.
    EXPECT_STREQ(m->getSTARTExpr().c_str(), "START = LoadAvg < 1 && Cpus > 2");
    // The caller gets a reference to the machine's own member, so its content changes with a later
    // call after a re-read.
    EXPECT_EQ(&m->getSTARTExpr(), &m->strStartExpr);
    cmMachine *again = read("", "  START = Cpus > 8\n");
    // Re-reading updates the machine in place, so pointers held to it stay good.
    ASSERT_EQ(again, m);
    EXPECT_STREQ(m->getSTARTExpr().c_str(), "START = Cpus > 8");
    read("", "");
    // A stanza that no longer names START falls back to the built-in expression, not to the
    // earlier one.
    EXPECT_STREQ(m->getSTARTExpr().c_str(), "START = 1");
}

// The state is compared as a whole and by case: "idle" and "Running " with a trailing blank both
// give 0.
TEST_F(CmMachineLoadTest, StartdStateAllowsWorkOnlyWhenIdleRunningOrBusy) {
    const struct {
        const char *state;
        int avail;
    } cases[] = {{"Idle", 1}, {"Running", 1}, {"Busy", 1}, {"Down", 0},
                 {"idle", 0}, {"Drained", 0}, {"", 0},     {"Running ", 0}};
    cmMachine *m = read("", "");
    ASSERT_NE(m, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        m->set_startd_state(string(c.state));
        LogCapture log(DBG_MACHINE);
        EXPECT_EQ(m->check_state_avail(), c.avail);
        EXPECT_TRUE(log->contains(std::string("Machine m1 with state ") + c.state +
                                  " in check_state_avail\n"));
    }
}

// The requirements text is parsed alone as one expression: text that would
// close the parenthesis early and add to the statement is refused, and so
// is text longer than the language takes.
TEST_F(CmMachineLoadTest, StepRequirementsMetUnmetOrUnevaluable) {
    // Starts with 8 characters and adds 12 at a time, ending at 30008. Each part is true on a
    // machine with 4 CPUs, so the refusal can come only from the length.
    std::string long_text = "Cpus > 0";
    while (long_text.size() < 30000) long_text += " && Cpus > 0";
    // 0 means met or nothing required, -9 evaluated and not met, -8 not evaluable. Put between
    // parentheses unchecked, "Cpus > 8) || (1" would read (Cpus > 8) || (1) and be true on every
    // machine.
    const struct {
        std::string requirements;
        int result;
    } cases[] = {
        {"", 0},
        {"Cpus >= 4 && UserQueuedJobs == 3", 0},
        {"Cpus > 8", -9},
        {"UserQueuedJobs != 3", -9},
        {"NoSuchName == 1", -8},
        {"Cpus > 8) || (1", -8},
        {"Cpus >", -8},
        {long_text, -8},
    };
    cmMachine *m = read("", "");
    ASSERT_NE(m, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.requirements.substr(0, 40));
        cmStep *step = new cmStep;
        // The step is held while it is in use; the matching rel_ref at the end of the pass gives
        // it up.
        step->get_ref("test");
        // This is the value that UserQueuedJobs has in the requirements.
        step->user_queued_jobs = 3;
        Node *node = new Node;
        node->requirements(string(c.requirements.c_str()));
        step->addNode(node);
        LogCapture log(DBG_SCHEDULE);
        EXPECT_EQ(m->checkStepRequirements(step), c.result);
        // The log line is looked for only where there is a text short enough to be compared whole.
        if (!c.requirements.empty() && c.requirements.size() < 100) {
            EXPECT_TRUE(log->contains("requirement str REQUIREMENTS = (" + c.requirements + ") \n"))
                << log->text();
        }
        step->rel_ref("test");
    }
    // A step with no node has no requirements to check and counts as met.
    cmStep *bare = new cmStep;
    bare->get_ref("test");
    EXPECT_EQ(m->checkStepRequirements(bare), 0);
    bare->rel_ref("test");
}

}  // namespace
