// The master's mails to the administrators: a daemon's obituary, the
// restart-limit mail and any other problem, composed from the mail set of
// the message catalogue and sent through the library's mailer.
#include <unistd.h>

#include <string>

#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/util/LocalMailer.h"
#include "master/LogTail.h"
#include "master/Master.h"

namespace {

// Catalogue set shared by these mails; the number after it picks the message, and the text beside
// it is the built-in wording.
constexpr int MAIL_SET = 22;

// The administrators, each followed by one blank; empty when there are none
// or the first name is empty.
string recipients() {
    string to;
    ZvCluster *c = ZvConfig::this_cluster;
    if (c == nullptr) return to;
    Vector<string> &admins = const_cast<Vector<string> &>(c->get_zorva_admin());
    // The size is tested first, so that element 0 is not read from an empty list.
    if (admins.size() == 0 || admins[0].length() == 0) return to;
    // Two names "op1" and "op2" give "op1 op2 ". Only the first name is tested for being empty; a
    // later empty one adds just its blank.
    for (int i = 0; i < admins.size(); ++i) to = to + admins[i] + " ";
    return to;
}

string hostName() {
    char host[256];
    if (gethostname(host, sizeof host) != 0) host[0] = '\0';
    host[sizeof host - 1] = '\0';
    return string(host);
}

string problemSubject() {
    string s;
    return dprintfToBuf(s, MAIL_SET, 32, "Zorvane Problem\n");
}

// The last lines of the log, or the line saying it cannot be read, between
// the head and foot lines that name it as `shown`. The foot's text differs
// between the mails.
void appendTail(LocalMailer &mail, const string &log, const string &shown, int lines,
                int foot_number, const char *foot) {
    // Reused for the head and the foot; the head is passed on before the foot overwrites it.
    string part;
    mail.append_line("%s", dprintfToBuf(part, MAIL_SET, 35,
                                        "***** The last %d lines of the \"%s\" logfile follow: "
                                        "*****\n\n",
                                        lines, shown.c_str())
                               .c_str());
    std::string tail;
    // A log that cannot be read does not stop the mail: the reason takes the place of the lines,
    // and the foot still follows.
    if (LogTail::read(log.c_str(), lines, tail) != 0) {
        dprintfx(DBG_ALWAYS, "Can't open %s\n", log.c_str());
        mail.append_line("Can't open %s\n", log.c_str());
    } else {
        // Passed as an argument and not as the format, because log lines may hold percent signs.
        mail.append_line("%s", tail.c_str());
    }
    mail.append_line("%s",
                     dprintfToBuf(part, MAIL_SET, foot_number, foot, lines, shown.c_str()).c_str());
}

}  // namespace

// status is a wait status, not a plain exit code. The mail goes out only if PublishObituaries is
// nonzero and there is a recipient.
void Master::obituary(int status, const string &name, const string &program, const string &log) {
    dprintfx(DBG_DETAIL, "Entering Master::obituary\n");
    string to = recipients();
    if (PublishObituaries == 0 || to.length() == 0) return;
    dprintfx(DBG_DETAIL, "Sending obituary to %s\n", to.c_str());
    LocalMailer mail;
    mail.initialize(to, string(""), problemSubject());
    string host = hostName(), text;
    // The low seven bits hold the signal, and the exit code lies in the next byte. 139 gives
    // signal 11, since 139 & 0x7f = 11; 768 gives signal 0 and so exit status 768 >> 8 = 3.
    int sig = status & 0x7f;
    if (sig != 0) {
        dprintfToBuf(text, MAIL_SET, 33, "\"%s\" on \"%s\" died due to signal %d\n\n", name.c_str(),
                     host.c_str(), sig);
    } else {
        dprintfToBuf(text, MAIL_SET, 34,
                     "\"%s (configured as %s)\" on \"%s\" exited with status %d.\n\n", name.c_str(),
                     program.c_str(), host.c_str(), (status >> 8) & 0xff);
    }
    mail.append_line("%s", text.c_str());
    // The log is read by its path but shown to the reader under the daemon's name.
    appendTail(mail, log, name, Lines, 36,
               "\n ***** End of the last %d lines of the \"%s\" logfile *****\n\n");
    mail.send();
    dprintfx(DBG_DETAIL, "Leaving Master::obituary\n");
}

// Mails and logs only; no shutdown is started here. PublishObituaries does not switch this mail
// off, and the log lines are written even when there is no one to mail.
void Master::mail_exceeded_restarts_per_hour(const string &name) {
    dprintfx(DBG_DETAIL, "Entering Master::mail_exceeded_restarts_per_hour\n");
    string to = recipients();
    if (to.length() != 0) {
        dprintfx(DBG_DETAIL, "Sending mail to %s\n", to.c_str());
        LocalMailer mail;
        mail.initialize(to, string(""), problemSubject());
        string text;
        mail.append_line("%s", dprintfToBuf(text, MAIL_SET, 37, "HELP!\n\n").c_str());
        mail.append_line("%s", dprintfToBuf(text, MAIL_SET, 38,
                                            "The Zorva_master Daemon on [%s] has exceeded %d "
                                            "restarts/hour for [%s]\n",
                                            hostName().c_str(), RestartsPerHour, name.c_str())
                                   .c_str());
        mail.append_line("%s",
                         dprintfToBuf(text, MAIL_SET, 39, "Zorvane will be terminated.\n").c_str());
        mail.send();
    }
    dprintfx(DBG_ALWAYS, "%s daemon exceeded Restarts_Per_Hour\n", name.c_str());
    dprintfx(DBG_ALWAYS, "Zorvane will be terminated.\n");
    dprintfx(DBG_DETAIL, "Leaving Master::mail_exceeded_restarts_per_hour\n");
}

// Used for problems found by the master itself, such as commDirectory's. Without recipients it
// returns without sending, so callers log the problem themselves.
void Master::mail_to_admin(const string &subject, const string &text, int lines) {
    dprintfx(DBG_DETAIL, "Entering Master::mail_to_admin\n");
    string to = recipients();
    if (to.length() == 0) return;
    dprintfx(DBG_DETAIL, "Sending mail to %s\n", to.c_str());
    LocalMailer mail;
    mail.initialize(to, string(""), subject);
    mail.append_line("%s\n\n", text.c_str());
    // Zero or less leaves the log out. Otherwise the tail comes from the master's own log, which
    // is shown under its path.
    if (lines > 0)
        appendTail(mail, MasterLog, MasterLog, lines, 43,
                   "\n ***** End of the last %d lines of the \"%s\"  *****\n\n");
    mail.send();
    dprintfx(DBG_DETAIL, "Leaving Master::mail_to_admin\n");
}
