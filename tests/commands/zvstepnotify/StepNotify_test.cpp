// zvstepnotify run as the program against a listener of the test: it sends
// the notice only for the two end states and a whole monitor argument.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "commands/cmdutil/JobEndNotice.h"
#include "tests/support/ProgramRun.h"

namespace {

// The tests run zvstepnotify as a separate process and look at its exit status, its output and
// what reached a loopback socket. Listener owns that socket: its constructor binds a free port,
// which goes into the monitor argument, and take() collects what was sent after the program has
// ended. Built without listening, it gives a port that refuses connections.
class Listener {
public:
    // A socket bound but not listening refuses every connection.
    explicit Listener(bool listening = true) {
        // Close-on-exec keeps the program under test from inheriting the listening socket.
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port in the address is zero, so the system picks a free one and getsockname reads it
        // back. If any step fails, port stays 0, which the tests check for first.
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), len) == 0 &&
            (!listening || listen(fd, 5) == 0) &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
    // What the one connection waiting carries; "" when none waits.
    std::string take() {
        struct pollfd p {};
        p.fd = fd;
        p.events = POLLIN;
        // A timeout of zero means no waiting, so this must be called after the sender is done;
        // otherwise a late connection looks like none.
        if (poll(&p, 1, 0) != 1) return "";
        int c = accept(fd, nullptr, nullptr);
        std::string got;
        char buf[512];
        ssize_t n;
        while ((n = read(c, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
        close(c);
        return got;
    }
    int fd;
    int port = 0;
};

// JOB_REMOVED is sent without the exit status word, so that word is optional. "JOB_COMPLETE" shows
// that the state must match in full, and the last case that an argument without a nonce is
// refused. Refusals give 255 and send nothing.
TEST(StepNotify, SendsTheNonceAndStepForTheEndStatesOnly) {
    Listener l;
    ASSERT_GT(l.port, 0);
    const std::string arg = "127.0.0.1:" + std::to_string(l.port) + ":4:feed01";
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string sent;
    } cases[] = {
        {{"127.0.0.1.1.0", arg, "JOB_COMPLETED", "0"}, 0, noticeText("feed01", "127.0.0.1.1.0")},
        {{"127.0.0.1.1.1", arg, "JOB_REMOVED"}, 0, noticeText("feed01", "127.0.0.1.1.1")},
        {{"127.0.0.1.1.0", arg, "JOB_VACATED", "0"}, 255, ""},
        {{"127.0.0.1.1.0", arg, "JOB_COMPLETE", "0"}, 255, ""},
        {{"127.0.0.1.1.0", "127.0.0.1:" + std::to_string(l.port) + ":4", "JOB_COMPLETED"}, 255, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words[2]);
        ProgramOutcome run = runProgram(ZVSTEPNOTIFY_PROGRAM, c.words, {});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out + run.err, "");
        // The program has ended, so any connection it made is waiting.
        EXPECT_EQ(l.take(), c.sent);
    }
}

TEST(StepNotify, TooFewArgumentsPrintTheFourUsageLines) {
    ProgramOutcome run = runProgram(ZVSTEPNOTIFY_PROGRAM, {"127.0.0.1.1.0", "h:1:4:ab"}, {});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err,
              "Usage: zvstepnotify <job_id> <monitor_prog_args> <job_state> <job_exit_status>\n"
              "     : monitor_prog_args must have the format <hostname>:<port>\n"
              "     : indicating the hostname and port number on which the monitor program\n"
              "     : must connect with the server (job submission program)\n");
}

// Names under ".invalid" are reserved and never resolve. The second address resolves, but its port
// is held by a socket that does not listen, so connecting fails at once.
TEST(StepNotify, AHostThatDoesNotResolveOrAcceptFails) {
    Listener refusing(false);
    ASSERT_GT(refusing.port, 0);
    for (const std::string &arg : {std::string("no-such-host.invalid:1:4:ab"),
                                   "127.0.0.1:" + std::to_string(refusing.port) + ":4:ab"}) {
        SCOPED_TRACE(arg);
        EXPECT_EQ(runProgram(ZVSTEPNOTIFY_PROGRAM, {"h.1.0", arg, "JOB_COMPLETED"}, {}).status,
                  255);
    }
}

}  // namespace
