// The master program end to end: its options, the refusal of a user other
// than root, its stop by SIGTERM and SIGQUIT, and the configuration checks
// that end it with a failure status, in the foreground and the background.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/fwork/RouteWord.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/e2e/MasterFolder.h"

namespace {

using std::chrono::milliseconds;

constexpr milliseconds DEADLINE{30000};
const char *const USAGE = "Usage: Zorva_master [-f] [-n] [-t] [-d] [-q] [-v] [-V]\n";

// A one-machine cluster in a directory of its own.
class MasterRun : public MasterFolder {
protected:
    // In the log, or on the terminal with -t.
    bool listening() { return output().find("Listening on stream port") != std::string::npos; }
};

TEST_F(MasterRun, VersionPrintsOneLineAndEndsWithZero) {
    auto m = start({"-v"});
    ASSERT_TRUE(m->waitExit(DEADLINE));
    ASSERT_TRUE(m->exitedNormally());
    EXPECT_EQ(m->exitCode(), 0);
    std::string out = readFile(dir / "out");
    EXPECT_EQ(out.rfind("Zorva_master ", 0), 0u) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    EXPECT_NE(out.find(" 234\n"), std::string::npos) << out;
}

const char *const USAGE_CASE_NAMES[] = {"UnknownOption", "NoDash", "FinalC", "SixArguments"};

std::string usageCaseName(const ::testing::TestParamInfo<std::vector<std::string>> &i) {
    return USAGE_CASE_NAMES[i.index];
}

class MasterUsage : public MasterRun,
                    public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(MasterUsage, PrintsTheUsageLineAndEndsWithOne) {
    configure("");
    auto m = start(GetParam());
    ASSERT_TRUE(m->waitExit(DEADLINE));
    ASSERT_TRUE(m->exitedNormally());
    EXPECT_EQ(m->exitCode(), 1);
    EXPECT_NE(readFile(dir / "out").find(USAGE), std::string::npos) << output();
    EXPECT_FALSE(listening());
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, MasterUsage,
    ::testing::Values(std::vector<std::string>{"-f", "-x"}, std::vector<std::string>{"-f", "foo"},
                      std::vector<std::string>{"-f", "-n", "-C"},
                      std::vector<std::string>{"-f", "-n", "-t", "-d", "-q", "-n"}),
    usageCaseName);

struct StopCase {
    int sig;
    std::vector<std::string> args;
    const char *logged;
};

class MasterStops : public MasterRun, public ::testing::WithParamInterface<StopCase> {};

TEST_P(MasterStops, ListensAndEndsWithZero) {
    configure("");
    auto m = start(GetParam().args);
    ASSERT_TRUE(waitUntil([&] { return listening() || m->exited(); }, DEADLINE)) << output();
    ASSERT_FALSE(m->exited()) << output();
    ASSERT_TRUE(m->signal(GetParam().sig));
    ASSERT_TRUE(m->waitExit(DEADLINE)) << output();
    ASSERT_TRUE(m->exitedNormally()) << output();
    EXPECT_EQ(m->exitCode(), 0) << output();
    EXPECT_NE(output().find(GetParam().logged), std::string::npos) << output();
    // -t keeps the log on the terminal: no log file is opened.
    const std::vector<std::string> &args = GetParam().args;
    bool term = std::find(args.begin(), args.end(), "-t") != args.end();
    EXPECT_EQ(std::filesystem::exists(dir / "MasterLog"), !term);
    if (term) {
        EXPECT_NE(readFile(dir / "out").find("Listening on stream port"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, MasterStops,
    ::testing::Values(StopCase{SIGTERM, {"-f"}, "Received SIGTERM, shutting down master...\n"},
                      // Five options are accepted.
                      StopCase{SIGQUIT,
                               {"-f", "-n", "-t", "-d", "-q"},
                               "Received SIGQUIT, shutting down master...\n"}),
    [](const ::testing::TestParamInfo<StopCase> &i) {
        return std::string(i.param.sig == SIGTERM ? "SIGTERM" : "SIGQUIT");
    });

struct FatalCase {
    const char *name;
    const char *lines;
    const char *env;
    mode_t comm_mode;
    const char *logged;
};

class MasterRefusesToStart : public MasterRun, public ::testing::WithParamInterface<FatalCase> {};

// Each check ends start-up where it fails: nothing after it is read.
TEST_P(MasterRefusesToStart, LogsTheCheckAndEndsWithOne) {
    const FatalCase &c = GetParam();
    configure(c.lines);
    ASSERT_EQ(chmod(comm.c_str(), c.comm_mode), 0);
    std::vector<std::string> env;
    if (c.env[0] != '\0') env.push_back(c.env);
    auto m = start({"-f"}, env);
    ASSERT_TRUE(m->waitExit(DEADLINE)) << output();
    ASSERT_TRUE(m->exitedNormally()) << output();
    EXPECT_EQ(m->exitCode(), 1) << output();
    EXPECT_NE(output().find(c.logged), std::string::npos) << output();
    EXPECT_FALSE(listening()) << output();
}

INSTANTIATE_TEST_SUITE_P(
    Checks, MasterRefusesToStart,
    ::testing::Values(
        FatalCase{"NoMaster", "MASTER =\n", "", 01777, "MASTER not specified in config file.\n"},
        FatalCase{"MasterNotExecutable", "MASTER = /etc/passwd\n", "", 01777,
                  "MASTER=/etc/passwd: cannot execute, accessx rc = -1, errno = 13\n"},
        FatalCase{"NoAdministrator", "ZORVA_ADMIN =\n", "", 01777,
                  "ZORVA_ADMIN not specified in config file\n"},
        FatalCase{"Malloctype", "", "MALLOCTYPE=debug", 01777,
                  "Zorvane daemons cannot be run with environment variable MALLOCTYPE set. "
                  "Zorvane has NOT been started.\n"},
        FatalCase{"UnsupportedSecurity", "SEC_MECHANISM = aegix\n", "", 01777,
                  "does not support AEGIX security.\n"},
        FatalCase{"CommWithoutStickyBit", "", "", 0777,
                  "Access is not permitted for all users to the communication directory"},
        FatalCase{"CommNotWritableByAll", "", "", 01775,
                  "Access is not permitted for all users to the communication directory"}),
    [](const ::testing::TestParamInfo<FatalCase> &i) { return std::string(i.param.name); });

TEST_F(MasterRun, AFatalCheckStopsTheRestOfTheConfiguration) {
    configure("MASTER =\n");
    auto m = start({"-f"});
    ASSERT_TRUE(m->waitExit(DEADLINE));
    // BIN is checked later and missing here: its warning would show.
    EXPECT_EQ(output().find("BIN not specified"), std::string::npos) << output();
}

TEST_F(MasterRun, APortInUseEndsTheMasterWithOne) {
    int port = 0;
    int s = listenOnFreePort(port);
    ASSERT_GE(s, 0);
    configure("MASTER_STREAM_PORT = " + std::to_string(port) + "\n");
    // -n skips the start-up check of busy ports: the listener meets it.
    auto m = start({"-f", "-n"});
    ASSERT_TRUE(m->waitExit(DEADLINE)) << output();
    close(s);
    ASSERT_TRUE(m->exitedNormally()) << output();
    EXPECT_EQ(m->exitCode(), 1) << output();
    EXPECT_NE(output().find("A listening socket could not be opened"), std::string::npos)
        << output();
}

// The background parent ends with the child's failure.
TEST_F(MasterRun, TheBackgroundParentEndsWithTheChildsFailure) {
    configure("ZORVA_ADMIN =\n");
    auto m = start({"-n"});
    ASSERT_TRUE(m->waitExit(DEADLINE)) << output();
    ASSERT_TRUE(m->exitedNormally()) << output();
    EXPECT_EQ(m->exitCode(), 1) << output();
}

// The process of this test whose parent is the test and whose program is
// the master's; -1 while there is none.
pid_t adoptedMaster(pid_t except) {
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = readFile(e.path().string() + "/stat");
        size_t close_paren = stat.rfind(')');
        if (close_paren == std::string::npos || stat.find("(Zorva_master)") == std::string::npos)
            continue;
        int ppid = 0;
        char state;
        if (sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) != 2) continue;
        pid_t pid = static_cast<pid_t>(std::stol(name));
        if (ppid == getpid() && pid != except && state != 'Z') return pid;
    }
    return -1;
}

TEST_F(MasterRun, TheBackgroundParentEndsWithZeroOnceTheChildListens) {
    // The child, orphaned when its parent ends, comes to this test.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    configure("");
    auto m = start({});
    ASSERT_TRUE(m->waitExit(DEADLINE)) << output();
    ASSERT_TRUE(m->exitedNormally()) << output();
    EXPECT_EQ(m->exitCode(), 0) << output();
    EXPECT_TRUE(listening()) << output();
    pid_t child = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            child = adoptedMaster(m->id());
            return child > 0;
        },
        DEADLINE));
    ASSERT_EQ(kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << output();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_F(MasterRun, AUserOtherThanRootIsRefused) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    // A copy the other user may run.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::string copy = dir / "Zorva_master";
    std::filesystem::copy_file(masterProgram(), copy);
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    std::string out = dir / "refused";
    DaemonRun run("/usr/bin/setpriv",
                  {"--reuid=65534", "--regid=65534", "--clear-groups", copy, "-f"}, {}, out);
    ASSERT_TRUE(run.waitExit(DEADLINE));
    ASSERT_TRUE(run.exitedNormally());
    EXPECT_EQ(run.exitCode(), 1);
    EXPECT_NE(readFile(out).find("The Zorva_master binary must be owned by root and have its "
                                 "set-user-id bit set.\n"),
              std::string::npos)
        << readFile(out);
}

// The port of the listener whose line the log holds ("Listening on KIND
// port N"); -1 while there is none.
int loggedPort(const std::string &log, const std::string &kind) {
    std::string line = "Listening on " + kind + " port ";
    size_t at = log.find(line);
    return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + line.size());
}

// The transaction header of code 67 (CMnotify) from a central manager to
// its master: protocol version 234, the route word.
std::vector<uint32_t> notifyHeader() {
    return {htonl(234), htonl(static_cast<uint32_t>(zv_route_word(3, 9, 67)))};
}

// A machine of the configuration holds the loopback address; the debug
// categories show each transaction's "@@@ " line.
const char *const KNOWN_LOOPBACK =
    "MASTER_DEBUG = D_TRANSACTION\nmachine localhost {\n}\n"
    "machine 127.0.0.1 {\n}\n";

TEST_F(MasterRun, AStreamRequestIsReadLoggedAndLeftUnanswered) {
    configure(KNOWN_LOOPBACK);
    auto m = start({"-f"});
    int port = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            port = loggedPort(readFile(dir / "MasterLog"), "stream");
            return port > 0 || m->exited();
        },
        DEADLINE));
    ASSERT_GT(port, 0) << output();
    int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    std::vector<uint32_t> record = notifyHeader();
    record.insert(record.begin(), htonl(0x80000000u | 8u));  // one last fragment of 8 bytes
    ASSERT_EQ(write(s, record.data(), record.size() * 4), static_cast<ssize_t>(record.size() * 4));
    char reply[4];
    // The master closes without a word.
    EXPECT_EQ(read(s, reply, sizeof reply), 0);
    close(s);
    EXPECT_TRUE(waitUntil(
        [&] {
            return output().find("CMnotifyCommandIn is not built yet; the request from") !=
                   std::string::npos;
        },
        DEADLINE))
        << output();
    EXPECT_NE(output().find("@@@ CMnotifyCommandIn\n"), std::string::npos) << output();
    ASSERT_TRUE(m->signal(SIGTERM));
    ASSERT_TRUE(m->waitExit(DEADLINE));
    EXPECT_EQ(m->exitCode(), 0);
}

// Sends the notify datagram to the port from the given loopback address.
void sendNotifyDatagram(const char *from, int port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    ASSERT_EQ(inet_pton(AF_INET, from, &src.sin_addr), 1);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&src), sizeof src), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<uint32_t> header = notifyHeader();
    EXPECT_EQ(
        sendto(s, header.data(), header.size() * 4, 0, reinterpret_cast<sockaddr *>(&a), sizeof a),
        static_cast<ssize_t>(header.size() * 4));
    close(s);
}

TEST_F(MasterRun, ADatagramFromAKnownMachineRunsItsEntryAndAnUnknownOneIsRefused) {
    configure(KNOWN_LOOPBACK);
    auto m = start({"-f"});
    int port = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            port = loggedPort(readFile(dir / "MasterLog"), "datagram");
            return port > 0 || m->exited();
        },
        DEADLINE));
    ASSERT_GT(port, 0) << output();
    // 127.0.0.2 is on the loopback too, but no machine of the configuration.
    sendNotifyDatagram("127.0.0.2", port);
    sendNotifyDatagram("127.0.0.1", port);
    EXPECT_TRUE(waitUntil(
        [&] { return output().find("@@@ CMnotifyCommandIn\n") != std::string::npos; }, DEADLINE))
        << output();
    EXPECT_NE(output().find("Refused 1 datagram(s) from 127.0.0.2"), std::string::npos) << output();
    ASSERT_TRUE(m->signal(SIGTERM));
    ASSERT_TRUE(m->waitExit(DEADLINE));
    EXPECT_EQ(m->exitCode(), 0);
}

}  // namespace
