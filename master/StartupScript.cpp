#include "master/StartupScript.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>

#include "lib/fwork/Debug.h"
#include "master/ChildWait.h"

extern char **environ;

int runStartupScript(const char *path, int limit_s) {
    struct stat st;
    if (lstat(path, &st) != 0) return -2;
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        dprintfx(DBG_ALWAYS,
                 "%s is not run: it must be a regular file owned by root that neither its group "
                 "nor other users may write.\n",
                 path);
        return -1;
    }
    // The child starts clean: the master blocks and redirects signals.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char sh[] = "/bin/sh";
    char *argv[] = {sh, const_cast<char *>(path), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, sh, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        dprintfx(DBG_ALWAYS, "%s could not be run: %s\n", path, strerror(rc));
        return -1;
    }
    int status = waitChildWithin(pid, limit_s);
    if (status == CHILD_KILLED_LATE) {
        dprintfx(DBG_ALWAYS, "%s did not end within %d seconds and was killed.\n", path, limit_s);
        return -1;
    }
    if (status < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    dprintfx(DBG_ALWAYS, "%s ended by signal %d.\n", path, WTERMSIG(status));
    return -1;
}
