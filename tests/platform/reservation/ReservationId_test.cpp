// Reservation identifiers with and without an occurrence part.
#include "lib/reservation/ReservationId.h"

#include <gtest/gtest.h>

namespace {

TEST(ReservationIdTest, CutsOnlyATrailingOccurrenceNumber) {
    struct Case {
        const char *id;
        const char *base;
        int occurrence;
    };
    // The part after the last dot must be digits throughout and follow an "r" part. 99999999999
    // does not fit a 32-bit int, so that identifier stays whole.
    const Case cases[] = {
        {"host.12.r", "host.12.r", -1},
        {"host.12.r.3", "host.12.r", 3},
        {"host.12.r.0", "host.12.r", 0},
        {"host.12.r.", "host.12.r.", -1},
        {"host.12.r.3x", "host.12.r.3x", -1},
        {"a.b.c", "a.b.c", -1},
        {"host.r.12.r.77", "host.r.12.r", 77},
        {"", "", -1},
        {"host.1.r.99999999999", "host.1.r.99999999999", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // No case expects 42, so a call that fails to write -1 for an uncut identifier is noticed.
        int occurrence = 42;
        string base = cut_occurrence_id(string(c.id), occurrence);
        EXPECT_STREQ(base.c_str(), c.base);
        EXPECT_EQ(occurrence, c.occurrence);
    }
}

}  // namespace
