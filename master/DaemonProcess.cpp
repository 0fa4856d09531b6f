/*
 * Runs each daemon program under a supervisor thread that starts it, waits for its end and starts
 * it again until the restart limit is passed or the master directs the end. validate must come
 * before the first start, because configParms, which it calls, fills in the name, program and log
 * that spawn uses. startDaemonThread takes a reference for the thread, and startDaemon drops it as
 * its last use of the object. terminateDaemon and the supervisor meet through _runs_here under
 * _lock, while waitForDeath follows a flag of its own that is kept in step with the death event.
 */
#include "master/DaemonProcess.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cm/core/cmNames.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/DaemonNames.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"

std::atomic<DaemonHost *> DaemonHost::current{nullptr};

namespace {

constexpr const char *REF_LOCK = "DaemonProcess::ref_lock";

// There is no null check: current must be set before a daemon object first asks its host for
// anything.
DaemonHost &host() {
    return *DaemonHost::current;
}

// Writes text to descriptor 2; async-signal-safe.
void write_err(const char *text) {
    size_t n = strlen(text);
    // write may take only part of the text, so the loop goes on from the first unwritten byte; an
    // error ends it quietly.
    while (n > 0) {
        ssize_t w = write(2, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

void error_log(const char *file, int line, unsigned int id, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void error_log(const char *file, int line, unsigned int id, const char *format, ...) {
    // Longer messages are cut to 1023 characters and the terminating null.
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    host().daemonErrorLog(id, file, line, text);
}

// The query helper beside the central manager's program; "" when that path
// has no directory part.
string helper_beside(const string &cm_program) {
    // Swaps the last path component: "/usr/sbin/cm" gives "/usr/sbin/Zorva_qryhelper".
    const char *p = cm_program.c_str();
    const char *slash = strrchr(p, '/');
    if (slash == nullptr) return string("");
    return string(p, static_cast<int>(slash - p)) + "/Zorva_qryhelper";
}

}  // namespace

// The caller must take a reference with get_ref before anything releases one: a rel_ref on a new
// object would bring the count to -1 and abort.
DaemonProcess *DaemonProcess::allocateDaemonProcess(int index) {
    switch (index) {
        case 0:
            return new CMProcess();
        case 1:
            return new ScheddProcess();
        case 2:
            return new StartdProcess();
        case 3:
            return new KbddProcess();
        case 4:
            return new RegMgrProcess();
        case 5:
            return new ResMgrProcess();
        case 6:
            return new QryhelperProcess();
        default:
            return nullptr;
    }
}

DaemonProcess::DaemonProcess()
    : _coredumpdir("/tmp"), ref_count(0), _restarts_per_hour(0), _runs_here(1), _restarts(0) {
    // No program runs yet, so the death event starts out posted, matching the initial
    // death_posted, and waitForDeath returns at once.
    _event.post(0);
}

DaemonProcess::~DaemonProcess() {}

// Unchecked: the child is a copy made while the parent held the daemon lock
// for spawn, and no other thread runs in it.
void DaemonProcess::exec_failure() NO_THREAD_SAFETY_ANALYSIS {
    // In the child, between fork and exit: only async-signal-safe calls.
    int err = errno;
    char digits[16];
    int n = 0;
    unsigned int v = static_cast<unsigned int>(err < 0 ? -err : err);
    // Digits come out lowest first and are reversed below: 13 is stored as '3', '1' and printed as
    // "13". The do loop makes 0 print as one digit. errno was saved first because write may change
    // it.
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < 15);
    char number[18];
    int k = 0;
    if (err < 0) number[k++] = '-';
    while (n > 0) number[k++] = digits[--n];
    number[k] = '\0';
    write_err("Error: exec of ");
    write_err(_name.c_str());
    write_err(" process failed, errno = ");
    write_err(number);
    write_err(".\n");
}

void DaemonProcess::terminated(int st) {
    {
        // Setting the flag under the mutex keeps a waiter from missing the notification between
        // testing the flag and going to sleep.
        std::lock_guard<std::mutex> g(death_mtx);
        death_posted = true;
    }
    death_cv.notify_all();
    // The supervisor may end and let the object go once this is posted.
    Process::terminated(st);
}

// Stands in for terminated on the paths where no child was started, so that nobody waits for a
// death that cannot come.
void DaemonProcess::postDeath(int code) {
    {
        std::lock_guard<std::mutex> g(death_mtx);
        death_posted = true;
    }
    death_cv.notify_all();
    _event.post(code);
}

void DaemonProcess::resetDeath() {
    _event.reset();
    std::lock_guard<std::mutex> g(death_mtx);
    death_posted = false;
}

// Waits on the flag rather than on _event, which is left to the supervisor's own wait. The
// predicate covers both a death posted before the call and spurious wake-ups; a time-out of 0 just
// tests the flag.
int DaemonProcess::waitForDeath(int timeout_ms) {
    std::unique_lock<std::mutex> g(death_mtx);
    if (timeout_ms < 0) {
        death_cv.wait(g, [this] { return death_posted; });
        return 0;
    }
    return death_cv.wait_for(g, std::chrono::milliseconds(timeout_ms),
                             [this] { return death_posted; })
               ? 0
               : -1;
}

void DaemonProcess::configParms() {
    _comm_directory = host().daemonCommDirectory();
    _restarts_per_hour = host().daemonRestartsPerHour();
}

int DaemonProcess::validate() {
    // One hold of the lock covers both steps, so the supervisor cannot start a program from
    // half-replaced values. configParms is virtual: the kind's own version runs here.
    ZV_LOCK_WRITE(_lock, lockName());
    configParms();
    int rc = validateLocked();
    ZV_LOCK_RELEASE(_lock, lockName());
    return rc;
}

// Success is 1, not 0, and StartdProcess::validate tests for exactly that. An empty value means
// that the configuration, or the cluster object itself, did not supply it.
int DaemonProcess::validateLocked() {
    if (_executable.length() == 0) {
        error_log(__FILE__, __LINE__, VALIDATION_ENTRY, "%s not specified in config file.",
                  _name.c_str());
        dprintfx(DBG_ALWAYS, "%s not specified in config file.\n", _name.c_str());
        return -1;
    }
    // access judges by the real user and group IDs, not the effective ones.
    int rc = access(_executable.c_str(), X_OK);
    if (rc != 0) {
        // Saved at once, since the formatting and logging below may change errno.
        int err = errno;
        char text[1024];
        snprintf(text, sizeof text, "%s=%s: cannot execute.", _name.c_str(), _executable.c_str());
        host().daemonErrorLog(VALIDATION_ENTRY, __FILE__, __LINE__, text);
        dprintfx(DBG_ALWAYS, "%s accessx rc = %d, errno = %d\n", text, rc, err);
        return -1;
    }
    if (_log.length() == 0) {
        error_log(__FILE__, __LINE__, VALIDATION_ENTRY, "%s log not specified in config file.",
                  _name.c_str());
        dprintfx(DBG_ALWAYS, "%s log not specified in config file.\n", _name.c_str());
        return -1;
    }
    return 1;
}

int DaemonProcess::spawnWith(const char *const *a, int count) {
    // Unused entries stay null, so the argument list is padded with nulls. At most 7 arguments are
    // passed on; the longest list built here, by StartdProcess::spawn, has 6.
    const char *v[8] = {};
    for (int i = 0; i < count && i < 7; ++i) v[i] = a[i];
    return spawnl(&_event, -1, nullptr, _executable.c_str(), _name.c_str(), v[0], v[1], v[2], v[3],
                  v[4], v[5], v[6], nullptr);
}

int DaemonProcess::spawn() {
    // The array holds pointers into the member strings, which stay valid because the caller keeps
    // _lock until the spawn is done. An empty core directory leaves out -C together with its
    // value.
    const char *a[6] = {"-f", "-c", _comm_directory.c_str(), nullptr, nullptr, nullptr};
    int n = 3;
    if (_coredumpdir.length() > 0) {
        a[n++] = "-C";
        a[n++] = _coredumpdir.c_str();
    }
    return spawnWith(a, n);
}

int DaemonProcess::get_ref(const char *) {
    ZV_LOCK_WRITE(ref_lock, REF_LOCK);
    // The new count is copied under the lock, so each caller gets the result of its own change.
    int c = ++ref_count;
    ZV_LOCK_RELEASE(ref_lock, REF_LOCK);
    return c;
}

int DaemonProcess::rel_ref(const char *) {
    ZV_LOCK_WRITE(ref_lock, REF_LOCK);
    int c = --ref_count;
    ZV_LOCK_RELEASE(ref_lock, REF_LOCK);
    if (c < 0) {
        dprintfx(DBG_ALWAYS, "%s: reference count of %p below 0 (%d).\n", __PRETTY_FUNCTION__,
                 static_cast<void *>(this), c);
        abort();
    }
    // Only the release that reaches 0 deletes. It does so after letting go of ref_lock, which is
    // itself a member, and then returns the local copy. A caller must not touch the object after
    // its own release.
    if (c == 0) delete this;
    return c;
}

int DaemonProcess::display_ref() {
    ZV_LOCK_READ(ref_lock, REF_LOCK);
    int c = ref_count;
    ZV_LOCK_RELEASE(ref_lock, REF_LOCK);
    return c;
}

void DaemonProcess::endDaemon(DaemonTermRC rc) {
    if (rc != MASTER_DIRECTED_TERMINATION) host().daemonShutdown(1);
}

void DaemonProcess::startDaemonThread() {
    if (host().daemonsNotStarted()) {
        dprintfx(DBG_ALWAYS, "NOT Starting \"%s\" because the -n option was specified.\n",
                 executable().c_str());
        return;
    }
    string n = name();
    // Taken before the thread exists: a supervisor that ends at once would otherwise release a
    // reference nobody had taken.
    int c = get_ref(nullptr);
    dprintfx(DBG_REFCOUNT, "%s : %s reference count incremented to %d\n", __PRETTY_FUNCTION__,
             n.c_str(), c);
    int rc = Thread::start(Thread::default_attrs, DaemonProcess::startDaemon, this, 0, n.c_str());
    if (rc < 0 && rc != -99) {
        dprintfx(DBG_ALWAYS, "Cannot start new %s thread. rc = %d\n", n.c_str(), 1);
        // The thread will not run, so its reference is given back here. The messages use the
        // copied name because this release may delete the object.
        c = rel_ref(nullptr);
        dprintfx(DBG_REFCOUNT, "%s : %s reference count decremented to %d\n", __PRETTY_FUNCTION__,
                 n.c_str(), c);
        host().daemonExit(1);
    }
}

void DaemonProcess::startDaemon(void *arg) {
    DaemonProcess *d = static_cast<DaemonProcess *>(arg);
    // The thread holds no Configuration Lock while it supervises, so that a
    // re-read never waits for a supervisor; it takes it only to mail.
    DaemonTermRC rc = d->runDaemon();
    // Copied while the object certainly exists; the rel_ref below may delete it, and the name is
    // logged after that.
    string n = d->name();
    if (rc == RESTARTS_EXCEEDED) {
        host().daemonConfigRead();
        host().daemonRestartsExceeded(n);
        host().daemonConfigRelease();
    }
    d->endDaemon(rc);
    int c = d->rel_ref(nullptr);
    dprintfx(DBG_REFCOUNT, "%s : %s reference count decremented to %d\n", __PRETTY_FUNCTION__,
             n.c_str(), c);
}

DaemonTermRC DaemonProcess::runDaemon() {
    dprintfx(DBG_DETAIL, "Entering %s", __PRETTY_FUNCTION__);
    DaemonTermRC rc = UNSPECIFIED_TERMINATION;
    // superviseOnce returns 1 to go round again and sets rc only when it returns 0.
    while (superviseOnce(rc)) {
    }
    dprintfx(DBG_DETAIL, "Leaving %s", __PRETTY_FUNCTION__);
    return rc;
}

// One round: start, wait, judge the death. The lock is held from the test of _runs_here until the
// child exists, so a terminateDaemon comes either before, and nothing starts, or after, and there
// is a child to signal.
int DaemonProcess::superviseOnce(DaemonTermRC &rc) {
    ZV_LOCK_WRITE(_lock, lockName());
    if (!_runs_here) {
        postDeath(0);
        ZV_LOCK_RELEASE(_lock, lockName());
        rc = MASTER_DIRECTED_TERMINATION;
        return 0;
    }
    // Must precede spawn: a child that ends at once posts its death immediately, and a later reset
    // would wipe that out and leave the supervisor waiting.
    resetDeath();
    host().daemonSetEuid();
    int child = spawn();
    // Switched back before the result is looked at, so the failure path below does not keep
    // effective user 0.
    host().daemonUnsetEuid();
    if (child < 0) {
        dprintfx(DBG_ALWAYS, "Cannot spawn new %s Process\n", _name.c_str());
        // resetDeath has cleared the flag and no child will post it again, so without this
        // waitForDeath would hang.
        postDeath(0);
        ZV_LOCK_RELEASE(_lock, lockName());
        rc = INSUFFICIENT_MEMORY;
        return 0;
    }
    dprintfx(DBG_ALWAYS, "%s started, pid = %d\n", _name.c_str(), child);
    error_log(__FILE__, __LINE__, STARTED_ENTRY, "Started %s, pid and pgroup = %d", _name.c_str(),
              child);
    // The obituary uses what this program was started as, whatever a
    // validation meanwhile puts in place for the next start.
    string n = _name, program = _executable, logfile = _log;
    ZV_LOCK_RELEASE(_lock, lockName());

    // Waits without _lock, so that signals, termination and validation can proceed while the
    // program runs.
    _event.wait();
    int st = status;

    ZV_LOCK_WRITE(_lock, lockName());
    int runs = _runs_here, counted = _restarts;
    ZV_LOCK_RELEASE(_lock, lockName());
    // The low seven bits of a wait status hold the ending signal, 0 for a normal exit: 139 gives
    // 11 (with a core dump), 256 gives 0 and exit status 1. An obituary goes out only while the
    // restart count is 0, so a run of quick deaths is mailed once; a SIGKILL is not mailed at all.
    if (runs && (st & 0x7f) != SIGKILL && counted == 0) {
        host().daemonConfigRead();
        host().daemonObituary(st, n, program, logfile);
        host().daemonConfigRelease();
    }

    ZV_LOCK_WRITE(_lock, lockName());
    // Tested again because terminateDaemon may have run while the obituary was being sent without
    // the lock.
    if (!_runs_here) {
        ZV_LOCK_RELEASE(_lock, lockName());
        rc = MASTER_DIRECTED_TERMINATION;
        return 0;
    }
    string where = host().daemonHostName();
    int sig = st & 0x7f;
    if (sig != 0) {
        dprintfx(DBG_ALWAYS, "\"%s\" on \"%s\" died due to signal %d, attempting to restart\n",
                 n.c_str(), where.c_str(), sig);
    } else {
        dprintfx(DBG_ALWAYS,
                 "\"%s (configured as %s)\" on \"%s\" exited with status %d, attempting to "
                 "restart.\n",
                 n.c_str(), program.c_str(), where.c_str(), (st >> 8) & 0xff);
    }
    error_log(__FILE__, __LINE__, DIED_ENTRY, "The %s (process %d) died.\n", n.c_str(), child);
    ++_restarts;
    // With a limit of 2 and no decrement in between, the first two deaths lead to a restart and
    // the third makes 3 > 2 and ends supervision. A limit of 0 allows no restart.
    int exceeded = _restarts > _restarts_per_hour;
    ZV_LOCK_RELEASE(_lock, lockName());
    if (exceeded) {
        rc = RESTARTS_EXCEEDED;
        return 0;
    }
    return 1;
}

void DaemonProcess::decrementRestartCount() {
    ZV_LOCK_WRITE(_lock, lockName());
    // The floor of 0 keeps a quiet daemon from saving up extra restarts. Back at 0, the next death
    // can be mailed again.
    if (_restarts > 0) --_restarts;
    ZV_LOCK_RELEASE(_lock, lockName());
}

void DaemonProcess::sendSignal(int sig) {
    ZV_LOCK_WRITE(_lock, lockName());
    kill(sig);  // refused when no child runs
    ZV_LOCK_RELEASE(_lock, lockName());
}

void DaemonProcess::reconfigDaemon() {
    sendSignal(SIGHUP);
}

void DaemonProcess::terminateDaemon() {
    ZV_LOCK_WRITE(_lock, lockName());
    // Cleared under the same hold of the lock as the signal: the supervisor, woken by the death,
    // finds 0 and ends with MASTER_DIRECTED_TERMINATION instead of restarting. This call does not
    // wait for the program to end; waitForDeath does.
    _runs_here = 0;
    kill(SIGTERM);
    ZV_LOCK_RELEASE(_lock, lockName());
}

string DaemonProcess::name() {
    ZV_LOCK_READ(_lock, lockName());
    // The copy is made under the lock, so the caller's string is unaffected when a later validate
    // replaces the member.
    string v = _name;
    ZV_LOCK_RELEASE(_lock, lockName());
    return v;
}

string DaemonProcess::executable() {
    ZV_LOCK_READ(_lock, lockName());
    string v = _executable;
    ZV_LOCK_RELEASE(_lock, lockName());
    return v;
}

string DaemonProcess::log() {
    ZV_LOCK_READ(_lock, lockName());
    string v = _log;
    ZV_LOCK_RELEASE(_lock, lockName());
    return v;
}

string DaemonProcess::coredumpdir() {
    ZV_LOCK_READ(_lock, lockName());
    string v = _coredumpdir;
    ZV_LOCK_RELEASE(_lock, lockName());
    return v;
}

int DaemonProcess::restarts() {
    ZV_LOCK_READ(_lock, lockName());
    int v = _restarts;
    ZV_LOCK_RELEASE(_lock, lockName());
    return v;
}

int DaemonProcess::runsHere() {
    ZV_LOCK_READ(_lock, lockName());
    int v = _runs_here;
    ZV_LOCK_RELEASE(_lock, lockName());
    return v;
}

// --- The kinds ---

namespace {
// May be null; each configParms below then sets empty strings, and validateLocked rejects the
// daemon for its empty program.
ZvCluster *cluster() {
    return ZvConfig::this_cluster;
}
}  // namespace

void CMProcess::configParms() {
    DaemonProcess::configParms();
    ZvCluster *c = cluster();
    _name = cmName;
    _executable = c ? c->get_negotiator() : string("");
    _log = c ? c->get_cm_log() : string("");
    // Replaces the constructor's "/tmp" even when empty, in which case spawn passes no -C.
    _coredumpdir = c ? c->get_core_directory() : string("");
}

void ScheddProcess::configParms() {
    DaemonProcess::configParms();
    ZvCluster *c = cluster();
    _name = scheddName;
    _executable = c ? c->get_schedd() : string("");
    _log = c ? c->get_schedd_log() : string("");
    _coredumpdir = c ? c->get_core_directory() : string("");
}

void StartdProcess::configParms() {
    DaemonProcess::configParms();
    ZvCluster *c = cluster();
    _name = startdName;
    _executable = c ? c->get_startd() : string("");
    _log = c ? c->get_startd_log() : string("");
    _coredumpdir = c ? c->get_core_directory() : string("");
    // Fetched at every validation, so a changed setting takes effect at the next start, not in the
    // running program.
    _start_drained = host().daemonStartDrained();
}

int StartdProcess::validate() {
    if (DaemonProcess::validate() != 1) return -1;
    // The starter is a local object and must never be reference-counted, since a release to 0
    // would delete it. A starter without a program or log fails the execution daemon's validation
    // too.
    StarterProcess starter;
    return starter.validate();
}

int StartdProcess::spawn() {
    // Six entries are exactly enough for the fullest case: -f, -d, -C with its directory, and -c
    // with its directory.
    const char *a[6] = {"-f", nullptr, nullptr, nullptr, nullptr, nullptr};
    int n = 1;
    if (_start_drained) a[n++] = "-d";
    if (_coredumpdir.length() > 0) {
        a[n++] = "-C";
        a[n++] = _coredumpdir.c_str();
    }
    a[n++] = "-c";
    a[n++] = _comm_directory.c_str();
    return spawnWith(a, n);
}

void KbddProcess::configParms() {
    DaemonProcess::configParms();
    ZvCluster *c = cluster();
    _name = kbddName;
    _executable = c ? c->get_kbdd() : string("");
    _log = c ? c->get_kbdd_log() : string("");
    _coredumpdir = c ? c->get_core_directory() : string("");
}

void RegMgrProcess::configParms() {
    DaemonProcess::configParms();
    ZvCluster *c = cluster();
    _name = regmgrName;
    _executable = c ? c->get_region_mgr() : string("");
    _log = c ? c->get_region_mgr_log() : string("");
    _coredumpdir = c ? c->get_core_directory() : string("");
}

void ResMgrProcess::configParms() {
    DaemonProcess::configParms();
    ZvCluster *c = cluster();
    _name = resdName;
    _executable = c ? c->get_resource_mgr() : string("");
    _log = c ? c->get_resource_mgr_log() : string("");
    _coredumpdir = c ? c->get_core_directory() : string("");
}

void QryhelperProcess::configParms() {
    DaemonProcess::configParms();
    ZvCluster *c = cluster();
    _name = "Zorva_qryhelper";
    // secure_getenv: a set-user-id run never takes the program from its caller.
    const char *given = secure_getenv("QRYHELPER");
    // Only an unset variable leads to the default. One set to the empty string gives an empty
    // program, which validation rejects.
    if (given != nullptr) {
        _executable = given;
    } else {
        _executable = helper_beside(c ? c->get_negotiator() : string(""));
    }
    // The log name is built from the central manager's: "/var/log/cm" gives
    // "/var/log/cm.qryhelper". An empty one fails validation.
    string cm_log = c ? c->get_cm_log() : string("");
    // Without a central manager log there is no helper log either.
    _log = cm_log.length() > 0 ? cm_log + ".qryhelper" : string("");
    _coredumpdir = c ? c->get_core_directory() : string("");
}

// These values serve StartdProcess::validate alone: the program and log are checked there and the
// object is then dropped.
void StarterProcess::configParms() {
    DaemonProcess::configParms();
    ZvCluster *c = cluster();
    _name = starterName;
    _executable = c ? c->get_starter() : string("");
    _log = c ? c->get_starter_log() : string("");
    _coredumpdir = c ? c->get_core_directory() : string("");
}
