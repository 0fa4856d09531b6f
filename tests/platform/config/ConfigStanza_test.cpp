/*
 * Sends configuration stanzas through an in-memory stream and checks what the reading side makes
 * of them. Before each test the fixture registers the context allocators; the test then fills a
 * stanza, passes it to roundTrip and inspects the decoded object, which is a different one from
 * the stanza sent. Two tests send good values. The other two put entries straight into the sent
 * stanza's statement container, to see a bad value give way to the default and an uneven key list
 * fail the whole read.
 */
#include "lib/config/ConfigStanza.h"

#include <gtest/gtest.h>

#include "lib/config/ZvClass.h"
#include "lib/config/ZvMCluster.h"
#include "lib/config/ZvUser.h"
#include "lib/fwork/Debug.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"

namespace {

class StanzaRoute : public ::testing::Test {
protected:
    void SetUp() override { ZvConfig::add_context_allocators(); }

    // Writes e and reads back what the stream holds.
    static Element *roundTrip(Element *e, MemoryStream &s) {
        // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
        // returning a pointer cannot do. After a failed write the read is therefore still tried.
        EXPECT_TRUE(Element::route(s, e));
        s.rewind();
        Element *back = nullptr;
        // A failed read gives null whatever back holds by then, so a caller need only test the
        // pointer.
        if (!Element::route_decode(s, back)) return nullptr;
        return back;
    }
};

TEST_F(StanzaRoute, ClassWithSubstanzaRoundTrips) {
    ZvClass *sent = new ZvClass;
    sent->get_ref("test");
    sent->init("batch");
    sent->addStatement("MAXJOBS", "8", "test", 1);
    ZvClassUser *alice = new ZvClassUser;
    alice->init("alice");
    alice->addStatement("MAX_STEPS_QUEUED", "3", "test", 2);
    sent->addSubstanza(alice);

    MemoryStream s;
    Element *back = roundTrip(sent, s);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->sub_type(), ZV_ClassType);
    auto *got = static_cast<ZvClass *>(back);
    got->get_ref("test");
    EXPECT_STREQ(got->getMyName().c_str(), "batch");
    EXPECT_EQ(got->get_max_steps_running(), 8);
    // No statement sets this limit, so it reads -1; the 8 above comes from MAXJOBS.
    EXPECT_EQ(got->get_max_top_dogs(), -1);
    ZvConfig *sub = got->find_substanza("alice", ZV_ClassUserType);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(static_cast<ZvClassUser *>(sub)->get_max_steps_queued(), 3);
    sub->rel_ref("test");
    got->rel_ref("test");
    sent->rel_ref("test");
}

TEST_F(StanzaRoute, ClusterRecordCarriesItsFlags) {
    ZvMCluster sent;
    sent.init("west");
    sent.addStatement("MAIN_SCALE_ACROSS_CLUSTER", "yes", "test", 1);
    // Set by a call and not by a statement, so the test covers both a value given as text and a
    // flag kept beside the statements.
    sent.set_cluster_up(1);
    MemoryStream s;
    Element *back = roundTrip(&sent, s);
    ASSERT_NE(back, nullptr);
    auto *got = static_cast<ZvMCluster *>(back);
    got->get_ref("test");
    EXPECT_STREQ(got->getMyName().c_str(), "west");
    EXPECT_TRUE(got->get_main_scale_across_cluster());
    EXPECT_TRUE(got->get_cluster_up());
    got->rel_ref("test");
}

// A peer's values pass the same checks as a file's.
TEST_F(StanzaRoute, ReceivedBadValueKeepsTheDefault) {
    ZvUser sent;
    sent.init("bob");
    // Goes into the container itself and not through the stanza's own addStatement, so that the
    // text "lots" reaches the stream and is judged on reading.
    sent.statements()->addStatement("MAXJOBS", "lots", 1);
    MemoryStream s;
    LogCapture log(DBG_ALWAYS);
    Element *back = roundTrip(&sent, s);
    ASSERT_NE(back, nullptr);
    auto *got = static_cast<ZvUser *>(back);
    got->get_ref("test");
    EXPECT_EQ(got->get_max_steps_running(), -1);
    got->rel_ref("test");
    bool warned = false;
    for (const std::string &l : log->lines())
        warned |=
            l.find("the received user stanza bob: the value \"lots\" of MAXJOBS is not valid") !=
            std::string::npos;
    EXPECT_TRUE(warned);
}

TEST_F(StanzaRoute, UnevenStatementsAreRefused) {
    ZvUser sent;
    sent.init("bob");
    // A key without a value leaves the two lists different in length, so no pairing of them is
    // possible.
    sent.statements()->statement_keys.insert(string("MAXJOBS"));
    MemoryStream s;
    LogCapture log(DBG_ALWAYS);
    EXPECT_EQ(roundTrip(&sent, s), nullptr);
    bool refused = false;
    for (const std::string &l : log->lines())
        refused |= l.find("pair keys and values unevenly") != std::string::npos;
    EXPECT_TRUE(refused);
}

}  // namespace
