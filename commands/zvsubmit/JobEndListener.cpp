/*
 * Waits on a TCP socket until the steps of a job have reported their end. setUp opens the socket
 * and puts its host, port and nonce into the monitor argument, so that argument is usable only
 * after setUp succeeded. wait then takes connections one at a time, has receive check each notice
 * and strikes the named step off a set. The methods share fd, where -1 means closed; a failed
 * setUp and the end of wait both leave it so.
 */
#include "commands/zvsubmit/JobEndListener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "commands/cmdutil/ToolFrame.h"
#include "lib/fwork/Debug.h"

namespace {

constexpr unsigned MSG = DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG;
// How long one connection may take to deliver its notice.
constexpr int NOTICE_WAIT_MS = 5000;

void cannotListen() {
    dprintfx(MSG, 58, 35, "%s7342-860 %s cannot create a listen socket.\n", "", MyName);
}

}  // namespace

JobEndListener::~JobEndListener() {
    close();
}

// fd goes back to -1, so a second call, such as the destructor's after wait, does nothing.
void JobEndListener::close() {
    if (fd < 0) return;
    shutdown(fd, SHUT_RDWR);
    ::close(fd);
    fd = -1;
}

int JobEndListener::setUp(int family, const std::string &release_dir) {
    int rc = 0;
    fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        cannotListen();
        rc = -1;
    }
    // One byte less than the zeroed buffer is offered, so the name stays terminated even when it
    // is cut.
    char host[257] = {0};
    if (gethostname(host, sizeof host - 1) != 0) {
        cannotListen();
        rc = -1;
    }
    // Bound to this host's own address, never the wildcard: only the host
    // the job's notices name can reach it.
    struct addrinfo hints {};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    bool bound = false;
    // Skipped after an earlier failure, when there may be no socket to bind. No service is given,
    // so the addresses carry port 0 and bind lets the system choose; getsockname reads the choice
    // below.
    if (rc == 0 && getaddrinfo(host, nullptr, &hints, &found) == 0) {
        for (struct addrinfo *a = found; a != nullptr && !bound; a = a->ai_next)
            bound = a->ai_family == family && bind(fd, a->ai_addr, a->ai_addrlen) == 0;
        freeaddrinfo(found);
    }
    // Listening from here on, before the job is handed in: a step that ends
    // at once finds its notice queued, not refused, and a job's steps that
    // end together all fit in the queue until they are accepted.
    if (!bound || listen(fd, SOMAXCONN) != 0) {
        cannotListen();
        rc = -1;
    }
    int port = 0;
    if (bound) {
        struct sockaddr_storage addr {};
        socklen_t len = sizeof addr;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
            cannotListen();
            rc = -1;
        } else if (addr.ss_family == AF_INET6) {
            port = ntohs(reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port);
        } else {
            port = ntohs(reinterpret_cast<sockaddr_in *>(&addr)->sin_port);
        }
    }
    nonce = newNotificationNonce();
    if (nonce.empty()) {
        cannotListen();
        rc = -1;
    }
    MonitorArgument m;
    m.host = host;
    m.port = port;
    // zvstepnotify resolves the host for the family this digit names, so it has to be the one the
    // socket listens on.
    m.family_digit = family == AF_INET6 ? 6 : 4;
    m.nonce = nonce;
    monitor_argument = formatMonitorArgument(m);
    monitor_program = release_dir + "/bin/zvstepnotify";
    if (rc != 0) close();
    return rc;
}

std::string JobEndListener::receive(int connection) const {
    char buf[NOTICE_MAX];
    size_t got = 0;
    // One deadline covers the whole notice: if the first bytes take 3000 ms, 2000 ms remain for
    // the rest.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(NOTICE_WAIT_MS);
    // A notice ends with its newline; a slow or silent peer gets its bound.
    while (got < sizeof buf && (got == 0 || buf[got - 1] != '\n')) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now())
                        .count();
        struct pollfd p {};
        p.fd = connection;
        p.events = POLLIN;
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        ssize_t n = recv(connection, buf + got, sizeof buf - got, 0);
        if (n < 0 && errno == EINTR) continue;
        // 0 is the peer's end of stream; what arrived before it still goes to readNotice.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    std::string step;
    if (!readNotice(buf, got, nonce, step)) step.clear();
    return step;
}

int JobEndListener::wait(const std::vector<std::string> &step_ids, const JobCheck &check,
                         int check_seconds) {
    // As a set it holds an identifier given twice only once, so one notice settles it.
    std::set<std::string> outstanding(step_ids.begin(), step_ids.end());
    int rc = 0;
    // Without a socket no notice can arrive: an empty list is success, any step an error.
    if (fd < 0) {
        rc = outstanding.empty() ? 0 : -1;
        outstanding.clear();
    }
    int unknown_in_a_row = 0;
    while (!outstanding.empty()) {
        struct pollfd p {};
        p.fd = fd;
        p.events = POLLIN;
        int ready = poll(&p, 1, check_seconds * 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            // Without a check function the answer counts as -1, which like 1 resets the count.
            int known = check ? check() : -1;
            unknown_in_a_row = known == 0 ? unknown_in_a_row + 1 : 0;
            // After a first 0 a notice still under way gets one more interval. The second 0 falls
            // through with ready at 0, so connection becomes -1 and the wait fails; with 30
            // seconds and no connection at all, that is after about 60.
            if (unknown_in_a_row < 2) continue;
        }
        int connection = ready > 0 ? accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        // The peer gave up before it was accepted, or a signal came. The listening socket still
        // works, so the loop goes back to poll.
        if (connection < 0 && ready > 0 && (errno == ECONNABORTED || errno == EINTR)) continue;
        if (connection < 0) {
            rc = -1;
            break;
        }
        std::string step = receive(connection);
        // Erasing a step that already reported or was not waited for changes nothing.
        if (!step.empty()) outstanding.erase(step);
        shutdown(connection, SHUT_RDWR);
        ::close(connection);
    }
    if (rc != 0)
        dprintfx(MSG, 2, 107,
                 "%1s: 7315-096 Error receiving notification of job step completion.\n", MyName);
    close();
    return rc;
}
