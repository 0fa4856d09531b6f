// The form a job-queue daemon hands a step's nodes in with: each node with
// its instance bounds and tasks, each task with its kind, instances and
// requirements, read back as sent; a shape the central manager cannot
// place fails the read of the step.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/job/Node.h"
#include "lib/job/Step.h"
#include "lib/job/Task.h"
#include "lib/sdo/ContextFactory.h"
#include "lib/sdo/Element.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"

namespace {

class HandedInStep : public Step {
public:
    int encode(NetStream &s) override { return Step::encode(s) && routeNodes(s); }
};

class StepNodeForm : public ::testing::Test {
protected:
    void SetUp() override {
        context_factory().add_context_allocator(ZV_StepType,
                                                []() -> Context * { return Step::createNew(); });
        Node::addContextAllocators();
    }
    // A step of one node per shape given, each with one task.
    static Step *stepOf(const std::vector<std::function<Node *()>> &nodes) {
        Step *step = new HandedInStep;
        step->get_ref("test");
        step->id("h.1.0");
        for (const auto &make : nodes) step->addNode(make());
        return step;
    }
    // The step read back; null when its read failed.
    static Step *roundTrip(Step *sent) {
        MemoryStream s;
        EXPECT_GT(Element::route(s, sent), 0);
        s.rewind();
        Element *el = nullptr;
        if (Element::route_decode(s, el) <= 0) return nullptr;
        Step *got = dynamic_cast<Step *>(el);
        if (got != nullptr) got->get_ref("test");
        return got;
    }
    static Node *node(int min, int max, std::vector<Task *> tasks) {
        auto *n = new Node;
        n->instances(min, max);
        for (Task *t : tasks) n->addTask(t);
        return n;
    }
    static Task *task(Task::task_type type, int instances,
                      std::vector<std::pair<const char *, uint64_t>> reqs = {}) {
        auto *t = new Task(type, instances);
        for (const auto &[name, amount] : reqs) t->addResourceReq(new ZvResourceReq(name, amount));
        return t;
    }
};

TEST_F(StepNodeForm, NodesTasksAndRequirementsComeBackAsSent) {
    Step *sent = stepOf({
        [] {
            return node(1, 1, {task(Task::UNSPECIFIED, 4, {{"ConsumableCpus", 2}})});
        },
        [] {
            return node(2, 5,
                        {task(Task::MASTER, 1),
                         task(Task::PARALLEL, 3, {{"ConsumableMemory", UINT64_MAX}, {"lic", 0}})});
        },
    });
    Step *got = roundTrip(sent);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->nodeCount(), 2);
    std::vector<std::string> seen;
    UiList<Node>::cursor_t nc = nullptr;
    int index = 0;
    for (Node *n = got->getFirstNode(nc); n != nullptr; n = got->getNextNode(nc), index++) {
        EXPECT_EQ(n->index(), index);
        EXPECT_EQ(n->step(), got);
        EXPECT_EQ(n->machineCount(), 0);
        std::string line =
            std::to_string(n->minInstances()) + ".." + std::to_string(n->maxInstances()) + ":";
        UiList<Task>::cursor_t tc = nullptr;
        for (Task *t = n->getFirstTask(tc); t != nullptr; t = n->getNextTask(tc)) {
            line += " " + std::to_string(t->taskType()) + "x" + std::to_string(t->instances());
            UiList<ZvResourceReq>::cursor_t rc = nullptr;
            for (ZvResourceReq *r = t->getFirstResourceReq(rc); r != nullptr;
                 r = t->getNextResourceReq(rc))
                line += std::string(" ") + r->name().c_str() + "=" + std::to_string(r->amount());
        }
        seen.push_back(line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "1..1: 0x4 ConsumableCpus=2",
                        "2..5: 1x1 2x3 ConsumableMemory=18446744073709551615 lic=0"}));
    // The master task needs no initiator: 1 x 4 and 5 x 3.
    EXPECT_EQ(got->initiatorCount(), 19);
    got->rel_ref("test");
    sent->rel_ref("test");

    // A step without nodes sends none and gets none.
    Step *bare = stepOf({});
    got = roundTrip(bare);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->nodeCount(), 0);
    got->rel_ref("test");
    bare->rel_ref("test");
}

TEST_F(StepNodeForm, AShapeThatCannotBePlacedFailsTheStep) {
    struct Case {
        const char *logged;
        std::function<Node *()> make;
    };
    const std::vector<Case> cases = {
        {"Refusing a node of 0 instances", [] { return node(0, 1, {task(Task::UNSPECIFIED, 1)}); }},
        {"refusing a node with at most fewer instances than at least",
         [] { return node(3, 2, {task(Task::UNSPECIFIED, 1)}); }},
        {"refusing a node with no task", [] { return node(1, 1, {}); }},
        {"Refusing a task of 0 instances", [] { return node(1, 1, {task(Task::UNSPECIFIED, 0)}); }},
        {"Refusing the unknown task kind 7",
         [] { return node(1, 1, {task(static_cast<Task::task_type>(7), 1)}); }},
        {"Refusing a task requirement without a name",
         [] {
             return node(1, 1, {task(Task::UNSPECIFIED, 1, {{"", 1}})});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged);
        LogCapture log(DBG_ALWAYS);
        Step *sent = stepOf({[] { return node(1, 1, {task(Task::UNSPECIFIED, 1)}); }, c.make});
        EXPECT_EQ(roundTrip(sent), nullptr);
        EXPECT_TRUE(log->contains(c.logged)) << log->text();
        sent->rel_ref("test");
    }
}

}  // namespace
