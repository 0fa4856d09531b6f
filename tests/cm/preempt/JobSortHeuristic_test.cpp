// The victim order: which sorters a preemptor's limits make, the order
// each sorter gives (the need rule, its parts, both tie-breaks, candidates
// without a step), and the random merge of their orders.
#include "cm/preempt/JobSortHeuristic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/StepPosition.h"
#include "cm/preempt/StepSorters.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvResource.h"
#include "lib/job/Node.h"
#include "lib/job/Preemption.h"
#include "lib/job/Task.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/sdo/Element.h"
#include "lib/thread/Thread.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/StepRecords.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/support/CaseName.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

const uint64_t LOGGED = DBG_SCHEDULE | DBG_DETAIL;

// The preemptor's class preempts all of allc's steps, enough of enoughc's.
class VictimOrderTest : public ::testing::Test {
public:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(readTestConfiguration("FLOATING_RESOURCES = licence(10)\n"
                                        "user default {\n}\ngroup default {\n}\n"
                                        "class default {\n  user default {\n  }\n}\n"
                                        "class allc {\n  user default {\n  }\n}\n"
                                        "class enoughc {\n  user default {\n  }\n}\n"
                                        "class big {\n  PREEMPT_CLASS = allc:ALL:SUSPEND "
                                        "enoughc:ENOUGH:SUSPEND\n  user default {\n  }\n}\n"
                                        "machine node1 {\n}\nmachine node2 {\n}\n"),
                  0);
        VirtualSpaces &vs = virtual_spaces();
        vs.initialize();
        vs.setNumberVirtualSpaces(1);
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(0);
        preemptor = step("p.1.0", "big", "ann", "staff", 2);
        JobSortHeuristic::seedDraws(7);
    }
    void TearDown() override {
        if (job != nullptr) {
            preemptor->cm_job = nullptr;
            job->rel_ref("test");
            job->rel_ref("test");
        }
        for (ResourceUpdatingContainer *c : containers) delete c;
        for (cmStep *s : steps) s->rel_ref("test");
        deleteAllRecords(cm::userpath);
        deleteAllRecords(cm::grouppath);
        deleteClassRecords(*process);
    }

    // A step of the class with one node of one task of tasks instances.
    cmStep *step(const char *id, const char *cls, const char *user, const char *group, int tasks) {
        auto *s = new cmStep;
        s->get_ref("test");
        steps.push_back(s);
        s->id(id);
        auto *node = new Node;
        node->addTask(new Task(Task::PARALLEL, tasks));
        s->addNode(node);
        giveStepRecords(*process, s, user, group, cls);
        return s;
    }
    // A running candidate of class allc (user ann, group staff unless
    // given) weighing tasks initiators.
    cmStep *candidate(const char *id, int tasks = 1, const char *user = "ann",
                      const char *group = "staff", const char *cls = "allc") {
        cmStep *s = step(id, cls, user, group, tasks);
        containers.push_back(new ResourceUpdatingCMStepContainer(s, 0, 0, SUSPEND));
        return s;
    }
    // The preemptor alone in a coscheduled set of its job.
    void coschedule() {
        job = dynamic_cast<cmJob *>(Job::createNew());
        ASSERT_NE(job, nullptr);
        job->get_ref("test");
        job->addStep(preemptor);
        job->get_ref("test");
        preemptor->cm_job = job;
        preemptor->stepVars().insert(
            ZV_VarStepVarsFlags,
            Element::allocate_int(preemptor->stepVars().flags() | STEPVARS_FLAG_COSCHEDULE));
    }
    static cmMachine *machine(const char *name) {
        return dynamic_cast<cmMachine *>(Machine::find_machine(name));
    }

    // The candidates' identifiers in victim order.
    std::vector<std::string> victimOrder() {
        JobSortHeuristic heuristic(preemptor, &containers);
        heuristic.sort();
        return names(containers);
    }
    static std::vector<std::string> names(const std::vector<ResourceUpdatingContainer *> &list) {
        std::vector<std::string> ids;
        for (ResourceUpdatingContainer *c : list) ids.push_back(c->name().c_str());
        return ids;
    }
    // The sorters' names the merge logs, in order.
    static std::vector<std::string> sorters(LogCapture &log) {
        std::vector<std::string> found;
        const std::string mark = "BF PR: JSH - StepSorter = ";
        for (const std::string &line : log->lines()) {
            size_t at = line.find(mark);
            if (at == std::string::npos) continue;
            std::string name = line.substr(at + mark.size());
            while (!name.empty() && name.back() == '\n') name.pop_back();
            found.push_back(name);
        }
        return found;
    }
    // One sorter's own order over the candidates.
    std::vector<std::string> sorterOrder(
        const std::function<StepSorter *(const std::vector<StepPosition *> &)> &make) {
        return sorterOrders({make}).front();
    }
    // The orders of several sorters over the same positions, sharing their
    // weights and tie-breaks as an ordering's sorters do.
    std::vector<std::vector<std::string>> sorterOrders(
        const std::vector<std::function<StepSorter *(const std::vector<StepPosition *> &)>>
            &makers) {
        std::vector<StepPosition *> positions;
        for (size_t i = 0; i < containers.size(); i++)
            positions.push_back(new StepPosition(containers[i], static_cast<int>(i)));
        std::vector<std::unique_ptr<StepSorter>> sorters;
        StepWeights::Asked asked;
        for (const auto &make : makers) {
            sorters.emplace_back(make(positions));
            sorters.back()->ask(asked);
        }
        const StepWeights weights(preemptor, positions, asked);
        const StepTieBreaks ties(positions);
        std::vector<std::vector<std::string>> orders;
        for (const std::unique_ptr<StepSorter> &sorter : sorters) {
            sorter->sort(ties, weights);
            std::vector<std::string> ids;
            for (StepPosition *p : *sorter) ids.push_back(p->ruc->name().c_str());
            orders.push_back(ids);
        }
        sorters.clear();
        for (StepPosition *p : positions) delete p;
        return orders;
    }

    std::unique_ptr<cm> process;
    cmJob *job = nullptr;
    cmStep *preemptor = nullptr;
    std::vector<cmStep *> steps;
    std::vector<ResourceUpdatingContainer *> containers;
};

struct SetUpCase {
    const char *what;
    std::function<void(VictimOrderTest &, cmStep *)> arrange;
    std::vector<std::string> sorters;
    const char *logged;  // a set-up line, or null
};

class SorterSetUpTest : public VictimOrderTest, public ::testing::WithParamInterface<SetUpCase> {};

// The preemptor needs 2 initiators and 1 node.
const SetUpCase SET_UP_CASES[] = {
    {"no limit",
     [](VictimOrderTest &, cmStep *) {},
     {"ALL_ENOUGH_Sorter req=1", "NumberNodes_Sorter req_nodes=1"},
     "BF PR: JSH - no global constraints found\n"},
    {"coscheduled",
     [](VictimOrderTest &t, cmStep *p) {
         t.coschedule();
         p->user_rec->max_steps_running = 0;
     },
     {"ALL_ENOUGH_Sorter req=1"},
     nullptr},
    {"user at its running-steps limit",
     [](VictimOrderTest &, cmStep *p) {
         p->user_rec->max_steps_running = 3;
         p->user_rec->steps_running.setReal(3);
     },
     {"UserRec_stepsRunning_Sorter req=1", "ALL_ENOUGH_Sorter req=1",
      "NumberNodes_Sorter req_nodes=1"},
     "BF PR: JSH - too many user_rec->steps_running\n"},
    {"user below its running-steps limit",
     [](VictimOrderTest &, cmStep *p) {
         p->user_rec->max_steps_running = 3;
         p->user_rec->steps_running.setReal(2);
     },
     {"ALL_ENOUGH_Sorter req=1", "NumberNodes_Sorter req_nodes=1"},
     nullptr},
    {"group and job-queue machine at their limits",
     [](VictimOrderTest &, cmStep *p) {
         p->group_rec->max_steps_running = 0;
         p->cm_machine = VictimOrderTest::machine("node1");
         p->cm_machine->max_steps_scheduled = 1;
         p->cm_machine->steps_scheduled.setReal(1);
     },
     {"GroupRec_stepsRunning_Sorter req=1", "Machine_stepsScheduled_Sorter req=1",
      "ALL_ENOUGH_Sorter req=1", "NumberNodes_Sorter req_nodes=1"},
     "BF PR: JSH - too many cm_machine->steps_scheduled\n"},
    {"user's task limit short by the preemptor's own need",
     [](VictimOrderTest &, cmStep *p) {
         p->user_rec->max_total_tasks = 0;
         p->group_rec->max_total_tasks = 4;
         p->group_rec->cur_total_tasks.setReal(3);
     },
     {"UserRec_tasksRunning_Sorter req_inits=2", "GroupRec_tasksRunning_Sorter req_inits=1",
      "ALL_ENOUGH_Sorter req=1", "NumberNodes_Sorter req_nodes=1"},
     "BF PR: JSH - too many group_rec->cur_total_tasks (need 1 more)\n"},
    {"short floating resource",
     [](VictimOrderTest &, cmStep *p) {
         Task *t = p->getAnyNonMasterTask();
         t->addResourceReq(new ZvResourceReq("licence", 3));
         t->addResourceReq(new ZvResourceReq("nolicence", 3));
         ZvConfig::this_cluster->getResource("licence", 0)->usage().amount.setReal(5);
     },
     {"ZvResource_floating_Sorter name=licence req=1", "ALL_ENOUGH_Sorter req=1",
      "NumberNodes_Sorter req_nodes=1"},
     "BF PR: JSH - too many ZvResource(licence) used (need 6, but 5 is available)\n"},
    {"floating resource with enough left",
     [](VictimOrderTest &, cmStep *p) {
         p->getAnyNonMasterTask()->addResourceReq(new ZvResourceReq("licence", 3));
         ZvConfig::this_cluster->getResource("licence", 0)->usage().amount.setReal(4);
     },
     {"ALL_ENOUGH_Sorter req=1", "NumberNodes_Sorter req_nodes=1"},
     "BF PR: JSH - no global constraints found\n"},
    {"Halvex",
     [](VictimOrderTest &, cmStep *p) {
         p->mode(Step::HALVEX);
         p->stepVars().hxSize(64);
     },
     {"HXComputeNode_Sorter req_cnodes=64"},
     nullptr},
};

TEST_P(SorterSetUpTest, TheLimitsThePreemptorRunsIntoMakeTheSorters) {
    const SetUpCase &c = GetParam();
    candidate("c.1.0");
    candidate("c.2.0");
    c.arrange(*this, preemptor);
    LogCapture log(LOGGED);
    victimOrder();
    EXPECT_EQ(sorters(log), c.sorters) << log->text();
    if (c.logged != nullptr) {
        EXPECT_TRUE(log->contains(c.logged)) << log->text();
    }
    EXPECT_TRUE(log->contains("BF PR: JSH for p.1.0:\n")) << log->text();
    if (ZvResource *r = ZvConfig::this_cluster->getResource("licence", 0))
        r->usage().amount.setReal(0);
    if (preemptor->cm_machine != nullptr) {
        preemptor->cm_machine->max_steps_scheduled = -1;
        preemptor->cm_machine->steps_scheduled.setReal(0);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, SorterSetUpTest, ::testing::ValuesIn(SET_UP_CASES), CaseName());

TEST_F(VictimOrderTest, FewerThanTwoCandidatesAreLeftAloneUnlogged) {
    candidate("c.1.0");
    LogCapture log(LOGGED);
    EXPECT_EQ(victimOrder(), (std::vector<std::string>{"c.1.0"}));
    EXPECT_TRUE(log->lines().empty()) << log->text();
    JobSortHeuristic none(preemptor, nullptr);
    none.sort();
}

// Only the preemption-type sorter: preempt-all candidates first, each group
// by fewest preemptions, earliest last preemption, then identifier; the
// same whatever the draws.
TEST_F(VictimOrderTest, ACoscheduledPreemptorGetsThePreemptionTypeOrderExactly) {
    coschedule();
    candidate("e.1.0", 1, "ann", "staff", "enoughc");
    candidate("a.3.0");
    cmStep *twice = candidate("a.1.0");
    twice->_preempts = 2;
    cmStep *late = candidate("a.2.0");
    late->_preempts = 1;
    late->preemptStartTime(200);
    cmStep *early = candidate("a.4.0");
    early->_preempts = 1;
    early->preemptStartTime(100);
    candidate("c.9.0", 1, "ann", "staff", "default");
    const std::vector<std::string> expected{"a.3.0", "a.4.0", "a.2.0", "a.1.0", "c.9.0", "e.1.0"};
    for (unsigned seed : {1u, 2u, 3u}) {
        JobSortHeuristic::seedDraws(seed);
        std::vector<ResourceUpdatingContainer *> list = containers;
        JobSortHeuristic heuristic(preemptor, &list);
        heuristic.sort();
        EXPECT_EQ(names(list), expected) << seed;
    }
}

// Equal compute-node counts: the identifier alone decides, byte by byte,
// whatever the preemption counts.
TEST_F(VictimOrderTest, AHalvexPreemptorGetsTheComputeNodeOrder) {
    preemptor->mode(Step::HALVEX);
    preemptor->stepVars().hxSize(32);
    const std::vector<std::pair<const char *, int>> shapes{{"h.9", 16}, {"h.10", 16}, {"h.3", 64},
                                                           {"h.4", 32}, {"h.5", 128}, {"h.6", 8}};
    for (const auto &[id, nodes] : shapes) {
        cmStep *s = candidate(id);
        s->mode(Step::HALVEX);
        Shape5D shape;
        shape.setABCDE(nodes, 1, 1, 1, 1);
        s->hxStepShape(shape);
    }
    // With the other tie-break h.9 would go first.
    steps[2]->_preempts = 5;
    EXPECT_EQ(victimOrder(), (std::vector<std::string>{"h.4", "h.3", "h.5", "h.10", "h.9", "h.6"}));
}

TEST_F(VictimOrderTest, TheNeedRuleTakesWhatReachesTheNeedSmallestFirstThenTheLargestRest) {
    for (const auto &[id, tasks] : std::vector<std::pair<const char *, int>>{
             {"t.1", 2}, {"t.2", 4}, {"t.3", 8}, {"t.4", 1}, {"t.5", 3}, {"t.6", 4}})
        candidate(id, tasks);
    auto with_need = [this](int need) {
        return sorterOrder([this, need](const std::vector<StepPosition *> &p) {
            return new UserRec_tasksRunning_Sorter(preemptor, p, need);
        });
    };
    // A weight equal to the need reaches it; equal weights by identifier.
    EXPECT_EQ(with_need(4), (std::vector<std::string>{"t.2", "t.6", "t.3", "t.5", "t.1", "t.4"}));
    // Everything reaches a need of 0: ascending weight.
    EXPECT_EQ(with_need(0), (std::vector<std::string>{"t.4", "t.1", "t.5", "t.2", "t.6", "t.3"}));
}

// Weights too far apart to be counted by key (thousands of initiators
// beside one or two) keep the need rule, below and above the need.
TEST_F(VictimOrderTest, TheNeedRuleHoldsForWeightsFarApart) {
    for (const auto &[id, tasks] : std::vector<std::pair<const char *, int>>{
             {"f.1", 2}, {"f.2", 600}, {"f.3", 5000}, {"f.4", 1}, {"f.5", 600}, {"f.6", 300}})
        candidate(id, tasks);
    const struct {
        int need;
        std::vector<std::string> order;
    } cases[] = {
        {500, {"f.2", "f.5", "f.3", "f.6", "f.1", "f.4"}},
        {0, {"f.4", "f.1", "f.6", "f.2", "f.5", "f.3"}},
        {6000, {"f.3", "f.2", "f.5", "f.6", "f.1", "f.4"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sorterOrder([this, &c](const std::vector<StepPosition *> &p) {
                      return new UserRec_tasksRunning_Sorter(preemptor, p, c.need);
                  }),
                  c.order)
            << "need " << c.need;
}

// The task sorters put the preemptor's own user (group) first and order
// each part by the need rule; a partition puts its predicate first however
// often its candidates were preempted.
TEST_F(VictimOrderTest, OwnUserOrGroupFirstThenTheNeedRuleInEachPart) {
    candidate("o.1", 16, "bob", "other");
    candidate("u.1", 2);
    candidate("o.2", 4, "bob", "other");
    candidate("u.2", 8, "carl", "staff");
    candidate("u.3", 4);
    cmStep *often = candidate("u.4", 1);
    often->_preempts = 9;
    EXPECT_EQ(sorterOrder([this](const std::vector<StepPosition *> &p) {
                  return new UserRec_tasksRunning_Sorter(preemptor, p, 4);
              }),
              (std::vector<std::string>{"u.3", "u.1", "u.4", "o.2", "u.2", "o.1"}));
    EXPECT_EQ(sorterOrder([this](const std::vector<StepPosition *> &p) {
                  return new GroupRec_tasksRunning_Sorter(preemptor, p, 4);
              }),
              (std::vector<std::string>{"u.3", "u.2", "u.1", "u.4", "o.2", "o.1"}));
    EXPECT_EQ(sorterOrder([this](const std::vector<StepPosition *> &p) {
                  return new UserRec_stepsRunning_Sorter(preemptor, p);
              }),
              (std::vector<std::string>{"u.1", "u.3", "u.4", "o.1", "o.2", "u.2"}));
    EXPECT_EQ(sorterOrder([this](const std::vector<StepPosition *> &p) {
                  return new GroupRec_stepsRunning_Sorter(preemptor, p);
              }),
              (std::vector<std::string>{"u.1", "u.2", "u.3", "u.4", "o.1", "o.2"}));
}

// Equal weights: fewer preemptions, then the earlier last preemption, then
// the identifier byte by byte (one ending in 10 before one ending in 9).
// Times too large to pack with the counts give the same order.
TEST_F(VictimOrderTest, EqualWeightsAreTiedByPreemptionsTheirTimeThenIdentifier) {
    for (const time_t scale : {time_t{1}, time_t{1} << 54}) {
        containers.clear();
        candidate("s.9");
        candidate("s.10");
        cmStep *late = candidate("s.1");
        late->_preempts = 1;
        late->preemptStartTime(300 * scale);
        cmStep *early = candidate("s.2");
        early->_preempts = 1;
        early->preemptStartTime(100 * scale);
        candidate("s.0")->_preempts = 2;
        candidate("s.10.1");
        EXPECT_EQ(sorterOrder([this](const std::vector<StepPosition *> &p) {
                      return new NumberNodes_Sorter(preemptor, p);
                  }),
                  (std::vector<std::string>{"s.10", "s.10.1", "s.9", "s.2", "s.1", "s.0"}))
            << scale;
        for (ResourceUpdatingContainer *c : containers) delete c;
    }
    containers.clear();
}

// What a candidate holds of the short resource: its initiators times its
// amount per task; one without the resource weighs 0 and comes last. Amounts
// too large to pack with the places give the same order.
TEST_F(VictimOrderTest, TheResourceSorterWeighsWhatEachCandidateHolds) {
    for (const uint64_t scale : {uint64_t{1}, uint64_t{1} << 60}) {
        containers.clear();
        auto holding = [this, scale](const char *id, int tasks, uint64_t per_task) {
            cmStep *s = candidate(id, tasks);
            if (per_task > 0)
                s->getAnyNonMasterTask()->addResourceReq(
                    new ZvResourceReq("LICENCE", per_task * scale));
        };
        holding("r.1", 1, 0);
        holding("r.2", 2, 1);
        holding("r.3", 1, 5);
        holding("r.4", 3, 2);
        holding("r.5", 1, 1);
        EXPECT_EQ(sorterOrder([this, scale](const std::vector<StepPosition *> &p) {
                      return new ZvResource_floating_Sorter(preemptor, p, "licence", 4 * scale);
                  }),
                  (std::vector<std::string>{"r.3", "r.4", "r.2", "r.5", "r.1"}))
            << scale;
        for (ResourceUpdatingContainer *c : containers) delete c;
    }
    containers.clear();
}

// A container that carries no step is logged, never asked about, and goes
// after every candidate with a step, in its place among its kind.
TEST_F(VictimOrderTest, CandidatesWithoutAStepComeLastInTheirOrder) {
    candidate("n.1", 1, "bob", "other");
    containers.push_back(new ResourceUpdatingCMReservationContainer(0, 0, "res.2"));
    candidate("n.3", 4);
    containers.push_back(new ResourceUpdatingContainerList(0, 0));
    candidate("n.5", 2);
    LogCapture log(LOGGED);
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        JobSortHeuristic::seedDraws(seed);
        std::vector<ResourceUpdatingContainer *> list = containers;
        JobSortHeuristic heuristic(preemptor, &list);
        heuristic.sort();
        const std::vector<std::string> order = names(list);
        ASSERT_EQ(order.size(), 5u);
        EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 3),
                  (std::set<std::string>{"n.1", "n.3", "n.5"}));
        EXPECT_EQ(order[3], "res.2");
        EXPECT_EQ(order[4], "ResourceUpdatingContainerList");
    }
    EXPECT_TRUE(log->contains(
        "BF PR: ERROR - StepPosition constructor received RUC of unsupported type!\n"));
    EXPECT_TRUE(log->contains(
        "BF PR: ERROR - StepPosition constructor received LIST with RUC of unsupported type!\n"));
    EXPECT_EQ(
        sorterOrder([this](const std::vector<StepPosition *> &p) {
            return new UserRec_tasksRunning_Sorter(preemptor, p, 2);
        }),
        (std::vector<std::string>{"n.5", "n.3", "n.1", "res.2", "ResourceUpdatingContainerList"}));
    // Nothing to key at all: the order stays.
    std::vector<ResourceUpdatingContainer *> stepless{containers[3], containers[1]};
    JobSortHeuristic heuristic(preemptor, &stepless);
    heuristic.sort();
    EXPECT_EQ(names(stepless),
              (std::vector<std::string>{"ResourceUpdatingContainerList", "res.2"}));
}

// The weights a position reads in one walk and the rule asked once per
// class are what the step's own counts, look-up and rule give, over random
// candidates: several nodes with master tasks and machines, requirements
// spread over the tasks in any case, and coscheduled candidates of the
// classes of single ones (whose set mate the rule does not preempt).
TEST_F(VictimOrderTest, TheWeightsReadOnceAreTheStepsOwn) {
    const char *const classes[] = {"allc", "enoughc", "default", "big"};
    const char *const spellings[] = {"licence", "LICENCE", "other"};
    cmJob *set = dynamic_cast<cmJob *>(Job::createNew());
    ASSERT_NE(set, nullptr);
    set->get_ref("test");
    cmStep *mate = step("mate.1.0", "default", "ann", "staff", 1);
    std::vector<cmStep *> in_set{mate};
    std::set<cmStep *> allc;
    std::mt19937 random(11);
    auto pick = [&random](int n) { return static_cast<int>(random() % n); };
    for (int n = 0; n < 80; n++) {
        const char *cls = classes[pick(4)];
        cmStep *s =
            candidate(("w." + std::to_string(n) + ".0").c_str(), 1 + pick(4), "ann", "staff", cls);
        if (std::string(cls) == "allc") allc.insert(s);
        s->_preempts = pick(3);
        for (int more = pick(3); more > 0; more--) {
            auto *node = new Node;
            node->instances(1, 1 + pick(3));
            for (int t = 1 + pick(3); t > 0; t--)
                node->addTask(new Task(pick(3) == 0 ? Task::MASTER : Task::PARALLEL, 1 + pick(4)));
            s->addNode(node);
        }
        UiList<Node>::cursor_t nc = nullptr;
        for (Node *node = s->getFirstNode(nc); node != nullptr; node = s->getNextNode(nc)) {
            for (int m = pick(3); m > 0; m--) {
                Node::machine_cursor_t link = nullptr;
                node->addMachine(machine(m == 1 ? "node1" : "node2"), link);
            }
            UiList<Task>::cursor_t tc = nullptr;
            for (Task *t = node->getFirstTask(tc); t != nullptr; t = node->getNextTask(tc))
                for (int r = pick(3); r > 0; r--)
                    t->addResourceReq(new ZvResourceReq(spellings[pick(3)], 1 + pick(5)));
        }
        if (n % 5 == 0) in_set.push_back(s);
    }
    for (cmStep *s : in_set) {
        set->addStep(s);
        s->cm_job = set;
        s->stepVars().insert(ZV_VarStepVarsFlags, Element::allocate_int(s->stepVars().flags() |
                                                                        STEPVARS_FLAG_COSCHEDULE));
    }

    std::vector<StepPosition *> positions;
    for (size_t i = 0; i < containers.size(); i++)
        positions.push_back(new StepPosition(containers[i], static_cast<int>(i)));
    for (StepPosition *p : positions) {
        cmStep *s = p->cm_step;
        EXPECT_EQ(p->maximumInitiators(), s->get_maximum_initiators()) << s->id();
        EXPECT_EQ(p->totalMachines(), s->totalMachines()) << s->id();
        for (const char *name : {"licence", "Other", "none"})
            EXPECT_EQ(p->resourceReq(name), s->getZvResourceReq(name)) << s->id() << " " << name;
    }
    auto all = [this](cmStep *s) {
        int type = PREEMPT_ENOUGH;
        return preemptor->getPreemptRuleForStep(s, type) != 0 && type == PREEMPT_ALL;
    };
    // Both kinds of allc candidate are there and the rule tells them apart.
    std::set<bool> allc_answers[2];
    for (StepPosition *p : positions)
        if (allc.count(p->cm_step) != 0)
            allc_answers[p->cm_step->stepVars().coschedule()].insert(all(p->cm_step));
    EXPECT_EQ(allc_answers[0], std::set<bool>{true});
    EXPECT_EQ(allc_answers[1], std::set<bool>{false});
    std::vector<StepPosition *> rule_order;
    for (uint32_t at : StepTieBreaks(positions).by_preemption) rule_order.push_back(positions[at]);
    std::stable_partition(rule_order.begin(), rule_order.end(),
                          [&all](StepPosition *p) { return all(p->cm_step); });
    std::vector<std::string> expected;
    for (StepPosition *p : rule_order) expected.push_back(p->ruc->name().c_str());
    for (StepPosition *p : positions) delete p;
    EXPECT_EQ(sorterOrder([this](const std::vector<StepPosition *> &p) {
                  return new ALL_ENOUGH_Sorter(preemptor, p);
              }),
              expected);

    for (cmStep *s : in_set) s->cm_job = nullptr;
    set->rel_ref("test");
}

// Every sorter's order and the merge of the five sorters a preemptor at
// its user's step and task limits, short of a floating resource, makes:
// what sorting the candidates stably by comparing the steps' own answers
// and merging with the same draws gives, over random candidates (the same
// step twice, identifiers sharing long heads, equal and scattered
// preemption times, large amounts, requirements named nearly or in other
// case) and two without a step. The other limit sorters, and two more
// floating ones (one of another name, one of the same), share the weights
// made for all of them.
TEST_F(VictimOrderTest, TheOrdersAreThoseOfComparingTheStepsThemselves) {
    preemptor->user_rec->max_steps_running = 0;
    preemptor->user_rec->max_total_tasks = 0;
    preemptor->getAnyNonMasterTask()->addResourceReq(new ZvResourceReq("licence", 3));
    ZvResource *licence = ZvConfig::this_cluster->getResource("licence", 0);
    licence->usage().amount.setReal(5);
    // A job-queue machine of its own, under no limit on scheduled steps.
    preemptor->cm_machine = machine("node1");
    preemptor->cm_machine->max_steps_scheduled = -1;
    const char *const users[] = {"ann", "bob"};
    const char *const classes[] = {"allc", "enoughc", "default"};
    const char *const heads[] = {"q.", "queue.example.org.", "queue.example.org.12345678."};
    const char *const near_names[] = {"licencf", "LICENCE", "licenc"};
    std::mt19937 random(23);
    auto pick = [&random](int n) { return static_cast<int>(random() % n); };
    // The third round's identifiers all share a head longer than what a
    // position copies of them; the fourth round's steps share identifiers,
    // each about three times, which then keep position order; the last
    // round's identifiers are mostly a run of the same digit, so that most
    // fall in one bucket of their first bytes and many agree in them.
    for (const int round : {0, 1, 2, 3, 4}) {
        const bool scattered = round == 1;
        SCOPED_TRACE(round == 0   ? "few times and amounts"
                     : round == 1 ? "scattered times, large amounts"
                     : round == 2 ? "few times and amounts, one long shared head"
                     : round == 3
                         ? "few times and amounts, identifiers shared by steps"
                         : "few times and amounts, identifiers alike in their first bytes");
        for (ResourceUpdatingContainer *c : containers) delete c;
        containers.clear();
        for (int n = 0; n < 120; n++) {
            const std::string id = round == 3 ? "q." + std::to_string(pick(40))
                                   : round == 4
                                       ? "q.1" + std::string(pick(10), '1') +
                                             std::to_string(pick(4)) + "." + std::to_string(n)
                                       : std::string(heads[round == 2 ? 2 : pick(3)]) +
                                             std::to_string(pick(40)) + "." + std::to_string(n);
            const char *user = users[pick(2)];
            cmStep *s = candidate(id.c_str(), 1 + pick(8), user, pick(2) == 0 ? "staff" : "other",
                                  classes[pick(3)]);
            s->_preempts = pick(3);
            s->preemptStartTime(scattered ? (time_t{pick(3)} << 61) + pick(1000) : 100 + pick(3));
            // Names a byte off, shorter or in other case come first on some.
            if (pick(3) == 0)
                s->getAnyNonMasterTask()->addResourceReq(
                    new ZvResourceReq(near_names[pick(3)], 1 + pick(4)));
            if (pick(4) != 0)
                s->getAnyNonMasterTask()->addResourceReq(new ZvResourceReq(
                    "licence", static_cast<uint64_t>(1 + pick(4)) << (scattered ? 40 : 0)));
            UiList<Node>::cursor_t nc = nullptr;
            Node *node = s->getFirstNode(nc);
            for (int m = pick(3); m > 0; m--) {
                Node::machine_cursor_t link = nullptr;
                node->addMachine(machine(m == 1 ? "node1" : "node2"), link);
            }
            if (n % 3 == 1) s->cm_machine = machine(n % 2 == 0 ? "node1" : "node2");
            // A second node on some, its master task first and its licence
            // past the requirements of the first node's task.
            if (n % 9 == 4) {
                auto *more = new Node;
                more->instances(1, 2);
                more->addTask(new Task(Task::MASTER, 1));
                auto *task = new Task(Task::PARALLEL, 1 + n % 3);
                task->addResourceReq(new ZvResourceReq("licence", 1 + n % 4));
                more->addTask(task);
                Node::machine_cursor_t link = nullptr;
                more->addMachine(machine("node2"), link);
                s->addNode(more);
            }
            if (n % 40 == 7)
                containers.push_back(new ResourceUpdatingCMStepContainer(s, 0, 0, SUSPEND));
        }
        containers.insert(containers.begin() + 30,
                          new ResourceUpdatingCMReservationContainer(0, 0, "res.1"));
        containers.push_back(new ResourceUpdatingCMReservationContainer(0, 0, "res.2"));

        // The step behind each container, null for the reservations.
        std::vector<cmStep *> of;
        for (ResourceUpdatingContainer *c : containers)
            of.push_back(c->type() == ResourceUpdatingContainer::CM_STEP
                             ? static_cast<ResourceUpdatingCMStepContainer *>(c)->cm_step
                             : nullptr);
        std::vector<size_t> ties;
        for (size_t i = 0; i < of.size(); i++)
            if (of[i] != nullptr) ties.push_back(i);
        std::stable_sort(ties.begin(), ties.end(), [&of](size_t a, size_t b) {
            const cmStep *x = of[a], *y = of[b];
            if (x->preempts() != y->preempts()) return x->preempts() < y->preempts();
            if (x->preemptStartTime() != y->preemptStartTime())
                return x->preemptStartTime() < y->preemptStartTime();
            return std::strcmp(x->id(), y->id()) < 0;
        });
        // The need rule as a comparison: reaching the need first, smaller
        // first; then the rest, larger first.
        auto need_rule = [](uint64_t a, uint64_t b, uint64_t need) {
            if ((a >= need) != (b >= need)) return a >= need;
            return a >= need ? a < b : a > b;
        };
        auto sorted = [&](const std::function<bool(cmStep *, cmStep *)> &before) {
            std::vector<size_t> order = ties;
            std::stable_sort(order.begin(), order.end(),
                             [&](size_t a, size_t b) { return before(of[a], of[b]); });
            for (size_t i = 0; i < of.size(); i++)
                if (of[i] == nullptr) order.push_back(i);
            return order;
        };
        auto own = [this](cmStep *s) { return s->user_rec == preemptor->user_rec; };
        auto inits = [](cmStep *s) { return static_cast<uint64_t>(s->get_maximum_initiators()); };
        auto held_of = [&inits](cmStep *s, const char *name) {
            ZvResourceReq *r = s->getZvResourceReq(name);
            return r != nullptr ? inits(s) * r->amount() : 0;
        };
        auto held = [&held_of](cmStep *s) { return held_of(s, "licence"); };
        auto group = [this](cmStep *s) { return s->group_rec == preemptor->group_rec; };
        auto schedd = [this](cmStep *s) { return s->cm_machine == preemptor->cm_machine; };
        auto all = [this](cmStep *s) {
            int type = PREEMPT_ENOUGH;
            return preemptor->getPreemptRuleForStep(s, type) != 0 && type == PREEMPT_ALL;
        };
        const uint64_t nodes = preemptor->get_maximum_nodes();
        std::vector<std::vector<size_t>> expected{
            sorted([&](cmStep *a, cmStep *b) { return own(a) && !own(b); }),
            sorted([&](cmStep *a, cmStep *b) {
                if (own(a) != own(b)) return own(a);
                return need_rule(inits(a), inits(b), 2);
            }),
            sorted([&](cmStep *a, cmStep *b) { return need_rule(held(a), held(b), 1); }),
            sorted([&](cmStep *a, cmStep *b) { return all(a) && !all(b); }),
            sorted([&](cmStep *a, cmStep *b) {
                return need_rule(a->totalMachines(), b->totalMachines(), nodes);
            })};
        std::vector<std::function<StepSorter *(const std::vector<StepPosition *> &)>> makers{
            [this](const auto &p) { return new UserRec_stepsRunning_Sorter(preemptor, p); },
            [this](const auto &p) { return new UserRec_tasksRunning_Sorter(preemptor, p, 2); },
            [this](const auto &p) {
                return new ZvResource_floating_Sorter(preemptor, p, "licence", 1);
            },
            [this](const auto &p) { return new ALL_ENOUGH_Sorter(preemptor, p); },
            [this](const auto &p) { return new NumberNodes_Sorter(preemptor, p); }};
        auto named = [this](const std::vector<size_t> &order) {
            std::vector<std::string> ids;
            for (size_t i : order) ids.push_back(containers[i]->name().c_str());
            return ids;
        };
        const std::vector<std::vector<size_t>> more_expected{
            sorted([&](cmStep *a, cmStep *b) { return group(a) && !group(b); }),
            sorted([&](cmStep *a, cmStep *b) { return schedd(a) && !schedd(b); }),
            sorted([&](cmStep *a, cmStep *b) {
                if (group(a) != group(b)) return group(a);
                return need_rule(inits(a), inits(b), 3);
            }),
            sorted([&](cmStep *a, cmStep *b) {
                return need_rule(held_of(a, "LICENCF"), held_of(b, "LICENCF"), 2);
            }),
            sorted([&](cmStep *a, cmStep *b) { return need_rule(held(a), held(b), 6); })};
        auto more_makers = makers;
        more_makers.insert(
            more_makers.end(),
            {[this](const auto &p) { return new GroupRec_stepsRunning_Sorter(preemptor, p); },
             [this](const auto &p) { return new Machine_stepsScheduled_Sorter(preemptor, p); },
             [this](const auto &p) { return new GroupRec_tasksRunning_Sorter(preemptor, p, 3); },
             [this](const auto &p) {
                 return new ZvResource_floating_Sorter(preemptor, p, "LICENCF", 2);
             },
             [this](const auto &p) {
                 return new ZvResource_floating_Sorter(preemptor, p, "licence", 6);
             }});
        const std::vector<std::vector<std::string>> orders = sorterOrders(more_makers);
        for (size_t k = 0; k < more_makers.size(); k++)
            EXPECT_EQ(orders[k],
                      named(k < expected.size() ? expected[k] : more_expected[k - expected.size()]))
                << "sorter " << k;

        for (unsigned seed : {5u, 6u}) {
            std::mt19937 same(seed);
            std::vector<size_t> at(expected.size(), 0), merged;
            std::vector<bool> taken(containers.size(), false);
            int live = static_cast<int>(expected.size());
            while (merged.size() < containers.size() && live > 0) {
                const int k = live >= 2 ? std::uniform_int_distribution<int>(0, live - 1)(same) : 0;
                while (at[k] < expected[k].size() && taken[expected[k][at[k]]]) at[k]++;
                if (at[k] == expected[k].size()) {
                    live--;
                    std::swap(expected[k], expected[live]);
                    std::swap(at[k], at[live]);
                    continue;
                }
                taken[expected[k][at[k]]] = true;
                merged.push_back(expected[k][at[k]++]);
            }
            JobSortHeuristic::seedDraws(seed);
            LogCapture log(LOGGED);
            std::vector<ResourceUpdatingContainer *> list = containers;
            JobSortHeuristic heuristic(preemptor, &list);
            heuristic.sort();
            EXPECT_EQ(sorters(log).size(), 5u) << log->text();
            std::vector<ResourceUpdatingContainer *> in_order;
            for (size_t i : merged) in_order.push_back(containers[i]);
            EXPECT_EQ(list, in_order) << seed;
        }
    }
    licence->usage().amount.setReal(0);
    preemptor->cm_machine->max_steps_scheduled = 0;
}

// Three sorters (the user at its running-steps limit): each entry of the
// list is the best candidate not yet taken of one of them, every candidate
// once; the draws pick each sorter first in some runs, and repeated sorts
// do not repeat one sequence.
TEST_F(VictimOrderTest, TheMergeTakesTheBestOfARandomSorterEachTime) {
    preemptor->user_rec->max_steps_running = 0;
    candidate("m.1", 1, "bob", "other", "enoughc");
    candidate("m.2", 1, "ann", "staff", "enoughc");
    candidate("m.3", 3, "bob", "other", "allc");
    candidate("m.4", 1, "bob", "other", "enoughc");
    candidate("m.5", 2, "bob", "other", "enoughc");
    const std::vector<std::vector<std::string>> sorted{
        {"m.2", "m.1", "m.3", "m.4", "m.5"},   // own user
        {"m.3", "m.1", "m.2", "m.4", "m.5"},   // preempt all
        {"m.1", "m.2", "m.3", "m.4", "m.5"}};  // node count: all run on no machine, need 1
    std::set<std::string> firsts;
    std::set<std::vector<std::string>> orders;
    for (int run = 0; run < 60; run++) {
        const std::vector<std::string> order = victimOrder();
        orders.insert(order);
        firsts.insert(order.front());
        std::set<std::string> taken;
        for (const std::string &id : order) {
            bool best_of_some = false;
            for (const std::vector<std::string> &s : sorted) {
                for (const std::string &c : s) {
                    if (taken.count(c) != 0) continue;
                    best_of_some = best_of_some || c == id;
                    break;
                }
            }
            EXPECT_TRUE(best_of_some) << id << " in run " << run;
            EXPECT_TRUE(taken.insert(id).second) << id;
        }
        EXPECT_EQ(taken.size(), 5u);
    }
    EXPECT_EQ(firsts, (std::set<std::string>{"m.1", "m.2", "m.3"}));
    EXPECT_GT(orders.size(), 3u);
}

}  // namespace
