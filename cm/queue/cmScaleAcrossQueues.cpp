// Scale-across steps as they come in (the main cluster rebuilds their
// distribution, a local cluster announces their arrival) and the forward of
// a hold or cancel of a distributed step to the main cluster by the
// product's own tool.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/queue/ScanSteps.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

namespace {

// Handles scale-across steps according to which cluster this central manager belongs to: the main
// cluster reconciles a step's clusters, while another one announces the arrival of a step marked
// for distribution. Arrivals are handled under the step's write lock, and under HARD_ALGO a
// duplicate also takes the preempt collection's lock, before the step's. Requests going the other
// way leave through process_scale_across_step, which checks the installation directory and the
// tool name and then starts the tool through runTool. That helper forks without a shell, and
// waitBounded limits how long the caller is kept.
bool onMainCluster() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr && cluster->isScaleAcrossMain();
}

// RESUME_PENDING is not in this set, although the recovery check in the step queues does count it.
bool runningForm(int s) {
    return s == STATE_PENDING || s == STATE_STARTING || s == STATE_RUNNING ||
           s == STATE_VACATE_PENDING;
}

// The main node's re-assignment belongs to the multi-cluster scheduler,
// which this central manager does not run yet.
void reassignStepMainNode(cmStep *step) {
    dprintfx(DBG_ALWAYS,
             "SA: re-assigning the main node of step %s is not built yet; it keeps its "
             "node.\n",
             step->id());
}

// Does nothing without a collection, or when the step is in any state but IDLE. The position
// returned by the first handler is the input of the second, so the two calls belong together in
// this order.
void releaseWaiters(cmStep *step, JobStartPreemptCollection *collection) {
    if (collection == nullptr || step->state() != STATE_IDLE) return;
    StartingPosition position = collection->terminateSuccessEventHandler(step);
    collection->postTerminateSuccessEventHandler(step, position);
}

// The held step's part of a duplicate's arrival; collection, when given,
// is held (write).
void duplicateArrived(cmStep *held, cmStep *copy, JobStartPreemptCollection *collection) {
    // When a collection is given, its lock is already held here. Any other path that needs both
    // must take them in the same order, collection before step, or the two could deadlock.
    ZV_STEP_LOCK_WRITE(held->stepLock(), held->id());
    if (held->scaleAcross()) {
        if (onMainCluster()) {
            // On the main cluster the waiters are released before the clusters are reconciled. The
            // other branch announces the arrival first and does not use the copy.
            releaseWaiters(held, collection);
            held->reconcileStepClusters(copy);
        } else {
            if (held->stepVars().isDistribute()) cm::distributed_step_arrived(string(held->id()));
            releaseWaiters(held, collection);
        }
    }
    ZV_STEP_LOCK_RELEASE(held->stepLock(), held->id());
}

// Waits for the child at most timeout_s seconds; its exit status, or -1
// when it had to be ended.
int waitBounded(pid_t pid, int timeout_s) {
    using clock = std::chrono::steady_clock;
    // The steady clock keeps the limit right when the system time is changed during the wait.
    const clock::time_point deadline = clock::now() + std::chrono::seconds(timeout_s);
    // The call gives -1 where the kernel has no pidfd_open. The loop then polls in short naps
    // instead of waking at the child's exit.
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        int status = 0;
        // The child is looked at before the deadline, so one that has just ended still yields its
        // real status, and a limit of 0 seconds still gets one look.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (fd >= 0) close(fd);
            // A child ended by a signal reports 128 plus the signal number, so SIGKILL (9) gives
            // 137 and cannot be taken for a plain exit status of 9.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (done < 0 && errno != EINTR) {
            if (fd >= 0) close(fd);
            return -1;
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        // The cast cuts off fractions, so less than one millisecond left counts as expired.
        if (left <= 0) break;
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            // The result is not needed: on exit, time-out or interruption alike the loop asks
            // waitpid again and works out the remaining time afresh.
            poll(&p, 1, static_cast<int>(left));
        } else {
            // Without a process descriptor the child is looked at again soon.
            pollfd none{-1, 0, 0};
            poll(&none, 0, static_cast<int>(left < 20 ? left : 20));
        }
    }
    // SIGKILL cannot be caught or ignored, so the blocking waitpid that follows can reap the child
    // and leaves no zombie behind.
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (fd >= 0) close(fd);
    return -1;
}

// Only a regular executable file that group and others cannot change.
bool trustedTool(const std::string &program) {
    struct stat st;
    // stat follows a symbolic link, so the mode looked at is that of its target. Mode 0755 passes,
    // while 0775 fails on the group write bit.
    return stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Runs program with args, without a shell, in a minimal environment; the
// tool's status, -1 after a time-out, -2 when it could not be started.
int runTool(const std::string &program, const std::vector<std::string> &args, int timeout_s) {
    // The argument array is built before the fork because allocating memory in the child of a
    // threaded process can hang on a lock that another thread held. The pointers refer to program
    // and args, which outlive the call.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/bin:/bin";
    // The tool gets PATH and nothing else; the daemon's own environment is not handed on.
    char *envp[] = {path, nullptr};
    if (!trustedTool(program)) {
        dprintfx(DBG_ALWAYS,
                 "SA: %s is not a regular executable file that only its owner may change; it is "
                 "not run.\n",
                 program.c_str());
        return -2;
    }
    pid_t pid = fork();
    if (pid < 0) return -2;
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        // Closes every descriptor from 3 upwards, so the tool inherits none of the daemon's open
        // files or sockets.
        syscall(SYS_close_range, 3U, ~0U, 0U);
        execve(program.c_str(), argv.data(), envp);
        // Reached only when execve fails. _exit skips the exit handlers and buffered output copied
        // from the parent, and the caller sees status 127.
        _exit(127);
    }
    return waitBounded(pid, timeout_s);
}

}  // namespace

void cm::processNewScaleAcrossStep(cmStep *step) {
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    if (step->scaleAcross()) {
        if (onMainCluster()) {
            // A new step has no earlier copy to compare with, so it is passed as its own
            // counterpart.
            step->reconcileStepClusters(step);
            if (runningForm(step->state())) reassignStepMainNode(step);
        } else if (step->stepVars().isDistribute()) {
            distributed_step_arrived(string(step->id()));
        }
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
}

void cm::processDuplicateScaleAcrossStep(cmStep *held, cmStep *copy) {
    Scheduler *scheduler = thecm->the_scheduler;
    if (scheduler != nullptr && scheduler->internal_scheduler == HARD_ALGO) {
        JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
        // Taken before duplicateArrived locks the step and released after that lock is dropped.
        // Schedulers other than HARD_ALGO pass a null collection, and releaseWaiters then does
        // nothing.
        ZV_LOCK_WRITE(collection->lock, "JobStartPreemptCollection");
        duplicateArrived(held, copy, collection);
        ZV_LOCK_RELEASE(collection->lock, "JobStartPreemptCollection");
    } else {
        duplicateArrived(held, copy, nullptr);
    }
}

void ScanSteps::process_scale_across_step(cmStep *step, const char *tool) {
    const char *fn = "void ScanSteps::process_scale_across_step(cmStep*, const char*)";
    ZvCluster *cluster = ZvConfig::this_cluster;
    std::string dir = cluster != nullptr ? cluster->get_releasedir().c_str() : "";
    if (dir.empty()) {
        dprintfx(DBG_ALWAYS, "RELEASEDIR is empty.\n");
        return;
    }
    // Only the product's own tools, from an installation named absolutely.
    if (dir[0] != '/') {
        dprintfx(DBG_ALWAYS,
                 "SA: RELEASEDIR %s is not an absolute path; the %s command for step %s is not "
                 "forwarded.\n",
                 dir.c_str(), tool, step->id());
        return;
    }
    // The tool name becomes part of the program path, so nothing but these two fixed names gets
    // past this point.
    if (std::strcmp(tool, "zvhold") != 0 && std::strcmp(tool, "zvcancel") != 0) {
        dprintfx(DBG_ALWAYS, "%s: %s is no tool a scale-across request is forwarded by.\n", fn,
                 tool);
        return;
    }
    // cluster cannot be null here, since a null one left dir empty and returned above. Both
    // references are released at the end of the method, so an early return added below this point
    // must release them too.
    ZvMCluster *own = cluster->getMCluster();
    ZvMCluster *main = cluster->getMainCluster();
    dprintfx(DBG_DETAIL, "SA: %s scale across step %s.\n", tool, step->id());
    if (cluster->get_multicluster() && own != nullptr && main != nullptr) {
        std::string main_name = main->getMyName().c_str();
        dprintfx(DBG_DETAIL,
                 "SA: This is not the main cluster. will forward this command for scale across "
                 "step %s to the main cluster %s. \n",
                 step->id(), main_name.c_str());
        std::string program = dir + "/bin/" + tool;
        std::vector<std::string> args{"-X", main_name, step->id()};
        // This joined line is only for the log. The tool receives each argument as a separate
        // string, so no quoting is needed.
        std::string line = program;
        for (const std::string &a : args) line += " " + a;
        dprintfx(DBG_ALWAYS, "SA: Generated cmd is %s\n", line.c_str());
        int rc = runTool(program, args, cluster->get_scale_across_forward_timeout());
        if (rc == -2) {
            dprintfx(DBG_ALWAYS, "SA: popen() error! Error in starting the child %s process.\n",
                     tool);
        } else if (rc != 0) {
            // Any other non-zero status, such as 127 from a failed execve, logs just the second
            // message.
            if (rc == -1)
                dprintfx(DBG_ALWAYS,
                         "SA: %s did not end within SCALE_ACROSS_FORWARD_TIMEOUT (%d s) and was "
                         "ended.\n",
                         tool, cluster->get_scale_across_forward_timeout());
            dprintfx(DBG_ALWAYS, "SA: %s command has not been sent to the main central manager.\n",
                     tool);
        }
    }
    if (own != nullptr) own->rel_ref(fn);
    if (main != nullptr) main->rel_ref(fn);
}
