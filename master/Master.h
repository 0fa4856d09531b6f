// The master daemon's process object: one per machine, run as root, reached
// everywhere through Master::theMaster. It reads and checks the
// configuration, listens on the master stream and datagram ports, starts
// and supervises the local daemons, and ends only through exit or the
// shutdown that sigShutdown starts. Lock order: shutting_down_lock, then
// daemon_list_lock, then a daemon's own lock (lib/thread/LockOrder.def).
#pragma once

#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

#include "lib/fwork/ZvNetProcess.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/StdMutex.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"
#include "lib/util/UiList.h"
#include "master/DaemonSlots.h"

class DaemonProcess;
class Process;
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
    // argv[0] after its last "/", as initialize took it.
    static const char *programBaseName();
    // Logs the version line (program, release, build, date, system, 234).
    static void versionLine();
    // 1 while the master is to detach into the background (main's choice).
    static int background;

    // The log is opened by init_printer, after the start-up checks.
    explicit Master(int flags);
    // Releases the table's reference on each daemon and empties the slots;
    // takes daemon_list_lock for write.
    ~Master() override EXCLUDES(daemon_list_lock);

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

    // --- Re-reading, restarting and recycling (master/MasterSignals.cpp) ---
    // Re-reads the configuration and brings the daemons in line with it.
    // Expects the Configuration Lock held for read by the calling thread; it
    // is held for write around the reading and for read again on return.
    void reconfigCmd();
    // A stop asked for: logs it and starts the shutdown (status 0).
    void shutdownCmd();
    // Body of the SIGHUP thread: reconfigCmd under the Configuration Lock.
    static void sighupReconfig(void *master);
    // Body of the SIGINT thread: every daemon stopped and started again.
    static void sigintShutdownRestart(void *master);
    // Stops the daemons and re-executes MASTER with the options kept from
    // this master's command line and "-r"; a failed re-execution shuts the
    // master down with status 1. Does nothing while a shutdown is active.
    void restart_master() EXCLUDES(shutting_down_lock);
    // The time-wait switch: on while the daemons are being stopped, when
    // ZV_ENABLE_TCP_REUSE asked for it and it was found off; restore turns
    // back off only what modify turned on.
    void modifyTCPreuse() EXCLUDES(tcp_reuse_mtx);
    void restoreTCPreuse() EXCLUDES(tcp_reuse_mtx);
    // SIGTERM to each program the master runs for a user; neither waits nor
    // removes them.
    void terminateUserProcesses() EXCLUDES(user_process_list_lock);
    // The switch's file; ZV_TEST_ONLY_TCP_TW_RECYCLE_FILE replaces it in tests.
    static std::string tcpReusePath();

    // --- Start-up checks and banner (master/MasterStartup.cpp) ---
    // The checks and banner on the terminal; then, unless -t keeps the log
    // on the terminal, the log is opened and standard error goes onto
    // /dev/null at the first configuration.
    void init_printer(int) override;
    void write_to_stderr();
    // Reports a daemon port in use; the name "final" ends the master with 1.
    void give_startup_errors(const char *name, int port);
    // The installation prefix of the version files and the resource
    // manager's tools; ZV_TEST_ONLY_PACKAGE_PREFIX replaces it in tests.
    static std::string packagePrefix();

    // --- Fields (start values: the constructor) ---
    int CM_state = 0, CM_timeout = 0, CM_heartbeat = 0;
    int reconfig_count = 0;
    // Set at start and by each re-read: the next failed log save mails the
    // administrators once.
    int showMessageSaveDir = 1;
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
    StdMutex tcp_reuse_mtx;
    bool tcp_reuse_setting_modified GUARDED_BY(tcp_reuse_mtx) = false;
    int StartupError = 0;
    string ZorvaResmgrBin;
    // The programs the master runs for users (none yet).
    Semaphore user_process_list_lock;
    UiList<Process> user_process_list GUARDED_BY(user_process_list_lock);
    // What a recycle passes on of this master's options: -f first, then -d,
    // -t and -q as given.
    std::vector<std::string> kept_options;
    int dynamic_adapters = 0;
};

// 1 suppresses the start-up banner (-q).
extern int quietmode;
