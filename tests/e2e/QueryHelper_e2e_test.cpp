// The query helper end to end, both daemons started directly: the real
// central manager holds the jobs of two users from a fake job-queue daemon
// and hands every job query to the real helper, which answers from its
// mirror. Each query, over the Unix socket and over TCP with a MUNGE
// credential, gets from the helper the very bytes the central manager sends
// itself once the helper is gone, and the helper listens on its own socket
// alone, owner-only.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/config/CmdParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/Protocol.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "tests/e2e/NegotiatorRun.h"
#include "tests/peers/WireClient.h"
#include "tests/support/TestMunged.h"

namespace {

// Each wait gets this bound for itself: one logShows, one helperShows, one stop or one whole
// readToEnd. A test with several failing waits can therefore run for several minutes.
constexpr std::chrono::milliseconds DEADLINE{60000};
// The same number goes out in both rounds of a comparison, so a difference between two answers
// cannot come from the protocol version.
constexpr int PROTOCOL_VERSION = 234;

std::string hostName() {
    // The buffer is zeroed and its last byte is held back, so the name stays terminated even if
    // gethostname cuts it short.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

std::vector<char> readToEnd(int fd);

// Every byte the daemon sends on the connection until it closes it; empty
// when the request could not go or the connection stayed open too long.
std::vector<char> rawQuery(FileDesc *fd, int code, QueryParms &p) {
    std::vector<char> bytes;
    if (fd == nullptr) return bytes;
    ZvStream s(fd);
    s.encode();
    // route() sends or fills its argument depending on the stream's direction, so the constant is
    // copied into a variable first. The order on the wire is version, route word, parameters, end
    // of record.
    int version = PROTOCOL_VERSION;
    int word = zv_route_word(ZV_XactCommand, ZV_XactCM, code);
    if (s.route(version) <= 0 || s.route(word) <= 0 || !Element::route(s, &p) ||
        !s.endofrecord(TRUE))
        return bytes;
    // The answer is taken from the descriptor beneath the stream, undecoded, so record marks count
    // in the comparison too. This works because nothing has been decoded from s before, so no
    // bytes can sit in its buffer.
    return readToEnd(s.get_fd());
}

// Every byte on fd until its peer closes it; empty after DEADLINE.
std::vector<char> readToEnd(int fd) {
    std::vector<char> bytes;
    // The end time is fixed once, so it limits the whole answer and not the gap between two
    // chunks. A peer that trickles bytes cannot extend it.
    auto end = std::chrono::steady_clock::now() + DEADLINE;
    for (;;) {
        struct pollfd ready {};
        ready.fd = fd;
        ready.events = POLLIN;
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        end - std::chrono::steady_clock::now())
                                        .count());
        // The check on left has to come before poll, because a negative timeout would make poll
        // wait without limit. On a timeout the bytes read so far are dropped, so a partial answer
        // never passes for a whole one.
        if (left <= 0 || poll(&ready, 1, left) <= 0) return {};
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) return {};
        // A close by the peer is the only successful way out. A peer that closes without sending
        // anything also yields an empty result, which callers treat as a failure.
        if (n == 0) return bytes;
        bytes.insert(bytes.end(), buf, buf + n);
    }
}

// The central manager with the helper enabled, in a folder of its own; its
// machines are this host (the Unix socket's peer) and 127.0.0.1 (the fake
// job-queue daemon and the TCP client).
class HelperRun {
public:
    // The folder and both configuration files must exist before the daemon starts, so start()
    // comes last. The helper is not started here: tests launch it once the central manager holds
    // the jobs.
    HelperRun() {
        comm = tmp / "comm";
        log = tmp / "NegotiatorLog";
        mkdir(comm.c_str(), 0700);
        port = probeFreePort();
        std::ofstream(tmp / "Zorva.cfg") << "ZorvaConfig = Zorva_config\n";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the daemon reads it. The tests wait on log lines, so removing a
        // CM_DEBUG flag can leave a wait to run into its deadline.
        std::ofstream(tmp / "Zorva_config")
            << "NEGOTIATOR_STREAM_PORT = " << port << "\n"
            << "COLLECTOR_STREAM_PORT = " << probeFreePort() << "\n"
            << "MASTER_STREAM_PORT = 1\nSCHEDD_STREAM_PORT = 1\nMAX_CM_CYCLE_DELAY = 60\nCOMM = "
            << comm << "\nLOG_DIRECTORY = " << tmp.path() << "\nCM_LOG = " << log
            << "\nCM_DEBUG = D_ALWAYS D_TRANSACTION D_DETAIL D_JOBQUEUE\nSCHEDULER_TYPE = API\n"
            << "ZORVA_ADMIN = root\n"
            << TestMunged::configLine()
            << "user default {\n}\ngroup default {\n}\nclass default {\n  user default {\n  }\n}\n"
            << "machine 127.0.0.1 {\n}\nmachine " << hostName() << " {\n}\n";
        negotiator = start("Zorva_negotiator", "negotiator.out");
    }
    // Both daemons get the same comm folder, configuration and environment, which is how they come
    // to share one set of sockets. Only the program and its output file differ.
    std::unique_ptr<DaemonRun> start(const char *program, const char *output) {
        return std::make_unique<DaemonRun>(
            builtProgram(program), std::vector<std::string>{"-f", "-c", comm},
            std::vector<std::string>{"ZORVA_MASTER_CONFIG=" + (tmp / "Zorva.cfg"),
                                     "QRYHELPER_ENABLED=1", "QRYHELPER_INTERVAL=1"},
            tmp / output);
    }
    std::string logText() { return readFile(log); }
    std::string helperLog() { return readFile(log + ".qryhelper"); }
    bool logShows(const std::string &text) {
        return waitUntil([&] { return logText().find(text) != std::string::npos; }, DEADLINE);
    }
    // The count covers the whole log since the first start, so times is a running total and lines
    // written before the call count as well.
    bool helperShows(const std::string &text, size_t times = 1) {
        return waitUntil([&] { return countOf(helperLog(), text) >= times; }, DEADLINE);
    }
    std::string report() { return "central manager:\n" + logText() + "\nhelper:\n" + helperLog(); }
    // Returns -1 when the signal fails, the deadline passes or the daemon dies abnormally.
    // Comparing the result with 0 thus checks for a normal exit and its status at once.
    static int stop(DaemonRun &run) {
        if (!run.signal(SIGTERM) || !run.waitExit(DEADLINE) || !run.exitedNormally()) return -1;
        return run.exitCode();
    }

    // Members are destroyed in reverse order, so both DaemonRun objects go before the folder their
    // daemons work in. Keep tmp declared first.
    TempDir tmp;
    std::string comm, log;
    int port = 0;
    std::unique_ptr<DaemonRun> negotiator, helper;
};

struct Query {
    const char *name;
    int code;
    int flag;
    std::vector<const char *> users;
    bool over_tcp;  // as nobody, with a credential; else root on the Unix socket
};

// Builds fresh parameters and a fresh connection on each call, so the same Query can be asked once
// with the helper running and again after it has gone.
std::vector<char> ask(HelperRun &n, const Query &q) {
    QueryParms p(CmdParms::CMD_FROM_USER);
    p.flag = q.flag;
    for (const char *u : q.users) p.user_list.insert(string(u));
    if (!q.over_tcp)
        return rawQuery(
            ZvSocket::connectUnix((n.comm + "/negotiator_unix_stream_socket").c_str(), 10000),
            q.code, p);
    // The credential is made for the same route word that rawQuery sends, so the two expressions
    // must stay alike. If none can be made the result is empty, which the test reports as a
    // failure.
    if (!TestMunged::credentialAs("nobody", zv_route_word(ZV_XactCommand, ZV_XactCM, q.code),
                                  p.encryption_data))
        return {};
    return rawQuery(ZvSocket::connectInet("127.0.0.1", n.port, 10000), q.code, p);
}

TEST(QueryHelper, HandedOverQueriesGetTheCentralManagersOwnBytes) {
    if (getuid() != 0) GTEST_SKIP() << "a credential as nobody needs root";
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    HelperRun n;
    ASSERT_TRUE(n.logShows("Listening on stream port " + std::to_string(n.port) + "\n"))
        << n.logText();
    wireTransaction(ZvSocket::connectInet("127.0.0.1", n.port, 10000), PROTOCOL_VERSION,
                    zv_route_word(ZV_XactSchedd, ZV_XactCM, ScheddResetCmd), {});
    ASSERT_TRUE(n.logShows("Schedd on machine 127.0.0.1 is up\n")) << n.logText();
    // Three jobs of two steps each: job 2 belongs to daemon, jobs 1 and 3 to nobody. The
    // selections by user thus have different jobs to find.
    WireReply filed =
        wireTransaction(ZvSocket::connectInet("127.0.0.1", n.port, 10000), PROTOCOL_VERSION,
                        zv_route_word(ZV_XactSchedd, ZV_XactCM, JobNewCmd),
                        jobListWords("127.0.0.1", {1, 2, 3}, 2, [](Job &job, Step &) {
                            job.credentialUser(job.number() == 2 ? "daemon" : "nobody");
                        }));
    ASSERT_EQ(filed.ack, 1) << n.logText();
    // Steps count from 0, so 3.1 is the last step of the last job. Waiting for it before starting
    // the helper lets the helper's first refresh cover all the jobs.
    ASSERT_TRUE(n.logShows("Step 127.0.0.1.3.1 added to global_steppath.\n")) << n.logText();

    n.helper = n.start("Zorva_qryhelper", "helper.out");
    ASSERT_TRUE(n.helperShows("Update jobpath and global_steppath: END.\n")) << n.report();
    const std::string helper_log = n.helperLog();
    EXPECT_EQ(countOf(helper_log, "*************************************************\n"), 2u);
    EXPECT_EQ(countOf(helper_log, "***       ZORVA_QRYHELPER STARTING UP         ***\n"), 1u);
    struct stat socket_stat {};
    ASSERT_EQ(stat((n.comm + "/qryhelper_unix_stream_socket").c_str(), &socket_stat), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions to compare.
    EXPECT_EQ(socket_stat.st_mode & 0777, 0600u);
    EXPECT_EQ(countOf(helper_log, "Listening on stream port"), 0u) << helper_log;
    // Re-read at once, though a cycle delay would defer it in the central
    // manager.
    ASSERT_TRUE(n.helper->signal(SIGHUP));
    EXPECT_TRUE(n.helperShows("Re reading config file\n")) << n.report();
    EXPECT_EQ(countOf(n.helperLog(), "requests NEGOTIATOR CYCLE"), 0u);

    const std::vector<Query> queries = {
        {"all", QueryJobsCmd, QUERY_ALL, {}, false},
        {"one user", QueryJobsCmd, QUERY_USER, {"nobody"}, false},
        {"all, 147", QueryJobScheddCmd, QUERY_ALL, {}, false},
        {"medium", QueryJobsCmd, QUERY_USER | QUERY_MEDIUM, {"daemon"}, false},
        {"all, TCP", QueryJobsCmd, QUERY_ALL, {}, true},
        {"one user, TCP", QueryJobsCmd, QUERY_USER, {"daemon"}, true},
    };
    // Answers are kept in the order of queries, because the second round pairs them by index.
    std::vector<std::vector<char>> by_helper;
    for (const Query &q : queries) {
        SCOPED_TRACE(q.name);
        by_helper.push_back(ask(n, q));
        EXPECT_FALSE(by_helper.back().empty()) << n.report();
    }
    // Six queries must give six lines for pass 1 and six for pass 0. This shows that the helper
    // took every one; equal bytes alone would not tell who answered.
    ASSERT_TRUE(
        n.helperShows("Enter QueryJobs::do_command for QRYHELPER, pass = 1.\n", queries.size()))
        << n.report();
    EXPECT_EQ(countOf(n.helperLog(), "Enter QueryJobs::do_command for QRYHELPER, pass = 0.\n"),
              queries.size());
    EXPECT_EQ(countOf(n.helperLog(), "Got QueryJobScheddCmd\n"), 1u) << n.report();
    EXPECT_EQ(countOf(n.logText(), "Cannot connect to query helper daemon"), 0u) << n.logText();

    // stop() returns after the helper has exited, so none of the queries below can still reach it.
    EXPECT_EQ(HelperRun::stop(*n.helper), 0) << readFile(n.tmp / "helper.out");
    EXPECT_EQ(countOf(n.helperLog(), "Killed by SIGTERM\n"), 1u);
    for (size_t i = 0; i < queries.size(); i++) {
        SCOPED_TRACE(queries[i].name);
        std::vector<char> own = ask(n, queries[i]);
        // Two empty answers would compare equal, so this check keeps the comparison below from
        // passing when nothing came back.
        EXPECT_FALSE(own.empty());
        EXPECT_EQ(own, by_helper[i]) << n.report();
    }
    // One failed connection per query shows that the central manager tries the helper anew each
    // time before it answers by itself.
    EXPECT_EQ(countOf(n.logText(), "Cannot connect to query helper daemon at " + n.comm +
                                       "/qryhelper_unix_stream_socket. errno="),
              queries.size())
        << n.logText();
    EXPECT_EQ(HelperRun::stop(*n.negotiator), 0) << readFile(n.tmp / "negotiator.out");
}

// A query handed to the helper directly, as the central manager hands one
// over: the bytes of the answer on the client's end; empty when none came.
std::vector<char> handOverDirectly(const std::string &helper_socket) {
    FileDesc *fd = ZvSocket::connectUnix(helper_socket.c_str(), 10000);
    if (fd == nullptr) return {};
    ZvStream s(fd);
    s.encode();
    Protocol header(PROTOCOL_VERSION);
    int code = QueryJobsCmd;
    QueryParms p(CmdParms::CMD_FROM_USER);
    p.flag = QUERY_ALL;
    p.name = "root";
    string machine(hostName().c_str());
    int ack = 0;
    if (!header.route(s) || s.route(code) <= 0 || !Element::route(s, &p) || s.route(machine) <= 0 ||
        !s.endofrecord(TRUE))
        return {};
    s.decode();
    // The helper must accept the request with an ack of 1 before the descriptor is sent. Any other
    // value ends the exchange with an empty result.
    if (s.route(ack) <= 0 || !s.skiprecord() || ack != 1) return {};
    int pair[2];
    // pair[1] stands in for the client's connection and goes to the helper, while pair[0] stays
    // here as the client's end.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return {};
    char data[2] = {0, 0};
    struct iovec iov {};
    iov.iov_base = data;
    iov.iov_len = sizeof data;
    // The union gives the byte buffer the alignment of a cmsghdr. CMSG_SPACE sizes the buffer with
    // its padding, while cmsg_len below takes CMSG_LEN, which leaves the trailing padding out.
    union {
        char buf[CMSG_SPACE(sizeof(int))];
        struct cmsghdr align;
    } control{};
    struct msghdr m {};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control.buf;
    m.msg_controllen = sizeof control.buf;
    struct cmsghdr *c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &pair[1], sizeof(int));
    // The descriptor travels along with the two data bytes, so a full send returns 2. MSG_NOSIGNAL
    // turns a vanished helper into an error return where SIGPIPE would end the test.
    bool sent = sendmsg(s.get_fd(), &m, MSG_NOSIGNAL) == 2;
    // Our copy of the helper's end must be closed before reading. Otherwise the socket would stay
    // open after the helper closes its own, and readToEnd would wait out the deadline and return
    // nothing.
    close(pair[1]);
    FileDesc client(pair[0]);
    if (!sent) return {};
    return readToEnd(pair[0]);
}

// Without its central manager the helper keeps the mirror it has and
// answers from it.
TEST(QueryHelper, WithoutTheCentralManagerTheMirrorStaysWhole) {
    if (getuid() != 0) GTEST_SKIP() << "handing a query over takes root";
    HelperRun n;
    ASSERT_TRUE(n.logShows("Listening on stream port " + std::to_string(n.port) + "\n"))
        << n.logText();
    wireTransaction(ZvSocket::connectInet("127.0.0.1", n.port, 10000), PROTOCOL_VERSION,
                    zv_route_word(ZV_XactSchedd, ZV_XactCM, ScheddResetCmd), {});
    ASSERT_TRUE(n.logShows("Schedd on machine 127.0.0.1 is up\n")) << n.logText();
    WireReply filed =
        wireTransaction(ZvSocket::connectInet("127.0.0.1", n.port, 10000), PROTOCOL_VERSION,
                        zv_route_word(ZV_XactSchedd, ZV_XactCM, JobNewCmd),
                        jobListWords("127.0.0.1", {1, 2, 3}, 1));
    ASSERT_EQ(filed.ack, 1) << n.logText();
    // With one step per job here, 3.0 is the last step to arrive.
    ASSERT_TRUE(n.logShows("Step 127.0.0.1.3.0 added to global_steppath.\n")) << n.logText();
    n.helper = n.start("Zorva_qryhelper", "helper.out");
    ASSERT_TRUE(n.helperShows("Update jobpath and global_steppath: END.\n")) << n.report();
    const std::string helper_socket = n.comm + "/qryhelper_unix_stream_socket";
    // This answer is the baseline: the two later ones must match it byte for byte.
    std::vector<char> before = handOverDirectly(helper_socket);
    EXPECT_FALSE(before.empty()) << n.report();
    // A second helper cannot take the socket over: it ends at start-up and
    // leaves the first one serving.
    std::unique_ptr<DaemonRun> second = n.start("Zorva_qryhelper", "second.out");
    // No signal is sent to the second helper, so it has to end by itself, normally but with a
    // status other than 0.
    ASSERT_TRUE(second->waitExit(DEADLINE));
    EXPECT_TRUE(second->exitedNormally());
    EXPECT_NE(second->exitCode(), 0);
    // Both helpers write to the same log, since its name comes from CM_LOG, so the second one's
    // complaint is found there.
    EXPECT_TRUE(n.helperShows("A listening socket could not be opened")) << n.report();
    EXPECT_EQ(handOverDirectly(helper_socket), before) << n.report();

    EXPECT_EQ(HelperRun::stop(*n.negotiator), 0) << readFile(n.tmp / "negotiator.out");
    const std::string kept =
        "The job mirror was not refreshed: no whole answer came from the central manager; the "
        "previous mirror is kept.\n";
    // Waiting for two failed refreshes shows that the mirror outlasts repeated failures, not just
    // the first one.
    ASSERT_TRUE(n.helperShows(kept, 2)) << n.report();
    EXPECT_EQ(handOverDirectly(helper_socket), before) << n.report();
    EXPECT_EQ(HelperRun::stop(*n.helper), 0) << readFile(n.tmp / "helper.out");
}

}  // namespace
