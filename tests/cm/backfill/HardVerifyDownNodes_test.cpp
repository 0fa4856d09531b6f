// A container step's host-list nodes whose machine left the server path:
// set aside so the rest is placed, the step kept waiting when another
// reservation holds a down machine during its run, or started without
// them when every node is down.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "cm/reservation/cmReservation.h"
#include "cm/sched/SchedulingReasons.h"
#include "lib/fwork/Debug.h"
#include "tests/cm/backfill/TopDogFixture.h"
#include "tests/support/LogCapture.h"

namespace {

class VerifyDownNodesTest : public TopDogTest {
protected:
    // The machines, made by an earlier test's process, numbered in this
    // one as a process numbers the machines it makes (with its reference).
    void SetUp() override {
        TopDogTest::SetUp();
        if (HasFatalFailure()) return;
        process->lockMachineNumber("test");
        for (cmMachine *m : machines) {
            if (process->indexMachine.locate(m, 0) >= 0) continue;
            m->get_ref("test");
            process->indexMachine.insert(m);
        }
        process->unlockMachineNumber("test");
    }
    void TearDown() override {
        for (cmReservation *r : reservations) {
            string key(r->getReservationID());
            process->global_reservation_path.dequeue(&key);
            r->rel_ref("test");
        }
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        for (cmMachine *m : machines)
            if ((m->machine_flags & ON_SERVERPATH) == 0) process->enqueue_serverpath(m);
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        string dropped;
        SchedulingReasons::getReport(dropped);
        TopDogTest::TearDown();
    }

    // A container step whose node k names host k of hosts.
    cmStep *container(const char *id, const std::vector<const char *> &hosts, int64_t limit) {
        cmStep *s = makeStep(id, {});
        s->setContainerStep(true);
        s->stepVars().wallClockLimit().hard(limit);
        for (int k = 0; k < static_cast<int>(hosts.size()); k++) {
            s->addHostList(hosts[k]);
            Node *n = new Node;
            n->addTask(new Task(Task::UNSPECIFIED, 1));
            n->hostListIndex(k);
            n->setIndex(k);
            s->addNode(n);
        }
        return s;
    }
    void offServerPath(cmMachine *m) {
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        process->dequeue_serverpath(m);
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    }
    // Another reservation holding the machine from from to to.
    void reserved(const char *id, const char *machine, time_t from, time_t to) {
        auto *r = new cmReservation(string(id));
        r->get_ref("test");
        reservations.push_back(r);
        r->Reservation::setReservationStatus(RESERVATION_ACTIVE);
        r->setReservationStartTime(from);
        r->setReservationDuration(static_cast<int>(to - from));
        r->setActualReservationStartTime(from);
        r->setActualReservationEndTime(to);
        r->getReservationMachines().insert(string(machine));
        string key(id);
        ASSERT_EQ(process->global_reservation_path.enqueue(r, &key), 1);
    }
    // The check as the decision runs it: the queues lock, the step's lock
    // promotable (given back so).
    int verify(cmStep *s) {
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        const int result = hard->VerifyDownNodes(s);
        EXPECT_EQ(s->stepLock().getWriteLockHolder(), nullptr);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("test");
        return result;
    }
    // host:index of the node list, then "|" and the down nodes' hosts.
    static std::string layout(cmStep *s) {
        std::string out;
        UiList<Node>::cursor_t c = nullptr;
        for (Node *n = s->getFirstNode(c); n != nullptr; n = s->getNextNode(c))
            out += std::string(s->hostList(n->hostListIndex()).c_str()) + ":" +
                   std::to_string(n->index()) + " ";
        out += "|";
        for (Node *n = s->getFirstDownNode(c); n != nullptr; n = s->getNextDownNode(c))
            out += std::string(" ") + s->hostList(n->hostListIndex()).c_str();
        return out;
    }
    static std::string downNames(cmStep *s) {
        std::string out;
        for (int i = 0; i < s->downNodeList().size(); i++)
            out += std::string(s->downNodeList()[i].c_str()) + " ";
        return out;
    }
    std::string message(cmStep *s) {
        string text;
        return s->getMessages(text).c_str();
    }

    std::vector<cmReservation *> reservations;
};

TEST_F(VerifyDownNodesTest, DownNodesAreSetAsideAndComeBackWhenTheirMachineReturns) {
    cmStep *s = container("c.1.0", {"m1", "m2", "m3"}, 3600);
    EXPECT_EQ(verify(s), 0);
    EXPECT_EQ(layout(s), "m1:0 m2:1 m3:2 |");
    EXPECT_EQ(downNames(s), "");

    offServerPath(machines[1]);
    EXPECT_EQ(verify(s), 0);
    EXPECT_EQ(layout(s), "m1:0 m3:1 | m2");
    EXPECT_EQ(downNames(s), "m2 ");

    // The next check starts from every node again.
    ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
    process->enqueue_serverpath(machines[1]);
    ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    EXPECT_EQ(verify(s), 0);
    EXPECT_EQ(layout(s).substr(layout(s).find('|')), "|");
    EXPECT_EQ(s->nodeCount(), 3);
    EXPECT_EQ(downNames(s), "");
}

// The run window reaches from now to now plus the wall-clock limit; an
// unlimited or unset limit reaches the end of time rather than wrapping
// round or ending before now.
TEST_F(VerifyDownNodesTest, ADownMachineReservedDuringTheRunKeepsTheStepWaiting) {
    struct Case {
        int64_t limit;
        time_t res_from;
        int result;
    } cases[] = {
        {3600, NOW + 100, 1},         // within the run
        {3600, NOW + 7200, 0},        // after it
        {INT_MAX, NOW + 5000000, 1},  // unlimited
        {-1, NOW + 5000000, 1},       // unset
    };
    offServerPath(machines[1]);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        const std::string id = "c." + std::to_string(++n) + ".0";
        cmStep *s = container(id.c_str(), {"m1", "m2", "m3"}, c.limit);
        s->setMessages("earlier text\n");
        const std::string res = "r" + std::to_string(n) + ".1.r";
        reserved(res.c_str(), "m2", c.res_from, c.res_from + 600);
        LogCapture log(DBG_ALWAYS);
        EXPECT_EQ(verify(s), c.result);
        if (c.result == 1) {
            EXPECT_EQ(layout(s), "m1:0 m2:1 m3:2 |");
            EXPECT_EQ(message(s),
                      "The step requires a down node which has been reserved by other "
                      "reservation\n");
        } else {
            EXPECT_EQ(layout(s), "m1:0 m3:1 | m2");
            EXPECT_EQ(message(s), "earlier text\n");
        }
        // Each reservation is checked in its own case only.
        string key(res.c_str());
        process->global_reservation_path.dequeue(&key);
        reservations.back()->rel_ref("test");
        reservations.pop_back();
    }
}

TEST_F(VerifyDownNodesTest, EveryNodeDownStartsTheStepWithoutThem) {
    for (cmMachine *m : machines) offServerPath(m);
    // The class's machines and initiators as the cycle counted them.
    for (ResourceAmount<int> *a : {&small->num_node_avail, &small->num_init_avail}) {
        a->setReal(3);
        a->resetVirtual(0);
    }
    struct Case {
        std::vector<const char *> hosts;
        const char *layout;
        const char *down;
    } cases[] = {
        {{"m1", "m2", "m3"}, "| m1 m2 m3", "m1 m2 m3 "},
        {{}, "|", ""},  // no nodes at all: as if all were down
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layout);
        const std::string id = "c." + std::to_string(++n) + ".0";
        cmStep *s = container(id.c_str(), c.hosts, 3600);
        LogCapture log(DBG_SCHEDULE | DBG_ALWAYS);
        EXPECT_EQ(verify(s), 3);
        EXPECT_EQ(layout(s), c.layout);
        EXPECT_EQ(downNames(s), c.down);
        EXPECT_TRUE(log->contains("The container step's hostlist only have down nodes\n"));
    }
}

TEST_F(VerifyDownNodesTest, AHostNoMachineBearsIsGivenOnceAndCountsNeitherWay) {
    cmStep *s = container("c.1.0", {"m1", "ghost"}, 3600);
    EXPECT_EQ(verify(s), 0);
    EXPECT_EQ(verify(s), 0);
    EXPECT_EQ(layout(s), "m1:0 ghost:1 |");
    string report;
    SchedulingReasons::getReport(report);
    EXPECT_EQ(std::string(report.c_str()), "Machine ghost in hostlist is not in the cluster.\n");
}

}  // namespace
