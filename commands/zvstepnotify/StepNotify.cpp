/*
 * Sends one notice that a job step ended to the host and port named in the monitor argument. The
 * arguments are checked first; then the host is resolved and its addresses are tried in turn until
 * one takes the whole notice. The notice is built from the nonce in the monitor argument and the
 * step identifier.
 */
#include "commands/zvstepnotify/StepNotify.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "commands/cmdutil/JobEndNotice.h"

namespace {

constexpr int FAILED = 255;

int usage() {
    std::fputs(
        "Usage: zvstepnotify <job_id> <monitor_prog_args> <job_state> <job_exit_status>\n"
        "     : monitor_prog_args must have the format <hostname>:<port>\n"
        "     : indicating the hostname and port number on which the monitor program\n"
        "     : must connect with the server (job submission program)\n",
        stderr);
    return FAILED;
}

// send may take only part of the text, so the loop goes on from what was sent. MSG_NOSIGNAL turns
// a closed peer into an error return instead of a SIGPIPE, which by default would end the process.
bool sendAll(int fd, const std::string &text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int zvstepnotify(int argc, char **argv) {
    // The program name, step identifier, monitor argument and state word make 4; the exit status
    // may be left out.
    if (argc < 4) return usage();
    const char *step_id = argv[1];
    // Any other state ends here, before a connection is made.
    if (std::strcmp(argv[3], "JOB_COMPLETED") != 0 && std::strcmp(argv[3], "JOB_REMOVED") != 0)
        return FAILED;
    MonitorArgument m;
    if (!parseMonitorArgument(argv[2], m)) return FAILED;
    // A digit other than 4 or 6 leaves the family open.
    int family = m.family_digit == 4 ? AF_INET : m.family_digit == 6 ? AF_INET6 : AF_UNSPEC;

    struct addrinfo hints {};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = family;
    // Without a socket type getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    // No service is given, so the port is filled in for each address below.
    if (getaddrinfo(m.host.c_str(), nullptr, &hints, &found) != 0) return FAILED;
    const std::string notice = noticeText(m.nonce, step_id);
    int rc = FAILED;
    // The walk stops at the first success, so a delivered notice is not sent again.
    for (struct addrinfo *a = found; a != nullptr && rc != 0; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen == sizeof(sockaddr_in))
            reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_port = htons(m.port);
        else if (a->ai_family == AF_INET6 && a->ai_addrlen == sizeof(sockaddr_in6))
            reinterpret_cast<sockaddr_in6 *>(a->ai_addr)->sin6_port = htons(m.port);
        else
            continue;
        int fd = socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0 && sendAll(fd, notice)) {
            shutdown(fd, SHUT_RDWR);
            rc = 0;
        }
        close(fd);
    }
    freeaddrinfo(found);
    return rc;
}
