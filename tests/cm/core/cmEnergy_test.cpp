// Energy-aware switching over the registry, reported power states and the
// processor usage loop over started steps.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/ThreadPool.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

// Owns one cm and holds references on the machines and steps the tests use, so that these can
// still be examined after a new configuration or after leaving a cm list.
class CmEnergyTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
    }
    void TearDown() override {
        for (cmStep *s : steps) s->rel_ref("test");
        for (cmMachine *m : held) m->rel_ref("test");
        // The pool and the hash table are deleted through process while it still exists; process
        // itself goes later, with the fixture's members.
        delete process->cm_thread_pool;
        delete process->globalCMFairShareHashtable;
    }

    // A configuration of the named machines; returns them in order, each
    // working, not pending, energy-aware off and without change marks.
    std::vector<cmMachine *> configure(const std::vector<std::string> &names) {
        std::string text;
        for (const std::string &n : names) text += "machine " + n + " {\n}\n";
        // A second reading replaces the first. Machines from the earlier one stay valid through
        // the references in held but are no longer current, which the tests use to get a stale
        // machine.
        EXPECT_EQ(cfg.read(text), 0);
        std::vector<cmMachine *> out;
        for (const std::string &n : names) {
            cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(n.c_str()));
            EXPECT_NE(m, nullptr) << n;
            if (m == nullptr) continue;
            m->PowerFlags(PowerWorking);
            m->PowerFlags(PowerWorking);
            m->PendingState(false);
            m->set_energy_aware_enabled(0);
            m->set_startd_runs_here(0);
            // Comes after the setters because they can leave marks themselves; a mark found later
            // must come from the call under test.
            m->changeBits().resetAllChangeBits();
            held.push_back(m);
            out.push_back(m);
        }
        return out;
    }
    // The "test" reference keeps the step alive after the list has dropped its own, until
    // TearDown.
    cmStep *newStep(const char *id) {
        cmStep *s = new cmStep;
        s->id(id);
        s->get_ref("test");
        steps.push_back(s);
        return s;
    }
    // Returns the number of references without changing it: with one held, the probe makes it two
    // and rel_ref returns the one that is left.
    static int refs(cmStep *s) {
        s->get_ref("probe");
        return s->rel_ref("probe");
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::vector<cmMachine *> held;
    std::vector<cmStep *> steps;
};

TEST_F(CmEnergyTest, OnlyCurrentMachinesWithAStartdThatDifferAreSwitched) {
    cmMachine *gone = configure({"e_gone"})[0];
    // With a startd set here, not being current is the only thing that can keep this machine from
    // being switched.
    gone->set_startd_runs_here(1);
    std::vector<cmMachine *> m = configure({"default", "e1", "e2", "e3"});
    m[0]->set_startd_runs_here(1);  // "default" is never switched
    m[1]->set_startd_runs_here(1);  // switched
    // m[2] runs no execution daemon
    m[3]->set_startd_runs_here(1);
    m[3]->set_energy_aware_enabled(1);  // holds the value already
    // Setting the value by hand may leave a mark, so it is cleared again; a mark seen afterwards
    // would mean that an unchanged value was written.
    m[3]->changeBits().resetAllChangeBits();
    ASSERT_FALSE(gone->isCurrent());

    process->set_machines_energy_aware(1);
    const struct {
        cmMachine *machine;
        int value;
        bool marked;
    } expect[] = {
        {gone, 0, false}, {m[0], 0, false}, {m[1], 1, true}, {m[2], 0, false}, {m[3], 1, false},
    };
    for (const auto &e : expect) {
        SCOPED_TRACE(e.machine->name());
        EXPECT_EQ(e.machine->get_energy_aware_enabled(), e.value);
        EXPECT_EQ(e.machine->changeBits().isChanged(ZV_VarMachineEnergyAwareEnabled) != 0,
                  e.marked);
    }
}

// Each report in turn; the previous state moves only on a new state and
// the pending flag follows the two transitions.
TEST_F(CmEnergyTest, PowerStatesFollowTheReports) {
    // All rows act on this one machine in order, so each starts from the state the row before it
    // left.
    cmMachine *m = configure({"p1"})[0];
    // The second PowerStateW2S report keeps PowerWorking as the previous state, where a plain
    // shift would have made it PowerStateW2S. Pending is set by PowerStateW2S and PowerStateS2W
    // and cleared by the state that follows. Going straight from PowerWorking to PowerManualS3
    // never sets it.
    const struct {
        int state;
        int previous;
        bool pending;
    } steps_[] = {
        {PowerStateW2S, PowerWorking, true},  {PowerStateW2S, PowerWorking, true},
        {PowerAutoS3, PowerStateW2S, false},  {PowerStateS2W, PowerAutoS3, true},
        {PowerWorking, PowerStateS2W, false}, {PowerManualS3, PowerWorking, false},
        {PowerOff, PowerManualS3, false},     {PowerError, PowerOff, false},
    };
    for (const auto &s : steps_) {
        SCOPED_TRACE(s.state);
        Vector<string> names;
        Vector<int> states;
        names.insert(string("p1"));
        states.insert(s.state);
        process->handle_power_state_nodes(names, states);
        EXPECT_EQ(m->PowerFlags(), s.state);
        EXPECT_EQ(m->previousPowerFlags(), s.previous);
        EXPECT_EQ(m->PendingState(), s.pending);
    }
}

// Unknown names and machines of an earlier configuration are skipped, the
// others still take their own state; no machine is made for a name.
TEST_F(CmEnergyTest, PowerReportsTouchOnlyKnownCurrentMachines) {
    cmMachine *gone = configure({"p_gone"})[0];
    std::vector<cmMachine *> m = configure({"p1", "p2"});
    Vector<string> names;
    Vector<int> states;
    // Names and states pair up by index. The two skipped entries lie between p1 and p2, so if
    // skipping a name did not skip its state as well, p2 would end up with PowerOff or
    // PowerStateW2S.
    for (const char *n : {"p1", "p_nowhere", "p_gone", "p2"}) names.insert(string(n));
    for (int s : {PowerAutoS3, PowerOff, PowerStateW2S, PowerStateS2W}) states.insert(s);
    LogCapture log(DBG_ALWAYS | DBG_DETAIL);
    process->handle_power_state_nodes(names, states);
    EXPECT_EQ(m[0]->PowerFlags(), PowerAutoS3);
    EXPECT_EQ(m[1]->PowerFlags(), PowerStateS2W);
    EXPECT_TRUE(m[1]->PendingState());
    EXPECT_EQ(gone->PowerFlags(), PowerWorking);
    EXPECT_FALSE(gone->PendingState());
    EXPECT_EQ(Machine::find_machine("p_nowhere", 0), nullptr);
    // The line is logged even for a name without a machine. 64 is the value of PowerOff, and 16 in
    // the next check that of PowerStateS2W.
    EXPECT_TRUE(log->contains("[EA]: node = p_nowhere, state = 64.\n")) << log->text();
    EXPECT_TRUE(log->contains("[EA]: node = p2, state = 16.\n"));
}

TEST_F(CmEnergyTest, ListsOfUnequalLengthAreRefusedWhole) {
    std::vector<cmMachine *> m = configure({"p1", "p2"});
    // At most two names, since they are taken from the two configured machines by index.
    const struct { int names, states; } cases[] = {{2, 1}, {1, 2}, {0, 1}};
    for (const auto &c : cases) {
        // Labels a case by its two counts, so 2 names with 1 state show as 21.
        SCOPED_TRACE(c.names * 10 + c.states);
        Vector<string> names;
        Vector<int> states;
        for (int i = 0; i < c.names; i++) names.insert(string(m[i]->name()));
        // Differs from the PowerWorking that configure sets, so applying even the first pair would
        // show.
        for (int i = 0; i < c.states; i++) states.insert(PowerOff);
        LogCapture log(DBG_ALWAYS | DBG_DETAIL);
        process->handle_power_state_nodes(names, states);
        for (cmMachine *x : m) EXPECT_EQ(x->PowerFlags(), PowerWorking) << x->name();
        EXPECT_TRUE(log->contains("[EA]: " + std::to_string(c.names) + " node names with " +
                                  std::to_string(c.states) + " power states; report ignored.\n"))
            << log->text();
        // No line for a single node may appear, so the lengths are compared before any entry is
        // handled.
        EXPECT_FALSE(log->contains("node ="));
    }
}

TEST_F(CmEnergyTest, StartedStepsLeaveTheListWithTheirReferences) {
    {
        LogCapture log(DBG_ALWAYS | DBG_TRACE);
        process->assign_cpu_usages();
        std::vector<std::string> lines = log->lines();
        // An empty list still logs entry and exit and nothing between them. The assertion also
        // guards the indexing below.
        ASSERT_EQ(lines.size(), 2u) << log->text();
        EXPECT_NE(lines[0].find("assign_cpu_usages: Entered\n"), std::string::npos);
        EXPECT_NE(lines[1].find("assign_cpu_usages: Exiting\n"), std::string::npos);
    }
    cmStep *a = newStep("h.1.0");
    cmStep *b = newStep("h.2.0");
    for (cmStep *s : {a, b}) {
        ZV_LOCK_WRITE(process->assign_cpu_usages_lock, "assign_cpu_usages_list");
        // The list has a reference of its own, which makes two per step. assign_cpu_usages must
        // drop it when it takes the step out, leaving the one from newStep.
        s->get_ref("list");
        process->assign_cpu_usages_list.insert_last(s);
        ZV_LOCK_RELEASE(process->assign_cpu_usages_lock, "assign_cpu_usages_list");
    }
    LogCapture log(DBG_ALWAYS | DBG_TRACE | DBG_SCHEDULE);
    // Called with the list lock released; the test takes it again only to look at the size.
    process->assign_cpu_usages();
    ZV_LOCK_WRITE(process->assign_cpu_usages_lock, "assign_cpu_usages_list");
    EXPECT_EQ(process->assign_cpu_usages_list.size(), 0);
    ZV_LOCK_RELEASE(process->assign_cpu_usages_lock, "assign_cpu_usages_list");
    EXPECT_EQ(refs(a), 1);
    EXPECT_EQ(refs(b), 1);
    std::string text = log->text();
    size_t first = text.find("step h.1.0");
    size_t second = text.find("step h.2.0");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_NE(second, std::string::npos) << text;
    // Steps are handled in the order they were inserted.
    EXPECT_LT(first, second);
    EXPECT_NE(text.find("Assigning CPU usages for machines of step h.1.0.\n"), std::string::npos);
}

}  // namespace
