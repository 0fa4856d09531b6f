/*
 * Adds machines to a reservation and checks that a repeated one is recorded once, both in the name
 * list and in the bitmap.
 */
#include "cm/cmReservation.h"

#include <gtest/gtest.h>

#include <memory>

#include "cm/cm.h"
#include "cm/cmMachine.h"
#include "lib/thread/Thread.h"

namespace {

TEST(cmReservation, AddingAMachineRecordsItsNameOnceAndSetsItsBit) {
    Thread::setup();
    auto process = std::make_unique<cm>();
    cmMachine *a = new cmMachine;  // the index's; the process object ends them
    a->init("m1");
    cmMachine *b = new cmMachine;
    b->init("m2");
    cmReservation *r = new cmReservation(string("c1.1.r"));
    r->get_ref("test");
    r->addMachine(b);
    r->addMachine(a);
    // Adding b again must leave two names in order of first adding, m2 then m1.
    r->addMachine(b);
    ASSERT_EQ(r->getReservationMachines().size(), 2);
    EXPECT_STREQ(r->getReservationMachines()[0].c_str(), "m2");
    EXPECT_STREQ(r->getReservationMachines()[1].c_str(), "m1");
    // Bits are set by index_number, not by position in the name list.
    EXPECT_TRUE(r->reservation_bitmap.isSet(a->index_number));
    EXPECT_TRUE(r->reservation_bitmap.isSet(b->index_number));
    EXPECT_EQ(r->reservation_bitmap.count(), 2);
    r->rel_ref("test");
}

}  // namespace
