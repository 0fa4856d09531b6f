/*
 * Exercises the copy of a step that is kept for answering queries, along with the encoding, the
 * attribute access and the text output behind it. A refresh passes the step through its own
 * encoding into the copy, which is read under step_for_query_lock. Comparing the bytes of the
 * cmStep form with those of the base Step form shows when the two differ. The scale-across tests
 * add a configuration of four clusters and mark which of them have answered; encoding then also
 * updates the cluster list of the step being encoded, so the order of encoding and checking
 * matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "lib/util/SimpleVector.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

// Keeps one step referenced for the length of a test. The process object is a member, so it is
// destroyed after TearDown has released the step.
class cmStepQuery : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        step = new cmStep;
        step->get_ref("test");
        step->id("c1.3.0");
        step->number(3);
    }
    void TearDown() override { step->rel_ref("test"); }

    // Returns the current copy, or null when there is none. The lock covers just the fetch of the
    // pointer and no reference is taken, so the result is usable only until deleteStepForQuery()
    // or the end of the step.
    cmStep *twin() {
        ZV_LOCK_READ(step->step_for_query_lock, "step_for_query_lock");
        cmStep *copy = step->getStepForQuery();
        ZV_LOCK_RELEASE(step->step_for_query_lock, "step_for_query_lock");
        return copy;
    }
    // The bytes of the step's encoding on a stream with the route word.
    std::vector<char> encoded(bool cm_form) {
        std::vector<char> buffer(1 << 16);
        datum d{buffer.data(), static_cast<int>(buffer.size())};
        ZvStream s(d, XDR_ENCODE);
        s.routeFlag(cmStep::QUERY_ROUTE_WORD);
        // The qualified call Step::encode bypasses the virtual override, which gives the base form
        // of the very same step to compare against.
        EXPECT_EQ(cm_form ? step->encode(s) : step->Step::encode(s), 1);
        buffer.resize(xdr_getpos(s.xdrs()));
        return buffer;
    }

    std::unique_ptr<cm> process;
    cmStep *step = nullptr;
};

TEST_F(cmStepQuery, ARefreshWithoutCreateMakesNoCopy) {
    LogCapture log(DBG_JOBQUEUE | DBG_DETAIL);
    step->copyStepForQuery(0);
    EXPECT_EQ(twin(), nullptr);
    EXPECT_FALSE(log->contains("Copying step"));
}

// Passing 1 makes the copy if it is missing, while 0 refreshes an existing one. The pointer stays
// the same across refreshes, and a reference count of 1 shows that repeated decoding adds no
// holder.
TEST_F(cmStepQuery, RefreshesDecodeIntoOneCopyThatTheStepAloneHolds) {
    step->state(STATE_IDLE);
    step->setMessages("first");
    LogCapture log(DBG_JOBQUEUE | DBG_DETAIL);
    step->copyStepForQuery(1);
    cmStep *copy = twin();
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(
        log->contains("void cmStep::copyStepForQuery(int): Copying step c1.3.0 for query.\n"));
    EXPECT_STREQ(copy->id(), "c1.3.0");
    EXPECT_EQ(copy->number(), 3);

    step->state(STATE_RUNNING);
    step->setMessages("second");
    step->copyStepForQuery(1);
    step->copyStepForQuery(0);
    EXPECT_EQ(twin(), copy);
    EXPECT_EQ(copy->display_ref(), 1);
    EXPECT_EQ(copy->state(), STATE_RUNNING);
    string text;
    EXPECT_STREQ(copy->getMessages(text).c_str(), "second");

    step->deleteStepForQuery();
    EXPECT_EQ(twin(), nullptr);
    // After the deletion the old pointer must not be used. A refresh with 0 does not bring the
    // copy back; one with 1 does, and the check is against null because a new object could reuse
    // the old address.
    step->copyStepForQuery(0);
    EXPECT_EQ(twin(), nullptr);
    step->copyStepForQuery(1);
    EXPECT_NE(twin(), nullptr);
}

TEST_F(cmStepQuery, DispatchTimeIsKeptOnlyWhenNotZero) {
    struct Case {
        int64_t sent;
        int kept;
    };
    // Seeds a kept value of 500. Sending 0 then leaves fetch at 500 while the base's dispatched()
    // becomes 0; sending 900 sets both to 900. The two values are therefore stored apart.
    step->insert(ZV_VarStepDispatchTime, Element::allocate_int(500));
    for (const Case c : {Case{0, 500}, Case{900, 900}}) {
        EXPECT_EQ(step->insert(ZV_VarStepDispatchTime, Element::allocate_int64(c.sent)), 1);
        Element *e = step->fetch(ZV_VarStepDispatchTime);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->type(), ZV_IntegerType);
        EXPECT_EQ(e->to_int(), c.kept) << c.sent;
        // The fetched element belongs to the caller, who has to deallocate it.
        e->deallocate();
        EXPECT_EQ(step->Step::dispatched(), c.sent) << c.sent;
    }
}

TEST_F(cmStepQuery, AssignedNodesAndTasksGoToTheScaleAcrossDataMadeOnDemand) {
    // A plain step has no scale-across data until a count arrives.
    EXPECT_EQ(step->insert(ZV_VarStepAssignedTasks, Element::allocate_int(12)), 1);
    // The data made for the task count must be reused here: a second object would lose the 12
    // stored before.
    EXPECT_EQ(step->insert(ZV_VarStepAssignedNodes, Element::allocate_int(3)), 1);
    ScaleAcrossStepData *data = step->getScaleAcross();
    EXPECT_EQ(data->getNumOfAssignedNodes(), 3);
    EXPECT_EQ(data->getNumOfAssignedTasks(), 12);
    EXPECT_EQ(step->insert(ZV_VarStepAssignedNodes, Element::allocate_int(4)), 1);
    EXPECT_EQ(step->getScaleAcross(), data);
    EXPECT_EQ(data->getNumOfAssignedNodes(), 4);
}

TEST_F(cmStepQuery, FetchAnswersTheWaitListAndReportsUnknownAttributes) {
    step->waitingOnSteps().insert(string("c1.1.0"));
    step->waitingOnSteps().insert(string("c1.2.0"));
    Element *e = step->fetch(ZV_VarStepPreemptWaitList);
    ASSERT_NE(e, nullptr);
    SimpleVector<string> names;
    ASSERT_TRUE(e->to_vector(names));
    ASSERT_EQ(names.size(), 2);
    EXPECT_STREQ(names[1].c_str(), "c1.2.0");
    e->deallocate();

    LogCapture log(DBG_DETAIL);
    // The log is captured before the fetch, and the expected texts stop at the opening bracket so
    // that the attribute's number is not fixed here.
    EXPECT_EQ(step->fetch(ZV_VarReservationID), nullptr);
    EXPECT_TRUE(log->contains("does not recognize specification ZV_VarReservationID("));
    EXPECT_TRUE(log->contains(
        "7342-568 virtual Element* cmStep::fetch(ZV_Specification) is returning a NULL element "
        "for specification ZV_VarReservationID("));
}

TEST_F(cmStepQuery, OffTheScaleAcrossMainClusterEncodeWritesTheBase) {
    // Gives the step some content, so that equal bytes mean more than two encodings of a blank
    // step.
    step->insert(ZV_VarStepDispatchTime, Element::allocate_int(77));
    step->setMessages("text");
    EXPECT_EQ(encoded(true), encoded(false));
}

TEST_F(cmStepQuery, FormatWritesOneNumberedBlockPerNode) {
    // The pass with 1 task makes Node(0) with a maximum of 1 + 1 = 2; the pass with 2 tasks makes
    // Node(1) with 2 + 1 = 3 and, there alone, machine m1 with a count of 2.
    for (int tasks : {1, 2}) {
        Node *n = new Node;
        n->instances(1, tasks + 1);
        for (int t = 0; t < tasks; t++) n->addTask(new Task(Task::PARALLEL, 1));
        if (tasks == 2) {
            cmMachine *m = new cmMachine;  // the index's; the process object ends it
            m->init("m1");
            Node::machine_cursor_t link = nullptr;
            n->addMachine(m, link)->count(2);
        }
        step->addNode(n);
    }
    string out("head\n");
    step->format(out, string("  "));
    std::string text = out.c_str();
    // rfind with position 0 matches only at the start, which proves that format appends to the
    // text it is given.
    EXPECT_EQ(text.rfind("head\n", 0), 0u);
    EXPECT_NE(text.find("  >>>>>>>>>> Node(0) <<<<<<<<<<\n  \tmaxInstances   = 2\n"),
              std::string::npos);
    EXPECT_NE(text.find("  >>>>>>>>>> Node(1) <<<<<<<<<<\n  \tmaxInstances   = 3\n"),
              std::string::npos);
    EXPECT_NE(text.find("  \ttaskCount = 2\n  \tresourceReqCount = 0\n"), std::string::npos);
    EXPECT_NE(text.find("  \tmachineCount = 1\n"), std::string::npos);
    EXPECT_NE(text.find("  \tmachine = m1 instances = 2\n"), std::string::npos);
    EXPECT_EQ(text.find("Node(2)"), std::string::npos);
}

// On the main cluster of a scale-across configuration the query form of a
// scale-across step carries the clusters that answered its distribution,
// in table order; they become the step's list and the copy's.
class cmStepQueryScaleAcross : public cmStepQuery {
protected:
    // The base SetUp runs first because the step has to exist before it is marked as scale-across
    // and its data is initialized.
    void SetUp() override {
        cmStepQuery::SetUp();
        ASSERT_EQ(readTestConfiguration("cluster main {\n    LOCAL = true\n"
                                        "    MAIN_SCALE_ACROSS_CLUSTER = true\n}\n"
                                        "cluster east {\n    ALLOW_SCALE_ACROSS_JOBS = true\n}\n"
                                        "cluster west {\n    ALLOW_SCALE_ACROSS_JOBS = true\n}\n"
                                        "cluster south {\n    ALLOW_SCALE_ACROSS_JOBS = true\n}\n"),
                  0);
        ASSERT_TRUE(ZvConfig::this_cluster->isScaleAcrossMain());
        own = ZvConfig::this_cluster->getMCluster();
        step->stepVars().scaleAcross(1);
        step->initializeScaleAcrossStepData();
    }
    void TearDown() override {
        // The cluster references go first, then the step, and the empty configuration is read last
        // so that the four clusters do not reach the next test.
        for (ZvMCluster *mc : held) mc->rel_ref("test");
        own->rel_ref("test");
        cmStepQuery::TearDown();
        readTestConfiguration("");
    }
    void distribute(const char *name, ScaleAcross::ArrivalState state) {
        ZvMCluster *mc = own->getRemoteCluster(name);
        ASSERT_NE(mc, nullptr) << name;
        held.push_back(mc);
        // The distribution table is changed under the step's scale-across lock. The cluster stays
        // in held, so its reference lasts until TearDown.
        step->_scale_across_lock.p();
        step->getScaleAcross()->_distribute.state(mc, state);
        step->_scale_across_lock.v();
    }
    static std::vector<std::string> clustersOf(cmStep *s) {
        std::vector<std::string> names;
        UiList<ZvMCluster>::cursor_t c = nullptr;
        for (ZvMCluster *mc = s->getFirstScaleAcrossCluster(c); mc != nullptr;
             mc = s->getNextScaleAcrossCluster(c))
            names.push_back(mc->getMyName().c_str());
        return names;
    }

    ZvMCluster *own = nullptr;
    std::vector<ZvMCluster *> held;
};

// West is in the step's list but has only been sent to, while east and south have answered.
// Encoding the cmStep form swaps the list from west to east and south, which is why the list is
// checked after the encoding.
TEST_F(cmStepQueryScaleAcross, TheReceivedClustersTravelAndReplaceTheStepsList) {
    distribute("east", ScaleAcross::STATE_RECEIVED);
    distribute("west", ScaleAcross::STATE_SENT);
    distribute("south", ScaleAcross::STATE_RECEIVED);
    ZvMCluster *west = own->getRemoteCluster("west");
    step->addScaleAcrossCluster(west);
    west->rel_ref("test");
    EXPECT_NE(encoded(true), encoded(false));
    EXPECT_EQ(clustersOf(step), (std::vector<std::string>{"east", "south"}));

    step->copyStepForQuery(1);
    cmStep *copy = twin();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(clustersOf(copy), (std::vector<std::string>{"east", "south"}));
    EXPECT_STREQ(copy->id(), "c1.3.0");
}

// A reader keeps its own records of the clusters named and leaves out a
// name it has no record of.
TEST_F(cmStepQueryScaleAcross, AReaderTakesItsOwnRecordsAndLeavesOutUnknownNames) {
    distribute("east", ScaleAcross::STATE_RECEIVED);
    ZvMCluster *stranger = new ZvMCluster;
    stranger->init(string("north"));
    stranger->get_ref("test");
    held.push_back(stranger);
    step->_scale_across_lock.p();
    // North enters the table directly and is not in the configuration, so the step can list it
    // while a lookup by name finds nothing.
    step->getScaleAcross()->_distribute.state(stranger, ScaleAcross::STATE_RECEIVED);
    step->_scale_across_lock.v();

    LogCapture log(DBG_ALWAYS);
    step->copyStepForQuery(1);
    cmStep *copy = twin();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(clustersOf(step), (std::vector<std::string>{"east", "north"}));
    EXPECT_EQ(clustersOf(copy), std::vector<std::string>{"east"});
    UiList<ZvMCluster>::cursor_t c = nullptr;
    // The copy holds the very record that the lookup of east returned, not a new one built from
    // the name.
    EXPECT_EQ(copy->getFirstScaleAcrossCluster(c), held[0]);
    EXPECT_TRUE(
        log->contains("step c1.3.0: cluster north is not configured here; it is left out "
                      "of the step's clusters.\n"))
        << log->text();
}

// With east merely sent to, there is no answer to carry: the bytes equal the base form, and west
// stays listed instead of being replaced by an empty list.
TEST_F(cmStepQueryScaleAcross, WithoutAReceivedClusterTheFormIsTheBaseAndTheListStays) {
    distribute("east", ScaleAcross::STATE_SENT);
    ZvMCluster *west = own->getRemoteCluster("west");
    step->addScaleAcrossCluster(west);
    west->rel_ref("test");
    EXPECT_EQ(encoded(true), encoded(false));
    EXPECT_EQ(clustersOf(step), std::vector<std::string>{"west"});
}

}  // namespace
