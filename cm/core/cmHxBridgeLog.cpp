// The Halvex scheduler message log: the control system's scheduler interface
// writes to standard output, which the parameter step points into a pipe;
// this thread reads the pipe and writes each line into the log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cm/core/cm.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/FileDesc.h"
#include "lib/thread/Thread.h"

namespace {

constexpr int BRIDGE_BUFFER_SIZE = 4096;

void logBridgeLine(const char *text) {
    dprintfx(DBG_DETAIL | DBG_NOHEADER, "%s\n", text);
}

// Whether standard output is a write end of the pipe whose read end is given.
bool stdoutFeeds(FileDesc *read_end) {
    struct stat out, in;
    return fstat(STDOUT_FILENO, &out) == 0 && fstat(read_end->fd(), &in) == 0 &&
           out.st_dev == in.st_dev && out.st_ino == in.st_ino;
}

// With nobody reading the pipe, a writer of standard output would block once
// the pipe is full; the null device takes its output from now on.
void detachStdout(FileDesc *read_end) {
    if (!stdoutFeeds(read_end)) return;
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0)
        dprintfx(DBG_ALWAYS, "Cannot point standard output at /dev/null, errno=%d\n", errno);
    if (null_fd >= 0) close(null_fd);
}

}  // namespace

void cm::hxBridgeLogThread(void *process, void *read_end) {
    if (process == nullptr || read_end == nullptr) return;
    static_cast<cm *>(process)->startHxBridgeLog(static_cast<FileDesc *>(read_end));
}

// Threads of this framework start without a hold on the Configuration Lock,
// so the thread has none to give up while it waits on the pipe.
void cm::startHxBridgeLog(FileDesc *read_end) {
    char buf[BRIDGE_BUFFER_SIZE];
    int n = 0;
    int rc;
    while ((rc = read_end->read(buf + n, BRIDGE_BUFFER_SIZE - 1 - n)) > 0) {
        n += rc;
        buf[n] = '\0';
        char *newline;
        while ((newline = static_cast<char *>(memchr(buf, '\n', n))) != nullptr) {
            *newline = '\0';
            logBridgeLine(buf);
            n -= static_cast<int>(newline - buf) + 1;
            if (n > 0) memmove(buf, newline + 1, n + 1);
        }
        if (n == BRIDGE_BUFFER_SIZE - 1) {
            n = 0;
            logBridgeLine(buf);
        }
    }
    int err = errno;
    detachStdout(read_end);
    if (rc == 0) {
        // Every writer has gone; what is left of an unfinished line is kept.
        if (n > 0) logBridgeLine(buf);
        dprintfx(DBG_ALWAYS, "%s: the bridge API message pipe was closed\n", __PRETTY_FUNCTION__);
        return;
    }
    char text[128];
    dprintfx(DBG_ALWAYS, "%s: read of bridge API messages failed, errno=%d [%s]\n",
             __PRETTY_FUNCTION__, err, strerror_r(err, text, sizeof text));
}

void cm::openHxBridgeLog() {
    static const char *const caller = "virtual void cm::init_params()";
    if (hxsched_log_fd >= 0 || !dprintf_flag_is_set(DBG_DETAIL) || !dprintf_flag_is_set(DBG_HALVEX))
        return;
    if (hxsched_pipe[0] == nullptr) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            dprintfx(DBG_ALWAYS, "%s: Can not create pipe for hxsched API, rc=%d\n", caller,
                     -errno);
            return;
        }
        hxsched_pipe[0] = new FileDesc(fds[0]);
        hxsched_pipe[1] = new FileDesc(fds[1]);
    }
    // dup2 replaces standard output in one step, so no descriptor opened
    // meanwhile can take its number.
    if (dup2(hxsched_pipe[1]->fd(), STDOUT_FILENO) < 0) {
        dprintfx(
            DBG_ALWAYS,
            "%s - Cannot dup the stdout file descriptor to the hxsched pipe.  rc=%d, errno=%d\n",
            caller, -1, errno);
        hxsched_log_fd = -1;
        return;
    }
    int rc = Thread::start(Thread::default_attrs, hxBridgeLogThread, this, hxsched_pipe[0], 0,
                           "cm::hxBridgeLogThread");
    if (rc < 0 && rc != -99) {
        dprintfx(DBG_ALWAYS, "Can not start new thread to log hxsched API messages. rc = %d\n", rc);
        detachStdout(hxsched_pipe[0]);
        hxsched_log_fd = -1;
        return;
    }
    hxsched_log_fd = hxsched_pipe[1]->fd();
}
