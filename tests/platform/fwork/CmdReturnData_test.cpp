// The return data of a request another cluster forwarded goes to the
// central manager of the cluster the request's connection came from, and
// nowhere when that cluster is not in force.
#include "lib/fwork/CmdReturnData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/config/RemoteCmdParms.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/ZvNetProcess.h"
#include "lib/thread/Thread.h"
#include "tests/peers/ScriptedCentralManager.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

TEST(CmdReturnDataTest, TheTextGoesToTheCentralManagerOfTheRequestsCluster) {
    Thread::setup();
    LogCapture log(DBG_ALWAYS);
    ScriptedCentralManager peer;
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(readTestConfiguration("cluster main {\n    LOCAL = true\n}\n"
                                    "cluster west {\n    CENTRAL_MANAGER_HOST = 127.0.0.1\n"
                                    "    CENTRAL_MANAGER_PORT = " +
                                    std::to_string(peer.port()) + "\n}\n"),
              0);
    ZvMCluster::requestRemoteCMContacts();

    RemoteCmdParms west(string("west"));
    ZvNetProcess::sendCmdReturnData(&west, 1, 1, MoveJobCmd, -32, "zvmovejob: 7315-383 ...\n");
    ASSERT_TRUE(peer.waitFor(1));
    std::vector<HeardCM> heard = peer.heard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].code(), CmdReturnDataCmd);
    EXPECT_TRUE(heard[0].read_whole);
    EXPECT_EQ(heard[0].return_fields, (std::vector<int>{1, 1, MoveJobCmd, -32}));
    EXPECT_EQ(heard[0].return_text, "zvmovejob: 7315-383 ...\n");

    // A cluster the configuration does not have is sent nothing.
    RemoteCmdParms north(string("north"));
    ZvNetProcess::sendCmdReturnData(&north, 1, 1, MoveJobCmd, -1, "text");
    EXPECT_TRUE(log->contains("The return data of MoveJobCmd (rc -1) has no cluster in force"))
        << log->text();
    EXPECT_EQ(peer.heard().size(), 1u);
}

}  // namespace
