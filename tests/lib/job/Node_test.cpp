#include "lib/job/Node.h"

#include <gtest/gtest.h>

namespace {

class NodeMachines : public ::testing::Test {
protected:
    void SetUp() override {
        short_name = new Machine("alpha");
        qualified = new Machine("beta.example.org");
        short_name->get_ref("test");
        qualified->get_ref("test");
    }
    void TearDown() override {
        delete node;
        short_name->rel_ref("test");
        qualified->rel_ref("test");
    }

    Node *node = new Node;
    Machine *short_name = nullptr;
    Machine *qualified = nullptr;
};

TEST_F(NodeMachines, UsageIsFoundByTheMachineOnTheLink) {
    Node::machine_cursor_t a = nullptr;
    Node::machine_cursor_t b = nullptr;
    NodeMachineUsage *ua = node->addMachine(short_name, a);
    NodeMachineUsage *ub = node->addMachine(qualified, b);
    ASSERT_NE(ua, ub);
    EXPECT_EQ(node->machineUsage(a), ua);
    EXPECT_EQ(node->machineUsage(b), ub);
    EXPECT_EQ(node->machineCount(), 2);
}

TEST_F(NodeMachines, AShortNameAndItsQualifiedFormAreOneMachine) {
    Node::machine_cursor_t b = nullptr;
    NodeMachineUsage *ub = node->addMachine(qualified, b);
    Machine *same = new Machine("beta");
    same->get_ref("test");
    Node::machine_cursor_t other = nullptr;
    EXPECT_EQ(node->addMachine(same, other), ub);
    EXPECT_EQ(node->machineCount(), 1);
    UiLink<Machine> link(same);
    EXPECT_EQ(node->machineUsage(&link), ub);
    same->rel_ref("test");
}

TEST_F(NodeMachines, NothingForNoLinkAnEmptyLinkOrAnUnusedMachine) {
    Node::machine_cursor_t a = nullptr;
    node->addMachine(short_name, a);
    UiLink<Machine> empty(nullptr);
    Machine *unused = new Machine("gamma");
    unused->get_ref("test");
    UiLink<Machine> unused_link(unused);
    EXPECT_EQ(node->machineUsage(nullptr), nullptr);
    EXPECT_EQ(node->machineUsage(&empty), nullptr);
    EXPECT_EQ(node->machineUsage(&unused_link), nullptr);
    unused->rel_ref("test");
}

TEST_F(NodeMachines, NodeHoldsAReferenceOnEachMachineUntilItGoes) {
    Node::machine_cursor_t a = nullptr;
    node->addMachine(short_name, a);
    EXPECT_EQ(short_name->display_ref(), 2);
    delete node;
    node = nullptr;
    EXPECT_EQ(short_name->display_ref(), 1);
}

TEST(NodeInitiators, UsageCountTimesTheNonMasterInstances) {
    Node node;
    node.addTask(new Task(Task::MASTER, 1));
    node.addTask(new Task(Task::PARALLEL, 4));
    Machine *m = new Machine("alpha");
    m->get_ref("test");
    Node::machine_cursor_t link = nullptr;
    NodeMachineUsage *usage = node.addMachine(m, link);
    usage->count(3);
    EXPECT_EQ(node.initiatorCount(0), 4);
    EXPECT_EQ(node.initiatorCount(*usage), 12);
    m->rel_ref("test");
}

TEST(NodeMachineUsageDeathTest, NegativeCountEndsTheProcess) {
    NodeMachineUsage usage;
    usage.count(0);
    EXPECT_DEATH(usage.count(-1), "negative instance count -1");
}

}  // namespace
