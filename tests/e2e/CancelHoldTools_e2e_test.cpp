// The cancel and hold tools as programs: bad input against the real
// central manager of the local cluster, with and without the catalogue,
// each line and exit status exact; the owner's requests accepted; and
// against a peer standing for the central manager, what the tools send
// and what they print when it refuses, drops the connection, is not there
// or no credential can be made.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/StandinCluster.h"
#include "tests/e2e/ToolRun.h"
#include "tests/peers/CommandPeer.h"
#include "tests/support/RunGate.h"
#include "tests/support/TestMunged.h"

namespace {

// The NOT_SENT lines come last on standard output, after the reason if one is printed there. In
// the tables below -q drops them but keeps a refusal's own line.
const std::string CANCEL_NOT_SENT =
    "zvcancel: 7315-283 Cancel command has not been sent to the central manager.\n";
const std::string HOLD_NOT_SENT =
    "zvhold: 7315-231 Hold command has not been sent to the central manager.\n";
// The usage text is expected with status 1 after a bad or empty command line, and with status 0
// when -? asks for it.
const std::string CANCEL_USAGE =
    "zvcancel: Usage: zvcancel { -? | -H | -v | -f <hostlist> | [-q] [-X <cluster_name>] [-u "
    "<userlist>] [-h <hostlist>] [<joblist>] }\n";
const std::string HOLD_USAGE =
    "zvhold: Usage: zvhold { -? | -H | -v | [-q] [-s] [-r] [-X <cluster_name>] [-u <userlist>] "
    "[-h <hostlist>] [<joblist>] }\n";

// The tool's name goes in twice, as the prefix of the line and as the command named at the end of
// the sentence.
std::string notAuthorized(const std::string &tool) {
    return tool +
           ": You are not authorized to issue this command. Only the owner of the job or the "
           "Zorvane administrator may issue the " +
           tool + " command.\n";
}

// The word is quoted back as it was typed, so 127.0.0.1.x is expected between the quotes
// unchanged.
std::string badIdentifier(const std::string &tool, const std::string &word) {
    return tool + ": 7315-232 The format of character string specified \"" + word +
           "\" is not valid for a Zorvane job or job step.\n";
}

std::string jobIdsWithNames(const std::string &tool) {
    return tool +
           ": 7315-019 Job ids must not be specified when host or user names are also "
           "specified.\n";
}

std::string notAscii(const std::string &tool) {
    return tool +
           ": 7315-297 The arguments of this command contain characters not in the ASCII "
           "character set. Exiting.\n";
}

std::string reserved(const std::string &tool, const std::string &word) {
    return tool + ": The reserved word \"" + word +
           "\" is not a valid value for -X for this command.\n";
}

// Gives an empty string when the uid has no passwd entry. The name is copied out before returning,
// because getpwuid hands back storage that a later call may overwrite.
std::string ownUser() {
    struct passwd *pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_name : "";
}

// The buffer starts zeroed and gethostname is told of one byte less, so the last byte stays NUL
// and a name cut short still ends properly.
std::string localHost() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// The environment of a tool: the cluster's configuration and, with
// catalogue, the build's zorva.cat.
std::vector<std::string> toolEnv(const std::string &master_config, bool catalogue) {
    // NLSPATH is set for the catalogue runs alone. In it %N stands for the catalogue name given to
    // catopen, so the file is looked for in the build directory.
    std::vector<std::string> env{"ZORVA_MASTER_CONFIG=" + master_config, "PATH=/usr/bin:/bin"};
    if (catalogue) env.push_back("NLSPATH=" + binaryDir() + "/%N");
    return env;
}

// The order of the phases matters: the refused requests run first, then the logs are searched for
// any change to the jobs, and last the owner's valid requests make the very changes that search
// must not find.
TEST(CancelHoldTools, BadInputIsRefusedWithItsLinesAndChangesNothing) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    StandinCluster c(TestMunged::configLine() + "CENTRAL_MANAGER_LIST = 127.0.0.1\n");
    // The first job's /bin/true runs behind this gate; on its own it would end at once and leave
    // no running step to refuse or cancel.
    RunGate gate(c.tmp / "gate");
    ASSERT_TRUE(gate.ok());
    std::string jobs = "small";
    for (const std::string &a : gate.behind({"/bin/true"})) jobs += " \"" + a + "\"";
    // The second job's class has no starter here: it stays idle.
    jobs += "\nbig /bin/true\n";
    ASSERT_TRUE(c.startMachine()) << c.report();
    ASSERT_TRUE(c.startSchedd(jobs));
    // Both steps must be known before the table starts: step 1.0 running and step 2.0 in the
    // central manager's log. Otherwise a row could be told that no step matches instead of getting
    // the refusal it expects.
    ASSERT_TRUE(c.scheddShows("step 127.0.0.1.1.0 runs as pid")) << c.report();
    ASSERT_TRUE(c.logShows("127.0.0.1.2.0")) << c.report();

    // As root the jobs belong to the cluster's user, otherwise to whoever runs the test.
    const bool root = getuid() == 0;
    // The jobs' owner runs the tools; as root another user tries the owner's
    // steps.
    const std::string owner = root ? c.user : ownUser();
    // Trying another user's rights needs root and a daemon account. Without both this stays null,
    // and the by_other rows and the log checks on them are skipped.
    const char *other = root && getpwnam("daemon") != nullptr ? "daemon" : nullptr;
    // Null leaves the tool running as the test's own user, who owns the jobs when the test is not
    // root.
    const char *as_owner = root ? owner.c_str() : nullptr;
    // One command line and what it must give: out is the whole of standard output, compared
    // exactly, and exit is the status.
    struct Row {
        bool by_other;
        const char *tool;
        std::vector<std::string> args;
        std::string out;
        int exit;
        bool stamped = false;  // the first line follows the log's time stamp
    };
    // Steps are named by host, job number and step number, so the first job handed in is
    // 127.0.0.1.1.0 and the second 127.0.0.1.2.0.
    const std::string running = "127.0.0.1.1.0", waiting = "127.0.0.1.2.0";
    // Needed for the row with -u and no -h, where the tool fills in this machine as the host and
    // names it in its message.
    const std::string localName = localHost();
    // Rows that fail over the steps themselves, not found or not the caller's, end with the
    // NOT_SENT line unless -q is given. Rows that fail on the command line or on a missing
    // administrator's right do not. "-u bob -q 12" is a user plus a job id, which is refused,
    // while "-u bob 12" names two users and gets as far as finding no step.
    const std::vector<Row> rows = {
        {false,
         "zvcancel",
         {"127.0.0.1.99.0"},
         "zvcancel: No job step matching 127.0.0.1.99.0 was found.\n" + CANCEL_NOT_SENT,
         1},
        {false,
         "zvhold",
         {"127.0.0.1.99.0"},
         "zvhold: No job step matching 127.0.0.1.99.0 was found, or each is already as asked.\n" +
             HOLD_NOT_SENT,
         1},
        {true, "zvcancel", {running}, notAuthorized("zvcancel") + CANCEL_NOT_SENT, 1},
        {true, "zvcancel", {"-q", running}, notAuthorized("zvcancel"), 1},
        {true, "zvhold", {waiting}, notAuthorized("zvhold") + HOLD_NOT_SENT, 1},
        // -u selects the owner's steps; the requester stays the caller.
        {true,
         "zvcancel",
         {"-u", owner, "-h", "127.0.0.1"},
         notAuthorized("zvcancel") + CANCEL_NOT_SENT,
         1},
        {false, "zvcancel", {"127.0.0.1.x"}, badIdentifier("zvcancel", "127.0.0.1.x"), 1},
        {false, "zvhold", {"127.0.0.1.x"}, badIdentifier("zvhold", "127.0.0.1.x"), 1},
        // A list option takes the words up to the next option: after -q
        // the identifier stands alone.
        {false, "zvcancel", {"-u", "bob", "-q", "12"}, jobIdsWithNames("zvcancel"), 1},
        {false, "zvhold", {"-h", "127.0.0.1", "-q", "12"}, jobIdsWithNames("zvhold"), 1},
        {false,
         "zvcancel",
         {"-u", "bob", "12"},
         "zvcancel: No job step matching -u bob 12 -h " + localName + " was found.\n" +
             CANCEL_NOT_SENT,
         1},
        {false, "zvcancel", {"12\xc3\xa9"}, notAscii("zvcancel"), 1},
        {false, "zvhold", {"-v", "-q\xe9"}, notAscii("zvhold"), 1},
        {false, "zvcancel", {}, CANCEL_USAGE, 1},
        {false, "zvhold", {}, HOLD_USAGE, 1},
        {false, "zvcancel", {"-?"}, CANCEL_USAGE, 0},
        {false, "zvhold", {"-o", "x", waiting}, HOLD_USAGE, 1},
        {false,
         "zvcancel",
         {"-q"},
         "zvcancel: 7315-282 A userlist, hostlist or joblist must be specified.\n" + CANCEL_USAGE,
         1,
         true},
        {false,
         "zvhold",
         {"-s", waiting},
         "zvhold: 7315-229 Only a Zorvane administrator is permitted to use the -s option of "
         "this command.\n",
         1},
        {false,
         "zvcancel",
         {"-f", "n1"},
         "zvcancel -f: 7315-025 Only the Zorvane administrator is permitted to issue this "
         "command.\n",
         1},
        {false, "zvcancel", {"-X", "all", "12"}, reserved("zvcancel", "all") + CANCEL_USAGE, 1},
        {false, "zvhold", {"-X", "any", "12"}, reserved("zvhold", "any") + HOLD_USAGE, 1},
        {false,
         "zvhold",
         {"12", "-X"},
         "zvhold: 7315-284 The cluster must be provided for -X for this command.\n" + HOLD_USAGE,
         1},
    };
    const std::string config = c.tmp / "Zorva.cfg";
    // The table runs once with the tools' built-in texts and once with the catalogue, against the
    // same expected lines, so the two must agree. Repeating it works because no row changes a job.
    for (bool catalogue : {false, true}) {
        for (const Row &row : rows) {
            if (row.by_other && other == nullptr) continue;
            std::string line = std::string(row.tool);
            for (const std::string &a : row.args) line += " " + a;
            SCOPED_TRACE(line + (catalogue ? " (catalogue)" : ""));
            ToolResult r = runTool(c.tmp.path(), row.by_other ? other : as_owner, row.tool,
                                   row.args, toolEnv(config, catalogue));
            // The time stamp cannot be predicted, so the output is split where the tool's name
            // begins: something must stand before it on the same line, and everything from there
            // on must match exactly.
            if (row.stamped) {
                const size_t at = r.out.find(row.tool + std::string(":"));
                // This has to end the test on failure, since substr throws when it is given npos
                // as its start.
                ASSERT_NE(at, std::string::npos) << r.out;
                EXPECT_GT(at, 0u);
                EXPECT_EQ(r.out.substr(0, at).find('\n'), std::string::npos) << r.out;
                EXPECT_EQ(r.out.substr(at), row.out);
            } else {
                EXPECT_EQ(r.out, row.out) << r.err;
            }
            // These messages belong on standard output, so a line sent to standard error fails the
            // row even if its text is right.
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.exit, row.exit);
        }
        for (const char *tool : {"zvcancel", "zvhold"}) {
            ToolResult r =
                runTool(c.tmp.path(), as_owner, tool, {"-v"}, toolEnv(config, catalogue));
            // regex_match covers the whole output: the tool's name, four words without spaces set
            // apart by two spaces, then 234 and one newline. An extra line before or after fails.
            EXPECT_TRUE(std::regex_match(
                r.out, std::regex(std::string(tool) + " +[^ ]+  [^ ]+  [^ ]+  [^ ]+  234\n")))
                << r.out;
            EXPECT_EQ(r.exit, 0);
        }
    }
    // The extended help is the catalogue's text too.
    for (const auto &[tool, usage] :
         {std::pair{"zvcancel", CANCEL_USAGE}, {"zvhold", HOLD_USAGE}}) {
        ToolResult plain = runTool(c.tmp.path(), as_owner, tool, {"-H"}, toolEnv(config, false));
        ToolResult local = runTool(c.tmp.path(), as_owner, tool, {"-H"}, toolEnv(config, true));
        // rfind with position 0 can match at the very start alone, so this tests that the help
        // opens with the usage text.
        EXPECT_EQ(plain.out.rfind(usage + "Options:\n", 0), 0u) << plain.out;
        EXPECT_NE(plain.out.find("  joblist\n"), std::string::npos) << plain.out;
        // The -H text is long, so its start and one option are checked in the plain run, and the
        // catalogue's run must then equal it in full.
        EXPECT_EQ(local.out, plain.out);
        EXPECT_EQ(plain.exit, 0);
        EXPECT_EQ(local.exit, 0);
    }
    // The log shows who the central manager took as the requester. It must be daemon and not the
    // owner, even for the row that passed the owner's name with -u.
    if (other != nullptr) {
        EXPECT_TRUE(c.logShows("User daemon cannot remove step 127.0.0.1.1.0")) << c.report();
        EXPECT_TRUE(c.logShows("User daemon cannot hold or release step 127.0.0.1.2.0"))
            << c.report();
        EXPECT_EQ(c.logText().find("User " + owner + " cannot"), std::string::npos);
    }
    // Nothing was ended, held or released.
    EXPECT_EQ(c.scheddText().find("JobTerminate (133)"), std::string::npos) << c.report();
    EXPECT_EQ(c.scheddText().find("JobFlags (4)"), std::string::npos) << c.report();

    // The owner's own requests are sent and acted on.
    const std::vector<std::string> env = toolEnv(config, true);
    ToolResult held = runTool(c.tmp.path(), as_owner, "zvhold", {waiting}, env);
    EXPECT_EQ(held.out, "zvhold: Hold command has been sent to the central manager.\n") << held.err;
    EXPECT_EQ(held.exit, 0);
    EXPECT_TRUE(c.scheddShows("JobFlags (4) for step 127.0.0.1.2.0 with flags")) << c.report();
    ToolResult cancelled = runTool(c.tmp.path(), as_owner, "zvcancel", {running}, env);
    EXPECT_EQ(cancelled.out, "zvcancel: Cancel command has been sent to the central manager.\n")
        << cancelled.err;
    EXPECT_EQ(cancelled.exit, 0);
    // The cancel is complete once the step's removal has been reported back and the central
    // manager has answered 1.
    EXPECT_TRUE(c.scheddShows("reported JobRemovedCmd (8) for step 127.0.0.1.1.0: answered 1."))
        << c.report();
    // With -q a successful request prints nothing, so the exit status alone tells that it was
    // accepted.
    ToolResult released = runTool(c.tmp.path(), as_owner, "zvhold", {"-q", "-r", waiting}, env);
    EXPECT_EQ(released.out, "");
    EXPECT_EQ(released.exit, 0);

    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.startd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
}

// A configuration naming the central manager at port of 127.0.0.1, the
// test's user an administrator.
std::string writeConfig(const TempDir &dir, int port, const std::string &munge_socket) {
    // The first file names the second, and the path of the first is returned for
    // ZORVA_MASTER_CONFIG. Both streams are temporaries that close at the end of their statement,
    // so the files are complete before a tool reads them.
    std::ofstream(dir / "Zorva.cfg") << "ZorvaConfig = Zorva_config\n";
    std::ofstream(dir / "Zorva_config")
        << "CENTRAL_MANAGER_LIST = 127.0.0.1\nNEGOTIATOR_STREAM_PORT = " << port
        << "\nMUNGE_SOCKET = " << munge_socket << "\nZORVA_ADMIN = " << ownUser()
        << "\nuser default {\n}\ngroup default {\n}\nclass default {\n  user default {\n  }\n}\n"
        << "machine 127.0.0.1 {\n}\n";
    return dir / "Zorva.cfg";
}

// The tools run as the test's own user, whom writeConfig makes an administrator; that is why -s is
// accepted here and refused in the test above.
TEST(CancelHoldTools, TheRequestCarriesTheDefaultListsAndTheCallersCredential) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    // users, hosts and steps are the lists the peer must read from the request, after the tool has
    // added its defaults. The zvcancel rows expect -1 as hold_type.
    struct Row {
        const char *tool;
        std::vector<std::string> args;
        std::vector<std::string> users, hosts, steps;
        int hold_type;
    };
    const std::string me = ownUser();
    // With -h alone zvcancel adds the caller as user, while zvhold leaves the users empty. With -u
    // alone the local host is added, and 7.1 gets the local host put in front. The order of -s and
    // -r counts: -s -r gives 2 and -r -s gives 1.
    const std::vector<Row> rows = {
        {"zvcancel", {"-h", "nodeA"}, {me}, {"nodeA"}, {}, -1},
        {"zvhold", {"-h", "nodeA"}, {}, {"nodeA"}, {}, 0},
        {"zvcancel", {"-u", "bob"}, {"bob"}, {localHost()}, {}, -1},
        {"zvcancel", {"127.0.0.1.3.0", "7.1"}, {}, {}, {"127.0.0.1.3.0", localHost() + ".7.1"}, -1},
        {"zvhold", {"-s", "-r", "127.0.0.1.3.0"}, {}, {}, {"127.0.0.1.3.0"}, 2},
        {"zvhold", {"-r", "-s", "127.0.0.1.3.0"}, {}, {}, {"127.0.0.1.3.0"}, 1},
    };
    TempDir dir;
    // One peer serves the whole table and answers 0, which the tools take as acceptance and exit
    // with 0.
    CommandPeer peer(0);
    const std::string config = writeConfig(dir, peer.port(), TestMunged::socket());
    for (size_t i = 0; i < rows.size(); i++) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.tool + (" " + row.args[0]));
        ToolResult r = runTool(dir.path(), nullptr, row.tool, row.args, toolEnv(config, false));
        EXPECT_EQ(r.exit, 0) << r.out << r.err;
        // Row i is request i + 1 on the shared peer. The wait must succeed before taken()[i] is
        // read, or the index would lie past the end.
        ASSERT_TRUE(peer.waitFor(i + 1));
        const TakenRequest t = peer.taken()[i];
        EXPECT_TRUE(t.verified);
        EXPECT_EQ(t.uid, getuid());
        EXPECT_EQ(t.users, row.users);
        EXPECT_EQ(t.hosts, row.hosts);
        EXPECT_EQ(t.names, row.steps);
        EXPECT_EQ(t.hold_type, row.hold_type);
    }
}

TEST(CancelHoldTools, ARefusalADroppedOrAbsentCentralManagerAndNoCredentialAreNotSent) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    // An answer of 0 means here that no peer is started, unlike in the test above, where a peer
    // answers 0 to accept.
    struct Row {
        int answer;  // the peer's; 0 for none listening
        const char *munge_socket;
        const char *tool;
        std::vector<std::string> args;
        std::string out;
        const char *err;  // a part of standard error
        size_t sent;      // requests the peer read
    };
    const std::string step = "127.0.0.1.3.0";
    // A refusal is told on standard output, a connection or credential failure on standard error.
    // So zvhold -q without a credential leaves standard output empty but still gives its reason.
    // The 7 is never sent: those rows start a peer, yet the tool stops before any request.
    const std::vector<Row> rows = {
        {-1, nullptr, "zvhold", {"-q", step}, notAuthorized("zvhold"), "", 1},
        {-1, nullptr, "zvcancel", {step}, notAuthorized("zvcancel") + CANCEL_NOT_SENT, "", 1},
        {CommandPeer::DROP, nullptr, "zvcancel", {step}, CANCEL_NOT_SENT, "did not answer", 1},
        {CommandPeer::DROP, nullptr, "zvhold", {step}, HOLD_NOT_SENT, "did not answer", 1},
        {0,
         nullptr,
         "zvcancel",
         {step},
         CANCEL_NOT_SENT,
         "zvcancel: The central manager was not reached",
         0},
        {0,
         nullptr,
         "zvhold",
         {step},
         HOLD_NOT_SENT,
         "zvhold: The central manager was not reached",
         0},
        {7,
         "/nonexistent/munge.socket",
         "zvcancel",
         {step},
         CANCEL_NOT_SENT,
         "zvcancel: No credential could be made",
         0},
        {7,
         "/nonexistent/munge.socket",
         "zvhold",
         {"-q", step},
         "",
         "zvhold: No credential could be made",
         0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.tool) + " answer " + std::to_string(row.answer));
        TempDir dir;
        std::unique_ptr<CommandPeer> peer;
        // Without a peer the configuration names this free port, where nothing is listening;
        // otherwise the peer's own port replaces it.
        int port = probeFreePort();
        if (row.answer != 0) {
            peer = std::make_unique<CommandPeer>(row.answer);
            port = peer->port();
        }
        const std::string config =
            writeConfig(dir, port, row.munge_socket ? row.munge_socket : TestMunged::socket());
        ToolResult r = runTool(dir.path(), nullptr, row.tool, row.args, toolEnv(config, false));
        EXPECT_EQ(r.out, row.out) << r.err;
        EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
        EXPECT_EQ(r.exit, 1);
        if (peer != nullptr) {
            // Wait first for the expected request, then compare the count, so that a request too
            // many fails as well. A fresh peer for each row lets the count start at zero.
            if (row.sent > 0) {
                EXPECT_TRUE(peer->waitFor(row.sent));
            }
            EXPECT_EQ(peer->taken().size(), row.sent);
        }
        // A central manager that was not reached must be named by its address, so the user can
        // tell which one was tried.
        if (row.answer == 0) {
            EXPECT_NE(r.err.find("127.0.0.1"), std::string::npos) << r.err;
        }
    }
}

}  // namespace
