// The mailer hands each mail to the configured program as "<program> -oi -t"
// with the headers, a blank line and the body; a program that is missing,
// fails or hangs costs a log line naming the subject and a -1, never a hang.
#include "lib/util/LocalMailer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "lib/fwork/Debug.h"
#include "tests/e2e/BuiltProgram.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

class MailerFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        std::string capture = binaryDir() + "/tests/peers/zv_mail_capture";
        ASSERT_EQ(symlink(capture.c_str(), program.c_str()), 0);
    }
    void use(const std::string &path) {
        ASSERT_EQ(readTestConfiguration("MAIL_PROGRAM = " + path + "\n"), 0);
    }
    TempDir dir;
    std::string program = dir / "sendmail";
};

TEST_F(MailerFolder, TheProgramReadsTheHeadersAndTheBody) {
    struct Case {
        const char *to, *cc, *subject;
        std::string headers;
    } cases[] = {
        {"root admin1 ", "", "Zorvane Problem\n", "To: root, admin1\nSubject: Zorvane Problem\n"},
        {"root", " ops\tadmin2", "two\nlines", "To: root\nCc: ops, admin2\nSubject: two lines\n"},
    };
    use(program);
    for (const Case &c : cases) {
        unlink((dir / "mail.1").c_str());
        LocalMailer mail;
        mail.initialize(c.to, c.cc, c.subject);
        mail.append_line("died due to signal %d\n\n", 11);
        mail.append_line("%s", "last line\n");
        EXPECT_EQ(mail.send(), 0) << c.to;
        EXPECT_EQ(readFile(dir / "mail.1"), "arg=-oi\narg=-t\nstdin:\n" + c.headers +
                                                "\ndied due to signal 11\n\nlast line\n")
            << c.to;
    }
}

TEST_F(MailerFolder, AMailNotTakenIsLoggedWithItsSubject) {
    struct Case {
        std::string program, control, logged;
    } cases[] = {
        {dir / "missing", "", "cannot be run"},
        {"sendmail", "", "is not an absolute path"},
        {program, "exit 3", "did not take it"},
        {program, "hang", "did not end within 300 ms and was killed"},
    };
    for (const Case &c : cases) {
        std::ofstream(program + ".control") << c.control;
        use(c.program);
        LogCapture log(DBG_ALWAYS);
        LocalMailer mail(300);
        mail.initialize("root ", "", "Zorvane Information\n");
        mail.append_line("text\n");
        EXPECT_EQ(mail.send(), -1) << c.program << " " << c.control;
        EXPECT_TRUE(log->contains("The mail \"Zorvane Information\" is not sent: ")) << log->text();
        EXPECT_TRUE(log->contains(c.logged)) << log->text();
        EXPECT_FALSE(std::ifstream(dir / "mail.1").good()) << c.control;
    }
}

}  // namespace
