/*
 * Exercises the machines a node uses: each is linked with a usage that counts its instances, and
 * can be found by link or by position. Adding a machine takes a reference that the node gives back
 * when it goes, so the tests hold references of their own and read the counts. Later tests
 * exchange two machines in a node and copy a node without its machines.
 */
#include "lib/job/Node.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The fixture keeps one reference on each machine, so both outlive the node and a count of 1 means
// that the node holds none.
class NodeMachines : public ::testing::Test {
protected:
    void SetUp() override {
        short_name = new Machine("alpha");
        qualified = new Machine("beta.example.org");
        short_name->get_ref("test");
        qualified->get_ref("test");
    }
    void TearDown() override {
        // The node goes first, while its machines are still held. A test that has deleted it sets
        // the pointer to null, which delete accepts.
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
    // By position too, in link order, and from the start again once cleared.
    EXPECT_EQ(node->machineAt(0).machine, short_name);
    EXPECT_EQ(node->machineAt(0).usage, ua);
    EXPECT_EQ(node->machineAt(1).machine, qualified);
    EXPECT_EQ(node->machineAt(1).usage, ub);
    // After clearing, the next machine added takes position 0 again, although it was second
    // before.
    node->clearMachines();
    NodeMachineUsage *again = node->addMachine(qualified, b);
    EXPECT_EQ(node->machineCount(), 1);
    EXPECT_EQ(node->machineAt(0).machine, qualified);
    EXPECT_EQ(node->machineAt(0).usage, again);
}

// Each placement is one more instance on the machine, under either name.
TEST_F(NodeMachines, AShortNameAndItsQualifiedFormAreOneMachine) {
    Node::machine_cursor_t b = nullptr;
    NodeMachineUsage *ub = node->addMachine(qualified, b);
    EXPECT_EQ(ub->count(), 1);
    // "beta" is a separate Machine object, yet it matches "beta.example.org" by name, so no second
    // link or usage is made and the count goes from 1 to 2.
    Machine *same = new Machine("beta");
    same->get_ref("test");
    Node::machine_cursor_t other = nullptr;
    EXPECT_EQ(node->addMachine(same, other), ub);
    EXPECT_EQ(ub->count(), 2);
    EXPECT_EQ(node->machineCount(), 1);
    // This link was never part of the node, so the usage must be found through the machine it
    // carries and not through the link's own address.
    UiLink<Machine> link(same);
    EXPECT_EQ(node->machineUsage(&link), ub);
    same->rel_ref("test");
}

TEST_F(NodeMachines, NothingForNoLinkAnEmptyLinkOrAnUnusedMachine) {
    Node::machine_cursor_t a = nullptr;
    node->addMachine(short_name, a);
    // Three ways to find nothing: no link at all, a link that carries no machine, and a link to a
    // machine that the node was not given.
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
    // The master task is left out, so one instance has 4 initiators, and a usage count of 3 gives
    // 3 * 4 = 12.
    EXPECT_EQ(node.initiatorCount(0), 4);
    EXPECT_EQ(node.initiatorCount(*usage), 12);
    // The node still has its own reference, so the machine lasts until the node leaves scope.
    m->rel_ref("test");
}

TEST(NodeMachineUsageDeathTest, NegativeCountEndsTheProcess) {
    NodeMachineUsage usage;
    // Zero is still a valid count; the first negative one ends the process, which EXPECT_DEATH
    // observes in a child process.
    usage.count(0);
    EXPECT_DEATH(usage.count(-1), "negative instance count -1");
}

}  // namespace

namespace {

// A moved use keeps its usage and the node's one reference follows the
// machine; a node using both machines swaps them.
TEST_F(NodeMachines, ExchangingMachinesMovesUsagesAndReferences) {
    Machine *gamma = new Machine("gamma");
    gamma->get_ref("test");
    struct Case {
        const char *name;
        bool uses_alpha, uses_gamma;
        bool changed;
    };
    const Case cases[] = {
        {"only the old machine", true, false, true},
        {"only the other machine", false, true, true},
        {"both", true, true, true},
        {"neither", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Node *n = new Node;
        NodeMachineUsage *ua = nullptr;
        NodeMachineUsage *ug = nullptr;
        Node::machine_cursor_t link = nullptr;
        if (c.uses_alpha) ua = n->addMachine(short_name, link);
        if (c.uses_gamma) ug = n->addMachine(gamma, link);
        // The counts are read after the machines are added, so they include the node's references
        // and any later change comes from the exchange alone.
        int alpha_refs = short_name->display_ref();
        int gamma_refs = gamma->display_ref();
        EXPECT_EQ(n->exchangeMachines(short_name, gamma), c.changed);
        std::vector<std::pair<std::string, NodeMachineUsage *>> after;
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc))
            after.emplace_back(m->name(), n->machineUsage(mc));
        // Usages stay at their positions and only the machine beside them changes: with both in
        // use, alpha with ua and gamma with ug become gamma with ua and alpha with ug.
        std::vector<std::pair<std::string, NodeMachineUsage *>> expected;
        if (c.uses_alpha) expected.emplace_back("gamma", ua);
        if (c.uses_gamma) expected.emplace_back("alpha", ug);
        EXPECT_EQ(after, expected);
        std::vector<std::pair<std::string, NodeMachineUsage *>> by_position;
        for (int i = 0; i < n->machineCount(); i++)
            by_position.emplace_back(n->machineAt(i).machine->name(), n->machineAt(i).usage);
        EXPECT_EQ(by_position, expected);
        // With alpha alone in use, moved is 1: alpha goes from 2 references to 1 and gamma from 1
        // to 2. With gamma alone it is -1 and the counts move the other way. With both or neither,
        // each machine ends with as many as before.
        int moved = c.uses_alpha == c.uses_gamma ? 0 : (c.uses_alpha ? 1 : -1);
        EXPECT_EQ(short_name->display_ref(), alpha_refs - moved);
        EXPECT_EQ(gamma->display_ref(), gamma_refs + moved);
        delete n;
    }
    gamma->rel_ref("test");
}

// A copy has the shape of the node and no machines.
TEST_F(NodeMachines, ACopyForMigrationHasTheShapeAndNoMachines) {
    node->instances(2, 3);
    node->hostListIndex(4);
    node->requirements(string("Memory > 10"));
    node->addTask(new Task(Task::PARALLEL, 5));
    Node::machine_cursor_t link = nullptr;
    node->addMachine(short_name, link);
    Node *copy = node->copyForMigration();
    EXPECT_EQ(copy->minInstances(), 2);
    EXPECT_EQ(copy->maxInstances(), 3);
    EXPECT_EQ(copy->hostListIndex(), 4);
    EXPECT_STREQ(copy->requirements().c_str(), "Memory > 10");
    // The 5 shows that the copy has the parallel task too, since the initiators are counted from
    // the tasks.
    EXPECT_EQ(copy->initiatorCount(0), 5);
    EXPECT_EQ(copy->machineCount(), 0);
    copy->rel_ref("test");
}

}  // namespace
