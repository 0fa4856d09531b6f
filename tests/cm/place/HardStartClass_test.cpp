// The START_CLASS rules of the backfill scheduler: a step's class rule, its
// "azavazudes" limit with excepted classes, and the cluster-wide rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "cm/backfill/Hard.h"
#include "lib/fwork/RASModule.h"
#include "tests/cm/place/PlacementFixture_candidate.h"
#include "tests/support/LogCapture.h"

namespace {

// Puts known task counts per class on a machine and checks what the backfill rules answer, as a
// return code and as the reason text left for the step. SetUp reads a small configuration and
// running() sets the counts; a test then gives a step its class and calls one of the two forms of
// checkStartClass, or check_resources, which applies the same rules. In the table test code and
// text must agree: a refusal leaves its exact sentence, a pass leaves none.
class StartClass : public CandidateFixture {
protected:
    void SetUp() override {
        // A limits the tasks on a machine to 4 with class B excepted, C limits class B to 2, and
        // the azavazudes stanza limits class C to 2 for steps of other classes too. D has no rule,
        // so a step of D meets the stanza's rule alone.
        configure(
            "class default {\n}\n"
            "class A {\n  START_CLASS = azavazudes(4) !B\n}\n"
            "class B {\n}\n"
            "class C {\n  START_CLASS = B(2)\n}\n"
            "class D {\n}\n"
            "class azavazudes {\n  START_CLASS = C(2)\n}\n"
            "machine m1 {\n}\nmachine m2 {\n}\n");
    }
    // The machine runs the given tasks per class (each its own record) and
    // as many in all; req adds requirement amounts per class, and to the
    // machine's total.
    cmMachine *running(const char *name, const std::map<std::string, int> &tasks,
                       const std::map<std::string, int> &req = {}) {
        cmMachine *m = machine(name);
        // Old records go first, so a class named in neither tasks nor req has no record at all,
        // which the case of a missing class B record relies on.
        deleteAllRecords(m->runclasspath);
        for (const auto &[c, n] : tasks) {
            m->get_runclass(cls(c.c_str()))->_count.increaseVirtual(n);
            m->tasks_running.increaseVirtual(n);
        }
        for (const auto &[c, n] : req) {
            m->get_runclass(cls(c.c_str()))->_count.increaseRequirement(n);
            m->tasks_running.increaseRequirement(n);
        }
        return m;
    }

    Hard hard;
};

TEST_F(StartClass, TheClassRuleThenTheClusterRuleStopAtTheirLimits) {
    struct Case {
        const char *what;
        const char *step_class;
        std::map<std::string, int> tasks, req;
        bool include;
        const char *reason;  // null: the step may start
    };
    // A count at the limit already refuses: 4 of A against 4 stops, while 6 tasks with 3 of B
    // excepted count as 3 and pass. With requirements asked for, 1 of A and 3 of B leave 4 - 3 = 1
    // running, and the requirement of 2 + 5 = 7 brings it to 8. Subtracting B's 5 as well would
    // give 3 and let the step start.
    const Case cases[] = {
        {"5 tasks of which 2 excepted", "A", {{"A", 3}, {"B", 2}}, {}, false, nullptr},
        {"6 tasks of which 3 excepted", "A", {{"A", 3}, {"B", 3}}, {}, false, nullptr},
        {"6 tasks none excepted",
         "A",
         {{"A", 6}},
         {},
         false,
         "Step m1.1.0 cannot run on machine m1 because of the START_CLASS[A] constraint of 4 for "
         "\"azavazudes\". Total tasks running = 6, req = 0.\n"},
        {"the limit equal to the count",
         "A",
         {{"A", 4}},
         {},
         false,
         "Step m1.1.0 cannot run on machine m1 because of the START_CLASS[A] constraint of 4 for "
         "\"azavazudes\". Total tasks running = 4, req = 0.\n"},
        {"requirements ignored unless asked for",
         "A",
         {{"A", 2}},
         {{"A", 2}, {"B", 5}},
         false,
         nullptr},
        // The machine's requirement of 7 counts, the excepted class's 5 is
        // not subtracted.
        {"requirements added to the total, not to the excepted",
         "A",
         {{"A", 1}, {"B", 3}},
         {{"A", 2}, {"B", 5}},
         true,
         "Step m1.1.0 cannot run on machine m1 because of the START_CLASS[A] constraint of 4 for "
         "\"azavazudes\". Total tasks running = 1, req = 7.\n"},
        {"a named class at its limit",
         "C",
         {{"B", 2}},
         {},
         false,
         "Step m1.1.0 cannot run on machine m1 because of the START_CLASS[C] constraint of 2 for "
         "class B. Class B tasks running = 2, req = 0.\n"},
        {"a named class's requirement",
         "C",
         {{"B", 1}},
         {{"B", 1}},
         true,
         "Step m1.1.0 cannot run on machine m1 because of the START_CLASS[C] constraint of 2 for "
         "class B. Class B tasks running = 1, req = 1.\n"},
        {"a named class one below its limit", "C", {{"B", 1}}, {{"B", 1}}, false, nullptr},
        {"a named class without a record on the machine", "C", {{"A", 9}}, {}, false, nullptr},
        {"no class rule, the cluster rule at its limit",
         "D",
         {{"C", 2}},
         {},
         false,
         "Step m1.1.0 cannot run on machine m1 because of the START_CLASS[\"azavazudes\"] "
         "constraint of 2 for class C. Class C tasks running = 2, req = 0.\n"},
        {"the cluster rule for a step with a class rule",
         "C",
         {{"C", 3}},
         {},
         false,
         "Step m1.1.0 cannot run on machine m1 because of the START_CLASS[\"azavazudes\"] "
         "constraint of 2 for class C. Class C tasks running = 3, req = 0.\n"},
        {"no class rule, the cluster rule below its limit",
         "D",
         {{"C", 1}, {"A", 9}},
         {},
         false,
         nullptr},
    };
    cmStep *s = step({1});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        s->class_rec = cls(c.step_class);
        cmMachine *m = running("m1", c.tasks, c.req);
        EXPECT_EQ(hard.checkStartClass(s, m, c.include), c.reason != nullptr ? -1 : 0);
        // The whole text is compared, so a case that passes must leave no reason behind, and a
        // refused one nothing but its own.
        EXPECT_EQ(reasons(), c.reason != nullptr ? c.reason : "");
        zero(m->tasks_running);
    }
}

// The cluster rule follows the configuration in force: a re-read that adds
// the "azavazudes" stanza brings its rule, one that drops it lets the step
// start, and a stanza whose only item is ignored says so at every check.
TEST_F(StartClass, TheClusterRuleFollowsTheConfigurationReadLast) {
    const std::string classes = "class default {\n}\nclass C {\n}\nclass D {\n}\n";
    const std::string machines = "machine m1 {\n}\nmachine m2 {\n}\n";
    // The order of the rows matters, since each read replaces the configuration of the row before.
    // With 3 tasks of C on the machine both C(2) and C(3) refuse; C[2] lacks the CLASS(NUMBER)
    // form, sets no limit and lets the step start.
    const struct {
        const char *what;
        const char *rule;  // the stanza's START_CLASS, or null for no stanza
        int rc;
        size_t ignored;  // lines for an ignored item, over two checks
    } cases[] = {
        {"no stanza", nullptr, 0, 0},
        {"the stanza read in", "C(2)", -1, 0},
        {"the stanza dropped again", nullptr, 0, 0},
        {"only an ignored item", "C[2]", 0, 2},
        {"the rule read in again", "C(3)", -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = classes + machines;
        if (c.rule != nullptr)
            text += std::string("class azavazudes {\n  START_CLASS = ") + c.rule + "\n}\n";
        ASSERT_EQ(readTestConfiguration(text), 0);
        cmStep *s = step({1});
        s->class_rec = cls("D");
        cmMachine *m = running("m1", {{"C", 3}});
        // Capturing starts after the read, so a line logged while reading the stanza would not
        // enter the count.
        LogCapture log;
        // Two checks tell a line written at each check, 2 in all, from one written once.
        for (int i = 0; i < 2; i++) EXPECT_EQ(hard.checkStartClass(s, m, false), c.rc);
        EXPECT_EQ(log->count("is neither CLASS(NUMBER) nor !CLASS; it is ignored.\n"), c.ignored)
            << log->text();
        string ignored;
        SchedulingReasons::getReport(ignored);
        zero(m->tasks_running);
    }
}

// The form without a machine goes over the machines assigned to the step's nodes: none gives 0,
// and one machine at its limit refuses the step even if another has room.
TEST_F(StartClass, TheStepFormChecksEveryAssignedMachine) {
    cmStep *s = step({1, 1}, "A");
    EXPECT_EQ(hard.checkStartClass(s, false), 0);  // no machine assigned

    Node::machine_cursor_t link = nullptr;
    s->theNode(0)->addMachine(running("m1", {{"A", 1}}), link);
    s->theNode(1)->addMachine(running("m2", {{"A", 1}}), link);
    EXPECT_EQ(hard.checkStartClass(s, false), 0);

    // m2 is already assigned, so new counts on it are enough and it is not added to the node
    // again. m1 stays at 1 of 4, and the reason must name m2.
    running("m2", {{"A", 4}});
    EXPECT_EQ(hard.checkStartClass(s, false), -1);
    EXPECT_EQ(reasons(),
              "Step m1.1.0 cannot run on machine m2 because of the START_CLASS[A] constraint of 4 "
              "for \"azavazudes\". Total tasks running = 4, req = 0.\n");
}

}  // namespace

namespace {

// The machine check of the backfill kind asks its rules for every machine;
// a refusal there is one for the whole placement (-2).
TEST_F(StartClass, TheMachineCheckRefusesAMachineAtItsLimit) {
    cmStep *s = step({1}, "A");
    s->stepVars().jobClass("A");
    cmMachine *m = machine("m1");
    // Room for 8 starters here and for 8 tasks of the class below keeps those limits out of the
    // way, so 3 or 4 running tasks are judged by the START_CLASS limit of 4.
    m->max_starters = 8;
    Machine_Allocation candidate;
    candidate.cm_machine = m;
    for (int running_tasks : {3, 4}) {
        SCOPED_TRACE(running_tasks);
        RunClassRec *rec = this->running("m1", {{"A", running_tasks}})->get_runclass(cls("A"));
        // Set in each pass, because running() has deleted the record that carried the previous
        // value.
        rec->max_count = 8;
        int rc = hard.check_resources(s->theNode(0), &candidate, false);
        std::string why = reasons();
        if (running_tasks == 3) {
            EXPECT_EQ(rc, 0) << why;
        } else {
            EXPECT_EQ(rc, -2);
            EXPECT_NE(why.find("because of the START_CLASS[A] constraint of 4 for \"azavazudes\". "
                               "Total tasks running = 4, req = 0.\n"),
                      std::string::npos)
                << why;
        }
    }
}

}  // namespace

namespace {

// With the RAS module's detail messages on, the reason also goes to the
// step's message under construction as a ">:" item.
TEST_F(StartClass, TheReasonJoinsTheStepsRASMessageWhenDetailIsOn) {
    char folder[] = "/tmp/zv-startclass-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    cmStep *s = step({1}, "A");
    s->scheRASMsg = new RASMsg;
    cmMachine *m = running("m1", {{"A", 5}});
    // Detail off has to come first: both passes share one message, and an item added with detail
    // on would still be found in a later pass without it.
    for (bool detail : {false, true}) {
        SCOPED_TRACE(detail);
        auto *module = new RASModule((dir + "/CM.RAS" + std::to_string(detail)).c_str(), 10, 1000,
                                     "/bin/true", "sh", "w");
        module->processTraceFlags(detail ? DISPATCHING_CYCLE : JOBLIFE_CYCLE);
        RASModule::setDefRASModule(module);
        EXPECT_EQ(hard.checkStartClass(s, m, false), -1);
        const char *raw = s->scheRASMsg->_msg.raw_data;
        const std::string item =
            ">:Step m1.1.0 cannot run on machine m1 because of the START_CLASS[A] constraint of 4 "
            "for \"azavazudes\". Total tasks running = 5, req = 0.\n";
        EXPECT_EQ(raw != nullptr && std::string(raw).find(item) != std::string::npos, detail)
            << (raw != nullptr ? raw : "(none)");
    }
    // A module given no trace flags becomes the default, so the one with detail on does not stay
    // in force for what follows in the process.
    RASModule::setDefRASModule(
        new RASModule((dir + "/CM.RAS.off").c_str(), 10, 1000, "/bin/true", "sh", "w"));
    std::filesystem::remove_all(dir);
}

}  // namespace
