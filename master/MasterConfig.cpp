// The master's configuration step: its environment, the values it reads and
// checks, the communication directory and the start-up script.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvConfigMaster.h"
#include "lib/config/ZvMachineStanza.h"
#include "lib/fwork/DaemonNames.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/KorixErrorLog.h"
#include "master/Master.h"
#include "master/MasterConfigHold.h"
#include "master/MasterDaemonsRunsHere.h"
#include "master/StartupScript.h"

// The C library's environment pointer. init_environ points it at the list built here, so later
// getenv calls and programs started with the current environment see that list.
extern char **environ;

namespace {

// Held as a whole "NAME=value" entry because it goes into the environment list unchanged.
constexpr const char *DEFAULT_PATH = "PATH=/bin:/usr/bin:/usr/ucb:/etc:/usr/etc";

// Each thread has its own copy, false until set() runs on that thread. Master::config sets it and
// Master::startThreads clears it, so both must run on the same thread for the pair to match.
thread_local bool config_read_held = false;

// The environment built by init_environ; its texts live as long as the
// process.
std::vector<char *> &environment() {
    // Static because environ keeps pointing into this vector's storage after init_environ returns;
    // a local vector would leave it dangling.
    static std::vector<char *> env;
    return env;
}

// secure_getenv gives null in a secure execution, such as a set-user-ID program started by another
// user, so a caller must treat null as "not set". It searches the list that init_environ has
// installed, not the one the process was started with.
const char *envValue(const char *name) {
    return secure_getenv(name);
}

// The heartbeat rule of a manager role: seconds between heartbeats, and the
// seconds of silence after which the manager counts as gone.
struct Heartbeat {
    int heartbeat;
    // Also in seconds: heartbeatRule has already multiplied the configured count by the interval,
    // so it must not be multiplied again.
    int timeout;
};

}  // namespace

namespace MasterConfigHold {
// A plain flag, not a count: two calls of set() are undone by one clear().
void set() {
    config_read_held = true;
}
void clear() {
    config_read_held = false;
}
bool held() {
    return config_read_held;
}
}  // namespace MasterConfigHold

// The order matters: init_params reads the environment that init_environ leaves, and commDirectory
// needs the cluster configuration that init_params has checked.
void Master::config() {
    // The framework runs the start-up steps with the Configuration Lock
    // held for read on this thread.
    MasterConfigHold::set();
    dprintfx(DBG_DETAIL, "Entering Master::config\n");
    init_environ();
    init_params();
    // init_params reports a fatal problem by calling sigShutdown and returning, not by a result.
    // Without this test the directory check would still run during the shutdown and could send a
    // mail of its own.
    if (!shuttingDownMaster()) commDirectory();
    dprintfx(DBG_DETAIL, "Leaving Master::config\n");
}

// Builds a new list and makes it the process's environment. The real user id decides: a caller
// other than root keeps nothing but the default PATH, while root keeps every entry and gains the
// default PATH only if it has none.
void Master::init_environ() {
    dprintfx(DBG_DETAIL, "Entering Master::init_environ\n");
    std::vector<char *> &env = environment();
    env.clear();
    if (getuid() != 0) {
        // A set-user-id run: nothing of the caller's environment reaches
        // the daemons it starts as root.
        env.push_back(strdup(DEFAULT_PATH));
    } else {
        bool has_path = false;
        for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
            // The five characters include the equals sign, so a variable such as PATHEXT is not
            // taken for PATH.
            if (strncmp(*e, "PATH=", 5) == 0) {
                has_path = true;
                env.push_back(strdup(*e));
            } else {
                // Only the pointer is taken over; the text stays where it was, so it must not be
                // freed through this list.
                env.push_back(*e);
            }
        }
        if (!has_path) env.push_back(strdup(DEFAULT_PATH));
    }
    // Readers of environ stop at a null pointer, so it has to be the last entry.
    env.push_back(nullptr);
    // Done after the last push_back, because a growing vector may move its storage and leave
    // environ pointing at the old block.
    environ = env.data();
    dprintfx(DBG_DETAIL, "New environment\n");
    for (char **e = environ; *e != nullptr; ++e) dprintfx(DBG_DETAIL, "%s\n", *e);
    dprintfx(DBG_DETAIL, "Leaving Master::init_environ\n");
}

namespace {

// Applies the heartbeat rule to one role's two keywords.
Heartbeat heartbeatRule(int interval, int count, const char *interval_kw, const char *count_kw,
                        const char *hb_line, const char *to_line) {
    // The count is a number of missed intervals, not seconds. An interval of 60 with a count of 3
    // gives a timeout of 180; an interval of 0 becomes 300, and with a count of 0 the timeout is
    // then 6 * 300 = 1800.
    Heartbeat h;
    h.heartbeat = interval;
    dprintfx(DBG_DETAIL, hb_line, interval);
    if (h.heartbeat < 1) {
        dprintfx(DBG_ALWAYS, "WARNING: Value specified for %s\n", interval_kw);
        dprintfx(DBG_ALWAYS, "%8s (%d) is invalid. Default value (%d) will be used.\n\n", " ",
                 interval, 300);
        h.heartbeat = 300;
    }
    dprintfx(DBG_DETAIL, to_line, count);
    if (count < 1) {
        // Uses the corrected interval, so the default is above zero even when both keywords are
        // invalid.
        h.timeout = 6 * h.heartbeat;
        dprintfx(DBG_ALWAYS, "WARNING: Value specified for %s (%d) \n", count_kw, count);
        dprintfx(DBG_ALWAYS, "%8s is invalid. Default value (%d) will be used.\n\n", " ",
                 h.timeout);
    } else {
        h.timeout = h.heartbeat * count;
    }
    return h;
}

// The local machine's stanza, referenced; null when the configuration has
// none.
ZvMachineStanza *localMachineStanza() {
    // Looks the host up by its full name first and then by the part before the first dot:
    // "n1.site" is tried as "n1.site" and then as "n1". The caller has to give the reference back
    // with rel_ref.
    char host[256];
    if (gethostname(host, sizeof host) != 0) return nullptr;
    // gethostname need not end a truncated name with a null byte.
    host[sizeof host - 1] = '\0';
    ZvConfig *found = ZvConfig::find_stanza(host, ZV_MachineType);
    if (found == nullptr) {
        char *dot = strchr(host, '.');
        if (dot != nullptr) {
            *dot = '\0';
            found = ZvConfig::find_stanza(host, ZV_MachineType);
        }
    }
    ZvMachineStanza *m = dynamic_cast<ZvMachineStanza *>(found);
    // A stanza of another type is not handed to the caller, so its reference must be given back
    // here.
    if (m == nullptr && found != nullptr) found->rel_ref("localMachineStanza");
    return m;
}

// The system error log entry of a failed configuration check.
void fatalEntry(const char *entry) {
    KorixErrorLog(MASTER_ERROR_ID, entry);
}

}  // namespace

// Reads and checks the configuration in a fixed order. Each fatal check logs its reason, calls
// sigShutdown(1) and returns at once, so members set by later steps keep their former values; a
// caller learns of it through shuttingDownMaster.
void Master::init_params() {
    // 1, 2: the environment of a daemon run.
    const char *malloctype = envValue("MALLOCTYPE");
    // An empty value counts as not set, and a nonzero FullVersion passes over the check.
    // ZV_MALLOCTYPE with exactly the same text lets the start go on; the comparison is
    // case-sensitive.
    if (malloctype != nullptr && *malloctype != '\0' && FullVersion == 0) {
        const char *own = envValue("ZV_MALLOCTYPE");
        if (own == nullptr || strcmp(own, malloctype) != 0) {
            dprintfx(DBG_ALWAYS, "MALLOCTYPE = %s\n", malloctype);
            dprintfx(DBG_ALWAYS,
                     "Zorvane daemons cannot be run with environment variable MALLOCTYPE set. "
                     "Zorvane has NOT been started.\n");
            sigShutdown(1);
            return;
        }
    }
    const char *ldr = envValue("LDR_CNTRL");
    // Only the values "y" and "m" of large_page_data stop the start, in upper or lower case, and
    // only when they are the whole text of the variable.
    if (ldr != nullptr && *ldr != '\0' && FullVersion == 0 &&
        (strcasecmp(ldr, "large_page_data=y") == 0 || strcasecmp(ldr, "large_page_data=m") == 0)) {
        dprintfx(DBG_ALWAYS, "LDR_CNTRL = %s\n", ldr);
        dprintfx(DBG_ALWAYS,
                 "Zorvane daemons cannot be run with large pages enabled.\n You must disable "
                 "large pages in your environment before starting Zorvane.  Zorvane has NOT been "
                 "started.\n");
        sigShutdown(1);
        return;
    }
    // 3
    const char *reuse = envValue("ZV_ENABLE_TCP_REUSE");
    // The flag is only ever raised here; any value other than "yes" leaves it as it was.
    if (reuse != nullptr && strcasecmp(reuse, "yes") == 0) tcp_reuse_env_var_set = true;

    // 5: the framework's reading of the files.
    ZvNetProcess::init_params();
    // Read only after the framework's step, and tested before use because everything below goes
    // through it.
    ZvCluster *c = ZvConfig::this_cluster;
    if (c == nullptr) {
        dprintfx(DBG_ALWAYS, "No configuration is in force.\nZorvane will be terminated.\n");
        sigShutdown(1);
        return;
    }

    // 6: security mechanisms this system does not offer.
    const char *unsupported = nullptr;
    // DCE is tested first: with DCE enablement on and the mechanism set to "AEGIX", the message
    // names DCE. The names match in upper or lower case.
    if (c->get_dce_enablement() != 0 || strcasecmp(c->get_sec_mechanism().c_str(), "DCE") == 0)
        unsupported = "DCE";
    else if (strcasecmp(c->get_sec_mechanism().c_str(), "AEGIX") == 0)
        unsupported = "AEGIX";
    if (unsupported != nullptr) {
        dprintfx(DBG_CATALOG | DBG_ALWAYS, 1, 78,
                 "%1$s: 7315-047 Version %2$s of Zorvane for Linux does not support %3$s "
                 "security.\n",
                 masterName, ZV_RELEASE, unsupported);
        dprintfx(DBG_ALWAYS, "Zorvane will be terminated.\n");
        sigShutdown(1);
        return;
    }

    // 7: the product user.
    string user = ZvConfig::master_config().userid;
    // The user must exist before run_zorvarc, which looks it up again to find the home directory.
    if (getpwnam(user.c_str()) == nullptr) {
        dprintfx(DBG_CATALOG | DBG_ALWAYS, 1, 153,
                 "%1$s: 7315-712 Zorvane daemons cannot be run while ZorvaUserid \"%2$s\" is not "
                 "in /etc/passwd file.\n",
                 masterName, user.c_str());
        dprintfx(DBG_ALWAYS, "Zorvane will be terminated.\n");
        sigShutdown(1);
        return;
    }

    // 8, 9
    MasterExec = c->get_master();
    // Tested before access() so that a missing keyword gets its own message and is not reported as
    // a file that cannot be executed.
    if (MasterExec.length() == 0) {
        fatalEntry("MASTER not specified in config file. Exiting");
        dprintfx(DBG_ALWAYS, "MASTER not specified in config file.\n");
        dprintfx(DBG_ALWAYS, "Zorvane will be terminated\n");
        sigShutdown(1);
        return;
    }
    dprintfx(DBG_DETAIL, "CONFIG - Master::init_params - Master_executable = %s\n",
             MasterExec.c_str());
    // access() judges by the real user id, not the effective one, so in a set-user-id run the
    // caller's own rights decide.
    if (access(MasterExec.c_str(), X_OK) != 0) {
        // Saved at once, since the logging calls below may change errno before it is printed.
        int err = errno;
        string entry;
        fatalEntry(
            dprintfToBuf(entry, "MASTER=%s: cannot execute. Exiting", MasterExec.c_str()).c_str());
        dprintfx(DBG_ALWAYS, "MASTER=%s: cannot execute, accessx rc = %d, errno = %d\n",
                 MasterExec.c_str(), -1, err);
        dprintfx(DBG_ALWAYS, "Zorvane will be terminated\n");
        sigShutdown(1);
        return;
    }
    MasterLog = c->get_master_log();
    if (MasterLog.length() == 0) {
        fatalEntry("MASTER_LOG not specified in config file. Exiting.");
        dprintfx(DBG_ALWAYS, "MASTER_LOG not specified in config file.\n");
        dprintfx(DBG_ALWAYS, "Zorvane will be terminated\n");
        sigShutdown(1);
        return;
    }
    dprintfx(DBG_DETAIL, "CONFIG - Master::init_params - Master_log = %s\n", MasterLog.c_str());

    // 10
    Machine_Authenticate = c->get_machine_authenticate();
    dprintfx(DBG_DETAIL, "CONFIG - Master::init_params - Machine_Authenticate = %d\n",
             Machine_Authenticate);
    // From here on a reference may be held: each later way out of this function has to release it,
    // as the administrator check and the last step do.
    ZvMachineStanza *local = localMachineStanza();
    if (local != nullptr) {
        // A machine without a stanza is fatal only when Machine_Authenticate is nonzero. With 0
        // the start goes on and local stays null, which is why later steps test it.
        dprintfx(DBG_ALWAYS, "%s is on the cluster machine list\n", local->getMyName().c_str());
    } else if (Machine_Authenticate != 0) {
        fatalEntry("This machine is not in machine list. Exiting");
        dprintfx(DBG_ALWAYS, "Zorvane cannot continue; this host not in machine list\n");
        sigShutdown(1);
        return;
    }

    // 11
    const Vector<string> &admins = c->get_zorva_admin();
    // The size is tested first, so that element 0 is not read from an empty list. An empty first
    // name counts as no administrators, the same rule recipients() applies to the mails.
    if (admins.size() == 0 || const_cast<Vector<string> &>(admins)[0].length() == 0) {
        if (local != nullptr) local->rel_ref("Master::init_params");
        fatalEntry("ZORVA_ADMIN not specified in config file. Exiting");
        dprintfx(DBG_ALWAYS, "ZORVA_ADMIN not specified in config file\n");
        dprintfx(DBG_ALWAYS, "Zorvane will be terminated\n");
        sigShutdown(1);
        return;
    }
    for (int i = 0; i < admins.size(); ++i) {
        const string &a = const_cast<Vector<string> &>(admins)[i];
        // The listing stops at the first empty name: "op1", "", "op2" logs only "op1".
        if (a.length() == 0) break;
        dprintfx(DBG_ALWAYS, "%s is a Zorvane administrator \n", a.c_str());
    }

    // 12
    ZorvaBin = c->get_bin();
    // Unlike MASTER and MASTER_LOG, a missing BIN is only a warning and the start goes on.
    if (ZorvaBin.length() == 0)
        dprintfx(DBG_ALWAYS, "BIN not specified in config file; function may be lost.\n");
    else
        dprintfx(DBG_DETAIL, "CONFIG - Master::init_params - ZorvaBin = %s\n", ZorvaBin.c_str());
    LogDir = c->get_log_directory();

    // 13: the manager roles stay unset until failover takes part.
    MachineType = 0;

    // 14
    PublishObituaries = c->get_publish_obituaries();
    dprintfx(DBG_DETAIL, "CONFIG - Master::init_params - PublishObituaries = %d\n",
             PublishObituaries);
    Lines = c->get_obituary_log_length();
    dprintfx(DBG_DETAIL, "CONFIG - Master::init_params - Lines = %d\n", Lines);
    RestartsPerHour = c->get_restarts_per_hour();
    dprintfx(DBG_DETAIL, "CONFIG - Master::init_params - RestartsPerHour = %d\n", RestartsPerHour);
    // The cap keeps the interval worked out below from falling under 3600000 / 120 = 30000 ms.
    if (RestartsPerHour > 120) {
        RestartsPerHour = 120;
        dprintfx(DBG_ALWAYS, "Reduced RESTARTS_PER_HOUR to %d\n", RestartsPerHour);
    }
    // Milliseconds per allowed restart: 12 an hour gives 300000. Zero is handled apart because it
    // cannot be a divisor; it gives 32767 ms.
    RestartInterval = RestartsPerHour == 0 ? 32767 : 3600000 / RestartsPerHour;
    setRestartTimerInterval(RestartInterval);

    // 15
    int policy = c->get_job_limit_policy();
    // This check and the next only warn; a bad value does not stop the start.
    if (policy < 1) {
        dprintfx(DBG_ALWAYS, "WARNING: Value specified for JOB_LIMIT_POLICY (%d) is invalid\n",
                 policy);
        dprintfx(DBG_ALWAYS, "%8s Default value (POLLING_FREQUENCY*POLLS_PER_UPDATE)\n", " ");
        dprintfx(DBG_ALWAYS, "%8s will be used\n\n", " ");
    }
    int acct = c->get_job_acct_q_policy();
    if (acct < 1) {
        dprintfx(DBG_ALWAYS, "WARNING: Value specified for JOB_ACCT_Q_POLICY (%d) is invalid\n",
                 acct);
        dprintfx(DBG_ALWAYS, "%8s Default value (%d) will be used\n\n", " ", 300);
    }

    // 16 to 18: the role timers come with failover; the values are kept.
    Heartbeat cmh = heartbeatRule(c->get_cm_heartbeat_interval(), c->get_central_manager_timeout(),
                                  "CENTRAL_MANAGER_HEARTBEAT_INTERVAL", "CENTRAL_MANAGER_TIMEOUT",
                                  "CONFIG - Master::init_params - CM_heartbeat = %d\n",
                                  "CONFIG - Master::init_params - CM_timeout = %d\n");
    // Both values are in seconds and come out of the rule above zero for ordinary settings. The
    // same pattern follows for the other two roles, each with its own pair of keywords.
    CM_heartbeat = cmh.heartbeat;
    CM_timeout = cmh.timeout;
    cmrInterval = CM_heartbeat;
    Heartbeat rh = heartbeatRule(c->get_resource_manager_heartbeat_interval(),
                                 c->get_resource_manager_timeout(),
                                 "RESOURCE_MANAGER_HEARTBEAT_INTERVAL", "RESOURCE_MANAGER_TIMEOUT",
                                 "CONFIG - Master::init_params - RESD_heartbeat = %d\n",
                                 "CONFIG - Master::init_params - RESD_timeout = %d\n");
    RESD_heartbeat = rh.heartbeat;
    RESD_timeout = rh.timeout;
    resdrInterval = RESD_heartbeat;
    Heartbeat gh =
        heartbeatRule(c->get_failover_heartbeat_interval(), c->get_failover_heartbeat_retries(),
                      "FAILOVER_HEARTBEAT_INTERVAL", "FAILOVER_HEARTBEAT_RETRIES",
                      "CONFIG - Master::init_params - REGMGR_heartbeat = %d\n",
                      "CONFIG - Master::init_params - REGMGR_timeout = %d\n");
    RegMgr_heartbeat = gh.heartbeat;
    RegMgr_timeout = gh.timeout;
    regmgrrInterval = RegMgr_heartbeat;

    // 21
    run_zorvarc();

    // 22
    if (local != nullptr) {
        // The report goes out only if both daemons are configured off; if either runs here,
        // nothing is queued. The two zeros are the startd and schedd values that are sent.
        if (local->get_startd_runs_here() == 0 && local->get_schedd_runs_here() == 0) {
            dprintfx(DBG_DETAIL,
                     "Startd and Schedd are both configured to FALSE, updating Central "
                     "Manager. \n");
            queueNegotiator(new SendCMDaemonsRunsHereOutboundTransaction(0, 0));
        }
        // Gives back the reference taken by localMachineStanza; local must not be used after this.
        local->rel_ref("Master::init_params");
    }
    dprintfx(DBG_DETAIL, "Leaving Master::init_params\n");
}

void Master::run_zorvarc() {
    // The result lies in storage that a later getpwnam call may overwrite, so the path is built
    // from it right away. A user that is not found means no script is run.
    struct passwd *pw = getpwnam(ZvConfig::master_config().userid.c_str());
    if (pw == nullptr) return;
    string path;
    dprintfToBuf(path, "%s/%s", pw->pw_dir, ".zvrc");
    runStartupScript(path.c_str(), STARTUP_SCRIPT_TIME_LIMIT_S);
}

// Returns the checked directory. While comm_dir is set it is returned as it stands, without
// another stat, so a changed COMM value is not picked up by later calls.
string &Master::commDirectory() {
    if (comm_dir.length() > 0) return comm_dir;
    ZvCluster *c = ZvConfig::this_cluster;
    // No configuration is treated like an empty COMM keyword: both end as ENOENT below.
    string dir = c != nullptr ? c->get_comm() : string("");
    int err = 0;
    struct stat st;
    if (dir.length() == 0) {
        err = ENOENT;
    } else if (stat(dir.c_str(), &st) != 0) {
        err = errno;
    } else {
        // Every user reads, writes and searches it; the sticky bit keeps
        // one user from replacing another's sockets.
        mode_t all = S_IROTH | S_IWOTH | S_IXOTH;
        // All three permissions for others and the sticky bit are required: mode 1777 passes,
        // while 0777 (no sticky bit) and 1775 (others cannot write) both give EACCES.
        if (!S_ISDIR(st.st_mode))
            err = ENOTDIR;
        else if ((st.st_mode & all) != all || (st.st_mode & S_ISVTX) == 0)
            err = EACCES;
    }
    // Each of the three lines is logged on its own and also gathered in text, so that the log and
    // the mail say the same.
    if (err != 0) {
        char host[256];
        if (gethostname(host, sizeof host) != 0) host[0] = '\0';
        host[sizeof host - 1] = '\0';
        string line, text, subject;
        dprintfToBuf(line,
                     "Access is not permitted for all users to the communication directory %s "
                     "specified by the COMM configuration keyword. errno=%d [%s]\n",
                     dir.c_str(), err, strerror(err));
        dprintfx(DBG_ALWAYS, "%s\n", withoutFinalNewline(line.c_str()).c_str());
        // The line already ends with a newline; the second one leaves an empty line between the
        // paragraphs of the mail.
        text = text + line + "\n";
        dprintfToBuf(line,
                     "Zorvane daemons cannot run on %s with this communication directory access "
                     "problem.\n",
                     host);
        dprintfx(DBG_ALWAYS, "%s\n", withoutFinalNewline(line.c_str()).c_str());
        text = text + line + "\n";
        dprintfToBuf(line, "The \"COMM\" keyword in the configuration file must be changed on %s\n",
                     host);
        dprintfx(DBG_ALWAYS, "%s\n", withoutFinalNewline(line.c_str()).c_str());
        text = text + line;
        dprintfx(DBG_ALWAYS,
                 "Reporting communication directory access problem to administrators.\n");
        // The mail has to go out before the exit. A line count of 0 leaves the log's tail out of
        // it.
        mail_to_admin(dprintfToBuf(subject, 22, 32, "Zorvane Problem\n"), text, 0);
        Master::exit(1);
    }
    comm_dir = dir;
    return comm_dir;
}

void Master::form_logfilename(string &name) {
    ZvCluster *c = ZvConfig::this_cluster;
    name = c != nullptr ? c->get_master_log() : string("");
}

// Reads the flags again at each call and returns a reference to the member, so a later call
// changes the text an earlier caller still refers to.
string &Master::get_debugflags() {
    ZvCluster *c = ZvConfig::this_cluster;
    debug_flags = c != nullptr ? c->get_master_debug() : string("");
    return debug_flags;
}

// Returns 0 when no configuration is in force, as the other numeric getters here do.
int Master::get_max_log_size() {
    ZvCluster *c = ZvConfig::this_cluster;
    return c != nullptr ? static_cast<int>(c->get_max_master_log()) : 0;
}

int Master::get_max_logbuffer_size() {
    ZvCluster *c = ZvConfig::this_cluster;
    return c != nullptr ? static_cast<int>(c->get_max_master_logbuffer()) : 0;
}

int Master::get_trunc_on_open() {
    ZvCluster *c = ZvConfig::this_cluster;
    return c != nullptr ? c->get_trunc_master_log_on_open() : 0;
}

// The object is not kept here, so its release is up to whoever receives the pointer.
ZvConfig *Master::allocateConfig() {
    return new ZvConfigMaster;
}
