// The common part of a request record travels whole and is read back the
// same; a credential beyond its bound fails the read.
#include "lib/config/CmdParms.h"

#include <gtest/gtest.h>

#include "lib/fwork/UserIdentity.h"
#include "lib/sdo/Element.h"
#include "tests/support/MemoryStream.h"

namespace {

TEST(CmdParms, TheCommonPartTravelsWhole) {
    CmdParms sent(CmdParms::CMD_FROM_SCHEDD);
    sent.command = 39;
    sent.uid = 65534;
    sent.flags = 6;
    // Too large for 32 bits, so a time stamp cut down on the way would not compare equal.
    sent.time_stamp = 1'800'000'000'000LL;
    sent.name = "nobody";
    sent.version = 233;
    sent.encryption_data.insert(5);
    // Words with different bytes show a wrong byte order, and the next one, with its top bit set,
    // shows a mistake with the sign.
    sent.encryption_data.insert(0x41424344u);
    sent.encryption_data.insert(0xff000000u);
    MemoryStream s;
    s.encode();
    ASSERT_TRUE(sent.route(s));
    s.rewind();
    // Built with another type than the sent one, so the matching cmd_type can only come from the
    // stream.
    CmdParms got(CmdParms::CMD_FROM_USER);
    ASSERT_TRUE(got.route(s));
    EXPECT_EQ(got.cmd_type, CmdParms::CMD_FROM_SCHEDD);
    EXPECT_EQ(got.command, 39);
    EXPECT_EQ(got.uid, 65534);
    EXPECT_EQ(got.flags, 6);
    EXPECT_EQ(got.time_stamp, 1'800'000'000'000LL);
    EXPECT_STREQ(got.name.c_str(), "nobody");
    EXPECT_EQ(got.version, 233);
    ASSERT_EQ(got.encryption_data.size(), 3);
    EXPECT_EQ(got.encryption_data[1], 0x41424344u);
    EXPECT_EQ(got.encryption_data[2], 0xff000000u);
}

TEST(CmdParms, ACredentialBeyondItsBoundFailsTheRead) {
    CmdParms sent(CmdParms::CMD_FROM_USER);
    // Two words, then the longest credential at four characters a word, then one word more: the
    // smallest size past the bound. Writing it still succeeds; it is the reading side that
    // refuses.
    for (int i = 0; i < 2 + ZV_MAX_CREDENTIAL_LENGTH / 4 + 1; i++) sent.encryption_data.insert(0);
    MemoryStream s;
    s.encode();
    ASSERT_TRUE(sent.route(s));
    s.rewind();
    CmdParms got(CmdParms::CMD_FROM_USER);
    EXPECT_FALSE(got.route(s));
}

TEST(CmdParms, AQueryTravelsWithItsListsAndValues) {
    QueryParms sent(CmdParms::CMD_FROM_USER);
    sent.name = "ann";
    sent.flag = QUERY_USER | QUERY_CLASS;
    sent.user_list.insert(string("ann"));
    sent.user_list.insert(string("bob"));
    sent.class_list.insert(string("small"));
    // An empty name is still an entry: the list must arrive with one element, unlike step_list,
    // which arrives with none.
    sent.host_list.insert(string(""));
    // Only one slot is set, so slot 0 has to keep its default of -1.
    sent.query_values[2] = 7;
    sent.options = 2;
    sent.enum_vector.insert(40006);
    MemoryStream s;
    s.encode();
    ASSERT_TRUE(Element::route(s, &sent));
    s.rewind();
    QueryParms got(CmdParms::CMD_FROM_USER);
    // route_decode takes a pointer to an element; pointing it at got makes it fill this object,
    // which the checks below then read.
    Element *e = &got;
    ASSERT_TRUE(Element::route_decode(s, e));
    EXPECT_STREQ(got.name.c_str(), "ann");
    EXPECT_EQ(got.flag, QUERY_USER | QUERY_CLASS);
    ASSERT_EQ(got.user_list.size(), 2);
    EXPECT_STREQ(got.user_list[1].c_str(), "bob");
    ASSERT_EQ(got.class_list.size(), 1);
    ASSERT_EQ(got.host_list.size(), 1);
    EXPECT_TRUE(got.host_list[0].empty());
    EXPECT_EQ(got.step_list.size(), 0);
    EXPECT_EQ(got.query_values[0], -1);
    EXPECT_EQ(got.query_values[2], 7);
    EXPECT_EQ(got.options, 2);
    ASSERT_EQ(got.enum_vector.size(), 1);
    EXPECT_EQ(got.enum_vector[0], 40006);
}

}  // namespace
