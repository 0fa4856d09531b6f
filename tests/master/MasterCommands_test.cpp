// The master's command table: its 27 codes under their names, and nothing
// else served; each refuses a request read whole, and one cut off gets the
// line that says so.
#include "master/MasterCommands.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/CommandTable.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/thread/Thread.h"
#include "tests/peers/InboundLoopback.h"
#include "tests/support/LogCapture.h"

namespace {

TEST(MasterCommandTable, ServesTheTwentySevenCodesUnderTheirNamesAndNoOther) {
    // The codes are written as plain numbers, so a constant that changes its value fails here.
    // They don't run in sequence within a group: RegMgrNotify is 189 while the other RegMgr codes
    // are 197 to 200.
    const std::map<int, std::string> expected{{36, "ProtocolReset"},
                                              {103, "HierarchicalMessage"},
                                              {102, "HierarchicalFailure"},
                                              {68, "CMheartbeat"},
                                              {67, "CMnotify"},
                                              {69, "CMrequest"},
                                              {66, "CMtimeout"},
                                              {70, "CMretiring"},
                                              {194, "RESDheartbeat"},
                                              {193, "RESDnotify"},
                                              {195, "RESDrequest"},
                                              {192, "RESDtimeout"},
                                              {196, "RESDretiring"},
                                              {198, "RegMgrHeartbeat"},
                                              {189, "RegMgrNotify"},
                                              {199, "RegMgrRequest"},
                                              {197, "RegMgrTimeout"},
                                              {200, "RegMgrRetiring"},
                                              {71, "Control"},
                                              {15, "GetScheddListTx"},
                                              {121, "DisableSavelog"},
                                              {94, "CkptOrder"},
                                              {238, "MigrateOrder"},
                                              {239, "MigrateUpdate"},
                                              {13, "ConfigStats"},
                                              {79, "RawCfgCmd"},
                                              {224, "DeregisterHostCmd"}};
    CommandTable t(MASTER_COMMAND_TABLE_SIZE);
    registerMasterCommands(t);
    // Walks the table rather than the map, so an entry registered by mistake is found as well as a
    // missing one. Code 14, between two served codes, has to be empty, for example. An expected
    // code at or above t.size would never be looked at; the largest here is 239.
    for (int code = 0; code < t.size; ++code) {
        auto it = expected.find(code);
        if (it == expected.end()) {
            EXPECT_EQ(t.table[code].run, nullptr) << "code " << code;
            // An unserved slot has neither a function nor a name, so a half-filled entry fails
            // too.
            EXPECT_EQ(t.table[code].name.length(), 0) << "code " << code;
        } else {
            EXPECT_NE(t.table[code].run, nullptr) << "code " << code;
            EXPECT_STREQ(t.table[code].name.c_str(), it->second.c_str()) << "code " << code;
        }
    }
}

TEST(MasterCommands, ARequestCutOffIsNotRefusedAsAWholeOne) {
    Thread::setup();
    Machine peer("peer.example");
    // Both passes send the same request and differ only in the cut flag, so a different log line
    // can come only from the cut.
    for (bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut off" : "whole");
        // Made anew in each pass, so the refusal logged for the whole request isn't counted again
        // for the cut one.
        LogCapture log(DBG_ALWAYS);
        // The lambda puts nothing into the stream and reports success: the request carries no data
        // of its own.
        InboundResult r = serveOneInbound<CMnotifyCommandIn>(
            &peer, ZV_XactCM, CMnotifyCmd, [](NetStream &) { return true; }, cut);
        // Stops here when nothing was served, as an empty answer would then prove nothing.
        ASSERT_TRUE(r.served);
        EXPECT_EQ(r.status, 0);
        // The caller gets no answer in either case; the log alone tells the two apart.
        EXPECT_TRUE(r.answer.empty());
        // The two counts mirror each other: 1 and 0 for a whole request, 0 and 1 for a cut one.
        // Exact counts also catch a line logged twice.
        EXPECT_EQ(log->count("CMnotifyCommandIn is not built yet; the request from peer.example is "
                             "refused.\n"),
                  cut ? 0u : 1u)
            << log->text();
        EXPECT_EQ(
            log->count("The request of transaction CMnotifyCmd (67) was cut off before the end "
                       "of its record; it is not answered.\n"),
            cut ? 1u : 0u)
            << log->text();
    }
}

}  // namespace
