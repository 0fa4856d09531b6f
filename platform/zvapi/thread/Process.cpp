// Stand-in for the library's side of the process manager: spawn, fork, post
// and the child handler.
//
// Choices of the stand-in:
// - The manager keeps its running children in a list. The child handler, run
//   on the signal thread for every SIGCHLD, reaps only those children (other
//   code's children are left to their owners) and posts each end: post sets
//   the process's status and pid (-1) and then calls terminated, the last
//   thing the library does with the process, so terminated may delete it.
// - The list is filled right after fork; a child that ended before it was
//   listed is reaped by the spawning thread itself.
// - A child whose initialize fails ends with status 126, one whose program
//   cannot be run with 127.
// - kill signals only a listed child, under the list's lock, so that a pid
//   already reaped (and maybe reused) is never signalled. It signals the
//   child itself, not its process group.
#include "lib/thread/Process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "lib/fwork/Debug.h"
#include "lib/thread/Event.h"

namespace {

// Never destroyed: the signal thread may still reap children while the
// process exits.
union LibraryProcessMgr {
    constexpr LibraryProcessMgr() : mgr() {}
    ~LibraryProcessMgr() {}
    ProcessMgr mgr;
};
constinit LibraryProcessMgr library_process_mgr;

// Guards children and every listed process's next.
std::mutex children_mtx;
Process *children = nullptr;

void reap_children() {
    std::vector<std::pair<Process *, int>> ended;
    {
        std::lock_guard<std::mutex> g(children_mtx);
        for (Process **link = &children; *link != nullptr;) {
            Process *c = *link;
            int st = 0;
            if (waitpid(c->pid, &st, WNOHANG) == c->pid) {
                *link = c->next;
                c->next = nullptr;
                ended.emplace_back(c, st);
            } else {
                link = &c->next;
            }
        }
    }
    for (auto &e : ended) ProcessQueuedInterrupt::process_manager->post(e.first, e.second);
}

// In a child that is to run a program: no inherited signal handling, a
// process group of its own, only descriptors 0 to 2. Async-signal-safe only.
void clean_child() {
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        sigaction(sig, &dfl, nullptr);  // numbers the system lacks are refused; nothing to undo
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setpgid(0, 0);
    close_range(3, ~0U, 0);
}

// Forks; in the child runs the program when asked to, else returns 0.
int start_child(ProcessMgr *mgr, Process *p, bool run_program) {
    mgr->lock();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (!run_program) return 0;
        clean_child();
        if (p->initialize() != 0) {
            p->init_failure();
            _exit(126);
        }
        p->execIt();
        p->exec_failure();
        _exit(127);
    }
    if (pid < 0) {
        int err = errno;
        mgr->unlock();
        dprintfx(DBG_ALWAYS, "%s: fork failed: %s\n", __PRETTY_FUNCTION__, strerror(err));
        return -1;
    }
    {
        std::lock_guard<std::mutex> g(children_mtx);
        p->pid = pid;
        p->next = children;
        children = p;
    }
    mgr->unlock();
    reap_children();
    return pid;
}

}  // namespace

ProcessMgr *ProcessQueuedInterrupt::process_manager = &library_process_mgr.mgr;

int ProcessMgr::spawn(Process *p) {
    return start_child(this, p, true);
}

int ProcessMgr::fork(Process *p) {
    return start_child(this, p, false);
}

void ProcessMgr::post(Process *p, int st) {
    p->status = st;
    p->pid = -1;
    p->terminated(st);
}

void Process::handle(int) {
    reap_children();
}

void Process::terminated(int st) {
    if (death_event != nullptr) death_event->post(st);
}

int Process::spawnl(Event *event, int fd_count, int *fds, const char *path, ...) {
    if (fds != nullptr || fd_count != -1) {
        dprintfx(DBG_ALWAYS,
                 "%s: a descriptor table for the child is not supported; %s not started.\n",
                 __PRETTY_FUNCTION__, path != nullptr ? path : "(null)");
        return -1;
    }
    if (path == nullptr) return -1;
    auto list = std::make_unique<ArgList>();
    list->setProgram(path);
    va_list ap;
    va_start(ap, path);
    while (const char *a = va_arg(ap, const char *)) list->add(a);
    va_end(ap);
    if (list->count() == 0) list->add(path);
    // The previous child's list may still be read by its exec only in that
    // child's own copy, so it can go now.
    spawn_args = std::move(list);
    args = spawn_args.get();
    death_event = event;
    return ProcessQueuedInterrupt::process_manager->spawn(this);
}

int Process::kill(int sig) {
    std::lock_guard<std::mutex> g(children_mtx);
    for (Process *c = children; c != nullptr; c = c->next) {
        if (c == this) return ::kill(c->pid, sig) == 0 ? 0 : -1;
    }
    return -1;
}
