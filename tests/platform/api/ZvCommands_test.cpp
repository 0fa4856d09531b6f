// The cancel and hold command objects against a peer standing for the
// central manager: what goes on the wire (the record and the credential of
// the caller's real uid), how each answer maps to a result, and why a
// request that failed did so.
#include "lib/api/ZvCommands.h"

#include <gtest/gtest.h>
#include <munge.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "lib/api/ApiProcess.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/AllCommands.h"
#include "tests/peers/CommandPeer.h"
#include "tests/support/TestConfig.h"
#include "tests/support/TestMunged.h"

namespace {

std::string configText(int port, const std::string &munge_socket) {
    return "CENTRAL_MANAGER_LIST = 127.0.0.1\nNEGOTIATOR_STREAM_PORT = " + std::to_string(port) +
           "\nMUNGE_SOCKET = " + munge_socket +
           "\nuser default {\n}\ngroup default {\n}\nclass default {\n  user default {\n  }\n}\n";
}

class ZvCommands : public ::testing::Test {
protected:
    void SetUp() override {
        if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    }
    // The configuration in force names the central manager at port.
    void configure(int port, const std::string &munge_socket = TestMunged::socket()) {
        ApiProcess::create(1);
        ASSERT_EQ(readTestConfiguration(configText(port, munge_socket)), 0);
    }
};

// The process object has a configuration exactly when it could be read.
TEST(ApiProcessCreate, TheConfigurationIsHeldOnceItCouldBeRead) {
    char dir[] = "/tmp/zvapiXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string master = std::string(dir) + "/Zorva.cfg";
    setenv("ZORVA_MASTER_CONFIG", master.c_str(), 1);
    ApiProcess *p = ApiProcess::create(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ZvNetProcess::theConfig, nullptr);
    std::ofstream(master) << "ZorvaConfig = Zorva_config\n";
    std::ofstream(std::string(dir) + "/Zorva_config") << configText(9614, "/nowhere");
    EXPECT_EQ(ApiProcess::create(1), p);
    EXPECT_NE(ZvNetProcess::theConfig, nullptr);
    ASSERT_NE(ZvConfig::this_cluster, nullptr);
    EXPECT_EQ(ZvConfig::this_cluster->get_negotiator_stream_port(), 9614);
    unsetenv("ZORVA_MASTER_CONFIG");
    unlink((std::string(dir) + "/Zorva_config").c_str());
    unlink(master.c_str());
    rmdir(dir);
}

// Each answer of the central manager gives the tools' result; the request
// carries the steps and a credential that proves the caller's real uid.
TEST_F(ZvCommands, EachAnswerGivesItsResultAndTheRequestProvesTheCaller) {
    struct Case {
        int answer;
        int result;
        bool error;
    };
    const Case cases[] = {
        {0, ZvApiCommand::SENT_ACCEPTED, false},
        {-1, ZvApiCommand::SENT_REFUSED, false},
        {-2, ZvApiCommand::SENT_NOTHING_MATCHED, false},
        {7, ZvApiCommand::SENT_FAILED, true},
    };
    for (const Case &c : cases) {
        for (int code : {static_cast<int>(RemoveCmd), static_cast<int>(HoldCmd)}) {
            SCOPED_TRACE("answer " + std::to_string(c.answer) + ", code " + std::to_string(code));
            CommandPeer cm(c.answer);
            ASSERT_TRUE(cm.ok());
            configure(cm.port());
            int rc;
            const ZvError *error;
            if (code == RemoveCmd) {
                ZvCancelCommand command("zvcancel");
                ZvCancelParms p(CmdParms::CMD_FROM_USER);
                p.step_list.insert(string("127.0.0.1.4.0"));
                rc = command.sendTransaction(&p, ZV_CM, nullptr);
                error = command.error();
                EXPECT_EQ(error != nullptr, c.error);
                if (error != nullptr) {
                    EXPECT_NE(
                        std::string(error->text().c_str()).find("answered the request with 7"),
                        std::string::npos);
                }
            } else {
                ZvHoldCommand command("zvhold");
                ZvHoldParms p(CmdParms::CMD_FROM_USER);
                p.step_list.insert(string("127.0.0.1.4.0"));
                rc = command.sendTransaction(&p, ZV_CM, nullptr);
                EXPECT_EQ(command.error() != nullptr, c.error);
            }
            EXPECT_EQ(rc, c.result);
            std::vector<TakenRequest> got = cm.taken();
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].code, code);
            EXPECT_TRUE(got[0].verified);
            EXPECT_EQ(got[0].uid, getuid());
            EXPECT_EQ(got[0].names, std::vector<std::string>{"127.0.0.1.4.0"});
        }
    }
}

// A request that does not reach the central manager, or gets no answer,
// fails with the reason; without a credential nothing is sent.
TEST_F(ZvCommands, AFailedRequestSaysWhy) {
    int closed_port = 0;
    {
        CommandPeer gone(0);
        closed_port = gone.port();
    }
    struct Case {
        const char *what;
        int answer;      // of a peer that listens; unused without one
        bool listening;  // a peer listens at the configured port
        bool munged;     // the configured munged socket is the test's
        std::string reason;
    };
    const Case cases[] = {
        {"no listener", 0, false, true,
         "host 127.0.0.1 port " + std::to_string(closed_port) + ": Connection refused"},
        {"dropped connection", CommandPeer::DROP, true, true, "did not answer"},
        {"no munged", 0, true, false,
         std::string("No credential could be made for the request: ") +
             munge_strerror(EMUNGE_SOCKET)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CommandPeer cm(c.answer);
        ASSERT_TRUE(cm.ok());
        configure(c.listening ? cm.port() : closed_port,
                  c.munged ? TestMunged::socket() : std::string("/nonexistent/munge.socket"));
        ZvCancelCommand command("zvcancel");
        ZvCancelParms p(CmdParms::CMD_FROM_USER);
        p.step_list.insert(string("127.0.0.1.4.0"));
        EXPECT_EQ(command.sendTransaction(&p, ZV_CM, nullptr), ZvApiCommand::SENT_FAILED);
        ASSERT_NE(command.error(), nullptr);
        EXPECT_NE(std::string(command.error()->text().c_str()).find(c.reason), std::string::npos)
            << command.error()->text().c_str();
        if (!c.munged) {
            EXPECT_TRUE(cm.taken().empty());
        }
    }
}

// The force request names the machines and proves the caller the same way;
// it has no answer.
TEST_F(ZvCommands, TheForceRequestNamesTheMachines) {
    CommandPeer cm(CommandPeer::DROP);
    ASSERT_TRUE(cm.ok());
    configure(cm.port());
    ZvCancelCommand command("zvcancel");
    Vector<string> hosts(0, 5);
    hosts.insert(string("node1"));
    hosts.insert(string("node2"));
    EXPECT_EQ(command.sendTransaction(hosts), ZvApiCommand::SENT_ACCEPTED);
    ASSERT_TRUE(cm.waitFor(1));
    std::vector<TakenRequest> got = cm.taken();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, CleanMachCmd);
    EXPECT_TRUE(got[0].verified);
    EXPECT_EQ(got[0].uid, getuid());
    EXPECT_EQ(got[0].names, (std::vector<std::string>{"node1", "node2"}));
}

}  // namespace
