// The helper's side of a hand-over over socket pairs, the test playing the
// central manager: the record, the machine name, the acknowledgement, then
// the descriptor message in every form; only the right one starts an
// answer, on the client's connection, from the indexes. With the central
// manager's own side in this process too, a helper that fails before the
// descriptor went leaves the query to the central manager.
#include "cm/qryhelper/QryhelperQueryJobs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cm/qryhelper/AnswerThreads.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/CmdParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/CommandDriver.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/Protocol.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ElementKinds.h"
#include "tests/cm/cmAdmissionFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitFor.h"

namespace {

// The jobs of an answer ("job:steps" each) and its ending integer; whole
// once the integer came.
struct Answer {
    std::vector<std::string> jobs;
    // Stays -1 when no ending integer came, so an answer cut short cannot be taken for one that
    // ended with 0 or 2.
    int ending = -1;
    bool whole = false;
};

// Reads from a copy of fd; fd stays open.
Answer readAnswer(int fd) {
    ZvStream s(new FileDesc(dup(fd)));
    Answer a;
    s.decode();
    // Jobs are collected until an integer arrives. A failed decode, or an element that is neither
    // an integer nor a job, returns early with whole still false and the jobs read so far, so
    // callers check whole before they trust the rest.
    for (;;) {
        Element *e = nullptr;
        if (!Element::route_decode(s, e)) return a;
        if (e->type() == ZV_IntegerType) {
            a.ending = e->to_int();
            e->deallocate();
            a.whole = true;
            return a;
        }
        auto *j = dynamic_cast<Job *>(e);
        if (j == nullptr) return a;
        std::string line = std::string(j->id()) + ":" + std::to_string(j->stepCount());
        a.jobs.push_back(line);
        // The text for this job is built first, because taking a reference and dropping it again
        // lets the decoded job go, and j must not be used after that.
        j->get_ref("test");
        j->rel_ref("test");
    }
}

// Whether the peer of fd has closed it (all its copies), within the bound.
bool closedByPeer(int fd) {
    // The poll waits up to 30 seconds for something to read, and a recv of 0 bytes then means end
    // of stream. A byte still unread makes the result false, so an answer has to be read to its
    // end before this is asked.
    struct pollfd p {};
    p.fd = fd;
    p.events = POLLIN;
    char c;
    return poll(&p, 1, 30000) == 1 && recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// One message of 2 data bytes with count descriptors.
bool sendDescriptors(int fd, const char data[2], const std::vector<int> &fds) {
    struct iovec iov {};
    iov.iov_base = const_cast<char *>(data);
    iov.iov_len = 2;
    // The buffer has room for one descriptor even when fds is empty, but it is attached to the
    // message only when there is something to pass. Without descriptors the two bytes go out with
    // no control data at all.
    std::vector<char> control(CMSG_SPACE(sizeof(int) * (fds.empty() ? 1 : fds.size())), 0);
    struct msghdr m {};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    if (!fds.empty()) {
        m.msg_control = control.data();
        // The total length counts the padding after the descriptors, while cmsg_len below does
        // not. On 64-bit Linux one descriptor gives 24 here and 20 there; two give 24 for both.
        m.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        struct cmsghdr *c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    // MSG_NOSIGNAL turns a write to a helper that has already closed into a false result;
    // otherwise SIGPIPE would end the whole test process.
    return sendmsg(fd, &m, MSG_NOSIGNAL) == 2;
}

// Puts one job with one step into both indexes and plays the central manager on link[0]. A test
// calls handOver, then ack, then sends the descriptor message on link[0] itself, and then finish,
// which must run before the fixture goes because a std::thread destroyed while joinable terminates
// the process.
class HelperSideTest : public AdmissionFixture {
protected:
    void SetUp() override {
        // The capture is set up before the base fixture and dropped after its TearDown, so lines
        // logged during either are still captured.
        log = std::make_unique<LogCapture>(DBG_ALWAYS | DBG_DETAIL);
        AdmissionFixture::SetUp();
        job = dynamic_cast<cmJob *>(Job::createNew());
        job->get_ref("test");
        job->scheddHost("node1");
        job->number(1);
        job->createId();
        job->credentialUser("nobody");
        string key(job->id());
        ASSERT_EQ(process->jobpath.enqueue(job, &key), 1);
        mirrored = step("nobody", "small", 0, 0);
        job->addStep(mirrored);
        mirrored->cm_job = job;
        // This second reference stands for the step's hold on its job; the first was taken right
        // after the job was made. TearDown releases exactly these two.
        job->get_ref("test");
        string id(mirrored->id());
        ASSERT_EQ(process->global_steppath.enqueue(mirrored, &id), 1);
    }
    void TearDown() override {
        // An answer may still log after its connection closed; the capture
        // printer must outlive it.
        EXPECT_TRUE(waitFor([] { return QryhelperQueryJobs::answerThreads().busy() == 0; }));
        // Both entries leave the indexes while the step and the job still exist, since the keys
        // are built from their ids.
        string id(mirrored->id());
        process->global_steppath.dequeue(&id);
        string key(job->id());
        process->jobpath.dequeue(&key);
        // The step is unlinked in both directions before the job's references go, because a job
        // that is let go takes the steps it still holds with it.
        job->removeStep(mirrored);
        mirrored->cm_job = nullptr;
        job->rel_ref("test");
        job->rel_ref("test");
        AdmissionFixture::TearDown();
        log.reset();
    }

    // Items 3 to 5 on the central manager's end; the helper's end is served
    // by the receiving transaction on a thread of its own, which the test
    // joins.
    void handOver(const std::function<bool(ZvStream &)> &record, const char *machine_name) {
        // A failed ASSERT here returns from handOver only, not from the calling test. The helper
        // thread may then never have started, which is why finish asks whether it is joinable.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, link), 0);
        to_helper = std::make_unique<ZvStream>(new FileDesc(link[0]));
        to_helper->encode();
        string name(machine_name);
        // The record and the name are written before any thread reads the other end, so together
        // they must fit the socket's buffer or this write could block.
        ASSERT_TRUE(record(*to_helper) && to_helper->route(name) > 0 &&
                    to_helper->endofrecord(TRUE));
        // The protocol version and the command word are not sent over this link, so the command is
        // set on the stream by hand before the driver runs. The thread's stream takes over
        // link[1], and the test must not close that descriptor.
        helper = std::thread([this] {
            ZvStream s(new FileDesc(link[1]));
            s.routeFlag(QueryJobsCmd);
            CommandDriver<QryhelperQueryJobs>::run(s, node1, nullptr);
        });
    }
    // The acknowledgement, or -1 when the helper closed instead.
    int ack() {
        to_helper->decode();
        // A helper that sends -1 and one that closes both give -1 here, so this value alone does
        // not tell a refusal from a lost connection.
        int v = -1;
        if (to_helper->route(v) <= 0 || !to_helper->skiprecord()) return -1;
        return v;
    }
    static bool record(ZvStream &s, const char *requester) {
        QueryParms p(CmdParms::CMD_FROM_USER);
        p.flag = QUERY_ALL;
        p.name = requester;
        return Element::route(s, &p);
    }
    void finish() {
        // Dropping the stream closes the test's end first. A helper still waiting for input then
        // sees the end of the connection and returns; joining before that could wait forever.
        to_helper.reset();
        if (helper.joinable()) helper.join();
    }

    std::unique_ptr<LogCapture> log;
    cmJob *job = nullptr;
    cmStep *mirrored = nullptr;
    int link[2] = {-1, -1};
    std::unique_ptr<ZvStream> to_helper;
    std::thread helper;
};

TEST_F(HelperSideTest, OnlyTwoZeroBytesWithOneDescriptorStartAnAnswer) {
    const char zeros[2] = {0, 0};
    // Only the first byte differs from the accepted pair, so a check that looked at the second
    // byte alone would not pass this row.
    const char other[2] = {1, 0};
    struct Case {
        const char *name;
        const char *data;
        int descriptors;  // of client connections
        bool close_instead;
        bool answered;
    } cases[] = {
        {"two zero bytes and one descriptor", zeros, 1, false, true},
        {"other bytes", other, 1, false, false},
        {"no descriptor", zeros, 0, false, false},
        {"two descriptors", zeros, 2, false, false},
        {"connection closed first", zeros, 0, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        (*log)->clear();
        handOver([](ZvStream &s) { return record(s, "nobody"); }, "node1");
        // Every row gets its acknowledgement, because the record and the machine name are good
        // each time; the rows differ only in what follows it.
        ASSERT_EQ(ack(), 1) << (*log)->text();
        std::vector<int> tools, passed;
        // The test keeps one end of each pair in tools, as the client, and passes the other. With
        // 0 descriptors both lists stay empty and the loops over them do nothing.
        for (int i = 0; i < c.descriptors; i++) {
            int pair[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
            tools.push_back(pair[0]);
            passed.push_back(pair[1]);
        }
        // Only the sending direction is ended, which the helper reads as a closed connection. The
        // descriptor itself stays with to_helper, which closes it in finish.
        if (c.close_instead)
            shutdown(link[0], SHUT_WR);
        else
            ASSERT_TRUE(sendDescriptors(link[0], c.data, passed));
        // A passed descriptor stays open in the message or in its receiver, so the test can drop
        // its own copies. It has to: while one is open here, closedByPeer would see no end of
        // stream and run into its time limit.
        for (int fd : passed) close(fd);
        finish();
        if (c.answered) {
            Answer a = readAnswer(tools[0]);
            EXPECT_TRUE(a.whole);
            // The id comes from host node1 and job number 1, and the 1 after the colon is the
            // job's step count.
            EXPECT_EQ(a.jobs, (std::vector<std::string>{"node1.1:1"}));
            EXPECT_EQ(a.ending, 0);
            EXPECT_TRUE(waitFor([&] {
                return (*log)->contains("Enter QueryJobs::do_command for QRYHELPER, pass = 1.\n");
            }));
            EXPECT_TRUE((*log)->contains("QueryJobs: Received fd "));
            // The answer's end closes the client's connection.
            EXPECT_TRUE(closedByPeer(tools[0]));
            close(tools[0]);
        } else {
            EXPECT_TRUE(
                (*log)->contains("QueryJobs: error receiveing fd. Check data is invalid.\n"))
                << (*log)->text();
            // The helper kept no copy of any connection that came.
            for (int fd : tools) {
                EXPECT_TRUE(closedByPeer(fd));
                close(fd);
            }
            EXPECT_FALSE((*log)->contains("pass = 1."));
        }
    }
}

TEST_F(HelperSideTest, AnUnreadableRecordOrAnUnknownMachineGetsNoAcknowledgement) {
    struct Case {
        const char *name;
        std::function<bool(ZvStream &)> record;
        const char *machine;
        const char *line;
    } cases[] = {
        {"a record that is no query",
         [](ZvStream &s) {
             // A bare integer goes where the query element belongs. handOver still adds the
             // machine name and ends the record, so the content is wrong but the record is
             // complete.
             int junk = 77;
             return s.route(junk) > 0;
         },
         "node1", "QueryJobs::do_command error receiving QueryParms; the hand-over is refused.\n"},
        {"a machine of no stanza", [](ZvStream &s) { return record(s, "nobody"); }, "node99",
         "QueryJobs: the client machine of a handed-over query is not a machine of the "
         "configuration; the hand-over is refused.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        (*log)->clear();
        handOver(c.record, c.machine);
        EXPECT_EQ(ack(), -1);
        finish();
        EXPECT_TRUE((*log)->contains(c.line)) << (*log)->text();
        // Looking up the unknown name for the hand-over must not leave a machine entry behind.
        EXPECT_EQ(Machine::find_machine("node99", 0), nullptr);
    }
}

TEST_F(HelperSideTest, TheAnswerEndsForTheRequesterTheRecordNames) {
    // No name: the central manager verified nobody; the answer is the
    // ending integer alone, 2.
    for (const char *requester : {"nobody", ""}) {
        SCOPED_TRACE(requester);
        (*log)->clear();
        // The lambda may hold requester by reference because handOver calls it before returning
        // and the helper thread does not use it.
        handOver([&](ZvStream &s) { return record(s, requester); }, "node1");
        ASSERT_EQ(ack(), 1);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        const char zeros[2] = {0, 0};
        ASSERT_TRUE(sendDescriptors(link[0], zeros, {pair[1]}));
        close(pair[1]);
        finish();
        Answer a = readAnswer(pair[0]);
        EXPECT_TRUE(closedByPeer(pair[0]));
        close(pair[0]);
        EXPECT_TRUE(a.whole);
        // For "nobody" the first character is set, giving ending 0 and one job; for "" it is the
        // terminating zero, giving ending 2 and no jobs.
        EXPECT_EQ(a.ending, *requester ? 0 : 2);
        EXPECT_EQ(a.jobs.size(), *requester ? 1u : 0u);
    }
}

TEST_F(HelperSideTest, AClientThatLeftEndsItsAnswer) {
    handOver([](ZvStream &s) { return record(s, "nobody"); }, "node1");
    ASSERT_EQ(ack(), 1);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The client's end is closed before the other end is passed on, so the connection is already
    // dead when the helper receives it and the outcome does not depend on timing.
    close(pair[0]);
    const char zeros[2] = {0, 0};
    ASSERT_TRUE(sendDescriptors(link[0], zeros, {pair[1]}));
    close(pair[1]);
    finish();
    EXPECT_TRUE(waitFor([&] { return (*log)->contains("Cannot send "); })) << (*log)->text();
}

// The central manager's side: a helper that takes the record and closes
// before its acknowledgement, or refuses it, leaves the query to the central
// manager, which answers it whole on the client's connection.
class CentralManagerSideTest : public HelperSideTest {
protected:
    void SetUp() override {
        HelperSideTest::SetUp();
        // mkdtemp writes the generated name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char dir[] = "/tmp/zvqhXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        comm = dir;
        ASSERT_EQ(readTestConfiguration("COMM = " + comm +
                                        "\nuser default {\n}\ngroup default {\n}\n"
                                        "class default {\n  user default {\n  }\n}\n"
                                        "class small {\n  user default {\n  }\n}\n"
                                        "machine node1 {\n}\n"),
                  0);
        process->qryhelper_enabled = true;
    }
    void TearDown() override {
        // rmdir removes only an empty directory, so the socket file has to go first.
        unlink((comm + "/qryhelper_unix_stream_socket").c_str());
        rmdir(comm.c_str());
        HelperSideTest::TearDown();
    }
    std::string comm;
};

TEST_F(CentralManagerSideTest, AHelperThatFailsBeforeTheDescriptorLeavesTheAnswerHere) {
    if (getuid() != 0) GTEST_SKIP() << "a helper must run as root or ZorvaUserid";
    // 0 is never sent: it makes the fake helper close after reading the record. -1 is sent as the
    // acknowledgement itself.
    for (int answer : {0, -1}) {
        SCOPED_TRACE(answer == 0 ? "closed before the acknowledgement" : "refused");
        (*log)->clear();
        std::string path = comm + "/qryhelper_unix_stream_socket";
        // bind fails on a path that exists, and the first round leaves its socket file behind for
        // the second.
        unlink(path.c_str());
        int listener = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a {};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        // Listening starts before the thread does, so a connection made before the fake helper
        // reaches accept waits in the queue and is not refused.
        ASSERT_EQ(listen(listener, 1), 0);
        // Reads header, command code, query and machine name in the order they are sent, up to the
        // end of the record. For answer 0 the last condition fails and the stream closes as the
        // thread returns; for -1 the refusal is sent first.
        std::thread fake([&] {
            int fd = accept(listener, nullptr, nullptr);
            ZvStream s(new FileDesc(fd));
            s.decode();
            Protocol header(0);
            int code = 0;
            QueryParms p(CmdParms::CMD_FROM_USER);
            Element *e = &p;
            string name;
            if (header.route(s) && s.route(code) > 0 && Element::route_decode(s, e) &&
                s.route(name) > 0 && s.skiprecord() && answer != 0) {
                s.encode();
                int refusal = answer;
                if (s.route(refusal) > 0) s.endofrecord(TRUE);
            }
        });
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        {
            // The tool writes its request through a copy, so pair[1] stays open after this block,
            // both to keep the connection alive and to read the answer later.
            ZvStream tool(new FileDesc(dup(pair[1])));
            tool.encode();
            int version = ZV_PROTOCOL_VERSION;
            int word = zv_route_word(ZV_XactCommand, ZV_XactCM, QueryJobsCmd);
            QueryParms p(CmdParms::CMD_FROM_USER);
            p.flag = QUERY_ALL;
            ASSERT_TRUE(tool.route(version) > 0 && tool.route(word) > 0 &&
                        Element::route(tool, &p) && tool.endofrecord(TRUE));
        }
        {
            ZvStream s(new FileDesc(pair[0]));
            s.decode();
            int v = 0, w = 0;
            // The version and the command word are consumed here, so the driver starts at the
            // query element, just as the helper's thread does in handOver.
            ASSERT_TRUE(s.route(v) > 0 && s.route(w) > 0);
            s.routeFlag(w);
            CommandDriver<QueryJobs>::run(s, node1, nullptr);
        }
        // The fake helper returns from accept only once QueryJobs has connected to the socket in
        // COMM, so this join depends on the hand-over having been tried.
        fake.join();
        close(listener);
        Answer got = readAnswer(pair[1]);
        close(pair[1]);
        EXPECT_TRUE(got.whole) << (*log)->text();
        EXPECT_EQ(got.jobs, (std::vector<std::string>{"node1.1:1"}));
        // Both rounds expect the same line: a refusal counts as an acknowledgement that was not
        // received.
        EXPECT_TRUE(
            (*log)->contains("QueryJobs: Cannot receive_ack from query helper daemon. errno = "))
            << (*log)->text();
    }
}

}  // namespace
