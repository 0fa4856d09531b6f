// Moving a running step off some of its machines: the checks of the two
// host lists, the machines each new node may use, and the replacement of a
// machine in the nodes, run_mach and the run tree.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/util/BitVector.h"
#include "tests/cm/NumberedMachine.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

class CmStepMigrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        std::string text;
        for (int i = 1; i <= 5; i++)
            text += "machine g" + std::to_string(i) + " {\n  CPUS = 4\n}\n";
        ASSERT_EQ(cfg.read(text), 0);
        for (int i = 1; i <= 5; i++) {
            cmMachine *m =
                dynamic_cast<cmMachine *>(Machine::find_machine(("g" + std::to_string(i)).c_str()));
            ASSERT_NE(m, nullptr);
            // The lists' names are looked up among the numbered machines.
            numberInProcess(process.get(), m);
            g.push_back(m);
        }
        fresh();
    }
    void TearDown() override {
        drop();
        for (cmMachine *m : g) m->rel_ref("test");
        delete process->globalCMFairShareHashtable;
    }
    // A new running step h.1.0 in place of the one before.
    void fresh() {
        drop();
        step = new cmStep;
        step->id("h.1.0");
        step->get_ref("test");
        step->state(STATE_RUNNING);
    }
    void drop() {
        if (step == nullptr) return;
        for (cmMachine *m : g) {
            if (m->runpath.locate_value(step, nullptr) != nullptr) m->runpath.delete_element();
            if (m->runningstepspath.locate_value(step, nullptr) != nullptr)
                m->runningstepspath.delete_element();
        }
        step->rel_ref("test");
        step = nullptr;
    }

    // One node per entry, on the machines given; its vector holds the
    // machines of may_use. run_mach lists each node's first machine, and the
    // step is on the first machine's run tree and every machine's running
    // tree.
    void build(const std::vector<std::vector<int>> &placed,
               const std::vector<std::vector<int>> &may_use) {
        step->num_nodes = static_cast<int>(placed.size());
        step->run_mach = new cmMachine *[placed.size()]();
        step->run_mach_slots = step->num_nodes;
        for (size_t k = 0; k < placed.size(); k++) {
            Node *node = new Node;
            node->addTask(new Task(Task::PARALLEL, 1));
            for (int i : placed[k]) {
                Node::machine_cursor_t link = nullptr;
                node->addMachine(g[i], link)->count(1);
                if (g[i]->runningstepspath.locate_value(step, nullptr) == nullptr)
                    g[i]->runningstepspath.insert_element(step);
            }
            step->addNode(node);
            step->run_mach[k] = g[placed[k][0]];
            BitVector *v = new BitVector(64);
            for (int i : may_use[k]) v->set(g[i]->index_number);
            step->step_vector[static_cast<int>(k)] = v;
        }
        step->run_mach[0]->runpath.insert_element(step);
        step->first_run_mach = step->run_mach[0];
    }
    static Vector<string> names(const std::vector<std::string> &list) {
        Vector<string> out;
        for (const std::string &n : list) out.insert(string(n.c_str()));
        return out;
    }
    static std::vector<std::string> plain(const Vector<string> &list) {
        std::vector<std::string> out;
        for (int i = 0; i < list.size(); i++) out.push_back(list[i].c_str());
        return out;
    }
    // The machines (by position in g) set in the migration vector k.
    std::vector<int> allowed(int k) {
        std::vector<int> out;
        BitVector *v = step->seldomOrNone().step_vector_for_migration[k];
        if (v == nullptr) return {-1};
        for (size_t i = 0; i < g.size(); i++)
            if (v->isSet(g[i]->index_number)) out.push_back(static_cast<int>(i));
        return out;
    }
    std::vector<std::string> nodeMachines(bool migration) {
        std::vector<std::string> out;
        UiList<Node>::cursor_t nc = nullptr;
        for (Node *n = step->cmGetFirstNode(nc, migration); n != nullptr;
             n = step->cmGetNextNode(nc, migration)) {
            Node::machine_cursor_t mc = nullptr;
            for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc))
                out.push_back(std::string(m->name()) + ":" +
                              std::to_string(n->machineUsage(mc)->count()));
            out.push_back("|");
        }
        return out;
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::vector<cmMachine *> g;
    cmStep *step = nullptr;
};

// The lists at fault come back holding exactly the names at fault, and
// nothing is prepared.
TEST_F(CmStepMigrationTest, RefusalsLeaveTheNamesAtFault) {
    struct Case {
        const char *name;
        std::vector<std::string> from, to;
        int code;
        std::vector<std::string> from_after, to_after;
    };
    const Case cases[] = {
        {"unknown target", {"g1"}, {"g4", "nohost", "g5"}, 1, {"g1"}, {"nohost"}},
        {"target already used", {"g1"}, {"g4", "g2"}, 2, {"g1"}, {"g2"}},
        {"not a machine of the step", {"g1", "g5"}, {}, 3, {"g5"}, {}},
    };
    build({{0}, {1}}, {{0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}});
    std::vector<int> refs;
    for (cmMachine *m : g) refs.push_back(m->display_ref());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vector<string> from = names(c.from);
        Vector<string> to = names(c.to);
        EXPECT_EQ(step->createMigrationNodes(from, to), c.code);
        EXPECT_EQ(plain(from), c.from_after);
        EXPECT_EQ(plain(to), c.to_after);
        EXPECT_EQ(step->migrationNodeCount(), 0);
    }
    // The look-ups' references are all given back.
    for (size_t i = 0; i < g.size(); i++) EXPECT_EQ(g[i]->display_ref(), refs[i]) << g[i]->name();
}

// The vectors of the new nodes: without targets every machine the node may
// use but the step's own; with targets those of them its own node may use;
// with a task geometry the first node's vector is the start.
TEST_F(CmStepMigrationTest, MachinesANewNodeMayUse) {
    struct Case {
        const char *name;
        const char *geometry;
        std::vector<std::string> from, to;
        std::vector<std::vector<int>> expected;
    };
    const Case cases[] = {
        {"no targets", "", {"g2"}, {}, {{2, 3}}},
        {"no targets, two nodes", "", {"g2", "g1"}, {}, {{2, 4}, {2, 3}}},
        {"targets within the node's own vector", "", {"g2"}, {"g3", "g5"}, {{2}}},
        {"geometry starts from the first node", "{(0)(1)}", {"g2"}, {}, {{2, 4}}},
        {"geometry with targets", "{(0)(1)}", {"g2"}, {"g4", "g5"}, {{4}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // Node 0 on g1 may use g1 g2 g3 g5; node 1 on g2 may use g1 g2 g3 g4.
        build({{0}, {1}}, {{0, 1, 2, 4}, {0, 1, 2, 3}});
        step->taskGeometry(c.geometry);
        step->task_ordering.insert(1);
        step->task_ordering.insert(0);
        Vector<string> from = names(c.from);
        Vector<string> to = names(c.to);
        ASSERT_EQ(step->createMigrationNodes(from, to), 0);
        EXPECT_EQ(from.size(), 0);
        ASSERT_EQ(step->seldomOrNone().step_vector_for_migration.size(),
                  static_cast<int>(c.expected.size()));
        for (size_t k = 0; k < c.expected.size(); k++)
            EXPECT_EQ(allowed(static_cast<int>(k)), c.expected[k]) << k;
        EXPECT_EQ(step->migrationNodeCount(), static_cast<int>(c.expected.size()));
        // The new nodes are placed later: none holds a machine yet.
        std::vector<std::string> bare(c.expected.size(), "|");
        EXPECT_EQ(nodeMachines(true), bare);
        if (std::string(c.geometry).empty()) {
            EXPECT_TRUE(step->seldomOrNone().migration_map.empty());
        } else {
            // Node 1 is the first place of the ordering.
            EXPECT_EQ(step->seldomOrNone().migration_map.size(), 1u);
            EXPECT_EQ(step->seldomOrNone().migration_map.at(0), 0);
            if (c.to.empty()) {
                EXPECT_EQ(step->node_qualified[g[0]->index_number], 4095);
                EXPECT_EQ(step->node_qualified[g[1]->index_number], 4095);
            }
        }
        // A second request rebuilds the nodes rather than adding to them.
        Vector<string> again = names(c.from);
        Vector<string> to_again = names(c.to);
        ASSERT_EQ(step->createMigrationNodes(again, to_again), 0);
        EXPECT_EQ(step->migrationNodeCount(), static_cast<int>(c.expected.size()));
    }
}

// The new machine takes the old one's place everywhere; one the step
// already ran on changes places with it; the run tree follows the first.
TEST_F(CmStepMigrationTest, ReplacingAMachine) {
    struct Case {
        const char *name;
        int from, to;
        std::vector<std::string> run_mach;
        std::vector<std::string> nodes;
        int first;
    };
    const Case cases[] = {
        {"a new machine for a later node",
         1,
         3,
         {"g1", "g4", "g3"},
         {"g1:1", "|", "g4:2", "|", "g3:3", "|"},
         0},
        {"the first machine moves",
         0,
         3,
         {"g4", "g2", "g3"},
         {"g4:1", "|", "g2:2", "|", "g3:3", "|"},
         3},
        {"two machines of the step swap",
         0,
         2,
         {"g3", "g2", "g1"},
         {"g3:1", "|", "g2:2", "|", "g1:3", "|"},
         2},
        {"swap into the first place",
         2,
         0,
         {"g3", "g2", "g1"},
         {"g3:1", "|", "g2:2", "|", "g1:3", "|"},
         2},
        {"an unknown machine changes nothing",
         0,
         -1,
         {"g1", "g2", "g3"},
         {"g1:1", "|", "g2:2", "|", "g3:3", "|"},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        build({{0}, {1}, {2}}, {{0}, {1}, {2}});
        int count = 1;
        UiList<Node>::cursor_t nc = nullptr;
        for (Node *n = step->getFirstNode(nc); n != nullptr; n = step->getNextNode(nc)) {
            Node::machine_cursor_t mc = nullptr;
            n->getFirstMachine(mc);
            n->machineUsage(mc)->count(count++);
        }
        LogCapture log(DBG_ALWAYS | DBG_CHECKPOINT);
        std::string to = c.to >= 0 ? g[c.to]->name() : "nohost";
        step->replaceMigrationMachine(g[c.from]->name(), to.c_str());
        std::vector<std::string> run;
        for (int i = 0; i < step->num_nodes; i++) run.push_back(step->run_mach[i]->name());
        EXPECT_EQ(run, c.run_mach);
        EXPECT_EQ(nodeMachines(false), c.nodes);
        EXPECT_EQ(step->first_run_mach, g[c.first]);
        for (size_t i = 0; i < g.size(); i++)
            EXPECT_EQ(g[i]->runpath.locate_value(step, nullptr) != nullptr,
                      static_cast<int>(i) == c.first)
                << g[i]->name();
        EXPECT_TRUE(log->contains("Replacing machine " + std::string(g[c.from]->name()) +
                                  " with machine " + to + " for step h.1.0"));
        if (c.to < 0) {
            EXPECT_TRUE(log->contains("machine nohost is not known"));
        }
    }
}

}  // namespace
