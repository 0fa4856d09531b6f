// The local daemons the master supervises: one DaemonProcess per daemon, of
// the kind for its slot of the master's daemon table, with its configuration
// (name, program, log, core directory), its validation, the argument vector
// it is started with, and the supervisor thread that starts the program,
// waits for its end, reports the death and starts it again within the
// restart limit (docs/configuration.md, "The master's daemons").
//
// Locks: a daemon's own lock (_lock) comes after the master's
// daemon_list_lock; the supervisor holds it while it starts the program and
// while it handles a death, never while it waits, and never together with
// the Configuration Lock (taken for read only around the obituary).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "lib/thread/Event.h"
#include "lib/thread/Process.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/String.h"

// What a daemon object asks of the process that supervises it; the master
// answers for itself, tests with a fake.
class DaemonHost {
public:
    // The host every daemon object asks; set by the master before the first
    // daemon is made.
    static std::atomic<DaemonHost *> current;  // set by every walk, read by supervisors

    virtual ~DaemonHost() {}
    virtual string daemonCommDirectory() = 0;
    virtual int daemonRestartsPerHour() = 0;
    virtual int daemonStartDrained() = 0;  // the execution daemon starts drained (-d)
    virtual int daemonsNotStarted() = 0;   // -n: no program is started
    virtual string daemonHostName() = 0;   // the local machine's name
    // Around the start of a program: effective user 0, then back.
    virtual void daemonSetEuid() = 0;
    virtual void daemonUnsetEuid() = 0;
    // The Configuration Lock for read, and its release.
    virtual void daemonConfigRead() = 0;
    virtual void daemonConfigRelease() = 0;
    // Called with the Configuration Lock held for read.
    virtual void daemonObituary(int status, const string &name, const string &program,
                                const string &log) = 0;
    virtual void daemonRestartsExceeded(const string &name) = 0;
    // Starts the master's shutdown; the master ends with rc.
    virtual void daemonShutdown(int rc) = 0;
    // Ends the master with rc at once.
    virtual void daemonExit(int rc) = 0;
    // An entry of the system error log.
    virtual void daemonErrorLog(unsigned int id, const char *source, int line,
                                const char *text) = 0;
};

// How supervision ended.
typedef enum daemon_term_rc {
    MASTER_DIRECTED_TERMINATION = 0,
    INSUFFICIENT_MEMORY = 1,  // the program cannot be started
    RESTARTS_EXCEEDED = 2,
    UNSPECIFIED_TERMINATION = 3,
} DaemonTermRC;

class DaemonProcess : public Process {
public:
    // The system error log's entry identifiers.
    static constexpr unsigned int VALIDATION_ENTRY = 0x7e329831;
    static constexpr unsigned int STARTED_ENTRY = 0xaf2764d6;
    static constexpr unsigned int DIED_ENTRY = 0xfdd5fa3a;
    static constexpr int SLOT_COUNT = 7;

    // The object of the kind for the slot (0 CM to 6 QRYHELPER) with
    // reference count 0; null outside 0 to 6.
    static DaemonProcess *allocateDaemonProcess(int index);

    DaemonProcess();
    ~DaemonProcess() override;

    void exec_failure() override;
    // Marks the program ended for waitForDeath, then posts the death event.
    void terminated(int st) override;

    // Applies the configuration, then checks that the program can be run:
    // 1, or -1 after reporting why not. Takes the daemon lock.
    virtual int validate();
    // Starts the program; the child's pid, negative on failure. Expects the
    // daemon lock held.
    virtual int spawn() REQUIRES(_lock);
    virtual int get_ref(const char *label);
    virtual int rel_ref(const char *label);
    virtual int display_ref();
    // Name, program, log and core directory from the configuration, with
    // the master's communication directory and restart limit (this part:
    // the two master values). Expects the daemon lock held.
    virtual void configParms() REQUIRES(_lock);
    // Acts on how supervision ended: any end the master did not direct
    // shuts the master down.
    virtual void endDaemon(DaemonTermRC rc);

    // Starts the supervisor thread (or logs why not).
    void startDaemonThread();
    // The supervisor thread's body; arg is the daemon.
    static void startDaemon(void *arg);
    DaemonTermRC runDaemon();

    void decrementRestartCount();
    void sendSignal(int sig);
    void reconfigDaemon();
    void terminateDaemon();

    // Waits until the program has ended; 0, or -1 when it has not ended
    // within timeout_ms (a negative time-out waits for ever).
    int waitForDeath(int timeout_ms);

    // Snapshots under the daemon lock.
    string name();
    string executable();
    string log();
    string coredumpdir();
    int restarts();
    int runsHere();

protected:
    // Spawns _executable with _name and then the count arguments.
    int spawnWith(const char *const *args, int count) REQUIRES(_lock);
    // validate's checks on the configured values.
    int validateLocked() REQUIRES(_lock);

    string _name GUARDED_BY(_lock);
    string _executable GUARDED_BY(_lock);
    string _log GUARDED_BY(_lock);
    string _coredumpdir GUARDED_BY(_lock);
    Semaphore ref_lock;
    int ref_count GUARDED_BY(ref_lock);
    Semaphore _lock;
    Event _event;  // the death event
    string _comm_directory GUARDED_BY(_lock);
    int _restarts_per_hour GUARDED_BY(_lock);
    int _runs_here GUARDED_BY(_lock);
    int _restarts GUARDED_BY(_lock);

private:
    // The death event and its mirror for bounded waits.
    void postDeath(int code);
    void resetDeath();

    std::mutex death_mtx;
    std::condition_variable death_cv;
    bool death_posted = true;  // guarded by death_mtx

    // One start and the handling of its end: 1 to start again, else 0 with
    // the result in rc.
    int superviseOnce(DaemonTermRC &rc);
    static const char *lockName() { return "DaemonProcess::_lock"; }
};

class CMProcess : public DaemonProcess {
public:
    void configParms() override REQUIRES(_lock);
};

class ScheddProcess : public DaemonProcess {
public:
    void configParms() override REQUIRES(_lock);
};

class StartdProcess : public DaemonProcess {
public:
    int validate() override;
    int spawn() override REQUIRES(_lock);
    void configParms() override REQUIRES(_lock);

protected:
    int _start_drained GUARDED_BY(_lock) = 0;
};

class KbddProcess : public DaemonProcess {
public:
    void configParms() override REQUIRES(_lock);
};

class RegMgrProcess : public DaemonProcess {
public:
    void configParms() override REQUIRES(_lock);
};

class ResMgrProcess : public DaemonProcess {
public:
    void configParms() override REQUIRES(_lock);
};

class QryhelperProcess : public DaemonProcess {
public:
    void configParms() override REQUIRES(_lock);
};

// The execution daemon's starter program: never placed in a slot nor run,
// only validated with the execution daemon.
class StarterProcess : public DaemonProcess {
public:
    void configParms() override REQUIRES(_lock);
};
