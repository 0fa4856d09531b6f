#include "lib/config/ZvCluster.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/config/ZvMachine.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/job/Step.h"
#include "lib/job/Task.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/util/Expression.h"
#include "tests/support/LogCapture.h"

namespace {

std::string formatted(EXPR *e) {
    if (e == nullptr) return "(null)";
    char *text = FormatExpression2(e);
    std::string s = text;
    free(text);
    return s;
}

// The priority expressions are parsed with the statements; text that does
// not parse is warned about where it stands and replaced by the built-in.
TEST(ZvCluster, PriorityExpressionsParsedWithTheReading) {
    const struct {
        const char *key;
        const char *value;
        const char *sysprio;
        const char *machprio;
        const char *warning;  // or null
    } cases[] = {
        {"SYSPRIO", "QDate * (2 + UserPrio)", "SYSPRIO = QDate * (2 + UserPrio)", "(null)",
         nullptr},
        {"SYSPRIO", "QDate *", "SYSPRIO = 0", "(null)",
         "cfg, line 7: the expression \"QDate *\" of SYSPRIO does not parse; the built-in "
         "expression \"0\" is used.\n"},
        {"MACHPRIO", "1) || (1", "(null)", "MACHPRIO = 0 - LoadAvg",
         "cfg, line 7: the expression \"1) || (1\" of MACHPRIO does not parse; the built-in "
         "expression \"0 - (LoadAvg)\" is used.\n"},
        {"MACHPRIO", "Cpus - LoadAvg", "(null)", "MACHPRIO = Cpus - LoadAvg", nullptr},
        {"SYSPRIO", "", "(null)", "(null)", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        LogCapture log;
        ZvCluster cluster;
        EXPECT_EQ(cluster.sysprio_expr(), nullptr);
        cluster.addStatement(c.key, c.value, "cfg", 7);
        EXPECT_EQ(formatted(cluster.sysprio_expr()), c.sysprio);
        EXPECT_EQ(formatted(cluster.machprio_expr()), c.machprio);
        if (c.warning != nullptr)
            EXPECT_TRUE(log->contains(c.warning)) << log->text();
        else
            EXPECT_FALSE(log->contains("does not parse")) << log->text();
    }
}

// A re-read replaces the statements and with them the parsed expressions.
TEST(ZvCluster, RereadReplacesTheExpressions) {
    ZvCluster cluster;
    cluster.addStatement("SYSPRIO", "1", "cfg", 1);
    ConfigStringContainer *fresh = new ConfigStringContainer;
    fresh->addExpression("SYSPRIO", "2 + 2", 3);
    cluster.setStatements(fresh, "cfg");
    EXPECT_EQ(formatted(cluster.sysprio_expr()), "SYSPRIO = 2 + 2");
    ConfigStringContainer *none = new ConfigStringContainer;
    cluster.setStatements(none, "cfg");
    EXPECT_EQ(cluster.sysprio_expr(), nullptr);
}

// A node's consumable resources set aside for one placement: on the
// machine's resource of the name, else on the cluster's floating one; all
// or nothing, and given back by key.
class Resolution : public ::testing::Test {
protected:
    void SetUp() override {
        cluster.addStatement("FLOATING_RESOURCES", "licence(3) tapes(1)", "test", 1);
        cluster.addStatement("SCHEDULE_BY_RESOURCES", "licence ConsumableMemory", "test", 1);
        machine.getResourceList().addResource("ConsumableMemory", 100);
    }
    // A node asking memory once and a licence per instance of its task.
    void ask(Node &node, uint64_t memory, int task_instances, uint64_t licences) {
        node.addResourceReq(new ZvResourceReq("ConsumableMemory", memory));
        Task *task = new Task(Task::PARALLEL, task_instances);
        task->addResourceReq(new ZvResourceReq("licence", licences));
        // Not scheduled by: never tested, however much is asked.
        task->addResourceReq(new ZvResourceReq("tapes", 50));
        node.addTask(task);
        cluster.initializeResourceReqState(&node, ZvCluster::ALLRES);
    }
    uint64_t resolved(ZvResourceList &list, const char *name) {
        return list.getResource(name, 0)->usage().resolved;
    }

    ZvCluster cluster;
    ZvMachine machine{"node1"};
};

TEST_F(Resolution, EachAmountIsTestedAgainstWhatIsFreeAndSetAsideWhole) {
    Node first, second;
    ask(first, 40, 2, 1);
    ask(second, 40, 2, 1);
    ZvResourceList &floating = cluster.getResourceList();
    ZvResourceList &own = machine.getResourceList();

    EXPECT_EQ(cluster.resolveResources(&first, 0, &machine, 0, 0, false), 1);
    EXPECT_EQ(resolved(own, "ConsumableMemory"), 40u);
    EXPECT_EQ(resolved(floating, "licence"), 2u);
    EXPECT_EQ(resolved(floating, "tapes"), 0u);

    // Memory would fit again, the licences (2 more of 3) do not: nothing of
    // the second node is set aside.
    EXPECT_EQ(cluster.resolveResources(&second, 0, &machine, 0, 0, false), 0);
    EXPECT_EQ(resolved(own, "ConsumableMemory"), 40u);
    EXPECT_EQ(resolved(floating, "licence"), 2u);
    UiList<Task>::cursor_t tc;
    UiList<ZvResourceReq>::cursor_t rc;
    ZvResourceReq *licence = second.getFirstTask(tc)->getFirstResourceReq(rc);
    EXPECT_EQ(licence->state(), ZvResourceReq::notEnough);

    // The cluster alone has no memory to give.
    EXPECT_EQ(cluster.resolveResources(&second, 0, nullptr, 0, 0, false), 0);
    // With the licences left to a reservation, the machine's memory fits.
    EXPECT_EQ(cluster.resolveResources(&second, 0, &machine, 0, 0, true), 1);
    EXPECT_EQ(resolved(own, "ConsumableMemory"), 80u);
    EXPECT_EQ(resolved(floating, "licence"), 2u);

    cluster.undoResolveResources(&machine);
    EXPECT_EQ(resolved(own, "ConsumableMemory"), 0u);
    EXPECT_EQ(resolved(floating, "licence"), 0u);
}

TEST_F(Resolution, WhatIsInUseCountsAndAResetForgetsWhatWasResolved) {
    Node node;
    ask(node, 30, 1, 1);
    cluster.getResource("licence", 0)->consume(2);
    EXPECT_EQ(cluster.resolveResources(&node, 0, &machine, 0, 0, false), 1);
    Node more;
    ask(more, 10, 1, 1);
    EXPECT_EQ(cluster.resolveResources(&more, 0, &machine, 0, 0, false), 0);

    cluster.getResourceList().initResolveResources();
    machine.getResourceList().initResolveResources();
    EXPECT_EQ(resolved(cluster.getResourceList(), "licence"), 0u);
    EXPECT_EQ(cluster.resolveResources(&more, 0, &machine, 0, 0, false), 1);
    // An undo of a key that resolved nothing gives nothing back.
    cluster.undoResolveResources(nullptr);
    EXPECT_EQ(resolved(machine.getResourceList(), "ConsumableMemory"), 10u);
}

// How many tasks of a node the resources allow: per resource, what is
// available over what one task takes (the node's own request plus each
// task's, once); the smallest quotient stands.
TEST_F(Resolution, TasksAllowedAreTheSmallestQuotientOfWhatIsAvailable) {
    const int NO_LIMIT = 2147483647;
    const struct {
        const char *name;
        uint64_t memory_in_use;  // of the machine's 100
        uint64_t node_memory;    // 0: not asked
        uint64_t task_memory;
        uint64_t task_licences;  // of the cluster's 3
        int when;
        ZvMachine *machine;  // or null: the cluster alone
        bool floating_elsewhere;
        int tasks;
    } cases[] = {
        {"nothing asked", 0, 0, 0, 0, ZvCluster::NOW, &machine, false, NO_LIMIT},
        {"task memory alone", 0, 0, 30, 0, ZvCluster::NOW, &machine, false, 3},
        {"node and task memory add up per task", 0, 10, 15, 0, ZvCluster::NOW, &machine, false, 4},
        {"memory in use is not free", 40, 0, 30, 0, ZvCluster::NOW, &machine, false, 2},
        {"ideally the total counts, not what is in use", 40, 0, 30, 0, ZvCluster::IDEAL, &machine,
         false, 3},
        {"the scarcer resource decides", 0, 0, 10, 1, ZvCluster::NOW, &machine, false, 3},
        {"more asked than there is", 0, 0, 101, 0, ZvCluster::NOW, &machine, false, 0},
        {"a reservation counts the floating ones", 0, 0, 10, 1, ZvCluster::NOW, &machine, true, 10},
        {"the cluster alone counts only floating ones", 0, 0, 10, 2, ZvCluster::NOW, nullptr, false,
         1},
        {"the cluster alone, floating left to a reservation", 0, 0, 10, 2, ZvCluster::NOW, nullptr,
         true, NO_LIMIT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZvCluster fresh;
        fresh.addStatement("FLOATING_RESOURCES", "licence(3) tapes(1)", "test", 1);
        fresh.addStatement("SCHEDULE_BY_RESOURCES", "licence ConsumableMemory", "test", 1);
        ZvMachine host{"node2"};
        host.getResourceList().addResource("ConsumableMemory", 100);
        if (c.memory_in_use > 0)
            host.getResourceList().getResource("ConsumableMemory", 0)->consume(c.memory_in_use);
        Node node;
        if (c.node_memory > 0)
            node.addResourceReq(new ZvResourceReq("ConsumableMemory", c.node_memory));
        Task *task = new Task(Task::PARALLEL, 7);
        if (c.task_memory > 0)
            task->addResourceReq(new ZvResourceReq("ConsumableMemory", c.task_memory));
        if (c.task_licences > 0)
            task->addResourceReq(new ZvResourceReq("licence", c.task_licences));
        // Not scheduled by: never counted.
        task->addResourceReq(new ZvResourceReq("tapes", 50));
        node.addTask(task);
        fresh.initializeResourceReqState(&node, ZvCluster::ALLRES);
        ZvMachine *on = c.machine != nullptr ? &host : nullptr;
        EXPECT_EQ(fresh.resolveHowManyResources(&node, c.when, on, 0, ZvCluster::ALLRES,
                                                c.floating_elsewhere),
                  c.tasks);
        EXPECT_EQ(fresh.resolveHowManyResourcesAllMpls(&node, c.when, on, c.floating_elsewhere),
                  c.tasks);
    }
}

TEST_F(Resolution, WhatIsResolvedAlreadyIsNotCountedAgain) {
    Node first, second, third;
    ask(first, 40, 1, 1);
    ask(second, 40, 1, 1);
    ask(third, 40, 1, 1);
    // One task takes 40 of the memory and a licence: 100 / 40 and 3 / 1.
    EXPECT_EQ(cluster.resolveHowManyResourcesAllMpls(&third, ZvCluster::NOW, &machine, false), 2);
    EXPECT_EQ(cluster.resolveResourcesAllMpls(&first, ZvCluster::NOW, &machine, false), 0);
    EXPECT_EQ(cluster.resolveHowManyResourcesAllMpls(&third, ZvCluster::NOW, &machine, false), 1);
    EXPECT_EQ(cluster.resolveResourcesAllMpls(&second, ZvCluster::NOW, &machine, false), 0);
    EXPECT_EQ(cluster.resolveHowManyResourcesAllMpls(&third, ZvCluster::NOW, &machine, false), 0);
    EXPECT_EQ(cluster.resolveResourcesAllMpls(&third, ZvCluster::NOW, &machine, false), -1);
    cluster.undoResolveResources(&machine);
    EXPECT_EQ(cluster.resolveHowManyResourcesAllMpls(&third, ZvCluster::NOW, &machine, false), 2);
    // A machine without the resource cannot give a single task.
    ZvMachine bare{"node3"};
    EXPECT_EQ(cluster.resolveHowManyResourcesAllMpls(&third, ZvCluster::NOW, &bare, false), 0);
}

// Setting requests back to scheduling lifts only those the cluster
// schedules by; the step's own requests go with the first form only.
TEST_F(Resolution, RequestsTheClusterSchedulesByGoBackToUnknown) {
    Step step;
    ZvResourceReq *step_licence = new ZvResourceReq("licence", 1);
    step.addResourceReq(step_licence);
    Node *node = new Node;
    step.addNode(node);
    ask(*node, 40, 1, 1);
    UiList<Task>::cursor_t tc;
    UiList<ZvResourceReq>::cursor_t rc;
    Task *task = node->getFirstTask(tc);
    ZvResourceReq *licence = task->getFirstResourceReq(rc);
    ZvResourceReq *tapes = task->getNextResourceReq(rc);
    ASSERT_EQ(cluster.resolveResources(node, 0, &machine, 0, 0, false), 1);
    ASSERT_EQ(licence->state(), ZvResourceReq::hasEnough);

    cluster.setNodeResourcesToScheduling(node);
    EXPECT_EQ(licence->state(), ZvResourceReq::unknown);
    EXPECT_EQ(tapes->state(), ZvResourceReq::notSchedulingBy);
    EXPECT_EQ(step_licence->state(), ZvResourceReq::notSchedulingBy);
    cluster.setResourcesToScheduling(node);
    EXPECT_EQ(step_licence->state(), ZvResourceReq::unknown);
    EXPECT_EQ(tapes->state(), ZvResourceReq::notSchedulingBy);
}

TEST_F(Resolution, StepRequestsAreValidOnlyForScheduledFloatingResources) {
    const struct {
        const char *resource;
        bool valid;
    } cases[] = {
        {nullptr, true},              // nothing asked
        {"licence", true},            // floating and scheduled by
        {"tapes", false},             // floating, not scheduled by
        {"ConsumableMemory", false},  // scheduled by, a machine's
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.resource != nullptr ? c.resource : "none");
        Step step;
        if (c.resource != nullptr) step.addResourceReq(new ZvResourceReq(c.resource, 1));
        EXPECT_EQ(cluster.checkStepResourcesValidity(&step), c.valid);
    }
}

}  // namespace
