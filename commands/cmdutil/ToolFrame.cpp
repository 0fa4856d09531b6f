/*
 * Gives the tools their common start: message printers, argument checks, informational options and
 * the routing to another cluster. A ToolPrinters object comes first, because it sets the MyName
 * that the messages here print and makes standard output the default printer. The checks print
 * their own message and report by return value, leaving the exit to the caller.
 */
#include "commands/cmdutil/ToolFrame.h"

#include <cstdlib>
#include <cstring>

#include "commands/cmdutil/ZvGetOpt.h"
#include "lib/api/ProcId.h"
#include "lib/fwork/Debug.h"

const char *MyName = "";

ToolPrinters::ToolPrinters(const char *program) {
    // Only the pointer is kept, so the text of program must outlive every message.
    MyName = program;
    dprintf_set_command(program);
    null_printer.setEnabled(DBG_ALWAYS);
    stdout_printer.setEnabled(DBG_ALWAYS);
    null_printer.openCatalog("zorva.cat");
    stdout_printer.openCatalog("zorva.cat");
    previous = Printer::setDefPrinter(&stdout_printer);
}

ToolPrinters::~ToolPrinters() {
    // Pending output is flushed first, and the previous default goes back before the two member
    // printers are destroyed; otherwise the default would point to a dead object.
    stdout_printer.flush();
    Printer::setDefPrinter(previous);
}

int NLS_CommandLineCheck(int argc, char **argv, const char *program) {
    for (int i = 0; i < argc; i++) {
        int rc = nls_verify_string(program, argv[i]);
        if (rc != 0) return rc;
    }
    return 0;
}

int refuseNonAscii(int argc, char **argv) {
    if (NLS_CommandLineCheck(argc, argv, MyName) == 0) return 0;
    dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 17, 90,
             "%1$s: 7315-297 The arguments of this command contain characters not in the ASCII "
             "character set. Exiting.\n",
             MyName);
    return 1;
}

void printVersionLine(const char *program) {
    dprintfx(DBG_CATALOG | DBG_ALWAYS | DBG_NOHEADER, 1, 1,
             "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n", program, ZV_RELEASE, ZV_BUILD_ID,
             ZV_BUILD_DATE, ZV_OS_LEVEL, 234);
}

// Runs over the arguments with its own ZvGetOpt and stops at the first of the three options, so
// "-H -v" prints only the help. A result of -1 tells the tool to go on with its normal reading;
// the value usage returns is not passed on.
int informationalOptions(int argc, char **argv, int (*usage)(), void (*help)()) {
    ZvGetOpt first(argc, argv, "?Hv");
    char opt = 0;
    while (first.next(opt) != -1) {
        switch (opt) {
            case '?':
                usage();
                return 0;
            case 'H':
                help();
                return 0;
            case 'v':
                printVersionLine(MyName);
                return 0;
            default:
                break;
        }
    }
    return -1;
}

int checkRemoteCluster(const char *cluster) {
    // Null is tested before the first character is read, and the strcmp calls below rely on it
    // too. They respect case, so only the lower-case words are reserved.
    if (cluster == nullptr || *cluster == '\0') {
        dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 5, 6,
                 "%1$s: 7315-284 The cluster must be provided for -X for this command.\n", MyName);
        return 1;
    }
    if (std::strcmp(cluster, "all") == 0 || std::strcmp(cluster, "any") == 0) {
        dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 1, 138,
                 "%1$s: The reserved word \"%2$s\" is not a valid value for -X for this command.\n",
                 MyName, cluster);
        return 1;
    }
    return 0;
}

// setenv keeps a copy: the name may be a word the caller frees.
void routeToCluster(const char *cluster) {
    // setenv needs a real string, so null is replaced first; the final 1 overwrites the value of
    // an earlier route.
    setenv("ZV_CLUSTER_LIST", cluster == nullptr ? "" : cluster, 1);
}

void endClusterRoute() {
    setenv("ZV_CLUSTER_LIST", "", 1);
}
