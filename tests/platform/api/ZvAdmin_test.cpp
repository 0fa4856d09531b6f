// The tools' questions about the invoking user and the clusters, and the
// request sent to another cluster's central manager.
#include "lib/api/ZvAdmin.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "lib/api/ApiProcess.h"
#include "lib/api/ZvCommands.h"
#include "tests/peers/CommandPeer.h"
#include "tests/support/TestConfig.h"

namespace {

// Looks up the name by real uid, so the cases hold for whichever account runs the tests; that
// account needs a passwd entry.
std::string me() {
    return getpwuid(getuid())->pw_name;
}

// Default stanzas put into each configuration here, so that the cases differ only in the keyword
// or the clusters under test.
const std::string STANZAS =
    "user default {\n}\ngroup default {\n}\n"
    "class default {\n  user default {\n  }\n}\n";

// An administrator is one ZORVA_ADMIN names, by the real uid's name.
TEST(ZvAdmin, AnAdministratorIsNamedInZorvaAdmin) {
    ApiProcess *p = ApiProcess::create(0);
    const struct {
        std::string admins;
        int expected;
    } cases[] = {
        {"ZORVA_ADMIN = " + me() + "\n", 1},
        {"ZORVA_ADMIN = someone_else " + me() + "\n", 1},
        {"ZORVA_ADMIN = someone_else\n", 0},
        {"", 0},
    };
    // The process object is made once while the configuration is read anew for each case, so the
    // answer has to follow the configuration now in force.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.admins);
        ASSERT_EQ(readTestConfiguration(c.admins + STANZAS), 0);
        EXPECT_EQ(user_is_zv_administrator(p) != 0, c.expected == 1);
    }
    // Without a process object the answer is no, even though nothing else is set up differently.
    EXPECT_EQ(user_is_zv_administrator(nullptr), 0);
}

// Besides the two configured clusters, a name with no stanza and a null name must both count as
// not local.
TEST(ZvAdmin, OnlyTheLocalClustersNameIsTheLocalCluster) {
    ASSERT_EQ(
        readTestConfiguration(STANZAS + "cluster east {\n  LOCAL = true\n}\n"
                                        "cluster west {\n  CENTRAL_MANAGER_HOST = 127.0.0.1\n}\n"),
        0);
    EXPECT_NE(isThisMyLocalCluster("east"), 0);
    EXPECT_EQ(isThisMyLocalCluster("west"), 0);
    EXPECT_EQ(isThisMyLocalCluster("north"), 0);
    EXPECT_EQ(isThisMyLocalCluster(nullptr), 0);
}

// A remote request goes to the cluster stanza's central manager, with the
// caller's credential; a cluster without one sends nothing.
TEST(ZvAdmin, ARemoteRequestGoesToTheClusterStanzasCentralManager) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    // The peer answers 0, which the sender reports as SENT_ACCEPTED. It has to exist before the
    // configuration is read, because its port is written into the stanza for "west".
    CommandPeer remote(0);
    ASSERT_TRUE(remote.ok());
    ApiProcess::create(0);
    // The local central manager is given port 1 and "west" the peer's port. A request sent to the
    // local one by mistake would therefore not turn up at the peer.
    ASSERT_EQ(readTestConfiguration(
                  STANZAS + TestMunged::configLine() +
                  "CENTRAL_MANAGER_LIST = 127.0.0.1\nNEGOTIATOR_STREAM_PORT = 1\n"
                  "cluster east {\n  LOCAL = true\n}\n"
                  "cluster west {\n  CENTRAL_MANAGER_HOST = 127.0.0.1\n  CENTRAL_MANAGER_PORT = " +
                  std::to_string(remote.port()) + "\n}\n"),
              0);
    ZvCancelParms cancel(CmdParms::CMD_FROM_USER);
    cancel.step_list.insert(string("w.1.0"));
    EXPECT_EQ(sendRemoteCommand(&cancel, "west", "zvcancel"), ZvApiCommand::SENT_ACCEPTED);
    ZvHoldParms hold;
    hold.step_list.insert(string("w.2.0"));
    EXPECT_EQ(sendRemoteCommand(&hold, "west", "zvhold"), ZvApiCommand::SENT_ACCEPTED);
    // "north" has no stanza, so the send must fail before anything reaches the peer.
    EXPECT_EQ(sendRemoteCommand(&hold, "north", "zvhold"), ZvApiCommand::SENT_FAILED);
    std::vector<TakenRequest> got = remote.taken();
    // Three sends but two requests taken: this shows that the one for "north" did not go to "west"
    // instead. It is an ASSERT because both entries are indexed below.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].code, RemoveCmd);
    EXPECT_EQ(got[0].names, std::vector<std::string>{"w.1.0"});
    EXPECT_EQ(got[1].code, HoldCmd);
    EXPECT_EQ(got[1].names, std::vector<std::string>{"w.2.0"});
    // The credential is checked on each request, so both the cancel and the hold must prove the
    // real uid.
    for (const TakenRequest &t : got) {
        EXPECT_TRUE(t.verified);
        EXPECT_EQ(t.uid, getuid());
    }
}

}  // namespace
