// The verified requester: a Unix socket's peer credentials, a MUNGE
// credential over TCP checked by a real munged, and the permission test.
#include "lib/fwork/ZvUserCommand.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "lib/config/CmdParms.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "lib/util/Vector.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"
#include "tests/support/TestMunged.h"

namespace {

// act does nothing, so the tests can call the verification and the permission check directly
// without running a command.
class Handler : public ZvUserCommand {
public:
    using ZvUserCommand::ZvUserCommand;

protected:
    void act() override {}
};

// The daemon's end of a TCP loopback connection.
int tcpServerEnd() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The zeroed port lets the kernel choose one; getsockname writes it back into a, which then
    // serves as the address to connect to.
    if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return -1;
    int client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return -1;
    int server = accept(listener, nullptr, nullptr);
    close(listener);
    // The client's end is not needed: the credential travels in the CmdParms record, not over this
    // connection. The server's end still knows its peer address, which the log check below
    // expects.
    close(client);
    return server;
}

// Credentials and streams both take their route word from here, so a difference in code is the
// only way the two can disagree.
int routeWord(int code) {
    return zv_route_word(ZV_XactCommand, ZV_XactCM, code);
}

// Unpacks a credential: word 0 is the length in bytes, and the following words hold four bytes
// each, highest first. Byte 5, for example, is in word 1 + 5 / 4 = 2, shifted right by 24 - 8 * 1
// = 16. An empty vector gives an empty text.
std::string credentialOf(const Vector<unsigned int> &data) {
    std::string text;
    for (unsigned i = 0; data.size() > 0 && i < data[0]; i++)
        text += static_cast<char>(data[static_cast<int>(1 + i / 4)] >> (24 - 8 * (i % 4)));
    return text;
}

class VerifiedRequester : public ::testing::Test {
protected:
    void SetUp() override {
        if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
        // The ZORVA_ADMIN line is what makes boss an administrator in the permission test.
        ASSERT_EQ(readTestConfiguration(TestMunged::configLine() + "ZORVA_ADMIN = boss\n"), 0);
    }

    // Runs the verification of a record over TCP for the code.
    int verifyOverTcp(CmdParms &p, int code, std::string *user = nullptr) {
        // Each call has its own connection, stream and handler, so a second verification of the
        // same record cannot be refused for state left in them. The code goes on the stream as a
        // route word; the result is 1 when verified and 0 when refused.
        ZvStream s(new FileDesc(tcpServerEnd()));
        s.routeFlag(routeWord(code));
        Handler h(s, &peer);
        int rc = h.initialize_for_usercommand(&p);
        if (user != nullptr) *user = h.CmdUser.c_str();
        return rc;
    }

    // Makes a credential as the user running the test, bound to the route word of the code, and
    // stores it in the record.
    bool credential(CmdParms &p, int code) {
        string why;
        return MungeCredential::encode(TestMunged::socket().c_str(), routeWord(code),
                                       p.encryption_data, why);
    }

    ZvMachine peer{"client.example"};
};

TEST_F(VerifiedRequester, AUnixSocketPeerIsItsProcessUser) {
    int fds[2];
    // This process holds both ends, so the peer credentials the kernel reports are its own user's.
    // The record carries no credential.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ZvStream s(new FileDesc(fds[0]));
    s.routeFlag(routeWord(RemoveCmd));
    Handler h(s, &peer);
    CmdParms p(CmdParms::CMD_FROM_USER);
    ASSERT_EQ(h.initialize_for_usercommand(&p), 1);
    struct passwd *me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    EXPECT_STREQ(h.CmdUser.c_str(), me->pw_name);
    ASSERT_NE(s.getIdentity(), nullptr);
    EXPECT_EQ(s.getIdentity()->uid, getuid());
    EXPECT_STREQ(s.userName(), me->pw_name);
    close(fds[1]);
}

TEST_F(VerifiedRequester, ACredentialOverTheRouteWordNamesItsMaker) {
    CmdParms p(CmdParms::CMD_FROM_USER);
    ASSERT_TRUE(credential(p, RemoveCmd));
    std::string user;
    EXPECT_EQ(verifyOverTcp(p, RemoveCmd, &user), 1);
    EXPECT_EQ(user, getpwuid(getuid())->pw_name);
}

TEST_F(VerifiedRequester, EveryBadCredentialIsRefusedAndNeverLogged) {
    LogCapture log;
    // No credential at all.
    CmdParms none(CmdParms::CMD_FROM_USER);
    EXPECT_EQ(verifyOverTcp(none, RemoveCmd), 0);
    EXPECT_TRUE(log->contains("the request carries no credential")) << log->text();
    // One made for another transaction.
    CmdParms other(CmdParms::CMD_FROM_USER);
    ASSERT_TRUE(credential(other, QueryJobsCmd));
    // Made for QueryJobsCmd but presented on a RemoveCmd stream, so the route words differ.
    EXPECT_EQ(verifyOverTcp(other, RemoveCmd), 0);
    EXPECT_TRUE(log->contains("made for another transaction")) << log->text();
    // The same credential twice: the second is a replay.
    CmdParms once(CmdParms::CMD_FROM_USER);
    ASSERT_TRUE(credential(once, RemoveCmd));
    // Kept for the last check, which looks for this text in the log.
    std::string text = credentialOf(once.encryption_data);
    EXPECT_EQ(verifyOverTcp(once, RemoveCmd), 1);
    // munged remembers the credentials it has decoded, so the unchanged bytes that passed just now
    // fail here.
    EXPECT_EQ(verifyOverTcp(once, RemoveCmd), 0);
    EXPECT_TRUE(log->contains("Replayed credential")) << log->text();
    // Bytes that are no credential, and a length the words do not hold.
    CmdParms broken(CmdParms::CMD_FROM_USER);
    // Length 8 and two words agree, so this one is well formed and fails only as a credential.
    broken.encryption_data.insert(8);
    broken.encryption_data.insert(0x41424344);
    broken.encryption_data.insert(0x45464748);
    EXPECT_EQ(verifyOverTcp(broken, RemoveCmd), 0);
    // 100 bytes would take 25 words and only two follow, so the length must be checked before the
    // words are read.
    broken.encryption_data[0] = 100;
    EXPECT_EQ(verifyOverTcp(broken, RemoveCmd), 0);
    EXPECT_TRUE(log->contains("the request's credential is malformed")) << log->text();
    // A record naming another requester.
    CmdParms root(CmdParms::CMD_FROM_USER);
    ASSERT_TRUE(credential(root, RemoveCmd));
    // The credential itself is valid; only the name in the record disagrees with the user it
    // proves.
    root.name = "somebody-else";
    EXPECT_EQ(verifyOverTcp(root, RemoveCmd), 0);
    EXPECT_TRUE(log->contains("naming another requester")) << log->text();
    EXPECT_TRUE(log->contains("from client.example (127.0.0.1)")) << log->text();
    // This credential was accepted once and refused once, and neither may log it. An empty text
    // would be found at position 0, so the check also fails if nothing was unpacked.
    EXPECT_EQ(log->text().find(text), std::string::npos);
}

TEST_F(VerifiedRequester, NoMungedRefusesTheRequest) {
    CmdParms p(CmdParms::CMD_FROM_USER);
    ASSERT_TRUE(credential(p, RemoveCmd));
    // The credential is made first, while the daemon can be reached; only the verification meets
    // the missing socket.
    ASSERT_EQ(readTestConfiguration("MUNGE_SOCKET = /nonexistent/munge.socket\n"), 0);
    LogCapture log;
    EXPECT_EQ(verifyOverTcp(p, RemoveCmd), 0);
    EXPECT_TRUE(log->contains("the requester is not verified")) << log->text();
}

TEST_F(VerifiedRequester, AnotherUsersCredentialNamesThatUser) {
    if (getuid() != 0) GTEST_SKIP() << "making a credential as nobody needs root";
    CmdParms p(CmdParms::CMD_FROM_USER);
    ASSERT_TRUE(TestMunged::credentialAs("nobody", routeWord(RemoveCmd), p.encryption_data));
    std::string user;
    EXPECT_EQ(verifyOverTcp(p, RemoveCmd, &user), 1);
    // The process runs as root here, so the name can only have come from the credential.
    EXPECT_EQ(user, "nobody");
}

TEST_F(VerifiedRequester, PermissionIsTheOwnersOrAnAdministrators) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ZvStream s(new FileDesc(fds[0]));
    Handler h(s, &peer);
    Job *job = new Job;
    job->get_ref("test");
    job->credentialUser("alice");
    Step *step = new Step;
    step->get_ref("test");
    // The owner is set on the job while the check is given the step, so the step must belong to
    // the job first.
    job->addStep(step);
    // The result tells why access is given: 1 for the owner, 2 for an administrator, 0 for
    // neither.
    EXPECT_EQ(h.check_permission("alice", step), 1);
    EXPECT_EQ(h.check_permission("bob", step), 0);
    EXPECT_EQ(h.check_permission("boss", step), 2);
    EXPECT_EQ(h.check_permission("", step), 0);
    // Gives back the references taken above under the same label, the step's while the job is
    // still held.
    step->rel_ref("test");
    job->rel_ref("test");
    close(fds[1]);
}

}  // namespace
