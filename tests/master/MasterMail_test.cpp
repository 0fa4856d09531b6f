// The master's own mails to the administrators, through the capture
// program: the caller's text alone, or with the end of the master's log
// between a header and a trailer naming the log.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "lib/fwork/Debug.h"
#include "master/Master.h"
#include "tests/e2e/BuiltProgram.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/support/LogCapture.h"

namespace {

// Each test gets a folder with its own configuration, whose MAIL_PROGRAM is a link to the capture
// program. The master reads that configuration, a test has it send a mail, and mail() gives back
// what the capture program recorded.
class MasterMail : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        std::string capture = binaryDir() + "/tests/peers/zv_mail_capture";
        // symlink() doesn't look at its target, so a capture program that wasn't built goes
        // unnoticed here and shows up later as a missing mail.
        ASSERT_EQ(symlink(capture.c_str(), (dir / "sendmail").c_str()), 0);
        // Copied before setenv() below, which may make the pointer from getenv() stale. Unset and
        // empty are both kept as "", and TearDown() unsets the variable for either.
        previous = getenv("ZORVA_MASTER_CONFIG") != nullptr ? getenv("ZORVA_MASTER_CONFIG") : "";
        setenv("ZORVA_MASTER_CONFIG", (dir / "Zorva.cfg").c_str(), 1);
        std::ofstream(dir / "Zorva.cfg") << "ZorvaUserid = nobody\nZorvaConfig = Zorva_config\n";
        std::ofstream(dir / "Zorva_config") << "MASTER = /bin/true\n"
                                            << "MASTER_LOG = " << log << "\n"
                                            << "ZORVA_ADMIN = root admin1\n"
                                            << "MAIL_PROGRAM = " << (dir / "sendmail") << "\n";
        master = std::make_unique<Master>(1);
        master->init_params();
        // Proves that the master read this configuration and not another one on the machine.
        ASSERT_EQ(std::string(master->MasterLog.c_str()), log);
    }
    void TearDown() override {
        // The master goes first, while its configuration variable and its folder are still there.
        master.reset();
        if (previous.empty())
            unsetenv("ZORVA_MASTER_CONFIG");
        else
            setenv("ZORVA_MASTER_CONFIG", previous.c_str(), 1);
    }
    static std::string lines(int from, int to) {
        std::string s;
        for (int i = from; i <= to; ++i) s += "master line " + std::to_string(i) + "\n";
        return s;
    }
    // Covers the first mail only; a test that sends a second one has to remove the file in
    // between.
    std::string mail() { return readFile(dir / "mail.1"); }

    TempDir dir;
    std::string log = dir / "MasterLog";
    std::string previous;
    std::unique_ptr<Master> master;
};

// The two names of ZORVA_ADMIN, parted by a blank in the configuration, stand in the To line with
// a comma.
const std::string HEAD =
    "arg=-oi\narg=-t\nstdin:\nTo: root, admin1\nSubject: Zorvane Information\n\n";

TEST_F(MasterMail, WithoutLinesTheTextGoesAlone) {
    // The log has lines to give, so their absence from the mail is due to the count of 0.
    std::ofstream(log) << lines(1, 8);
    master->mail_to_admin("Zorvane Information\n", "The file system is full.", 0);
    EXPECT_EQ(mail(), HEAD + "The file system is full.\n\n");
}

TEST_F(MasterMail, WithLinesTheEndOfTheMasterLogFollowsTheText) {
    std::ofstream(log) << lines(1, 8);
    master->mail_to_admin("Zorvane Information\n", "The file system is full.", 5);
    // Of eight lines the last five are 4 to 8. The whole mail is compared, so an extra line
    // anywhere fails.
    EXPECT_EQ(mail(), HEAD + "The file system is full.\n\n" + "***** The last 5 lines of the \"" +
                          log + "\" logfile follow: *****\n\n" + lines(4, 8) +
                          "\n ***** End of the last 5 lines of the \"" + log + "\"  *****\n\n");
}

TEST_F(MasterMail, AnUnreadableLogPutsItsNameInPlaceOfItsLines) {
    LogCapture capture(DBG_ALWAYS);
    master->mail_to_admin("Zorvane Information\n", "text", 3);
    // The searched text runs from the end of the header into the trailer, so both have to stand
    // around the message.
    EXPECT_NE(mail().find("logfile follow: *****\n\nCan't open " + log + "\n\n ***** End"),
              std::string::npos)
        << mail();
    EXPECT_TRUE(capture->contains("Can't open " + log + "\n")) << capture->text();
}

// With the built catalogue each mail ends the log's lines with its own
// trailer: the obituary's names the daemon's logfile, the master's mail its
// log path.
TEST_F(MasterMail, WithTheCatalogueEachMailKeepsItsOwnTrailer) {
    if (getenv("NLSPATH") == nullptr) GTEST_SKIP() << "NLSPATH not set";
    LogCapture capture;
    capture->openCatalog("zorva.cat");
    // Shows that the catalogue was really opened: otherwise the default "missing" would come back
    // and the test would check the built-in texts.
    ASSERT_STREQ(capture->catalogText(22, 32, "missing"), "Zorvane Problem\n");
    std::ofstream(log) << lines(1, 8);
    master->PublishObituaries = 1;
    // obituary() takes no line count, so it gets its 2 from here, while mail_to_admin() is given
    // it as an argument.
    master->Lines = 2;
    const struct {
        // A plain function pointer takes only lambdas without captures, which is why the log path
        // is handed in as a parameter.
        void (*send)(Master &, const std::string &);
        std::string trailer;
    } cases[] = {
        {[](Master &m, const std::string &) { m.mail_to_admin("Zorvane Problem\n", "text", 2); },
         "\n ***** End of the last 2 lines of the \"" + log + "\"  *****\n\n"},
        {[](Master &m, const std::string &l) {
             m.obituary(11, "Zorva_schedd", "/bin/true", l.c_str());
         },
         "\n ***** End of the last 2 lines of the \"Zorva_schedd\" logfile *****\n\n"},
    };
    for (const auto &c : cases) {
        // Without this the second case could read the mail of the first.
        std::remove((dir / "mail.1").c_str());
        c.send(*master, log);
        std::string sent = mail();
        // A mail shorter than the trailer would make the unsigned subtraction below wrap and
        // substr() throw.
        ASSERT_GE(sent.size(), c.trailer.size()) << sent;
        EXPECT_EQ(sent.substr(sent.size() - c.trailer.size()), c.trailer) << sent;
        EXPECT_NE(sent.find(lines(7, 8) + c.trailer), std::string::npos) << sent;
    }
}

}  // namespace
