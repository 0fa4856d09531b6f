#include "lib/config/ZvCluster.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/config/ZvMachine.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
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

}  // namespace
