// The master with the fake daemons of tests/peers in place of the real ones:
// which daemons it starts, with what arguments, how it restarts them and how
// it ends when one exceeds its restart limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/DaemonRun.h"
#include "tests/e2e/FakeDaemonFolder.h"

namespace {

using std::chrono::milliseconds;

// Runs the master with recording fake daemons and judges it by its exit code, its output and what
// the fakes recorded. A test writes the global file through configure, starts the master, waits
// until it has ended and then compares. The first test lets one daemon die past its limit; the
// second varies the head of the central manager list and the helper's switch. The records lie in
// comm and outlast a master, so a test that starts several has to delete them in between.
constexpr milliseconds DEADLINE{30000};

class MasterDaemons : public FakeDaemonFolder {
protected:
    void configure(const std::string &lines) {
        FakeDaemonFolder::configure("CORE_DIRECTORY = " + (dir / "cores") + "\n" + lines);
    }
    // A record runs on over restarts, so reading stops at the first "ready": only the first
    // start's arguments count. "arg=-f" gives "-f"; a daemon without a record gives an empty list.
    std::vector<std::string> firstArgs(const std::string &who) {
        std::vector<std::string> args;
        for (const std::string &l : record(who)) {
            if (l == "ready") break;
            if (l.rfind("arg=", 0) == 0) args.push_back(l.substr(4));
        }
        return args;
    }
    // Counts matches that do not overlap. The search moves on by the length of what, which must
    // not be empty or the loop would not end.
    static int occurrences(const std::string &text, const std::string &what) {
        int n = 0;
        for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
        return n;
    }
};

TEST_F(MasterDaemons, ADaemonBeyondTheRestartLimitStopsTheOthersAndEndsTheMaster) {
    configure("CENTRAL_MANAGER_LIST = " + localHostName() + "\nRESTARTS_PER_HOUR = 3\n" +
              "machine " + localHostName() + " {\n}\n");
    // Dies only once the others run, so that stopping them is seen.
    std::ofstream(comm + "/Zorva_schedd.control") << "signal 11 Zorva_negotiator Zorva_startd\n";
    auto m = start({"-f", "-d"});
    ASSERT_TRUE(m->started());
    ASSERT_TRUE(m->waitExit(DEADLINE)) << output();
    ASSERT_TRUE(m->exitedNormally()) << output();
    EXPECT_NE(m->exitCode(), 0) << output();

    std::string text = output();
    // A limit of 3 allows the first start and three restarts, so four starts. The fourth death
    // still logs "attempting to restart" before the limit line, which makes four of these lines
    // too, not three.
    EXPECT_EQ(occurrences(text, "\"Zorva_schedd\" on \"" + localHostName() +
                                    "\" died due to signal 11, attempting to restart\n"),
              4)
        << text;
    EXPECT_EQ(occurrences(text, "Zorva_schedd daemon exceeded Restarts_Per_Hour\n"), 1) << text;
    EXPECT_EQ(count("Zorva_schedd", "start"), 4);
    EXPECT_NE(text.find("Zorva_negotiator started, pid = "), std::string::npos) << text;
    // The others were stopped, each once.
    EXPECT_EQ(count("Zorva_negotiator", "signal 15"), 1);
    EXPECT_EQ(count("Zorva_startd", "signal 15"), 1);
    EXPECT_EQ(count("Zorva_negotiator", "start"), 1);

    const std::string cores = dir / "cores";
    // The order is compared as well: the execution daemon gets -C before -c, the other two the
    // reverse. Of the master's own -f and -d, only the execution daemon is handed both.
    EXPECT_EQ(firstArgs("Zorva_startd"),
              (std::vector<std::string>{"Zorva_startd", "-f", "-d", "-C", cores, "-c", comm}));
    EXPECT_EQ(firstArgs("Zorva_negotiator"),
              (std::vector<std::string>{"Zorva_negotiator", "-f", "-c", comm, "-C", cores}));
    EXPECT_EQ(firstArgs("Zorva_schedd"),
              (std::vector<std::string>{"Zorva_schedd", "-f", "-c", comm, "-C", cores}));
    // Neither the helper nor the daemons this machine is not set up for.
    for (const char *none :
         {"Zorva_qryhelper", "Zorva_kbdd", "Zorva_region_mgr", "Zorva_resource_mgr"}) {
        EXPECT_TRUE(record(none).empty()) << none;
    }
}

TEST_F(MasterDaemons, TheCentralManagerAndItsHelperRunOnlyOnTheFirstListedHost) {
    struct Case {
        std::string list;
        std::string enabled;
        bool cm, helper;
    };
    // The third case has the helper enabled but this host listed second, so neither daemon may
    // run: the switch alone is not enough.
    const Case cases[] = {
        {localHostName() + " elsewhere.invalid", "1", true, true},
        {localHostName(), "0", true, false},
        {"elsewhere.invalid " + localHostName(), "1", false, false},
    };
    // Without the removal, the counts of 1 and 0 below would include the starts of the case
    // before.
    for (const Case &k : cases) {
        for (const char *who : {"Zorva_negotiator", "Zorva_qryhelper", "Zorva_schedd"})
            unlink((comm + "/" + who + ".record").c_str());
        configure("CENTRAL_MANAGER_LIST = " + k.list + "\n" + "machine " + localHostName() +
                  " {\n STARTD_RUNS_HERE = false\n}\n");
        auto m = start({"-f"}, {"QRYHELPER_ENABLED=" + k.enabled, "QRYHELPER=" + fakeDaemon()});
        ASSERT_TRUE(m->started());
        // The job-queue daemon starts after the central manager's slot and
        // before the helper's.
        ASSERT_TRUE(waitUntil([&] { return count("Zorva_schedd", "ready") == 1; }, DEADLINE))
            << output();
        // An expected daemon must be ready before the master is told to stop, or its "signal 15"
        // might not be recorded.
        if (k.cm) {
            ASSERT_TRUE(
                waitUntil([&] { return count("Zorva_negotiator", "ready") == 1; }, DEADLINE))
                << output();
        }
        if (k.helper) {
            ASSERT_TRUE(waitUntil([&] { return count("Zorva_qryhelper", "ready") == 1; }, DEADLINE))
                << output();
        }
        ASSERT_TRUE(m->signal(SIGTERM));
        ASSERT_TRUE(m->waitExit(DEADLINE)) << output();
        ASSERT_TRUE(m->exitedNormally()) << output();
        EXPECT_EQ(m->exitCode(), 0) << output();
        EXPECT_EQ(count("Zorva_negotiator", "ready"), k.cm ? 1 : 0) << k.list;
        EXPECT_EQ(count("Zorva_qryhelper", "ready"), k.helper ? 1 : 0) << k.list;
        EXPECT_EQ(count("Zorva_schedd", "signal 15"), 1) << k.list;
        if (k.cm) {
            EXPECT_EQ(count("Zorva_negotiator", "signal 15"), 1) << k.list;
        }
        if (k.helper) {
            // The first argument is the daemon's name, although QRYHELPER names the fake program's
            // path.
            EXPECT_EQ(firstArgs("Zorva_qryhelper"),
                      (std::vector<std::string>{"Zorva_qryhelper", "-f", "-c", comm, "-C",
                                                dir / "cores"}));
        }
    }
}

}  // namespace
