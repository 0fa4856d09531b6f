#include "master/MasterMain.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/fwork/Debug.h"
#include "master/Master.h"

namespace {

// The parent's side: one byte means the child is up; the pipe closing
// without it means the child ended, and its status is the parent's.
[[noreturn]] void waitForChild(pid_t child, int read_fd) {
    char byte;
    ssize_t n;
    do {
        n = read(read_fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1) _exit(0);
    int status = 0;
    pid_t w;
    do {
        w = waitpid(child, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (w < 0) _exit(1);
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    _exit(1);
}

}  // namespace

int masterMain(int argc, char **argv) {
    quietmode = 0;
    if (argc > 1 && strncmp(argv[1], "-f", 2) == 0) Master::background = 0;
    if (Master::background == 1 && getppid() != 0) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            dprintfx(DBG_ALWAYS, "%s: Cannot make the start-up pipe. errno = %d\n", argv[0], errno);
            return 1;
        }
        fflush(nullptr);
        pid_t pid = fork();
        if (pid < 0) {
            dprintfx(DBG_CATALOG | DBG_ALWAYS, 30, 107,
                     "%1$s: 7342-477 Cannot fork child process. errno = %2$d\n", argv[0], errno);
            return 1;
        }
        if (pid > 0) {
            close(fds[1]);
            waitForChild(pid, fds[0]);
        }
        close(fds[0]);
        Master::ready_fd = fds[1];
    }
    Master *master = new Master(1);
    return master->main(argc, argv);
}
