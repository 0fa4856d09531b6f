// Child processes under the process manager: a Process names its program
// and arguments in an ArgList; the manager forks and runs it (spawn), or
// forks only (fork), and hands each child's end, learnt from SIGCHLD, to the
// Process's terminated. The manager's defaults and the Process's inline
// parts are the system's own; spawn, fork, post and the child handler are
// the library's.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>

#include "lib/fwork/Debug.h"
#include "lib/thread/ArgList.h"
#include "lib/thread/Condition.h"
#include "lib/thread/Mutex.h"
#include "lib/thread/Thread.h"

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
    // The child has ended; status is its wait status.
    virtual void terminated(int) {}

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
};

inline void ProcessMgr::init() {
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
