// Bodies: platform/zvapi/thread/Process.cpp (the library's part).
// Child processes under the process manager: a Process names its program
// and arguments in an ArgList; the manager forks and runs it (spawn), or
// forks only (fork), and hands each child's end, learnt from SIGCHLD, to the
// Process's terminated, which posts the death event given to spawnl. The
// manager's defaults and the Process's inline parts are the system's own;
// spawn, fork, post, spawnl, kill and the child handler are the library's.
//
// A spawned child starts with an empty signal mask, every signal at its
// default disposition (the framework blocks the asynchronous signals in
// every thread and ignores SIGPIPE), in a process group of its own, and with
// descriptors 0 to 2 only; before exec it does only async-signal-safe work
// (initialize, execIt and exec_failure overrides must keep to that too).
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "lib/fwork/Debug.h"
#include "lib/thread/ArgList.h"
#include "lib/thread/Condition.h"
#include "lib/thread/Mutex.h"
#include "lib/thread/Thread.h"

class Event;
class Process;

class ProcessMgr {
public:
    constexpr ProcessMgr() : did_init(0) {}
    virtual ~ProcessMgr() {}

    // The first call registers the library's child handler for signal 17
    // (child ended); later calls do nothing.
    virtual void init();  // below Process
    virtual void lock() { init(); }
    virtual void lock_in_destructor() {}
    virtual void unlock() {}
    virtual void ready() {}
    virtual int initial_code() { return 0; }
    // Forks; the child runs p->initialize and p->execIt (exec_failure and
    // _exit(127) when the program cannot be run). The child's pid, or -1.
    virtual int spawn(Process *p);
    // Forks; returns 0 in the child and the child's pid (or -1) in the
    // parent. Either way the child's end reaches p->terminated.
    virtual int fork(Process *p);
    // Hands a child's end (its wait status) to the process.
    virtual void post(Process *p, int status);

    int did_init;
};

class ProcessQueuedInterrupt {
public:
    static ProcessMgr *process_manager;

    static int initial_code();
};

class Process {
public:
    Process()
        : pid(-1),
          args(nullptr),
          next(nullptr),
          status(0),
          code(ProcessQueuedInterrupt::initial_code()) {}
    virtual ~Process() {}
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // In the child: replaces the program image with the argument list's
    // program and arguments (execv, never a shell). Returns only on failure.
    virtual int execIt() {
        if (args == nullptr || args->count() == 0) return -1;
        execv(args->program(), args->argv());
        return -1;
    }
    virtual void init_failure() {}
    // In the child, before execIt; non-zero stops the child (init_failure,
    // then _exit(126)).
    virtual int initialize() { return 0; }
    // In the child, when execIt returned.
    virtual void exec_failure() {}
    // The child has ended; status is its wait status. Posts the death event
    // with the status; an override that keeps the event posts it too.
    virtual void terminated(int st);

    // Runs path with the null-terminated arguments (argument 0 first) through
    // the manager's spawn; event, when not null, is the death event posted
    // when the child ends. Descriptors: fd_count -1 and fds null (the child
    // keeps 0 to 2); any table is refused. The child's pid, or -1.
    int spawnl(Event *event, int fd_count, int *fds, const char *path, ...)
        __attribute__((sentinel));
    // Sends sig to the running child. 0 when sent; -1 when no child of this
    // process runs (none started, or its end already reaped) or kill failed.
    // A reaped child's pid is never signalled.
    int kill(int sig);

    // The library's child handler (SIGCHLD): reaps the manager's ended
    // children and posts each one.
    static void handle(int sig);

    int pid;        // -1 while no child runs
    ArgList *args;  // the program and its arguments; set by the subclass
    Mutex mtx;
    Condition cnd;
    Process *next;  // the manager's list of running children
    int status;     // the last child's wait status
    int code;
    Event *death_event = nullptr;  // posted by terminated; set by spawnl

private:
    std::unique_ptr<ArgList> spawn_args;  // spawnl's list
};

inline void ProcessMgr::init() {
    // Several threads may start their first children at once.
    static std::mutex init_mtx;
    std::lock_guard<std::mutex> g(init_mtx);
    if (did_init) return;
    did_init = 1;
    Thread::register_signal_handler(SIGCHLD, Process::handle);
}

inline int ProcessQueuedInterrupt::initial_code() {
    // The assertion stays on in release builds: without a manager nothing runs.
    if (process_manager == nullptr) {
        dprintfx(DBG_ALWAYS, "%s: lib/thread/Process:%d: %s: Assertion `%s' failed.\n",
                 dprintf_command(), 125, __PRETTY_FUNCTION__, "process_manager");
        abort();
    }
    return process_manager->initial_code();
}
