// The master's start-up checks and banner end to end: a second master on
// busy ports, START_DAEMONS false, differing installed versions, the
// version listings of -V and -E, and the banner with -q, -n and -r.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/MasterFolder.h"

namespace {

using std::chrono::milliseconds;

constexpr milliseconds DEADLINE{30000};
const std::string PREFIX_VAR = "ZV_TEST_ONLY_PACKAGE_PREFIX=";

// The text ends with the lines.
bool endsWithLines(const std::string &text, const std::string &lines) {
    const std::string t = "\n" + text, l = "\n" + lines;
    return t.size() >= l.size() && t.compare(t.size() - l.size(), l.size(), l) == 0;
}

// Some line of the text begins with start.
bool startsALine(const std::string &text, const std::string &start) {
    return text.rfind(start, 0) == 0 || text.find("\n" + start) != std::string::npos;
}

class MasterStartup : public MasterFolder {
protected:
    bool listening() {
        return readFile(dir / "MasterLog").find("Listening on stream port") != std::string::npos;
    }
    // A program that prints its path and arguments.
    std::string versionScript(const std::string &path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "#!/bin/sh\necho \"version of $0 with $# argument(s): $*\"\n";
        chmod(path.c_str(), 0755);
        return path;
    }
    static std::string versionOf(const std::string &path) {
        return "version of " + path + " with 1 argument(s): -v\n";
    }
    std::string out() { return readFile(dir / "out"); }
    void writeVersions(const std::string &prefix, const std::string &scheduler,
                       const std::string &resmgr) {
        std::filesystem::create_directories(prefix + "/scheduler");
        std::filesystem::create_directories(prefix + "/resmgr");
        std::ofstream(prefix + "/scheduler/vrmfFile") << scheduler << "\nrest\n";
        std::ofstream(prefix + "/resmgr/vrmfFile") << resmgr << "\nrest\n";
    }
    // A master in the foreground listening on a port probed free, with the
    // extra lines; null when every attempt lost the port.
    std::unique_ptr<DaemonRun> startOnFreePort(const std::string &extra, int &port) {
        std::unique_ptr<DaemonRun> m;
        // The port may be taken between the probe and the master's bind.
        for (int attempt = 0; attempt < 5 && m == nullptr; ++attempt) {
            port = probeFreePort();
            configure("MASTER_STREAM_PORT = " + std::to_string(port) + "\n" + extra);
            m = start({"-f"});
            bool up = waitUntil([&] { return m->exited() || connects(port); }, DEADLINE);
            if (!up || m->exited()) m.reset();
        }
        return m;
    }
    // Starts, waits until the master listens, stops it with SIGTERM.
    void runUntilListening(const std::vector<std::string> &args, std::vector<std::string> env) {
        auto m = start(args, env);
        ASSERT_TRUE(waitUntil([&] { return listening() || m->exited(); }, DEADLINE)) << output();
        ASSERT_FALSE(m->exited()) << output();
        ASSERT_TRUE(m->signal(SIGTERM));
        ASSERT_TRUE(m->waitExit(DEADLINE)) << output();
        ASSERT_TRUE(m->exitedNormally()) << output();
        EXPECT_EQ(m->exitCode(), 0) << output();
    }
};

TEST_F(MasterStartup, ASecondMasterOnBusyPortsNamesThemAndEndsWithOneAsDoesItsCommand) {
    int port = -1;
    std::unique_ptr<DaemonRun> first = startOnFreePort("", port);
    ASSERT_NE(first, nullptr) << output();

    int schedd_port = 0;
    int held = listenOnFreePort(schedd_port);
    ASSERT_GE(held, 0);
    configure("MASTER_STREAM_PORT = " + std::to_string(port) +
              "\nSCHEDD_STREAM_PORT = " + std::to_string(schedd_port) + "\n");

    // In the background: the command's status is the master's.
    DaemonRun second(masterProgram(), {}, {"ZORVA_MASTER_CONFIG=" + (dir / "Zorva.cfg")},
                     dir / "second");
    ASSERT_TRUE(second.waitExit(DEADLINE)) << readFile(dir / "second");
    close(held);
    ASSERT_TRUE(second.exitedNormally());
    EXPECT_EQ(second.exitCode(), 1);
    // The lines of the first configuration come before, on the terminal too.
    EXPECT_TRUE(
        endsWithLines(readFile(dir / "second"),
                      "Zorvane daemons are already running on this machine or the ports they "
                      "require are already in use.\n"
                      "The following daemons must be killed, or the corresponding ports made "
                      "available, before startup can continue:\n"
                      "\tZorva_schedd, port " +
                          std::to_string(schedd_port) + "\n\tZorva_master, port " +
                          std::to_string(port) + "\nZorvane not started.\n"))
        << readFile(dir / "second");
    EXPECT_FALSE(first->exited());
}

// The checks come before the log is opened: a second master refused for
// busy ports leaves the running master's log as it was, even where the log
// is truncated when opened.
TEST_F(MasterStartup, ASecondMasterRefusedAtTheChecksLeavesTheRunningMastersLogAlone) {
    const std::string truncate = "TRUNC_MASTER_LOG_ON_OPEN = true\n";
    int port = -1;
    std::unique_ptr<DaemonRun> first = startOnFreePort(truncate, port);
    ASSERT_NE(first, nullptr) << output();
    ASSERT_TRUE(waitUntil([&] { return listening(); }, DEADLINE)) << output();
    const std::string before = readFile(dir / "MasterLog");

    DaemonRun second(masterProgram(), {"-f"}, {"ZORVA_MASTER_CONFIG=" + (dir / "Zorva.cfg")},
                     dir / "second");
    ASSERT_TRUE(second.waitExit(DEADLINE)) << readFile(dir / "second");
    ASSERT_TRUE(second.exitedNormally());
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_NE(readFile(dir / "second").find("\tZorva_master, port " + std::to_string(port) + "\n"),
              std::string::npos)
        << readFile(dir / "second");
    // The running master's lines are all still there, and none of the
    // second's.
    const std::string after = readFile(dir / "MasterLog");
    EXPECT_EQ(after.compare(0, before.size(), before), 0) << after;
    EXPECT_EQ(after.find("Zorvane not started."), std::string::npos) << after;
    EXPECT_FALSE(first->exited());
}

TEST_F(MasterStartup, AFailedCheckEndsTheStartAndItsCommandWithOne) {
    struct Case {
        std::string lines;
        std::string message;
    };
    const Case cases[] = {
        {"START_DAEMONS = false\n", "START_DAEMONS flag was set to False.  Exiting.\n"},
        {"CENTRAL_MANAGER_LIST =\n",
         "Cannot get name of Primary Central Manager. Cannot continue.\n"},
        {"SCHEDD = " + (dir / "gone") + "\nmachine " + localHostName() +
             " {\n SCHEDD_RUNS_HERE = true\n}\n",
         "Zorvane will be terminated.\n"},
    };
    for (const Case &k : cases) {
        configure(k.lines);
        auto m = start({});
        ASSERT_TRUE(m->waitExit(DEADLINE)) << output();
        ASSERT_TRUE(m->exitedNormally());
        EXPECT_EQ(m->exitCode(), 1) << output();
        EXPECT_NE(out().find(k.message), std::string::npos) << out();
        EXPECT_FALSE(listening()) << output();
    }
}

TEST_F(MasterStartup, DifferingInstalledVersionsEndTheStartAndEqualOnesPass) {
    const std::string prefix = dir / "pkg";
    configure("");
    writeVersions(prefix, "5.1.0.0", "5.2.0.0");
    auto m = start({"-f"}, {PREFIX_VAR + prefix});
    ASSERT_TRUE(m->waitExit(DEADLINE)) << output();
    ASSERT_TRUE(m->exitedNormally());
    EXPECT_NE(m->exitCode(), 0);
    EXPECT_NE(out().find("different versions of the scheduler and resource manager are installed "
                         "on this machine:\n\tScheduler version = 5.1.0.0\n\tResource manager "
                         "version = 5.2.0.0\n"),
              std::string::npos)
        << out();
    EXPECT_EQ(out().find("CentralManager = "), std::string::npos) << out();

    writeVersions(prefix, "5.1.0.0", "5.1.0.0");
    runUntilListening({"-f"}, {PREFIX_VAR + prefix});
    EXPECT_NE(out().find("CentralManager = elsewhere.invalid\n"), std::string::npos) << out();
}

TEST_F(MasterStartup, TheBannerShowsTheVersionAndCentralManagerUnlessQuietRecycledOrNotStarting) {
    struct Case {
        std::vector<std::string> args;
        bool banner;
    };
    const Case cases[] = {
        {{"-f"}, true}, {{"-f", "-q"}, false}, {{"-f", "-n"}, false}, {{"-f", "-r"}, false}};
    for (const Case &k : cases) {
        std::filesystem::remove(dir / "MasterLog");
        configure("");
        runUntilListening(k.args, {});
        std::string text = out();
        EXPECT_EQ(startsALine(text, "Zorva_master "), k.banner) << k.args.back() << text;
        EXPECT_EQ(text.find(" 234\nCentralManager = elsewhere.invalid\n") != std::string::npos,
                  k.banner)
            << k.args.back() << text;
    }
}

TEST_F(MasterStartup, FullVersionRunsEachProgramWithVAlone) {
    const std::string bin = dir / "bin";
    configure("BIN = " + bin + "\nSCHEDD = " + versionScript(dir / "progs/schedd") +
              "\nNEGOTIATOR = " + versionScript(dir / "progs/negotiator") + "\n");
    versionScript(bin + "/Zorva_region_mgr");
    versionScript(bin + "/zvq");
    auto m = start({"-f", "-V"});
    ASSERT_TRUE(m->waitExit(DEADLINE)) << output();
    ASSERT_TRUE(m->exitedNormally());
    EXPECT_EQ(m->exitCode(), 0) << out();
    std::string text = out();
    EXPECT_TRUE(startsALine(text, "***********************************************\n")) << text;
    size_t at = 0;
    for (const std::string &p : {bin + "/Zorva_region_mgr", dir / "progs/schedd",
                                 dir / "progs/negotiator", bin + "/zvq"}) {
        size_t found = text.find(versionOf(p), at);
        ASSERT_NE(found, std::string::npos) << p << "\n" << text;
        at = found;
    }
    EXPECT_NE(text.find(bin + "/zvcancel -v could not be run.\n"), std::string::npos) << text;
    EXPECT_FALSE(listening());
}

TEST_F(MasterStartup, ResourceManagerVersionsNeedTheirToolDirectory) {
    const std::string prefix = dir / "pkg";
    const std::string tools = prefix + "/resmgr/full/bin";
    configure("");
    auto m = start({"-f", "-E"}, {PREFIX_VAR + prefix});
    ASSERT_TRUE(m->waitExit(DEADLINE)) << output();
    ASSERT_TRUE(m->exitedNormally());
    EXPECT_EQ(m->exitCode(), 1);
    EXPECT_NE(out().find(tools + " does not exist; version option cannot complete.\n"),
              std::string::npos)
        << out();

    versionScript(tools + "/zvrq");
    m = start({"-f", "-E"}, {PREFIX_VAR + prefix});
    ASSERT_TRUE(m->waitExit(DEADLINE)) << output();
    ASSERT_TRUE(m->exitedNormally());
    EXPECT_EQ(m->exitCode(), 0) << out();
    EXPECT_NE(out().find(versionOf(tools + "/zvrq")), std::string::npos) << out();
}

}  // namespace
