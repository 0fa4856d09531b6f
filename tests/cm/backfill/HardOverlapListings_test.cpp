// The report's listings of what holds resources in a window: steps by
// job-queue host and "job.step", reservations by host and "N.r" or, per
// occurrence, "N.r.o".
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/Hard.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "tests/cm/backfill/HardOverlapFixture.h"

namespace {

constexpr time_t FROM = 1000, TO = 2000;

typedef std::multimap<std::string, std::string> Listing;

Listing plain(const std::multimap<string, string> &m) {
    Listing out;
    for (const auto &p : m) out.emplace(p.first.c_str(), p.second.c_str());
    return out;
}

class HardOverlapListings : public HardOverlapFixture {
protected:
    void SetUp() override {
        HardOverlapFixture::SetUp();
        process->the_scheduler = &hard;
    }
    void TearDown() override {
        // The space's containers name the top dogs and starting steps.
        delete process->_cas;
        process->_cas = nullptr;
        for (TopDog *td : top_dogs) delete td;
        starting.clear();
        HardOverlapFixture::TearDown();
    }
    // A top dog of a new step with an hour's limit, starting at start.
    TopDog *topDog(const char *host, int number, int step_number, time_t start) {
        cmStep *s = step(host, number, step_number, 0);
        s->stepVars().wallClockLimit().hard(3600);
        auto *td = new TopDog(s);
        td->setStartTime(start);
        top_dogs.push_back(td);
        return td;
    }
    StartingCMStepContainer *startingStep(cmStep *s) {
        starting.push_back(std::make_unique<StartingCMStepContainer>(s, ASSIGN_STEP, 0));
        return starting.back().get();
    }

    Hard hard;
    std::vector<TopDog *> top_dogs;
    std::vector<std::unique_ptr<StartingCMStepContainer>> starting;
};

TEST_F(HardOverlapListings, StepsOfTheSpacesContainersInTheWindow) {
    // No cycle has made a space: none is made for the listing.
    std::multimap<string, string> out;
    hard.searchOverlapJobStep(out, FROM, TO);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(process->_cas, nullptr);
    // The cycle's space as a cycle leaves it, its containers given here.
    auto *cas = new ClusterAvailabilityVSpace(nullptr, &hard);
    process->_cas = cas;
    hard.searchOverlapJobStep(out, FROM, TO);
    EXPECT_TRUE(out.empty());

    cas->addResourceContainer(
        new ResourceUpdatingCMStepContainer(step("q1", 1, 0, 1500), 500, 1500, SUSPEND));
    cas->addResourceContainer(  // ends at from
        new ResourceUpdatingCMStepContainer(step("q1", 2, 0, 1000), 500, 1000, SUSPEND));
    cas->addResourceContainer(new ResourceUpdatingStartingCMStepContainer(
        startingStep(step("q1", 3, 0, 3000)), 1999, 3000));
    cas->addResourceContainer(topDog("q2", 4, 1, 2000)->createResourceUpdatingContainer());
    cas->addResourceContainer(topDog("q2", 5, 0, 1500)->createResourceUpdatingContainer());
    cas->addResourceContainer(
        new ResourceUpdatingCMReservationContainer(1500, 1000, string("q1.6.r")));
    ASSERT_EQ(cas->getTotalResourceContainers(), 6);
    hard.searchOverlapJobStep(out, FROM, TO);
    EXPECT_EQ(plain(out), (Listing{{"q1", "1.0"}, {"q1", "3.0"}, {"q2", "5.0"}}));
}

TEST_F(HardOverlapListings, ReservationsAndTheirOccurrencesInTheWindow) {
    reservation("q1.example.7.r", RESERVATION_WAITING, 1500, 100);
    reservation("q1.example.8.r", RESERVATION_ACTIVE, 500, 500);  // ends at from
    reservation("q1.example.9.r", RESERVATION_WAITING, 2060, 100)
        ->setReservationSetupTime(60);  // set-up begins at to
    reservation("q1.example.10.r", RESERVATION_CANCEL, 1500, 100);
    reservation("q1.example.11.r", RESERVATION_WAITING, 2060, 100)->setReservationSetupTime(61);
    // Occurrences at 900, 1500, 1900 and 5000 of 200 s with 60 s of set-up;
    // the second is removed. The current occurrence names the host.
    cmReservation *recurring = reservation("q2.3.r", RESERVATION_ACTIVE, 900, 200);
    recurring->setReservationSetupTime(60);
    auto *rule = new RecurringSchedule;
    for (time_t t : {900, 1500, 1900, 5000}) rule->addStartTime(t);
    recurring->setRecurringSchedule(rule);
    recurring->getInterruptedOccurrences().insert(1);
    recurring->setFirstOccurrence(new cmReservation(string("q2.3.r.0")));

    std::multimap<string, string> out;
    hard.searchOverlapReservation(out, FROM, TO);
    // In the index's order of identifiers.
    EXPECT_EQ(
        plain(out),
        (Listing{{"q1.example", "11.r"}, {"q1.example", "7.r"}, {"q2", "3.r.0"}, {"q2", "3.r.2"}}));
}

}  // namespace
