// The master's mails end to end: the fake job-queue daemon dies in each way
// until it exceeds its restart limit, and the capture program keeps what
// the administrators are sent: the obituary of the first death (when one is
// due) and then the restart-limit mail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/DaemonRun.h"
#include "tests/e2e/FakeDaemonFolder.h"

namespace {

// Drives the master through deaths of its job-queue daemon and through an unusable communication
// directory, and compares the captured mails word for word. For the deaths, run prepares the
// folder, starts the master and returns once it has ended; mails then collects what was sent, and
// the expected text is put together from head, tail and help. The numbers in those texts repeat
// settings that run writes, so the two must change together. This function yields numbered log
// lines, both ends included, and serves both to fill the log and to state which part of it is
// mailed.
std::string lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "schedd line " + std::to_string(i) + "\n";
    return s;
}

class MasterMail : public MasterFolder {
protected:
    // Only the job-queue daemon runs here, its log holding 30 lines (or a
    // link in the log's place to a file that does).
    void run(const std::string &control, const std::string &lines_of_config,
             bool linked_log = false) {
        // A test may call run more than once, so mails of the run before go first; remove returns
        // false at the first number that does not exist, which ends the loop.
        for (int n = 1; std::filesystem::remove(dir / ("mail." + std::to_string(n))); ++n) {
        }
        // Takes away a link itself, not the file it points to. Anything left at this path would
        // make the symlink below fail.
        std::filesystem::remove(log);
        if (linked_log) {
            std::ofstream(dir / "elsewhere") << lines(1, 30);
            ASSERT_EQ(symlink((dir / "elsewhere").c_str(), log.c_str()), 0);
        } else {
            std::ofstream(log) << lines(1, 30);
        }
        // This host is second in the list and runs no execution daemon, which leaves the job-queue
        // daemon alone. ZORVA_ADMIN replaces the single root of the base settings, hence "To:
        // root, admin1" in head. The caller's lines come last, so they can override the ones
        // before.
        configure("CENTRAL_MANAGER_LIST = elsewhere.invalid " + localHostName() + "\n" +
                  "SCHEDD = " + fakeDaemon() + "\nSCHEDD_LOG = " + log + "\n" +
                  "RESTARTS_PER_HOUR = 3\nOBITUARY_LOG_LENGTH = 20\n" +
                  "ZORVA_ADMIN = root admin1\n" + "machine " + localHostName() +
                  " {\n STARTD_RUNS_HERE = false\n}\n" + lines_of_config);
        std::ofstream(comm + "/Zorva_schedd.control") << control << "\n";
        auto m = start({"-f"});
        ASSERT_TRUE(m->started());
        ASSERT_TRUE(m->waitExit(std::chrono::milliseconds(30000))) << output();
        EXPECT_NE(m->exitCode(), 0) << output();
    }
    // The mails in the order they were sent.
    std::vector<std::string> mails() {
        std::vector<std::string> all;
        // Stops at the first missing number, so the capture files have to be numbered from 1
        // without gaps.
        for (int n = 1; std::filesystem::exists(dir / ("mail." + std::to_string(n))); ++n)
            all.push_back(readFile(dir / ("mail." + std::to_string(n))));
        return all;
    }
    // Nothing but what the test and the master made is in the folder.
    void expectNothingBesideTheLogs() {
        // Looks for ".temp" in the names directly in the folder; subdirectories such as comm are
        // not entered.
        for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
            std::string name = e.path().filename().string();
            EXPECT_EQ(name.find(".temp"), std::string::npos) << name;
        }
    }
    // The argument is either the log's lines or the refusal that stands in for them; the frame
    // around it is the same. The 20 is the OBITUARY_LOG_LENGTH set in run.
    static std::string tail(const std::string &lines_or_refusal) {
        return "***** The last 20 lines of the \"Zorva_schedd\" logfile follow: *****\n\n" +
               lines_or_refusal +
               "\n ***** End of the last 20 lines of the \"Zorva_schedd\" logfile *****\n\n";
    }

    std::string log = dir / "SCHEDDLog";
    // What the capture program keeps: its arguments, then its input. With sendmail's -t the
    // recipients are read from the To line, and -oi keeps a line with a single dot from ending the
    // mail.
    const std::string head =
        "arg=-oi\narg=-t\nstdin:\nTo: root, admin1\nSubject: Zorvane Problem\n\n";
    // Built from head, so it must be declared after it: members are initialized in the order of
    // their declaration.
    const std::string help = head + "HELP!\n\nThe Zorva_master Daemon on [" + localHostName() +
                             "] has exceeded 3 restarts/hour for [Zorva_schedd]\n" +
                             "Zorvane will be terminated.\n";
};

TEST_F(MasterMail, ADeathBySignalMailsTheEndOfTheDaemonLogOnce) {
    // Of the 30 lines in the log the last 20 are mailed, 11 to 30. The daemon dies repeatedly, yet
    // the list holds one obituary, followed by the restart-limit mail.
    run("signal 11", "");
    EXPECT_EQ(mails(),
              (std::vector<std::string>{head + "\"Zorva_schedd\" on \"" + localHostName() +
                                            "\" died due to signal 11\n\n" + tail(lines(11, 30)),
                                        help}))
        << output();
    expectNothingBesideTheLogs();
}

TEST_F(MasterMail, AnExitNamesTheStatusAndTheProgram) {
    run("exit 1", "");
    // Unlike a death by signal, an exit also names the configured program.
    EXPECT_EQ(mails(),
              (std::vector<std::string>{head + "\"Zorva_schedd (configured as " + fakeDaemon() +
                                            ")\" on \"" + localHostName() +
                                            "\" exited with status 1.\n\n" + tail(lines(11, 30)),
                                        help}))
        << output();
}

TEST_F(MasterMail, ALogThatCannotBeOpenedIsNamedInPlaceOfItsLines) {
    // The link leads to a readable file of 30 lines, so it is the link that is refused, not a
    // missing log. The obituary is still sent, and the refusal is also in the master's own output.
    run("signal 11", "", true);
    EXPECT_EQ(mails(), (std::vector<std::string>{head + "\"Zorva_schedd\" on \"" + localHostName() +
                                                     "\" died due to signal 11\n\n" +
                                                     tail("Can't open " + log + "\n"),
                                                 help}))
        << output();
    EXPECT_NE(output().find("Can't open " + log + "\n"), std::string::npos) << output();
    expectNothingBesideTheLogs();
}

TEST_F(MasterMail, NoObituaryForAKillOrWhenObituariesAreOff) {
    const std::pair<const char *, const char *> cases[] = {
        {"signal 9", ""},
        {"signal 11", "PUBLISH_OBITUARIES = false\n"},
    };
    for (const auto &[control, config] : cases) {
        run(control, config);
        EXPECT_EQ(mails(), std::vector<std::string>{help}) << control << output();
    }
}

// A communication directory that not every user may use ends the master
// with 1 after its three lines are logged and mailed to the administrators.
class CommMail : public MasterFolder {};

TEST_F(CommMail, ADirectoryNotOpenToAllIsMailedAndEndsTheMaster) {
    const std::string host = localHostName();
    const struct {
        const char *name;
        mode_t mode;
        std::string dir;
        std::string reason;
    } cases[] = {
        {"not writable by all", 0755, comm, "errno=13 [Permission denied]"},
        {"missing", 01777, dir / "gone", "errno=2 [No such file or directory]"},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(dir / "mail.1");
        ASSERT_EQ(chmod(comm.c_str(), c.mode), 0);
        // Comes after the base COMM line and wins over it.
        configure("COMM = " + c.dir + "\n");
        auto m = start({"-f"});
        ASSERT_TRUE(m->started());
        ASSERT_TRUE(m->waitExit(std::chrono::milliseconds(30000))) << output();
        EXPECT_EQ(m->exitCode(), 1) << c.name << output();
        const std::string first =
            "Access is not permitted for all users to the communication "
            "directory " +
            c.dir + " specified by the COMM configuration keyword. " + c.reason + "\n";
        const std::string second = "Zorvane daemons cannot run on " + host +
                                   " with this communication directory access problem.\n";
        const std::string third =
            "The \"COMM\" keyword in the configuration file must be changed on " + host + "\n";
        // Each text ends its own line and is followed by one more line break, which leaves a blank
        // line between them; the third is followed by two. ZORVA_ADMIN is not overridden here, so
        // root is the only recipient.
        EXPECT_EQ(readFile(dir / "mail.1"),
                  "arg=-oi\narg=-t\nstdin:\nTo: root\nSubject: Zorvane Problem\n\n" + first + "\n" +
                      second + "\n" + third + "\n\n")
            << c.name << output();
        EXPECT_FALSE(std::filesystem::exists(dir / "mail.2")) << c.name;
        // The fourth line is only logged: the exact comparison above leaves no room for it in the
        // mail.
        for (const std::string &line :
             {first, second, third,
              std::string("Reporting communication directory access problem to "
                          "administrators.\n")})
            EXPECT_NE(output().find(line), std::string::npos) << c.name << line << output();
    }
}

}  // namespace
