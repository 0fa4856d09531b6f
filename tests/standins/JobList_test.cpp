/*
 * Checks that what a job list says about its steps survives being encoded and read back. Objects
 * are routed into a MemoryStream, which is rewound and decoded through Element::route_decode; the
 * decode builds them with allocators that must be in the context factory first. One test sends
 * single steps, the others send a whole list with routeJobList and read jobs until an element that
 * is no Job ends it. Decoded objects are reference counted: a test takes a reference before it
 * uses a job or step and drops it afterwards.
 */
#include "standins/JobList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/config/ZvMachine.h"
#include "lib/job/Job.h"
#include "lib/job/Node.h"
#include "lib/job/Step.h"
#include "lib/job/StepVars.h"
#include "lib/job/Task.h"
#include "lib/sdo/ContextFactory.h"
#include "lib/sdo/Element.h"
#include "tests/support/MemoryStream.h"

namespace {

// Each test calls this before its first decode, so that it does not depend on another test having
// run.
void allocateJobsAndSteps() {
    context_factory().add_context_allocator(ZV_JobType,
                                            []() -> Context * { return Job::createNew(); });
    context_factory().add_context_allocator(ZV_StepType,
                                            []() -> Context * { return Step::createNew(); });
}

// The step read back from its stream form.
Step *roundTrip(Step *sent) {
    MemoryStream s;
    EXPECT_GT(Element::route(s, sent), 0);
    s.rewind();
    Element *el = nullptr;
    EXPECT_GT(Element::route_decode(s, el), 0);
    Step *got = dynamic_cast<Step *>(el);
    // This reference passes to the caller, who has to release it. An element that is no Step gives
    // null, which the caller must check.
    if (got != nullptr) got->get_ref("test");
    return got;
}

// A start order's step names the machines of its nodes, or those it was
// told when it has no nodes; an idle step names none.
TEST(JobList, AStartOrdersStepNamesTheMachinesItRunsOn) {
    allocateJobsAndSteps();
    auto *m1 = new ZvMachine("m1");
    auto *m2 = new ZvMachine("m2");
    // The test's own references keep both machines alive while the nodes of the single cases come
    // and go.
    m1->get_ref("test");
    m2->get_ref("test");
    struct Case {
        const char *what;
        std::vector<Machine *> on_node;
        std::vector<std::string> told;
        std::vector<std::string> named;
    };
    // Names come back without repeats, so a node with m1 twice gives m1 once. What the step was
    // told counts only when it has no node: with m1 on a node and m2 told, the result is m1 alone.
    const Case cases[] = {
        {"placed on two machines", {m1, m2}, {}, {"m1", "m2"}},
        {"one machine twice", {m1, m1}, {}, {"m1"}},
        {"told, without nodes", {}, {"m2"}, {"m2"}},
        {"nodes win over what it was told", {m1}, {"m2"}, {"m1"}},
        {"idle", {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Step *step = new Step;
        step->get_ref("test");
        step->id("h.1.0");
        // A case without machines gets no node at all, not an empty one; that is what lets the
        // told names through.
        if (!c.on_node.empty()) {
            auto *node = new Node;
            node->addTask(new Task(Task::UNSPECIFIED, 1));
            for (Machine *m : c.on_node) {
                Node::machine_cursor_t link = nullptr;
                node->addMachine(m, link);
            }
            step->addNode(node);
        }
        Vector<string> told;
        for (const std::string &t : c.told) told.insert(string(t.c_str()));
        // Set in every case, even with an empty list, so the case with both sources really sends
        // both.
        step->runningOn(told);
        Step *got = roundTrip(step);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(startedOn(*got), c.named);
        got->rel_ref("test");
        step->rel_ref("test");
    }
    m1->rel_ref("test");
    m2->rel_ref("test");
}

// The list names each started step's machines and dispatch time, and
// none for an idle one.
TEST(JobList, TheListNamesEachStartedStepsMachinesAndDispatchTime) {
    allocateJobsAndSteps();
    // The second job keeps its default state, machines and dispatch time; the test expects these
    // to arrive as idle, no names and 0.
    std::vector<ListedJob> jobs(2);
    jobs[0].number = 1;
    jobs[0].job_class = "small";
    jobs[0].state = STATE_RUNNING;
    jobs[0].machines = {"127.0.0.1"};
    jobs[0].dispatched = 1700000123;
    jobs[1].number = 2;
    jobs[1].job_class = "small";
    MemoryStream s;
    // The time passed here is 123 seconds before the first job's dispatch time, so a step carrying
    // the wrong one of the two would be noticed.
    ASSERT_TRUE(routeJobList(s, JobOwner{"127.0.0.1", "ann", "default"}, jobs, 1700000000));
    s.rewind();
    std::vector<std::vector<std::string>> named;
    std::vector<int> states;
    std::vector<time_t> dispatched;
    for (;;) {
        Element *el = nullptr;
        ASSERT_GT(Element::route_decode(s, el), 0);
        Job *j = dynamic_cast<Job *>(el);
        // The element that ends the list is freed directly, since no reference was taken on it. If
        // it were missing, the decode check above would fail and end the loop.
        if (j == nullptr) {
            el->deallocate();
            break;
        }
        j->get_ref("test");
        Job::step_cursor_t link = nullptr;
        for (JobStep *js = j->getFirstJobStep(link); js != nullptr; js = j->getNextJobStep(link)) {
            Step *st = dynamic_cast<Step *>(js);
            ASSERT_NE(st, nullptr);
            named.push_back(startedOn(*st));
            states.push_back(st->state());
            dispatched.push_back(st->dispatched());
        }
        j->rel_ref("test");
    }
    // The three vectors are filled in step, so the same index in each belongs to the same step.
    EXPECT_EQ(named, (std::vector<std::vector<std::string>>{{"127.0.0.1"}, {}}));
    EXPECT_EQ(states, (std::vector<int>{STATE_RUNNING, STATE_IDLE}));
    EXPECT_EQ(dispatched, (std::vector<time_t>{1700000123, 0}));
}

// A listed job's wall-clock limit and node go with its step, the node's task
// and requirements too; a job without them sends neither.
TEST(JobList, EachStepCarriesTheNodeItsJobFileGave) {
    allocateJobsAndSteps();
    // The steps of this list carry nodes with tasks and requirements, and the decode needs
    // allocators for those as well.
    Node::addContextAllocators();
    std::vector<ListedJob> jobs(2);
    jobs[0].number = 1;
    jobs[0].job_class = "small";
    // One to two instances, four tasks, and three ConsumableCpus for the task.
    jobs[0].node = {1, 2, 4, {{"ConsumableCpus", 3}}};
    jobs[0].wall_clock_limit = 600;
    jobs[1].number = 2;
    jobs[1].job_class = "small";
    MemoryStream s;
    ASSERT_TRUE(routeJobList(s, JobOwner{"127.0.0.1", "ann", "default"}, jobs, 1700000000));
    s.rewind();
    std::vector<std::string> shapes;
    for (;;) {
        Element *el = nullptr;
        ASSERT_GT(Element::route_decode(s, el), 0);
        Job *j = dynamic_cast<Job *>(el);
        if (j == nullptr) {
            el->deallocate();
            break;
        }
        j->get_ref("test");
        Job::step_cursor_t link = nullptr;
        Step *st = dynamic_cast<Step *>(j->getFirstJobStep(link));
        ASSERT_NE(st, nullptr);
        // The shape is the hard limit, the node count, then for each node its instances, tasks and
        // first requirement. The first job gives "600 1 1,2 x4 ConsumableCpus:3". The second has
        // neither limit nor node, so the loop below adds nothing and "-1 0" remains.
        std::string shape = std::to_string(st->stepVars().wallClockLimit().hard()) + " " +
                            std::to_string(st->nodeCount());
        UiList<Node>::cursor_t nc = nullptr;
        for (Node *n = st->getFirstNode(nc); n != nullptr; n = st->getNextNode(nc)) {
            UiList<Task>::cursor_t tc = nullptr;
            Task *t = n->getFirstTask(tc);
            ASSERT_NE(t, nullptr);
            UiList<ZvResourceReq>::cursor_t rc = nullptr;
            ZvResourceReq *r = t->getFirstResourceReq(rc);
            ASSERT_NE(r, nullptr);
            shape += " " + std::to_string(n->minInstances()) + "," +
                     std::to_string(n->maxInstances()) + " x" + std::to_string(t->instances()) +
                     " " + r->name().c_str() + ":" + std::to_string(r->amount());
        }
        shapes.push_back(shape);
        j->rel_ref("test");
    }
    EXPECT_EQ(shapes, (std::vector<std::string>{"600 1 1,2 x4 ConsumableCpus:3", "-1 0"}));
}

}  // namespace
