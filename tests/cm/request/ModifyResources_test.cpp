// The consumable-resource changes of a modification request: one amount on
// every task, lowered on a running step with its machines' accounting, and
// whole requirement statements checked against the class's maxima; a
// refusal anywhere leaves every task and machine as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/config/ZvResource.h"
#include "lib/sdo/ZV_Specification.h"
#include "tests/cm/request/ModifyFixture.h"

namespace {

// Names are compared as text in the expected strings, so this spelling is also the one the
// requirements print with.
const char *const CPUS = "ConsumableCpus";

// Builds steps with chosen requirements and turns them back into texts, so that a whole step can
// be compared with one expected list. The requests themselves go through the inherited socket-pair
// service.
class ModifyResourcesTest : public ModifyJobTest {
protected:
    // "name(amount) " for each requirement of the list's owner.
    template <class Owner>
    static std::string reqsOf(Owner *o) {
        // Every entry ends in a blank, which is why the expected texts do too. The entries keep
        // the list's order, so a statement's requirements must come out in the order they were
        // written.
        std::string text;
        UiList<ZvResourceReq>::cursor_t c = nullptr;
        for (ZvResourceReq *r = o->getFirstResourceReq(c); r != nullptr;
             r = o->getNextResourceReq(c))
            text += std::string(r->name().c_str()) + "(" + std::to_string(r->amount()) + ") ";
        return text;
    }
    // A node whose tasks each require the amount given of ConsumableCpus
    // (none for 0), of the task type given.
    static Node *node(cmStep *s, const std::vector<int> &amounts,
                      Task::task_type type = Task::PARALLEL) {
        auto *n = new Node;
        for (int amount : amounts) {
            // One task object per amount, each standing for one task. A task made with 0 has no
            // requirement at all, which is a different case from a requirement whose amount is 0.
            auto *t = new Task(type, 1);
            if (amount > 0) t->addResourceReq(new ZvResourceReq(CPUS, amount));
            n->addTask(t);
        }
        s->addNode(n);
        return n;
    }
    static Task *firstTask(Node *n) {
        UiList<Task>::cursor_t c = nullptr;
        return n->getFirstTask(c);
    }
    static Node *firstNode(cmStep *s) {
        UiList<Node>::cursor_t c = nullptr;
        return s->getFirstNode(c);
    }
    // Every task's requirements, node by node.
    static std::vector<std::string> tasksOf(cmStep *s) {
        // A task without requirements still adds an empty text, so positions in the result match
        // the tasks and a missing one cannot go unnoticed.
        std::vector<std::string> all;
        UiList<Node>::cursor_t nc = nullptr;
        for (Node *n = s->getFirstNode(nc); n != nullptr; n = s->getNextNode(nc)) {
            UiList<Task>::cursor_t tc = nullptr;
            for (Task *t = n->getFirstTask(tc); t != nullptr; t = n->getNextTask(tc))
                all.push_back(reqsOf(t));
        }
        return all;
    }
};

TEST_F(ModifyResourcesTest, AnIdleStepTakesTheAmountOnEveryTaskAndForwardsIt) {
    // A negative value lowers each task's own amount by that much, while a positive one replaces
    // it: 5 on tasks with none and 3 gives 5 on both, not 5 and 8.
    struct Row {
        const char *what;
        std::vector<std::vector<int>> nodes;
        // Makes the step parallel and the first node's tasks master tasks. Only a master without
        // the requirement is passed over; an ordinary task without it would get one.
        bool parallel_master;
        int value;
        int code;
        std::vector<std::string> tasks;
        // The amount the daemon is told, which is the resulting one and not the difference sent:
        // lowering 4 by 2 forwards 2, not -2.
        int forwarded;
    } rows[] = {
        {"a decrease on every task",
         {{4, 4}, {4}},
         false,
         -2,
         0,
         {"ConsumableCpus(2) ", "ConsumableCpus(2) ", "ConsumableCpus(2) "},
         2},
        {"a task without the requirement gets it",
         {{0, 3}},
         false,
         5,
         0,
         {"ConsumableCpus(5) ", "ConsumableCpus(5) "},
         5},
        {"the parallel master without it is passed over",
         {{0}, {4}},
         true,
         3,
         0,
         {"", "ConsumableCpus(3) "},
         3},
        {"a decrease below 0 at a later node changes no earlier task",
         {{4, 4}, {1}},
         false,
         -2,
         -28,
         {"ConsumableCpus(4) ", "ConsumableCpus(4) ", "ConsumableCpus(1) "},
         0},
        {"a decrease of a task without it",
         {{4}, {0}},
         false,
         -1,
         -28,
         {"ConsumableCpus(4) ", ""},
         0},
    };
    size_t forwarded = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        cmStep *s = filed(newJob(myName().c_str()));
        // The task type alone is not all the row sets up: the step's mode has to say parallel too
        // for its master to be a parallel master.
        if (row.parallel_master) s->mode(Step::PARALLEL);
        for (size_t i = 0; i < row.nodes.size(); i++)
            node(s, row.nodes[i], row.parallel_master && i == 0 ? Task::MASTER : Task::PARALLEL);
        Record p = request(CONSUMABLE_CPUS, s->id(), row.value);
        ModifyReply r = modify(*p);
        // Folds the reply into one number: 0 for an accepted request, otherwise the first code,
        // and 1 when no code came, which no row expects.
        EXPECT_EQ(r.replied && r.ack == 0 ? 0 : r.codes.empty() ? 1 : r.codes[0], row.code);
        // Checked for refused rows too. In the row with a 1 on the second node, 1 - 2 falls below
        // 0 after two tasks that could have been lowered, and those must still hold 4. All tasks
        // are therefore checked before the first is changed.
        EXPECT_EQ(tasksOf(s), row.tasks);
        if (row.code != 0) {
            ASSERT_EQ(r.messages.size(), 1u);
            EXPECT_NE(r.messages[0].find("7315-590 The request to modify the job step " +
                                         std::string(s->id()) + " is ignored because"),
                      std::string::npos);
            continue;
        }
        // The fake daemon keeps the orders of earlier rows, so the count grows with each accepted
        // row and the newest order is the last one.
        std::vector<FakeSchedd::Order> told = modifyOrders(++forwarded);
        ASSERT_EQ(told.size(), forwarded);
        EXPECT_EQ(told.back().value, row.forwarded);
    }
}

TEST_F(ModifyResourcesTest, ARunningStepOnlyLowersItsAmountAndItsMachinesFollow) {
    // Configured before the step runs, since a new configuration has to come before any step runs
    // on node1. Enforcement of the resource is what makes the daemon send the update order checked
    // at the end.
    configure("ENFORCE_CONSUMABLES = ConsumableCpus\n");
    node1->getResourceList().addResource(string(CPUS), 16);
    ZvResource *res = node1->getResource(string(CPUS), 0);
    ASSERT_NE(res, nullptr);
    cmStep *s = filed(newJob(myName().c_str()));
    setState(s, STATE_RUNNING);
    Task *task = firstTask(firstNode(s));
    task->addResourceReq(new ZvResourceReq(CPUS, 4));
    // The step is put into the running state by hand, so its use of the machine has to be booked
    // here as a start would have done: 4 of the 16, under the step's identifier.
    res->consume(4, string(s->id()));

    // The rows build on each other. The amount starts at 4; 8 would raise it and 4 would change
    // nothing, so both are refused. 2 is accepted, and -2 would then leave 2 - 2 = 0, which a
    // running step may not have.
    struct Row {
        int value;
        const char *refusal;  // empty: accepted
        uint64_t amount;
        uint64_t used;
    } rows[] = {
        {8, "its previously required consumable resource is less than to be decreased", 4, 4},
        {4, "the consumable resource not changed", 4, 4},
        {2, "", 2, 2},
        {-2, "the consumable resource can't be set to zero", 2, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        Record p = request(CONSUMABLE_CPUS, s->id(), row.value);
        ModifyReply r = modify(*p);
        if (*row.refusal == '\0') {
            EXPECT_EQ(r.ack, 0);
        } else {
            EXPECT_EQ(r.codes, std::vector<int>{-28});
            ASSERT_EQ(r.messages.size(), 1u);
            EXPECT_NE(r.messages[0].find(row.refusal), std::string::npos) << r.messages[0];
        }
        // Three records of the same amount must agree after every row: the task's requirement, the
        // machine's total in use, and the share booked to this step. Changing one without the
        // others would give back a wrong amount when the step ends.
        EXPECT_EQ(task->getResourceReq(CPUS, 0)->amount(), row.amount);
        EXPECT_EQ(res->get_used(), row.used);
        EXPECT_EQ(res->consumedBy(string(s->id())), row.amount);
    }
    // One order for the one accepted row. It names the step and the resource's keyword and carries
    // the new amount of 2, not the 2 that were released.
    ASSERT_TRUE(daemon.waitForCount(UpdateOSTRABCmd, 1));
    std::vector<FakeSchedd::Order> told = ordersOf(UpdateOSTRABCmd);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].step, s->id());
    EXPECT_EQ(told[0].value, CONSUMABLE_CPUS);
    EXPECT_EQ(told[0].amount, 2);
    EXPECT_EQ(modifyOrders(1).size(), 1u);
}

TEST_F(ModifyResourcesTest, AnIdleStepsMemoryMayBeLoweredToNothing) {
    cmStep *s = filed(newJob(myName().c_str()));
    Node *n = node(s, {0});
    firstTask(n)->addResourceReq(new ZvResourceReq("ConsumableMemory", 4));
    // Memory amounts are sent as 64-bit integers. The decrease of 4 takes the amount to exactly 0,
    // which an idle step may have. The requirement stays in the list with 0 and is not removed.
    Record p = request64(CONSUMABLE_MEMORY, s->id(), -4);
    EXPECT_EQ(modify(*p).ack, 0);
    EXPECT_EQ(tasksOf(s), std::vector<std::string>{"ConsumableMemory(0) "});

    cmStep *both = filed(newJob(myName().c_str()));
    // The node itself requires the memory while its task does not. The request would put it on the
    // task as well, and a resource may be named on only one of the two levels.
    node(both, {2})->addResourceReq(new ZvResourceReq("ConsumableMemory", 8));
    Record q = request64(CONSUMABLE_MEMORY, both->id(), 4);
    ModifyReply r = modify(*q);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_NE(r.messages[0].find("The consumable resource \"ConsumableMemory\" is specified by "
                                 "both the \"resources\" and \"node_resources\" statements."),
              std::string::npos);
}

TEST_F(ModifyResourcesTest, StatementsAreCheckedWholeAgainstTheClassBeforeTheyReplace) {
    // The class maximum for the tasks is written in lower case, yet it limits "ConsumableCpus"
    // below, so names match without regard to case. The licence is a floating resource and so
    // cannot be asked for per node.
    configure(
        "FLOATING_RESOURCES = licence(5)\n"
        "class capped {\n  MAX_RESOURCES = consumablecpus(8)\n"
        "  MAX_NODE_RESOURCES = ConsumableMemory(100)\n  user default {\n  }\n}\n");
    // Task and node texts expected after each row. A maximum may be reached but not passed: 8 CPUs
    // and 100 of memory are taken, 9 and 101 refused. A resource without a maximum, such as tapes,
    // is not limited by the class.
    struct Row {
        int op;
        const char *value;
        const char *refusal;  // empty: accepted
        std::string tasks;
        std::string nodes;
    } rows[] = {
        {RESOURCES, "ConsumableCpus(8) tapes(1)", "", "ConsumableCpus(8) tapes(1) ", ""},
        {RESOURCES, "ConsumableCpus(9)",
         "7315-596 The amount of the \"ConsumableCpus\" resource requested exceeds the maximum "
         "allowed for the \"capped\" class.",
         "ConsumableCpus(2) ", ""},
        {RESOURCES, "tapes(1) ConsumableCpus(x)",
         "The value associated with consumable resource \"ConsumableCpus\" is not valid.",
         "ConsumableCpus(2) ", ""},
        {RESOURCES, "9tapes(1)", "The string \"9tapes\" is not a valid consumable resource name.",
         "ConsumableCpus(2) ", ""},
        {RESOURCES, "ConsumableCpus 4",
         "7315-355 The string \"ConsumableCpus 4\" associated with the \"resources\" keyword",
         "ConsumableCpus(2) ", ""},
        {RESOURCES, "", "", "", ""},
        {NODE_RESOURCES, "ConsumableMemory(100)", "", "ConsumableCpus(2) ",
         "ConsumableMemory(100) "},
        {NODE_RESOURCES, "ConsumableMemory(101)", "7315-596", "ConsumableCpus(2) ", ""},
        {NODE_RESOURCES, "licence(1)",
         "7315-589 Syntax error: The floating resource \"licence\" cannot be specified using the "
         "\"node_resources\" keyword.",
         "ConsumableCpus(2) ", ""},
        {NODE_RESOURCES, "ConsumableCpus(1)", "specified by both", "ConsumableCpus(2) ", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        // Each row gets a fresh step, because an accepted statement replaces the requirements the
        // next row would compare with.
        cmStep *s = filed(newJob(myName().c_str()));
        // The class name is what ties the step to the maxima configured above.
        s->stepVars().insert(ZV_VarStepVarsJobClass, Element::allocate_string("capped"));
        s->mode(Step::PARALLEL);
        // Two tasks with 2 CPUs each. They are the amounts a refused row must leave alone, and the
        // reason a node statement naming the same resource is refused.
        Node *n = node(s, {2, 2});
        Record p = request(row.op, s->id(), row.value);
        ModifyReply r = modify(*p);
        if (*row.refusal == '\0') {
            EXPECT_EQ(r.ack, 0);
        } else {
            EXPECT_EQ(r.codes, std::vector<int>{-28});
            ASSERT_EQ(r.messages.size(), 1u);
            EXPECT_NE(r.messages[0].find(row.refusal), std::string::npos) << r.messages[0];
        }
        // Both tasks must show the same text, so a statement reaches every task or none. In the
        // row with "tapes(1) ConsumableCpus(x)" the first entry is valid, but it is not applied
        // either.
        EXPECT_EQ(tasksOf(s), (std::vector<std::string>{row.tasks, row.tasks}));
        EXPECT_EQ(reqsOf(n), row.nodes);
    }
}

TEST_F(ModifyResourcesTest, AStatementLiftsOnlyTheModifyHold) {
    // Two holds at once, so the test can tell lifting one flag from clearing them all.
    cmStep *s = filed(newJob(myName().c_str()), Step::FLAG_MODIFY_HOLD | Step::FLAG_USER_HOLD);
    node(s, {1});
    Record p = request(RESOURCES, s->id(), "ConsumableCpus(3)");
    EXPECT_EQ(modify(*p).ack, 0);
    EXPECT_EQ(flagsOf(s) & (Step::FLAG_MODIFY_HOLD | Step::FLAG_USER_HOLD), Step::FLAG_USER_HOLD);
    // With a hold gone the step may have become eligible, so a scheduling pass is requested.
    EXPECT_TRUE(passRequested());
    ASSERT_TRUE(daemon.waitFor(JobFlagsCmd, s->id()));
    std::vector<FakeSchedd::Order> flags = ordersOf(JobFlagsCmd);
    ASSERT_EQ(flags.size(), 1u);
    // The daemon is sent the flags as they are after the change. Its copy must lose the modify
    // hold too, while the user's hold stays until the user lifts it.
    EXPECT_EQ(flags[0].value & Step::FLAG_MODIFY_HOLD, 0);
    EXPECT_NE(flags[0].value & Step::FLAG_USER_HOLD, 0);

    // A data-staging step's task statement is its own keyword's.
    cmStep *staging = filed(newJob(myName().c_str()));
    staging->stepVars().insert(ZV_VarStepVarsFlags,
                               Element::allocate_int(STEPVARS_FLAG_STAGE_IN_STEP));
    // The step is the requester's own and idle, so the refusal comes from its data-staging flag
    // alone.
    Record q = request(RESOURCES, staging->id(), "ConsumableCpus(3)");
    ModifyReply r = modify(*q);
    EXPECT_EQ(r.codes, std::vector<int>{-28});
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_NE(r.messages[0].find("7315-213 Cannot modify the resources keyword for data stage "
                                 "step " +
                                 std::string(staging->id())),
              std::string::npos);
    // The same statement under the data-staging keyword is accepted for this step. A plain step
    // gets the opposite answers: RESOURCES is taken and DSTG_RESOURCES refused with -28.
    Record d = request(DSTG_RESOURCES, staging->id(), "ConsumableCpus(3)");
    EXPECT_EQ(modify(*d).ack, 0);
}

}  // namespace
