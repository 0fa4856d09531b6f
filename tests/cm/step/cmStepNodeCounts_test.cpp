// The node and initiator counts of a step over its node requirements.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "cm/step/cmStep.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"

namespace {

struct NodeShape {
    int min_instances;
    int max_instances;
    int parallel_tasks;  // instances of the node's parallel task
    bool with_master;    // a master task, which takes no initiator
};

struct CountCase {
    const char *name;
    std::vector<NodeShape> nodes;
    int min_nodes;
    int max_nodes;
    int min_initiators;
    int max_initiators;
    int task_entries;  // getMaxNodes: the task entries over the nodes
};

class CmStepNodeCounts : public ::testing::TestWithParam<CountCase> {
protected:
    void SetUp() override {
        step = new cmStep;
        step->get_ref("test");
        step->id("n1.1.0");
    }
    void TearDown() override { step->rel_ref("test"); }

    cmStep *step = nullptr;
};

TEST_P(CmStepNodeCounts, SumsOverTheNodeRequirements) {
    const CountCase &c = GetParam();
    std::vector<Node *> made;
    for (const NodeShape &shape : c.nodes) {
        Node *n = new Node;
        n->instances(shape.min_instances, shape.max_instances);
        if (shape.with_master) n->addTask(new Task(Task::MASTER, 1));
        n->addTask(new Task(Task::PARALLEL, shape.parallel_tasks));
        step->addNode(n);
        made.push_back(n);
    }
    EXPECT_EQ(step->get_minimum_nodes(), c.min_nodes);
    EXPECT_EQ(step->get_maximum_nodes(), c.max_nodes);
    EXPECT_EQ(step->get_minimum_initiators(), c.min_initiators);
    EXPECT_EQ(step->get_maximum_initiators(), c.max_initiators);
    EXPECT_EQ(step->theNode(), made.empty() ? nullptr : made.front());
    for (int i = -1; i <= static_cast<int>(made.size()); i++)
        EXPECT_EQ(step->theNode(i), i >= 0 && i < static_cast<int>(made.size()) ? made[i] : nullptr)
            << i;
    EXPECT_EQ(step->getMaxNodes(), c.task_entries);
}

TEST(CmStepMaxNodes, CountedOnFirstUseAndAgainAfterAReset) {
    cmStep *step = new cmStep;
    step->get_ref("test");
    Node *n = new Node;
    n->addTask(new Task(Task::MASTER, 1));
    n->addTask(new Task(Task::PARALLEL, 4));
    step->addNode(n);
    EXPECT_EQ(step->getMaxNodes(), 2);
    Node *more = new Node;
    more->addTask(new Task(Task::PARALLEL, 1));
    step->addNode(more);
    EXPECT_EQ(step->getMaxNodes(), 2);
    step->resetMaxNodes();
    EXPECT_EQ(step->getMaxNodes(), 3);
    step->rel_ref("test");
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CmStepNodeCounts,
    ::testing::Values(
        CountCase{"NoNodes", {}, 0, 0, 0, 0, 0},
        CountCase{"OneNode", {{2, 5, 3, false}}, 2, 5, 6, 15, 1},
        // The master task is no initiator; each node's own
        // instances weigh its own initiators.
        CountCase{"TwoNodesWithMaster", {{1, 4, 2, true}, {3, 3, 1, false}}, 4, 7, 5, 11, 3},
        // Sums past the int range stand at the no-limit value
        // instead of wrapping.
        CountCase{"HugeRequest",
                  {{INT_MAX - 1, INT_MAX, 4, false}, {2, 2, 1, false}},
                  INT_MAX,
                  INT_MAX,
                  INT_MAX,
                  INT_MAX,
                  2}),
    [](const ::testing::TestParamInfo<CountCase> &info) { return std::string(info.param.name); });

}  // namespace
