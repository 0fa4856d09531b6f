// A migration order's parameters travel whole, and a record whose host list
// is not a list of texts fails to read.
#include "lib/config/MigrateParms.h"

#include <gtest/gtest.h>

#include "lib/sdo/Element.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"

namespace {

TEST(MigrateParms, AnOrderTravelsWithItsHostsAndReservation) {
    MigrateParms sent;
    sent.name = "ann";
    sent.stepId = "jq1.7.0";
    sent.migrateType = MigrateParms::MIGRATE_RESUME;
    sent.quorvexJobId = "qvx-12";
    sent.requestingMachine = "jq1";
    sent.messageOption = MigrateParms::MIGRATE_MESSAGE_VERBOSE;
    // The two lists hold different hosts, so a mix-up of their fields on the way would show.
    sent.fromHostList.insert(string("g1"));
    sent.fromHostList.insert(string("g2"));
    sent.toHostList.insert(string("g3"));
    sent.toHostList.insert(string("g4"));
    sent.reservationId = "jq1.3.r";
    MemoryStream s;
    s.encode();
    ASSERT_TRUE(Element::route(s, &sent));
    s.rewind();
    MigrateParms got;
    // e points at an object that exists already, so the record is read into got and no new one is
    // made. The decoder takes the pointer by reference, hence the variable.
    Element *e = &got;
    ASSERT_TRUE(Element::route_decode(s, e));
    EXPECT_STREQ(got.name.c_str(), "ann");
    EXPECT_STREQ(got.stepId.c_str(), "jq1.7.0");
    EXPECT_EQ(got.migrateType, MigrateParms::MIGRATE_RESUME);
    EXPECT_STREQ(got.migrateTypeName(), "MIGRATE_RESUME");
    EXPECT_STREQ(got.quorvexJobId.c_str(), "qvx-12");
    EXPECT_STREQ(got.requestingMachine.c_str(), "jq1");
    EXPECT_EQ(got.messageOption, MigrateParms::MIGRATE_MESSAGE_VERBOSE);
    // Asserted before indexing, since entry 1 of a shorter list would be out of range.
    ASSERT_EQ(got.fromHostList.size(), 2);
    EXPECT_STREQ(got.fromHostList[1].c_str(), "g2");
    ASSERT_EQ(got.toHostList.size(), 2);
    EXPECT_STREQ(got.toHostList[0].c_str(), "g3");
    EXPECT_STREQ(got.reservationId.c_str(), "jq1.3.r");
}

// The record is written word by word, because routing a real MigrateParms would write a proper
// host list.
TEST(MigrateParms, AHostListThatIsNoListOfTextsFailsTheRead) {
    LogCapture log(DBG_ALWAYS);
    MemoryStream s;
    s.encode();
    // The record's type comes first, then the id of the host list, then an integer's type where
    // that of a text array belongs. The reader stops there and names the field in the log.
    for (int word :
         {static_cast<int>(ZV_MigrateParmsType), static_cast<int>(ZV_VarMigrateParmsFromHostList),
          static_cast<int>(ZV_IntegerType), 5, 0}) {
        ASSERT_TRUE(s.route(word));
    }
    s.rewind();
    MigrateParms got;
    Element *e = &got;
    EXPECT_FALSE(Element::route_decode(s, e));
    // The failed field leaves the list empty; nothing of the integer is taken as a host.
    EXPECT_EQ(got.fromHostList.size(), 0);
    EXPECT_TRUE(
        log->contains("ZV_VarMigrateParmsFromHostList of a MigrateParms is not an array of "
                      "texts.\n"))
        << log->text();
}

}  // namespace
