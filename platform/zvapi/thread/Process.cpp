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
#include "lib/thread/Process.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "lib/fwork/Debug.h"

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

// Forks; in the child runs the program when asked to, else returns 0.
int start_child(ProcessMgr *mgr, Process *p, bool run_program) {
    mgr->lock();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (!run_program) return 0;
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
