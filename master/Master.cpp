#include "master/Master.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/CommandTable.h"
#include "lib/fwork/DaemonNames.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/KorixErrorLog.h"
#include "lib/fwork/Printer.h"
#include "lib/thread/LockTrace.h"
#include "master/DaemonProcess.h"
#include "master/MasterCommands.h"
#include "master/RestartTimer.h"

Master *Master::theMaster = nullptr;
int Master::background = 1;
int Master::ready_fd = -1;
int quietmode = 0;

namespace {

// The text after the last "/", for messages.
const char *baseName(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

const char *program_base = masterName;

}  // namespace

Master::Master(int flags) : ZvNetProcess(flags), daemon_processes(DAEMON_SLOTS, 0) {
    for (int i = 0; i < DAEMON_SLOTS; ++i) daemon_processes[i] = nullptr;
    // The start-up checks run first: a master refused at start must not
    // have opened (and perhaps truncated) the log of the one that runs.
    open_log_at_start = false;
    theMaster = this;
}

// Never reached while the master runs: it ends through exit or shutdown.
Master::~Master() {
    // The timer walks the table: it stops before the slots go.
    delete theRestartTimer;
    theRestartTimer = nullptr;
    // Taken for write: the slots change.
    ZV_LOCK_WRITE(daemon_list_lock, DaemonSlots::LIST_LOCK);
    for (int i = 0; i < DAEMON_SLOTS; ++i) {
        DaemonProcess *d = daemon_processes[i];
        if (d == nullptr) continue;
        daemon_processes[i] = nullptr;
        string n = d->name();
        int c = d->rel_ref(nullptr);
        dprintfx(DBG_REFCOUNT, "%s : %s reference count decremented to %d\n", __PRETTY_FUNCTION__,
                 n.c_str(), c);
    }
    ZV_LOCK_RELEASE(daemon_list_lock, DaemonSlots::LIST_LOCK);
    if (theMaster == this) theMaster = nullptr;
}

const char *Master::programBaseName() {
    return program_base;
}

void Master::versionLine() {
    dprintfx(DBG_CATALOG | DBG_ALWAYS | DBG_NOHEADER, 1, 1,
             "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n", program_base, ZV_RELEASE, ZV_BUILD_ID,
             ZV_BUILD_DATE, ZV_OS_LEVEL, 234);
}

int Master::main(int argc, char **argv) {
    if (getuid() != 0 && geteuid() != 0) {
        dprintfx(DBG_ALWAYS | DBG_NOHEADER,
                 "The %s binary must be owned by root and have its set-user-id bit set.\n",
                 masterName);
        string entry;
        KorixErrorLog(MASTER_ERROR_ID, dprintfToBuf(entry,
                                                    "%s owner must be root, and set-user-id bit "
                                                    "set. Exiting.",
                                                    argc > 0 ? argv[0] : masterName)
                                           .c_str());
        Master::exit(1);
    }
    int rc = ZvNetProcess::main(argc, argv);
    // A shutdown under way ends the process from its own thread.
    if (shuttingDownMaster()) {
        for (;;) pause();
    }
    Master::exit(rc);
}

void Master::initialize(int argc, char **argv) {
    Thread::setup();
    dprintf_set_command(masterName);
    if (Printer *p = Printer::defPrinter()) p->openCatalog("zorva.cat");
    dprintfx(DBG_DETAIL, "Entering Master::initialize\n");
    if (argc > 0) program_base = baseName(argv[0]);
    if (argc > 6) Master::usage();
    // A set-user-id run takes no directory from its caller.
    bool caller_is_root = getuid() == 0;
    drain_startd = 0;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (a[0] != '-') Master::usage();
        switch (a[1]) {
            case 'f':
                ++foreground_count;
                // main chose the foreground only from the first argument
                if (i == 1) kept_options.push_back("-f");
                break;
            case 'n':
                ++NotFlag;
                break;
            case 't':
                ++TermLog;
                kept_options.push_back("-t");
                break;
            case 'd':
                drain_startd = 1;
                kept_options.push_back("-d");
                break;
            case 'q':
                quietmode = 1;
                kept_options.push_back("-q");
                break;
            case 'r':
                ++Master_Recycle;
                break;
            case 'v': {
                static PrinterToStdout to_stdout;
                Printer::setDefPrinter(&to_stdout);
                versionLine();
                Master::exit(0);
            }
            case 'V':
                FullVersion = 1;
                break;
            case 'E':
                FullVersion = 2;
                break;
            case 'c':
                // The check is a full reading of the files: the reader logs
                // the file and line of what it refuses.
                set_dynamic_adapters();
                {
                    int rc = ZvConfig::read_config();
                    clear_dynamic_adapters();
                    Master::exit(rc == 0 ? 0 : 1);
                }
            case 'C':
                if (i + 1 >= argc) Master::usage();
                ++i;
                if (caller_is_root) {
                    core_dir = argv[i];
                    // A recycled master keeps the directory it was given.
                    kept_options.push_back("-C");
                    kept_options.push_back(argv[i]);
                } else
                    dprintfx(DBG_ALWAYS, "%s: -C is ignored in a set-user-id run.\n", masterName);
                break;
            default:
                Master::usage();
        }
    }
    if (command_table == nullptr) command_table = new CommandTable(MASTER_COMMAND_TABLE_SIZE);
    registerMasterCommands(*command_table);
    dprintfx(DBG_DETAIL, "Leaving Master::initialize\n");
}

void Master::usage() {
    dprintfx(DBG_CATALOG | DBG_ALWAYS | DBG_NOHEADER, 23, 4,
             "Usage: %s [-f] [-n] [-t] [-d] [-q] [-v] [-V]\n", program_base);
    Master::exit(1);
}

const char *Master::netprocessService() {
    return MasterService;
}

const char *Master::myName() {
    return masterName;
}

const char *Master::myDCEName() {
    return masterName_DCE;
}

int Master::netprocessStreamPort() {
    ZvCluster *c = ZvConfig::this_cluster;
    return c != nullptr ? c->get_master_stream_port() : 9616;
}

int Master::netprocessDgramPort() {
    ZvCluster *c = ZvConfig::this_cluster;
    return c != nullptr ? c->get_master_dgram_port() : 9617;
}

void Master::reportReady() {
    if (ready_fd < 0) return;
    char byte = 1;
    while (write(ready_fd, &byte, 1) < 0 && errno == EINTR) {
    }
    close(ready_fd);
    ready_fd = -1;
}
