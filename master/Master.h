// The master daemon's process object: one per machine, run as root, reached
// everywhere through Master::theMaster. It reads and checks the
// configuration, listens on the master stream and datagram ports, starts
// and supervises the local daemons, and ends only through exit or the
// shutdown that sigShutdown starts. Lock order: shutting_down_lock, then
// daemon_list_lock, then a daemon's own lock (lib/thread/LockOrder.def).
#pragma once

#include <sys/types.h>
#include <time.h>

#include "lib/fwork/ZvNetProcess.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"
#include "lib/util/UiList.h"
#include "master/DaemonSlots.h"

class DaemonProcess;
class RestartTimer;

enum Shutdown_t { SHUTDOWN_NOT_ACTIVE = 0, SHUTDOWN_ACTIVE = 1 };

class Master : public ZvNetProcess {
public:
    // The slots of the daemon table.
    enum daemon_index {
        CM = 0,
        SCHEDD = 1,
        STARTD = 2,
        KBDD = 3,
        REGMGR = 4,
        RESD = 5,
        QRYHELPER = 6,
        DAEMON_SLOTS = 7
    };

    static Master *theMaster;
    // 1 while the master is to detach into the background (main's choice).
    static int background;

    explicit Master(int flags);
    ~Master() override;

    // Checks the user, then runs the framework; ends the process through
    // exit or the shutdown, never by returning.
    int main(int argc, char **argv);

    // --- Framework steps ---
    void startThreads() override;
    void initialize(int argc, char **argv) override;
    void config() override;
    void set_sigs() override;
    const char *netprocessService() override;
    int netprocessStreamPort() override;
    int netprocessDgramPort() override;
    const char *myName() override;
    const char *myDCEName() override;
    int transactionOrigin() override { return 9; }  // ZV_XactMaster
    void handleOpenReturn(int rc) override;
    void form_logfilename(string &name) override;
    string &get_debugflags() override;
    int get_max_log_size() override;
    int get_max_logbuffer_size() override;
    int get_trunc_on_open() override;
    void init_params() override;
    ZvConfig *allocateConfig() override;
    void set_dynamic_adapters() override { dynamic_adapters = 1; }
    void clear_dynamic_adapters() override { dynamic_adapters = 0; }
    int get_dynamic_adapters() override { return dynamic_adapters; }
    void handleSigquit() override;
    void handleSigint() override;
    void handleSigterm() override;
    void handleSighup() override;
    void handleSigusr2() override;

    // Logs the usage line and ends with status 1.
    [[noreturn]] void usage() override;
    // Ends the master with rc at once (no daemon is stopped); never returns.
    [[noreturn]] void exit(int rc) override EXCLUDES(shutting_down_lock);

    // --- Configuration ---
    void init_environ();
    void run_zorvarc();
    // COMM, checked once: every user may use it and the sticky bit is set;
    // otherwise the master ends with status 1.
    string &commDirectory() override;

    // --- Ending ---
    // Starts the shutdown once: a stop asked for ends with status 0, a failed
    // start-up step with its own non-zero rc.
    void sigShutdown(int rc = 0) EXCLUDES(shutting_down_lock);
    // Body of the shutdown thread.
    static void startShutdown(void *master);
    void stopTimers();
    // The last steps of every ending; never returns.
    [[noreturn]] void shutdown() override;
    bool shuttingDownMaster() EXCLUDES(shutting_down_lock);
    // The write end of the pipe on which a background master tells its
    // waiting parent that start-up succeeded; -1 when nobody waits.
    static int ready_fd;
    // Tells the waiting parent, once.
    static void reportReady();

    // --- The daemons (bodies with the supervision of the daemons) ---
    // Starts, stops or reconfigures the daemons for the configuration.
    void moveDaemons();
    // Stops every running daemon and waits for them.
    void terminateDaemons();
    // The restart timer's interval, in milliseconds (0 stops it).
    void setRestartTimerInterval(int ms);

    // --- The supervised daemons (master/MasterDaemons.cpp) ---
    // The daemon table's operations on daemon_processes.
    DaemonSlots daemonSlots() NO_THREAD_SAFETY_ANALYSIS {
        return DaemonSlots(daemon_processes, daemon_list_lock);
    }
    // What runnableDaemons reads of this machine and the environment.
    LocalDaemonSettings localDaemonSettings();
    void runnableDaemons(SimpleVector<int> &flags);
    int validateRunnableDaemons(SimpleVector<int> &flags);
    int startStopReconfig(SimpleVector<int> &flags, UiList<DaemonProcess> &stop);
    void decrementRestartCounts();
    void sendSigToDaemons(int sig);

    // --- Administrator mail (master/MasterMail.cpp) ---
    // Each mails the ZORVA_ADMIN list, reading the configuration: the caller
    // holds the Configuration Lock for read.
    // A daemon's death (its wait status) with the end of its log.
    void obituary(int status, const string &name, const string &program, const string &log);
    void mail_exceeded_restarts_per_hour(const string &name);
    // The text, then the last lines of the master's log when lines > 0.
    void mail_to_admin(const string &subject, const string &text, int lines);

    // --- Fields (start values: the constructor) ---
    int CM_state = 0, CM_timeout = 0, CM_heartbeat = 0;
    int reconfig_count = 0;
    int RESD_state = 0, RESD_timeout = 0, RESD_heartbeat = 0;
    int RegMgr_state = 0, RegMgr_timeout = 0, RegMgr_heartbeat = 0;

    // The daemon table, one slot per daemon_index; the master holds one
    // reference on each daemon in it.
    SimpleVector<DaemonProcess *> daemon_processes GUARDED_BY(daemon_list_lock);
    Semaphore daemon_list_lock;
    RestartTimer *theRestartTimer = nullptr;  // owned; made with the daemons

    string MasterExec, MasterLog;
    string ZorvaBin, LogDir;
    int cmrInterval = 0, resdrInterval = 0, regmgrrInterval = 0;  // seconds
    int RestartInterval = 0;                                      // milliseconds
    int MachineType = 0;
    int Machine_Authenticate = 0;
    int FullVersion = 0;  // 1 option -V, 2 option -E
    int TermLog = 0;      // count of -t
    int NotFlag = 0;      // count of -n: no daemon is started
    int PublishObituaries = 0, Lines = 0;
    int RestartsPerHour = 0;
    int drain_startd = 0;  // -d: the execution daemon starts drained
    int Master_Recycle = 0;
    Semaphore shutting_down_lock;
    Shutdown_t shutting_down GUARDED_BY(shutting_down_lock) = SHUTDOWN_NOT_ACTIVE;
    int shutdown_rc GUARDED_BY(shutting_down_lock) = 0;
    bool tcp_reuse_env_var_set = false;
    int dynamic_adapters = 0;
};

// 1 suppresses the start-up banner (-q).
extern int quietmode;
