// The master's re-reading, its SIGINT restart of every daemon, SIGUSR2 to
// the daemons, the stop asked for, the recycle and the time-wait switch.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/fwork/DaemonNames.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/Printer.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Process.h"
#include "lib/thread/Thread.h"
#include "master/Master.h"

namespace {

// The switch's first character, or '\0' when the file cannot be read.
char readSwitch(int fd) {
    char buf[1024];
    ssize_t n = pread(fd, buf, sizeof buf, 0);
    return n > 0 ? buf[0] : '\0';
}

// Turns the switch from one state to the other; true when it did.
bool flipSwitch(const std::string &path, char from, char to) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool flipped = readSwitch(fd) == from && pwrite(fd, &to, 1, 0) == 1;
    close(fd);
    return flipped;
}

std::string localHost() {
    char host[256];
    if (gethostname(host, sizeof host) != 0) host[0] = '\0';
    host[sizeof host - 1] = '\0';
    return host;
}

}  // namespace

// The re-read runs on a thread of its own: waiting for a stopped daemon
// needs the signal thread, which reports the daemons' deaths.
void Master::handleSighup() {
    dprintfx(DBG_ALWAYS, "Received SIGHUP. Rereading configuration files...\n");
    int rc = Thread::start(Thread::default_attrs, &Master::sighupReconfig, this, 0,
                           "master reconfiguration");
    if (rc < 0 && rc != -99)
        dprintfx(DBG_ALWAYS, "Cannot start new reconfiguration thread. rc = %d\n", rc);
}

void Master::sighupReconfig(void *arg) {
    // One re-read at a time, in the order of the signals.
    static StdMutex one_at_a_time;
    StdMutexLock hold(one_at_a_time);
    ZvNetProcess::lockConfigRead();
    static_cast<Master *>(arg)->reconfigCmd();
    ZvNetProcess::unlockConfig();
}

// Unchecked: the Configuration Lock is the process object's, traded from the
// caller's read hold to a write hold and back.
void Master::reconfigCmd() NO_THREAD_SAFETY_ANALYSIS {
    ++reconfig_count;
    // An active alternate manager would go back to stand-by here.
    const struct {
        int type_bit, state;
        const char *role;
    } alternates[] = {{0x40, CM_state, "central manager"},
                      {0x1000, RESD_state, "resource manager"},
                      {0x400, RegMgr_state, "region manager"}};
    for (const auto &a : alternates)
        if ((MachineType & a.type_bit) != 0 && a.state == 2)
            dprintfx(DBG_ALWAYS,
                     "Master::reconfigCmd: returning the active alternate %s to stand-by is not "
                     "built yet; it stays active.\n",
                     a.role);
    showMessageSaveDir = 1;
    ZvNetProcess::unlockConfig();
    ZvNetProcess::lockConfigWrite();
    init_params();
    ZvNetProcess::unlockConfig();
    ZvNetProcess::lockConfigRead();
    moveDaemons();
    if (RESD_state == 2)
        dprintfx(DBG_ALWAYS,
                 "Master::reconfigCmd: the job-queue daemon list timer is not built yet; it is "
                 "not started.\n");
}

void Master::handleSigint() {
    dprintfx(DBG_ALWAYS, "Received SIGINT. Killing and restarting all daemons...\n");
    int rc = Thread::start(Thread::default_attrs, &Master::sigintShutdownRestart, this, 0,
                           "master shutdown-restart");
    if (rc < 0 && rc != -99) {
        dprintfx(DBG_ALWAYS, "Cannot start new shutdown-restart thread. rc = %d\n", rc);
        fflush(nullptr);
        _exit(1);
    }
}

void Master::sigintShutdownRestart(void *arg) {
    Master *m = static_cast<Master *>(arg);
    m->modifyTCPreuse();
    m->terminateDaemons();
    m->restoreTCPreuse();
    m->terminateUserProcesses();
    m->moveDaemons();
}

void Master::handleSigusr2() {
    ZvNetProcess::handleSigusr2();
    sendSigToDaemons(SIGUSR2);
}

void Master::shutdownCmd() {
    dprintfx(DBG_ALWAYS, "Master shutting down now.\n");
    sigShutdown();
}

void Master::terminateUserProcesses() {
    ZV_LOCK_READ(user_process_list_lock, "user_process_list_lock");
    UiList<Process>::cursor_t at = nullptr;
    for (Process *p = user_process_list.next(at); p != nullptr; p = user_process_list.next(at)) {
        if (p->pid < 0) continue;
        dprintfx(DBG_ALWAYS, "%s: Sending SIGTERM to pid %lld.\n", __PRETTY_FUNCTION__,
                 static_cast<long long>(p->pid));
        p->kill(SIGTERM);
    }
    ZV_LOCK_RELEASE(user_process_list_lock, "user_process_list_lock");
}

void Master::restart_master() {
    {
        ZV_LOCK_WRITE(shutting_down_lock, "shutting_down_lock");
        bool already = shutting_down == SHUTDOWN_ACTIVE;
        shutting_down = SHUTDOWN_ACTIVE;
        ZV_LOCK_RELEASE(shutting_down_lock, "shutting_down_lock");
        if (already) return;
    }
    ZvNetProcess::shutdown();
    modifyTCPreuse();
    terminateDaemons();
    restoreTCPreuse();
    terminateUserProcesses();

    std::string exec = MasterExec.c_str();
    std::string base = programBaseName();
    std::vector<char *> argv;
    argv.push_back(base.data());
    for (std::string &o : kept_options) argv.push_back(o.data());
    char recycled[] = "-r";
    argv.push_back(recycled);
    argv.push_back(nullptr);
    NetProcess::setEuid(0);
    // What the log holds back would be lost with this image.
    if (Printer *p = Printer::defPrinter()) p->flush();
    fflush(nullptr);
    execv(exec.c_str(), argv.data());
    int err = errno;
    NetProcess::unsetEuid();
    dprintfx(DBG_ALWAYS,
             "Error: Exec of \"%s\" on \"%s\" failed - errno = %d. Zorvane will be terminated.\n",
             masterName, localHost().c_str(), err);
    {
        ZV_LOCK_WRITE(shutting_down_lock, "shutting_down_lock");
        shutting_down = SHUTDOWN_NOT_ACTIVE;
        ZV_LOCK_RELEASE(shutting_down_lock, "shutting_down_lock");
    }
    sigShutdown(1);
}

std::string Master::tcpReusePath() {
    const char *test_only = secure_getenv("ZV_TEST_ONLY_TCP_TW_RECYCLE_FILE");
    if (test_only != nullptr && *test_only != '\0') return test_only;
    return "/proc/sys/net/ipv4/tcp_tw_recycle";
}

void Master::modifyTCPreuse() {
    if (!tcp_reuse_env_var_set) return;
    StdMutexLock hold(tcp_reuse_mtx);
    if (flipSwitch(tcpReusePath(), '0', '1')) tcp_reuse_setting_modified = true;
}

void Master::restoreTCPreuse() {
    if (!tcp_reuse_env_var_set) return;
    StdMutexLock hold(tcp_reuse_mtx);
    if (!tcp_reuse_setting_modified) return;
    if (flipSwitch(tcpReusePath(), '1', '0')) tcp_reuse_setting_modified = false;
}
