/*
 * Bounds the wait for a child with a pidfd and poll, then reaps it with waitpid. Where no pidfd
 * can be opened, waitChildWithin falls back to a wait without limit.
 */
#include "master/ChildWait.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

int waitStatus(pid_t pid) {
    int status = 0;
    pid_t w;
    do {
        w = waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    return w < 0 ? -1 : status;
}

// Whether the child ended within limit_s seconds.
bool endsWithin(pid_t pid, int limit_s) {
    // The descriptor turns readable when the process ends, without reaping it, so the status is
    // still there for waitStatus.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return true;  // no bounded wait: the plain wait follows
    struct pollfd p = {pidfd, POLLIN, 0};
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long left_ms = static_cast<long>(limit_s) * 1000;
    int n;
    for (;;) {
        n = poll(&p, 1, static_cast<int>(left_ms));
        if (n >= 0 || errno != EINTR) break;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Each interrupted poll resumes with what is left of the limit: with limit_s 5 and 2 s
        // gone, 3000 ms.
        left_ms = static_cast<long>(limit_s) * 1000 - (now.tv_sec - start.tv_sec) * 1000 -
                  (now.tv_nsec - start.tv_nsec) / 1000000;
        if (left_ms < 0) left_ms = 0;
    }
    close(pidfd);
    return n > 0;
}

}  // namespace

int waitChildWithin(pid_t pid, int limit_s) {
    if (!endsWithin(pid, limit_s)) {
        kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so this wait is short; it leaves no zombie behind.
        waitStatus(pid);
        return CHILD_KILLED_LATE;
    }
    return waitStatus(pid);
}
