#include "standins/RunSpawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// The highest descriptor the child closes one by one on a kernel that
// cannot close a range at once.
constexpr int CLOSE_UP_TO = 4096;

[[noreturn]] void giveUp(int status) {
    syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

// Descriptor fd as target, kept open across execve.
bool moveTo(int fd, int target) {
    if (fd == target) return syscall(SYS_fcntl, fd, F_SETFD, 0) == 0;
    return syscall(SYS_dup3, fd, target, 0) == target;
}

// The file at path, opened as the child's user, as target; true for no path.
bool openAs(const char *path, int target) {
    if (path == nullptr) return true;
    const long fd =
        syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    if (fd == target) return true;
    const bool moved = syscall(SYS_dup3, fd, target, 0) == target;
    syscall(SYS_close, fd);
    return moved;
}

// The child, in the stand-in's memory below the spawning thread's frame,
// that thread stopped until execve or the exit. Raw system calls only: a
// library call could wait for ever on a lock that another of the
// stand-in's threads held at the vfork (the library's setuid and setgid
// take the lock of its thread list to signal every thread).
[[noreturn]] void childMain(const SpawnPlan &p) {
    // A kernel sigaction of zeros: SIG_DFL, no flags, an empty mask.
    const unsigned long dfl[4] = {0, 0, 0, 0};
    const uint64_t none = 0;
    for (int sig = 1; sig < NSIG; sig++) syscall(SYS_rt_sigaction, sig, dfl, nullptr, sizeof none);
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    // A group of its own: a stop or continue of the run reaches its
    // children too, and nothing of the stand-in's group.
    if (syscall(SYS_setpgid, 0, 0) != 0) giveUp(SPAWN_SETUP_FAILED);
    if (!moveTo(p.in, STDIN_FILENO) || !moveTo(p.out, STDOUT_FILENO) ||
        !moveTo(p.err, STDERR_FILENO))
        giveUp(SPAWN_SETUP_FAILED);
    if (syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0) != 0)
        for (int fd = STDERR_FILENO + 1; fd < CLOSE_UP_TO; fd++) syscall(SYS_close, fd);
    if (p.change_user && (syscall(SYS_setgroups, p.group_count, p.groups) != 0 ||
                          syscall(SYS_setresgid, p.gid, p.gid, p.gid) != 0 ||
                          syscall(SYS_setresuid, p.uid, p.uid, p.uid) != 0))
        giveUp(SPAWN_SETUP_FAILED);
    if (syscall(SYS_chdir, p.folder) != 0) giveUp(SPAWN_SETUP_FAILED);
    if (!openAs(p.out_path, STDOUT_FILENO) || !openAs(p.err_path, STDERR_FILENO))
        giveUp(SPAWN_SETUP_FAILED);
    syscall(SYS_execve, p.program, p.argv, p.envp);
    giveUp(SPAWN_EXEC_FAILED);
}

}  // namespace

pid_t spawnRun(const SpawnPlan &plan, std::string &why) {
    // Blocked until the child has set every handler to its default: a
    // handler of the stand-in run in the child would act on its memory.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = vfork();
    if (pid == 0) childMain(plan);
    // The child shares this thread's errno: it is the vfork's only when no
    // child was made.
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) why = std::string("cannot start a process: ") + std::strerror(error);
    return pid;
}
