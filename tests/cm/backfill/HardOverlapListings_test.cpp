// The report's listings of what holds resources in a window: steps by
// job-queue host and "job.step", reservations by host and "N.r" or, per
// occurrence, "N.r.o".
#include <map>
#include <string>
#include <utility>

#include "cm/backfill/Hard.h"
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
    Hard hard;
};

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
