// The master's start-up checks and banner on the terminal it was started
// from: the version listings of -V and -E, the installed versions, the
// daemons that belong here, daemons already on their ports and
// START_DAEMONS; a background master's parent is released only after them.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/KorixErrorLog.h"
#include "lib/fwork/Printer.h"
#include "master/ChildWait.h"
#include "master/Master.h"

namespace {

constexpr uint32_t START_DAEMONS_ERROR_ID = 2938594518u;
// How long one program may take to print its version.
constexpr int VERSION_TIME_LIMIT_S = 30;

constexpr const char *ALL_TOOLS[] = {
    "zvacctmrg", "zvacctval",     "zvbind",   "zvcancel", "zvcheckpriv", "zvchres",
    "zvclass",   "zvclusterauth", "zvconfig", "zvctl",    "zvfavorjob",  "zvfavoruser",
    "zvfs",      "zvhold",        "zvmkres",  "zvmodify", "zvmovejob",   "zvmovespool",
    "zvpreempt", "zvprio",        "zvq",      "zvqres",   "zvrmres",     "zvrunscheduler",
    "zvspawn",   "zvspawn.stdio", "zvstatus", "zvsubmit", "zvsummary",   "zvuserproxy"};
constexpr const char *RESMGR_TOOLS[] = {"zvracctmrg",   "zvrclusterauth", "zvrconfig", "zvrctl",
                                        "zvrmovespool", "zvrq",           "zvrstatus"};

std::string localHost() {
    char host[256];
    if (gethostname(host, sizeof host) != 0) host[0] = '\0';
    host[sizeof host - 1] = '\0';
    return host;
}

// Runs "program -v" from an argument vector with the caller's real user and
// group, its output on the master's; killed when it takes too long.
void runVersionProgram(const std::string &program) {
    if (Printer *p = Printer::defPrinter()) p->flush();
    fflush(nullptr);
    std::vector<char> path(program.begin(), program.end());
    path.push_back('\0');
    char version[] = "-v";
    char *argv[] = {path.data(), version, nullptr};
    uid_t uid = getuid();
    gid_t gid = getgid();
    pid_t pid = fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0 && in != 0) dup2(in, 0);
        if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(126);
        execv(argv[0], argv);
        _exit(127);
    }
    if (pid < 0) {
        dprintfx(DBG_ALWAYS | DBG_NOHEADER, "%s -v could not be run: %s\n", program.c_str(),
                 strerror(errno));
        return;
    }
    int status = waitChildWithin(pid, VERSION_TIME_LIMIT_S);
    if (status == CHILD_KILLED_LATE)
        dprintfx(DBG_ALWAYS | DBG_NOHEADER, "%s -v did not end within %d seconds and was killed.\n",
                 program.c_str(), VERSION_TIME_LIMIT_S);
    else if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 127)
        dprintfx(DBG_ALWAYS | DBG_NOHEADER, "%s -v could not be run.\n", program.c_str());
}

void runIfSet(const string &program) {
    if (program.length() > 0) runVersionProgram(program.c_str());
}

void runTools(const string &dir, const char *const *tools, size_t count) {
    for (size_t i = 0; i < count; ++i) runVersionProgram(std::string(dir.c_str()) + "/" + tools[i]);
}

// The first line of the file with its newline; "" when it cannot be read.
std::string firstLine(const std::string &path) {
    FILE *f = fopen(path.c_str(), "re");
    if (f == nullptr) return "";
    char line[8192];
    std::string text = fgets(line, sizeof line, f) != nullptr ? line : "";
    fclose(f);
    return text;
}

// Descriptor fd onto /dev/null, without closing it first (other threads may
// open descriptors meanwhile).
void ontoDevNull(int fd, int flags, const char *what) {
    int null_fd = open("/dev/null", flags | O_CLOEXEC);
    if (null_fd < 0 || dup2(null_fd, fd) < 0) {
        int err = errno;
        char text[128];
        int n = snprintf(text, sizeof text,
                         "Unable to open /dev/null (errno = %d) to re-direct %s. Continuing.\n",
                         err, what);
        if (n > 0) {
            ssize_t w = write(2, text, static_cast<size_t>(n));
            (void)w;
        }
    }
    if (null_fd >= 0 && null_fd != fd) close(null_fd);
}

// The terminal's two printers while the checks run; the log printer is
// the default again once they are done or before the master ends. Made
// once and never destroyed: a logging thread may still write through one
// it took as the default just before the log printer came back.
struct TerminalPrinters {
    static TerminalPrinters &take() {
        static TerminalPrinters *const printers = new TerminalPrinters();
        printers->log = Printer::setDefPrinter(&printers->to_stdout);
        return *printers;
    }
    TerminalPrinters() {
        to_stderr.openCatalog("zorva.cat");
        to_stdout.openCatalog("zorva.cat");
    }
    void useStderr() { Printer::setDefPrinter(&to_stderr); }
    void useStdout() { Printer::setDefPrinter(&to_stdout); }
    void restore() {
        to_stderr.flush();
        to_stdout.flush();
        Printer::setDefPrinter(log);
    }
    PrinterToStderr to_stderr;
    PrinterToStdout to_stdout;
    Printer *log = nullptr;
};

TerminalPrinters *terminal = nullptr;

[[noreturn]] void endStart(int rc) {
    if (terminal != nullptr) terminal->restore();
    Master::theMaster->Master::exit(rc);
}

}  // namespace

std::string Master::packagePrefix() {
    const char *test_only = secure_getenv("ZV_TEST_ONLY_PACKAGE_PREFIX");
    if (test_only != nullptr && *test_only != '\0') return test_only;
    return "/opt/zorvpkg/Zorva";
}

void Master::init_printer(int) {
    write_to_stderr();
    // -t: the log stays on the terminal.
    if (TermLog != 0) return;
    ZvNetProcess::init_printer(INIT_PRINTER_OPEN_LOG);
    if (ZvConfig::global_config_count == 1) ontoDevNull(2, O_RDWR, "stderr");
}

void Master::write_to_stderr() {
    if (Master_Recycle != 0 && background == 1) reportReady();
    if (reconfig_count != 0 || Master_Recycle != 0 || NotFlag != 0) return;
    if (shuttingDownMaster()) return;
    ZvCluster *c = ZvConfig::this_cluster;

    TerminalPrinters &printers = TerminalPrinters::take();
    terminal = &printers;
    const Vector<string> &cms = c->get_central_manager_list();
    string primary = cms.size() > 0 ? const_cast<Vector<string> &>(cms)[0] : string("");
    if (primary.length() == 0) {
        printers.useStderr();
        dprintfx(DBG_ALWAYS | DBG_NOHEADER,
                 "Cannot get name of Primary Central Manager. Cannot continue.\n");
        printers.restore();
        terminal = nullptr;
        sigShutdown(1);
        return;
    }

    if (FullVersion != 0) {
        dprintfx(DBG_CATALOG | DBG_ALWAYS | DBG_NOHEADER, 23, 2,
                 "***********************************************\n");
        dprintfx(DBG_CATALOG | DBG_ALWAYS | DBG_NOHEADER, 23, 3, "%s\n", localHost().c_str());
        versionLine();
        string bin = c->get_bin();
        if (bin.length() > 0) runVersionProgram(std::string(bin.c_str()) + "/Zorva_region_mgr");
        runIfSet(c->get_resource_mgr());
        runIfSet(c->get_schedd());
        runIfSet(c->get_startd());
        runIfSet(c->get_starter());
        runIfSet(c->get_kbdd());
        if (FullVersion == 1) {
            runIfSet(c->get_negotiator());
            ZorvaBin = bin;
            if (ZorvaBin.length() == 0) {
                printers.useStderr();
                dprintfx(DBG_ALWAYS | DBG_NOHEADER,
                         "BIN not specified in config file; version option cannot complete.\n");
                endStart(1);
            }
            runTools(ZorvaBin, ALL_TOOLS, sizeof ALL_TOOLS / sizeof ALL_TOOLS[0]);
        } else {
            ZorvaResmgrBin = (packagePrefix() + "/resmgr/full/bin").c_str();
            struct stat st;
            if (stat(ZorvaResmgrBin.c_str(), &st) != 0) {
                printers.useStderr();
                dprintfx(DBG_ALWAYS | DBG_NOHEADER,
                         "%s does not exist; version option cannot complete.\n",
                         ZorvaResmgrBin.c_str());
                endStart(1);
            }
            runTools(ZorvaResmgrBin, RESMGR_TOOLS, sizeof RESMGR_TOOLS / sizeof RESMGR_TOOLS[0]);
        }
        endStart(0);
    }

    printers.useStderr();
    std::string resmgr = firstLine(packagePrefix() + "/resmgr/vrmfFile");
    std::string scheduler = firstLine(packagePrefix() + "/scheduler/vrmfFile");
    if (!resmgr.empty() && !scheduler.empty() && resmgr != scheduler) {
        // The lines' newlines are the format's: a log line's arguments bring
        // none.
        dprintfx(DBG_CATALOG | DBG_ALWAYS | DBG_NOHEADER, 1, 8,
                 "Zorvane cannot start because different versions of the scheduler and resource "
                 "manager are installed on this machine:\n\tScheduler version = %1$s\n\tResource "
                 "manager version = %2$s\n",
                 withoutFinalNewline(scheduler.c_str()).c_str(),
                 withoutFinalNewline(resmgr.c_str()).c_str());
        printers.restore();
        terminal = nullptr;
        sigShutdown(1);
        return;
    }

    SimpleVector<int> flags(DAEMON_SLOTS, 5);
    if (validateRunnableDaemons(flags) < 0) {
        dprintfx(DBG_ALWAYS | DBG_NOHEADER, "Zorvane will be terminated.\n");
        printers.restore();
        terminal = nullptr;
        sigShutdown(1);
        return;
    }

    set_daemon_port_numbers();
    const DaemonPorts &ports = daemonPorts();
    const struct {
        const char *name;
        int port;
    } probes[] = {{"Zorva_startd", ports.startd},
                  {"Zorva_negotiator", ports.negotiator},
                  {"Zorva_negotiator_collector", ports.collector},
                  {"Zorva_schedd", ports.schedd},
                  {"Zorva_schedd_status", ports.schedd_status},
                  {"Zorva_master", ports.master},
                  {"Zorva_resource_mgr", ports.resource_mgr},
                  {"Zorva_region_mgr", ports.region_mgr}};
    StartupError = 0;
    for (const auto &p : probes) {
        if (daemon_running(p.port)) {
            StartupError = 1;
            give_startup_errors(p.name, p.port);
        }
    }
    if (StartupError == 1) give_startup_errors("final", 0);

    printers.useStdout();
    if (quietmode != 1) {
        versionLine();
        dprintfx(DBG_CATALOG | DBG_ALWAYS | DBG_NOHEADER, 23, 1, "CentralManager = %s\n",
                 primary.c_str());
    }
    printers.useStderr();
    // Before the parent learns anything: a master that may not start its
    // daemons has not started.
    if (c->get_start_daemons() == 0) {
        KorixErrorLog(START_DAEMONS_ERROR_ID, "START_DAEMONS flag was set to False. Exiting.");
        dprintfx(DBG_ALWAYS | DBG_NOHEADER, "START_DAEMONS flag was set to False.  Exiting.\n");
        endStart(1);
    }
    printers.restore();
    terminal = nullptr;
    fflush(nullptr);
    ontoDevNull(0, O_RDONLY, "stdin");
    ontoDevNull(1, O_RDWR, "stdout");
}

void Master::give_startup_errors(const char *name, int port) {
    static bool first = true;
    if (first) {
        first = false;
        dprintfx(DBG_CATALOG | DBG_ALWAYS | DBG_NOHEADER, 23, 5,
                 "Zorvane daemons are already running on this machine or the ports they require "
                 "are already in use.\n");
        dprintfx(DBG_CATALOG | DBG_ALWAYS | DBG_NOHEADER, 23, 6,
                 "The following daemons must be killed, or the corresponding ports made "
                 "available, before startup can continue:\n");
    }
    if (strcmp(name, "final") == 0) {
        dprintfx(DBG_CATALOG | DBG_ALWAYS | DBG_NOHEADER, 23, 7, "Zorvane not started.\n");
        endStart(1);
    }
    dprintfx(DBG_ALWAYS | DBG_NOHEADER, "\t%s, port %d\n", name, port);
}
