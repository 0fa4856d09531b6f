/*
 * Composes a mail and pipes it into a local mail program. initialize() sets the headers and
 * empties the body, append_line() extends the body, and send() starts the program, writes
 * message() to its standard input and waits for its end. One deadline covers writing and waiting,
 * and failures are logged and returned as -1.
 */
#include "lib/util/LocalMailer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"

namespace {

constexpr const char *DEFAULT_MAIL_PROGRAM = "/usr/sbin/sendmail";

// Names separated by blanks (or any white space, so that no name can bring
// a line break into a header), joined as a comma list.
std::string addressList(const char *names) {
    std::string list, name;
    for (const char *p = names;; ++p) {
        // The terminator is tested first because strchr also finds '\0'. At the end of the text
        // the last name is still added before the return.
        if (*p != '\0' && strchr(" \t\r\n", *p) == nullptr) {
            name += *p;
            continue;
        }
        if (!name.empty()) {
            if (!list.empty()) list += ", ";
            list += name;
            name.clear();
        }
        if (*p == '\0') return list;
    }
}

std::string mailProgram() {
    ZvCluster *c = ZvConfig::this_cluster;
    if (c == nullptr) return DEFAULT_MAIL_PROGRAM;
    // An empty setting is passed on as it is, without the default, and send() refuses it.
    return c->get_mail_program().c_str();
}

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    // Not below 0, since poll() takes a negative timeout as endless.
    return left > 0 ? static_cast<int>(left) : 0;
}

// Writes the whole text to the non-blocking descriptor by the deadline.
bool writeAll(int fd, const std::string &text, Clock::time_point end) {
    size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL turns a reader that has gone into an EPIPE error instead of a SIGPIPE. It
        // works on sockets only, which is why send() uses a socket pair and not a pipe.
        ssize_t w = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN) return false;
        pollfd p = {fd, POLLOUT, 0};
        int left = remainingMs(end);
        if (left == 0 || poll(&p, 1, left) == 0) return false;
    }
    return true;
}

// Waits for the child by the deadline; false when it still runs.
bool waitEnd(int pidfd, Clock::time_point end) {
    for (;;) {
        pollfd p = {pidfd, POLLIN, 0};
        int r = poll(&p, 1, remainingMs(end));
        // A pidfd becomes readable when the process ends; the exit status is still left for
        // waitpid().
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

void LocalMailer::initialize(const string &to, const string &cc, const string &subject) {
    to_list = addressList(to.c_str());
    cc_list = addressList(cc.c_str());
    subject_line = subject.c_str();
    // Dropped first, or the loop below would turn it into a trailing blank.
    if (!subject_line.empty() && subject_line.back() == '\n') subject_line.pop_back();
    // A line break left inside would start a header of its own.
    for (char &ch : subject_line) {
        if (ch == '\n' || ch == '\r') ch = ' ';
    }
    body.clear();
}

void LocalMailer::append_line(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list copy;
    // Measuring uses up an argument list, so the first pass works on a copy and the second on the
    // original.
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        std::vector<char> text(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, ap);
        // The terminator is left out, and no line break is added: the format has to bring its own.
        body.append(text.data(), static_cast<size_t>(n));
    }
    va_end(ap);
}

std::string LocalMailer::message() const {
    std::string m = "To: " + to_list + "\n";
    if (!cc_list.empty()) m += "Cc: " + cc_list + "\n";
    // The empty line ends the headers.
    m += "Subject: " + subject_line + "\n\n";
    return m + body;
}

int LocalMailer::send() {
    std::string program = mailProgram();
    const char *subject = subject_line.c_str();
    if (program.empty() || program[0] != '/') {
        dprintfx(DBG_ALWAYS,
                 "The mail \"%s\" is not sent: MAIL_PROGRAM \"%s\" is not an absolute path.\n",
                 subject, program.c_str());
        return -1;
    }
    if (to_list.empty()) {
        dprintfx(DBG_ALWAYS, "The mail \"%s\" is not sent: it has no recipient.\n", subject);
        return -1;
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        dprintfx(DBG_ALWAYS, "The mail \"%s\" is not sent: no socket pair: %s\n", subject,
                 strerror(errno));
        return -1;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The actions run in this order: input from the socket, output and errors to /dev/null, then
    // all descriptors from 3 up are closed.
    posix_spawn_file_actions_adddup2(&files, sv[1], 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    posix_spawnattr_t attrs;
    posix_spawnattr_init(&attrs);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attrs, &none);
    posix_spawnattr_setsigdefault(&attrs, &all);
    // The child leads its own process group, so kill(-pid) below also reaches helpers it started
    // in that group.
    posix_spawnattr_setpgroup(&attrs, 0);
    posix_spawnattr_setflags(
        &attrs, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    // With -t the program reads the recipients from the headers; with -oi a line holding a single
    // dot does not end the mail.
    const char *argv[] = {program.c_str(), "-oi", "-t", nullptr};
    const char *envp[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &files, &attrs, const_cast<char *const *>(argv),
                         const_cast<char *const *>(envp));
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attrs);
    // If the parent kept this end open, writing would not fail once the child has gone.
    close(sv[1]);
    if (rc != 0) {
        close(sv[0]);
        dprintfx(DBG_ALWAYS, "The mail \"%s\" is not sent: %s cannot be run: %s\n", subject,
                 program.c_str(), strerror(rc));
        return -1;
    }

    Clock::time_point end = Clock::now() + std::chrono::milliseconds(time_limit_ms);
    // Opened before anything can reap the child: the pid stays this child's.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // Only the parent's end becomes non-blocking; the child's input is unaffected.
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    bool written = writeAll(sv[0], message(), end);
    // Closing gives the program its end of input, so this must come before the wait.
    close(sv[0]);
    bool ended = pidfd >= 0 && waitEnd(pidfd, end);
    if (pidfd >= 0) close(pidfd);
    // Killing first keeps the waitpid() below from blocking on a child that hangs. The child is
    // not yet reaped, so the pid cannot belong to another process.
    if (!ended) kill(-pid, SIGKILL);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (!ended) {
        dprintfx(DBG_ALWAYS,
                 "The mail \"%s\" is not sent: %s did not end within %d ms and was killed.\n",
                 subject, program.c_str(), time_limit_ms);
        return -1;
    }
    // An exit status of 0 is not enough: the whole message must have been written too.
    if (!written || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        dprintfx(DBG_ALWAYS, "The mail \"%s\" is not sent: %s did not take it (wait status %d).\n",
                 subject, program.c_str(), st);
        return -1;
    }
    return 0;
}
