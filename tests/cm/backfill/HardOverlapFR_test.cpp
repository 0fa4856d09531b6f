// Whether floating-resource requests can be served in a window beside the
// reservations, running steps and preemptors that use the same resources.
#include <functional>
#include <string>

#include "cm/backfill/Hard.h"
#include "tests/cm/backfill/HardOverlapFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// Checks the yes-or-no answer of Hard::checkOverlapFR for a fixed window from 1000 to 2000, where
// true means the requests cannot be served. Each test first builds a world through the fixture,
// from reservations, running steps, preemptors and amounts in use, then asks for resources and
// compares both the answer and the log lines that show which rule decided it. The table test runs
// many such worlds through one fixture and clears up after each. The cluster has 10 of "licence",
// and most of the sums below rest on that.
constexpr time_t START = 1000, END = 2000;

class HardOverlapFR : public HardOverlapFixture {
protected:
    // True means refused, so EXPECT_FALSE(check(...)) reads as "is served". A reservation id in
    // leave_out is ignored in the sums; null leaves none out.
    static bool check(const Hard::FRList &requests, const char *leave_out = nullptr) {
        return Hard::checkOverlapFR(START, END, leave_out, requests);
    }
    static Hard::FRList ask(const char *resource, uint64_t n) { return {{string(resource), n}}; }
};

TEST_F(HardOverlapFR, AnEmptyListIsServedWithoutTakingALock) {
    // The waiting reservation runs from 1500 to 1600 and takes all 10 licences, so the later
    // request for 1 is refused, while the empty list is served without looking at it.
    floatingReservation("q1.1.r", RESERVATION_WAITING, 1500, 100, {{"licence", 10}});
    LogCapture log(DBG_LOCKING);
    EXPECT_FALSE(check({}));
    EXPECT_FALSE(log->contains("Attempting to lock")) << log->text();
    // The same window with a request takes the three list locks in turn.
    EXPECT_TRUE(check(ask("licence", 1)));
    for (const char *list : {"reservation_FR_list", "step_FR_list", "preemptor_step_FR_list"})
        EXPECT_TRUE(log->contains(std::string("Attempting to lock ") + list + " for read"))
            << log->text();
}

TEST_F(HardOverlapFR, AnUnknownResourceCannotBeServed) {
    LogCapture log(DBG_RESERVATION);
    // One unknown name refuses the whole list, even though the licence asked for beside it is
    // found.
    EXPECT_TRUE(check({{string("licence"), 1}, {string("disk"), 1}}));
    EXPECT_TRUE(log->contains(
        "static bool Hard::checkOverlapFR(time_t, time_t, const char*, const FRList&): CAN NOT "
        "find new resource disk in cluster \n"))
        << log->text();
    EXPECT_TRUE(log->contains("Found new resource licence in cluster \n"));
}

struct Case {
    const char *what;
    // Sets up the case on the fixture it is given. The lambdas capture nothing, so they reach the
    // fixture through this argument, or through static helpers such as use().
    std::function<void(HardOverlapFixture &)> world;
    Hard::FRList requests;
    const char *leave_out;
    bool fails;
    const char *line;  // a line of the log, when not null
};

TEST_F(HardOverlapFR, ReservationsStepsAndPreemptorsChangeWhatIsFree) {
    const Case cases[] = {
        {"an active reservation ending at the start gives its amounts back",
         [](HardOverlapFixture &f) {
             // Start 500 plus duration 500 ends at exactly 1000, the window's start, which counts
             // as over. All 10 are in use, so the 4 asked for can only come from this return.
             f.floatingReservation("q1.1.r", RESERVATION_ACTIVE, 500, 500, {{"licence", 4}});
             use("licence", 10);
         },
         {{string("licence"), 4}},
         nullptr,
         false,
         "Total reservation_return_value =4\n"},
        {"one ending a second later gives nothing back",
         [](HardOverlapFixture &f) {
             // Ending at 1001 puts the reservation one second into the window, so its 4 are not
             // returned and nothing is free.
             f.floatingReservation("q1.1.r", RESERVATION_ACTIVE, 500, 501, {{"licence", 4}});
             use("licence", 10);
         },
         {{string("licence"), 4}},
         nullptr,
         true,
         "Total reservation_return_value =0\n"},
        {"a waiting reservation meeting the window takes its full amounts",
         [](HardOverlapFixture &f) {
             // It runs from 1500 to 1600, inside the window, and leaves 10 - 4 = 6, one short of
             // the 7 asked for.
             f.floatingReservation("q1.1.r", RESERVATION_WAITING, 1500, 100, {{"licence", 4}});
         },
         {{string("licence"), 7}},
         nullptr,
         true,
         "Created new reservation ovlp_FR_list=licence[4]\n"},
        {"what it leaves is served",
         [](HardOverlapFixture &f) {
             f.floatingReservation("q1.1.r", RESERVATION_WAITING, 1500, 100, {{"licence", 4}});
         },
         {{string("licence"), 6}},
         nullptr,
         false,
         nullptr},
        {"two waiting ones add up",
         [](HardOverlapFixture &f) {
             f.floatingReservation("q1.1.r", RESERVATION_WAITING, 1500, 100, {{"licence", 4}});
             // This one runs from 500 to 1100 and so meets only the first part of the window, yet
             // its amount is added in full: 4 + 1 = 5 are taken, and 6 no longer fit in 10.
             f.floatingReservation("q1.2.r", RESERVATION_WAITING, 500, 600, {{"licence", 1}});
         },
         {{string("licence"), 6}},
         nullptr,
         true,
         "New reservation resource value: ovlp_FR_list=licence[5]\n"},
        {"the reservation being made is left out",
         [](HardOverlapFixture &f) {
             f.floatingReservation("q1.1.r", RESERVATION_WAITING, 1500, 100, {{"licence", 4}});
         },
         {{string("licence"), 7}},
         "q1.1.r",
         false,
         nullptr},
        {"an active one meeting the window changes nothing",
         [](HardOverlapFixture &f) {
             // Unlike a waiting reservation, an active one is not subtracted again: 7 are served
             // although 10 - 4 would leave only 6.
             f.floatingReservation("q1.1.r", RESERVATION_ACTIVE, 1500, 100, {{"licence", 4}});
         },
         {{string("licence"), 7}},
         nullptr,
         false,
         "*TIME OVERLAPPED* with existing reservation.\n"},
        {"a running step ending at the start gives its amounts back",
         [](HardOverlapFixture &f) {
             f.runningStep("q1", 1, START, {{"licence", 3}});
             // The step's own 3 and these 7 use up all 10, so the request is served only by what
             // the step gives back at 1000.
             use("licence", 7);
         },
         {{string("licence"), 3}},
         nullptr,
         false,
         "Existing job step q1.1.0 will end before new one starts.\n"},
        {"an overlapping one gives nothing back",
         [](HardOverlapFixture &f) {
             // One second past the start is enough to overlap; the 3 stay with the step and the
             // request finds nothing.
             f.runningStep("q1", 1, START + 1, {{"licence", 3}});
             use("licence", 7);
         },
         {{string("licence"), 3}},
         nullptr,
         true,
         "*TIME OVERLAPPED* Existing job step q1.1.0 overlaps with new step.\n"},
        {"a preemptor's use is taken from what is free now",
         [](HardOverlapFixture &f) {
             cmStep *p = f.step("q1", 2, 0, 0, {{"licence", 3}});
             // The check reads this list under the same lock. With the preemptor's 3 taken off, 7
             // would not cover the 8 asked for, but the virtual test still serves them.
             ZV_LOCK_WRITE(f.sched.preemptor_step_FR_list_lock, "preemptor_step_FR_list");
             f.sched.preemptor_step_FR_list.insert_last(p);
             ZV_LOCK_RELEASE(f.sched.preemptor_step_FR_list_lock, "preemptor_step_FR_list");
         },
         {{string("licence"), 8}},
         nullptr,
         false,
         "Enough 8 virtually"},
        {"nothing free, 0 asked, an overlap: served from what is free now",
         [](HardOverlapFixture &f) {
             // A waiting reservation of 0 still counts as an overlap, which sends the request
             // through the real test: 0 asked against 0 free is enough.
             f.floatingReservation("q1.1.r", RESERVATION_WAITING, 1500, 100, {{"licence", 0}});
             use("licence", 10);
         },
         {{string("licence"), 0}},
         nullptr,
         false,
         "Enough REAL 0 (lresource_requested->initial(10), ovlp_FR_list(0)"},
        {"nothing free, 0 asked, no overlap: the virtual test serves it",
         [](HardOverlapFixture &) { use("licence", 10); },
         {{string("licence"), 0}},
         nullptr,
         false,
         "Enough 0 virtually (lresource_requested->initial(10), availV(0)"},
        {"more than the cluster has",
         [](HardOverlapFixture &) {},
         {{string("licence"), 11}},
         nullptr,
         true,
         "Not enough total cluster floating resources, negative value."},
    };
    // The log is captured after the world is built, so the expected line must come from the check
    // itself.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.world(*this);
        LogCapture log(DBG_RESERVATION);
        EXPECT_EQ(check(c.requests, c.leave_out), c.fails);
        if (c.line != nullptr) {
            EXPECT_TRUE(log->contains(c.line)) << log->text();
        }
        // The cases share one fixture and reuse ids such as q1.1.r, so each world has to be
        // cleared before the next is built, or its amounts would count twice.
        endCase();
    }
}

TEST_F(HardOverlapFR, TheJobReturnIsCountedPerRequestedName) {
    runningStep("q1", 1, START, {{"tape", 2}});
    // Together with the step's 2 this leaves no tape free, and only the step's share comes back by
    // the window's start.
    use("tape", 2);  // another holder's, to the end
    LogCapture log(DBG_RESERVATION);
    // tape: none free now, the finished step's 2 returned; licence: 0
    // returned.
    EXPECT_FALSE(check({{string("licence"), 1}, {string("tape"), 2}}));
    auto lines = log->lines();
    std::vector<std::string> returns;
    for (const std::string &l : lines)
        if (l.find("Total job_return_value =") != std::string::npos) returns.push_back(l);
    ASSERT_EQ(returns.size(), 2u) << log->text();
    // The totals follow the order of the requests: licence first with 0, then tape with 2. A sum
    // carried over from one name to the next would show up here.
    EXPECT_NE(returns[0].find("=0\n"), std::string::npos);
    EXPECT_NE(returns[1].find("=2\n"), std::string::npos);
    EXPECT_TRUE(log->contains("Created new job step job_return_resources_list=licence[0]\n"));
    // Asking for 3 tapes goes one beyond the 2 returned, which shows that the other holder's 2 are
    // not counted as coming back.
    EXPECT_TRUE(check({{string("licence"), 1}, {string("tape"), 3}}));
}

}  // namespace
