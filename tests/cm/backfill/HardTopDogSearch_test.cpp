// The top-dog search over a loopback cluster of three machines serving
// the steps' class, each taking one task: where a blocked step's top dog
// lands among running steps' ends and reservations, what it books, and what
// a search that finds nothing leaves behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/reservation/cmReservation.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/reservation/RecurringSchedule.h"
#include "lib/reservation/ReservationCodes.h"
#include "tests/cm/backfill/TopDogSearchFixture.h"
#include "tests/support/LogCapture.h"

namespace {

std::string format(const char *f, const char *id, long a, long b, int c) {
    char line[256];
    snprintf(line, sizeof line, f, id, static_cast<int>(a), static_cast<int>(b), c);
    return line;
}

class HardTopDogSearchTest : public TopDogSearchFixture {
protected:
    void TearDown() override {
        for (cmReservation *r : held) {
            string key(r->getReservationID());
            process->global_reservation_path.dequeue(&key);
            r->rel_ref("test");
        }
        TopDogSearchFixture::TearDown();
    }
    // A reservation in the central manager's index.
    cmReservation *reservation(const char *id, reservation_state_code state, time_t start,
                               int setup, int duration) {
        cmReservation *r = new cmReservation(string(id));
        r->get_ref("test");
        held.push_back(r);
        r->setReservationStartTime(start);
        r->setReservationSetupTime(setup);
        r->setReservationDuration(duration);
        r->setReservationStatus(state);
        string key(id);
        process->global_reservation_path.enqueue(r, &key);
        return r;
    }
    // Three running steps, one machine each, ending 100, 200 and 300
    // seconds from now.
    void threeRunning() {
        ASSERT_NE(running(1, 1, 100), nullptr);
        ASSERT_NE(running(2, 1, 200), nullptr);
        ASSERT_NE(running(3, 1, 300), nullptr);
    }
    std::string topDogLine(cmStep *s, time_t future, int vs) {
        return format("BF PR: TopDog = %s, now = %d, future = %d, VS = %d\n", s->id(), now, future,
                      vs);
    }

    std::vector<cmReservation *> held;
};

// The step needs machines machines: the top dog takes the end of the
// running step after which that many are free, plus its 5 s.
struct AmongRunning {
    int machines;
    int ends_in;
};
class HardTopDogAmongRunningTest : public HardTopDogSearchTest,
                                   public ::testing::WithParamInterface<AmongRunning> {};

TEST_P(HardTopDogAmongRunningTest, TheTopDogTakesTheEarliestEndWhereItFits) {
    const AmongRunning c = GetParam();
    threeRunning();
    cmStep *s = idle(10, c.machines);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(place(s), nullptr) << "the cluster is full now";
    const int spaces = virtual_spaces().getNumberVirtualSpaces();
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE | DBG_RESERVATION);
    TopDog *td = search(s);
    ASSERT_NE(td, nullptr) << log->text();
    EXPECT_EQ(td->getStartTime(), now + c.ends_in);
    EXPECT_EQ(td->cm_step, s);
    EXPECT_TRUE(log->contains("RES: This is the last sub-interval.\n")) << log->text();
    EXPECT_TRUE(log->contains("BF PR: binary searching region [0, 3]\n")) << log->text();
    EXPECT_TRUE(log->contains(topDogLine(s, now + c.ends_in, 1).c_str())) << log->text();
    // Its own space, at its start, booked with the machines it gets.
    VirtualSpaces &vs = virtual_spaces();
    EXPECT_EQ(vs.getNumberVirtualSpaces(), spaces + 1);
    EXPECT_EQ(vs.getTimeAtVirtualSpace(td->virtual_space), now + c.ends_in);
    EXPECT_EQ(vs.getCurrentVirtualSpace(), 0);
    EXPECT_EQ(vs.getLastInterferingVirtualSpace(), 0);
    EXPECT_EQ(machinesOf(s).size(), static_cast<size_t>(c.machines));
    EXPECT_FALSE(s->scheduleTopDog());
}
INSTANTIATE_TEST_SUITE_P(Ends, HardTopDogAmongRunningTest,
                         ::testing::Values(AmongRunning{1, 105}, AmongRunning{2, 205},
                                           AmongRunning{3, 305}),
                         [](const auto &info) {
                             return "needs" + std::to_string(info.param.machines);
                         });

TEST_F(HardTopDogSearchTest, AStepNowGetsTheTopDogsMachineOnlyWhenItEndsBeforeTheTopDogStarts) {
    // Two machines busy until 100 and 200 s from now, the third free: a
    // step needing all three waits for the later end.
    ASSERT_NE(running(1, 1, 100), nullptr);
    ASSERT_NE(running(2, 1, 200), nullptr);
    cmStep *waiting = idle(10, 3);
    ASSERT_NE(waiting, nullptr);
    TopDog *td = search(waiting);
    ASSERT_NE(td, nullptr);
    ASSERT_EQ(td->getStartTime(), now + 205);
    struct Case {
        int limit;
        bool placed;
    };
    int number = 20;
    for (const Case &c : {Case{100, true}, Case{199, true}, Case{201, false}, Case{300, false}}) {
        SCOPED_TRACE(c.limit);
        cmStep *s = idle(number++, 1, c.limit);
        ASSERT_NE(s, nullptr);
        Accumulator *acc = place(s);
        EXPECT_EQ(acc != nullptr, c.placed);
        if (acc != nullptr) acc->rel_ref("test");
    }
}

TEST_F(HardTopDogSearchTest, ACoscheduledJobOfThreeStepsGetsThreeTopDogsAtOneSpace) {
    threeRunning();
    std::vector<cmStep *> set = handInSet(10, 3, 1, 1);
    for (cmStep *s : set) {
        ASSERT_NE(s, nullptr);
        build(s);
    }
    LogCapture log(DBG_ALWAYS);
    TopDog *td = search(set.front());
    ASSERT_NE(td, nullptr) << log->text();
    // One machine each: all three are free after the last end.
    EXPECT_EQ(td->cm_step, set.back());
    for (cmStep *s : set) {
        SCOPED_TRACE(s->id());
        TopDog *own = s->getTopDog();
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->virtual_space, td->virtual_space);
        EXPECT_EQ(own->getStartTime(), now + 305);
        // Its machine, free there once its running step ended, is its.
        const std::vector<std::string> on = machinesOf(s);
        ASSERT_EQ(on.size(), 1u);
        EXPECT_EQ(find(on[0].c_str())->tasks_running.getVirtual(own->virtual_space), 1);
    }
}

TEST_F(HardTopDogSearchTest, AStepThatFitsNowhereLeavesTheTimelineAsItWas) {
    threeRunning();
    // Only three machines serve the class.
    cmStep *s = idle(10, 4);
    ASSERT_NE(s, nullptr);
    VirtualSpaces &vs = virtual_spaces();
    const int spaces = vs.getNumberVirtualSpaces();
    const int containers = space().getTotalResourceContainers();
    LogCapture log(DBG_ALWAYS);
    EXPECT_EQ(search(s), nullptr);
    char line[128];
    snprintf(line, sizeof line, "BF PR: TopDog = %s, now = %d, NO SOLUTION :-(\n", s->id(),
             static_cast<int>(now));
    EXPECT_TRUE(log->contains(line)) << log->text();
    EXPECT_EQ(vs.getNumberVirtualSpaces(), spaces);
    EXPECT_EQ(vs.getCurrentVirtualSpace(), 0);
    EXPECT_EQ(vs.getLastInterferingVirtualSpace(), 0);
    EXPECT_EQ(space().getTotalResourceContainers(), containers);
    EXPECT_EQ(process->resource_allocation_list.size(), 0);
    EXPECT_TRUE(machinesOf(s).empty());
    EXPECT_EQ(s->getTopDog(), nullptr);
    EXPECT_FALSE(s->scheduleTopDog());
}

TEST_F(HardTopDogSearchTest, ASearchStartsFromNowWhereverTheLastOneLeftTheSpace) {
    // The first search's probes leave the space at a later end; the next
    // search's fresh space, at now, counts no end as passed but those it
    // moves over.
    threeRunning();
    cmStep *nowhere = idle(10, 4);
    cmStep *one = idle(11, 1);
    ASSERT_NE(nowhere, nullptr);
    ASSERT_NE(one, nullptr);
    ASSERT_EQ(search(nowhere), nullptr);
    ASSERT_GT(space().getIndex(), 0);
    TopDog *td = search(one);
    ASSERT_NE(td, nullptr);
    EXPECT_EQ(td->getStartTime(), now + 105);
}

// A run of an idle step lasts its limit plus 5 s: one started at the first
// end (now + 105) is over at now + 3710, before the reservation begins
// setting up at now + 3720, so only the first end is in the first
// sub-interval; a step that does not fit there is searched in the next.
struct CutBy {
    int machines;
    int future;
    bool last_reached;
};
class HardTopDogCutTest : public HardTopDogSearchTest,
                          public ::testing::WithParamInterface<CutBy> {};

TEST_P(HardTopDogCutTest, AReservationSettingUpAfterARunCutsTheSubIntervals) {
    const CutBy c = GetParam();
    threeRunning();
    reservation("node1.1.r", RESERVATION_WAITING, now + 3780, 60, 600);
    cmStep *s = idle(10, c.machines);
    ASSERT_NE(s, nullptr);
    LogCapture log(DBG_SCHEDULE | DBG_RESERVATION);
    TopDog *td = search(s);
    ASSERT_NE(td, nullptr) << log->text();
    EXPECT_EQ(td->getStartTime(), now + c.future);
    char line[96];
    snprintf(line, sizeof line, "RES: Time at end of sub-interval[0]: %d.\n",
             static_cast<int>(now + 3720));
    EXPECT_TRUE(log->contains(line)) << log->text();
    EXPECT_TRUE(log->contains("BF PR: binary searching region [0, 1]\n")) << log->text();
    EXPECT_EQ(log->contains("RES: This is the last sub-interval.\n"), c.last_reached);
    // The reservation's container stays for the rest of the cycle.
    EXPECT_EQ(space().getTotalResourceContainers(), 3 + 1 + 1) << "running, reservation, dog";
}
INSTANTIATE_TEST_SUITE_P(Reservation, HardTopDogCutTest,
                         ::testing::Values(CutBy{1, 105, false}, CutBy{2, 205, true}),
                         [](const auto &info) {
                             return "needs" + std::to_string(info.param.machines);
                         });

TEST_F(HardTopDogSearchTest, TheScanAddsEachReservationThatTakesResourcesInTheWindowOnce) {
    const time_t from = now;
    const time_t to = now + 5000;
    struct Case {
        const char *what;
        reservation_state_code state;
        time_t start;
        int type;
        std::vector<time_t> begins;
    };
    const Case cases[] = {
        {"waiting, in the window", RESERVATION_WAITING, now + 1000, 0, {now + 940}},
        {"setting up: holds its resources", RESERVATION_SETUP, now + 1000, 0, {}},
        {"active: holds its resources", RESERVATION_ACTIVE, now + 10, 0, {}},
        {"cancelled", RESERVATION_CANCEL, now + 1000, 0, {}},
        {"over before the window", RESERVATION_WAITING, now - 1000, 0, {}},
        {"setting up as the window ends", RESERVATION_WAITING, to + 60, 0, {}},
        {"flexible without a start", RESERVATION_WAITING, -1, 2, {}},
    };
    ClusterAvailabilityVSpace &cas = space();
    int number = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "node1." + std::to_string(number++) + ".r";
        cmReservation *r = reservation(id.c_str(), c.state, c.start, 60, 600);
        r->setReservationType(c.type);
        const int before = cas.getTotalResourceContainers();
        LogCapture log(DBG_SCHEDULE | DBG_RESERVATION);
        std::vector<time_t> times;
        hard->searchTopDogInterfereResources(cas, times, from, to);
        EXPECT_EQ(times, c.begins);
        EXPECT_EQ(cas.getTotalResourceContainers(), before + static_cast<int>(c.begins.size()));
        if (c.type == 2) {
            EXPECT_TRUE(log->contains("Flexible Reservation " + std::string(id) +
                                      " with no start time. Skipping VS. \n"))
                << log->text();
        }
        string key(id.c_str());
        process->global_reservation_path.dequeue(&key);
    }
}

TEST_F(HardTopDogSearchTest, AReservationWhoseContainerIsAlreadyFirstIsNotAddedAgain) {
    ClusterAvailabilityVSpace &cas = space();
    ASSERT_EQ(cas.getTotalResourceContainers(), 0);
    reservation("node1.1.r", RESERVATION_WAITING, now + 1000, 60, 600);
    std::vector<time_t> times;
    hard->searchTopDogInterfereResources(cas, times, now, now + 5000);
    ASSERT_EQ(cas.getTotalResourceContainers(), 1);
    ASSERT_EQ(cas.getResourceContainer(0)->getStartTime(), now + 940);
    LogCapture log(DBG_SCHEDULE);
    times.clear();
    hard->searchTopDogInterfereResources(cas, times, now, now + 5000);
    EXPECT_EQ(cas.getTotalResourceContainers(), 1);
    EXPECT_EQ(times, std::vector<time_t>{now + 940});
    EXPECT_TRUE(log->contains("::Reservation node1.1.r setup begin at " +
                              std::to_string(now + 940) + " end at " + std::to_string(now + 1600) +
                              " already into ClusterAvailabilityVSpace.\n"))
        << log->text();
}

TEST_F(HardTopDogSearchTest, ARecurringReservationsScanSkipsWhatItsCurrentOccurrenceHolds) {
    // Occurrences start 1000, 2000 and 3000 s from now; the current one is
    // occurrence 0. Others begin setting up by the cluster's set-up time.
    const int setup = ZvConfig::this_cluster->get_reservation_setup_time();
    struct Case {
        const char *what;
        reservation_state_code current;
        int removed;  // an occurrence taken out, or -1
        std::vector<time_t> begins;
    };
    const Case cases[] = {
        {"current set up: from the next", RESERVATION_SETUP, -1, {now + 2000 - setup}},
        {"current waiting: from it", RESERVATION_WAITING, -1, {now + 940, now + 2000 - setup}},
        {"the next one removed", RESERVATION_SETUP, 1, {}},
    };
    ClusterAvailabilityVSpace &cas = space();
    int number = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "node1." + std::to_string(number++) + ".r";
        cmReservation *r = reservation(id.c_str(), RESERVATION_WAITING, now + 1000, 60, 300);
        auto *schedule = new RecurringSchedule;
        for (int k = 1; k <= 3; k++) schedule->addStartTime(now + 1000 * k);
        r->setRecurringSchedule(schedule);
        if (c.removed >= 0) r->getInterruptedOccurrences().insert(c.removed);
        cmReservation *occurrence = new cmReservation(string((id + ".0").c_str()));
        occurrence->setReservationStartTime(now + 1000);
        occurrence->setReservationSetupTime(60);
        occurrence->setReservationDuration(300);
        occurrence->setOccurrenceID(0);
        occurrence->setReservationStatus(c.current);
        r->setFirstOccurrence(occurrence);
        std::vector<time_t> times;
        hard->searchTopDogInterfereResources(cas, times, now, now + 2500);
        EXPECT_EQ(times, c.begins);
        string key(id.c_str());
        process->global_reservation_path.dequeue(&key);
    }
}

}  // namespace
