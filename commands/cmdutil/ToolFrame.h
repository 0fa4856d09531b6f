// The start of every tool: the output printers on the message catalogue,
// the program name of the messages, the ASCII check of the arguments, the
// version line and the -X cluster check.
#pragma once

#include "lib/fwork/Printer.h"

// The program name printed as the first argument of every message; each
// tool sets it before it prints ("zvcancel", later "zvcancel -f").
extern const char *MyName;

// Discards every line: the default printer while the product library loads
// the configuration, whose own start-up output the tools do not show.
class PrinterToNull : public Printer {
protected:
    void write(const char *, size_t) REQUIRES(print_mtx) override {}
};

// The two printers of a tool, both on the catalogue "zorva.cat" (found
// through NLSPATH; without it the default texts are printed). Standard
// output is the default printer from construction to destruction, except
// between silence() and speak().
class ToolPrinters {
public:
    explicit ToolPrinters(const char *program);
    ~ToolPrinters();
    ToolPrinters(const ToolPrinters &) = delete;
    ToolPrinters &operator=(const ToolPrinters &) = delete;

    void silence() { Printer::setDefPrinter(&null_printer); }
    void speak() { Printer::setDefPrinter(&stdout_printer); }
    Printer &standardOutput() { return stdout_printer; }

private:
    PrinterToNull null_printer;
    PrinterToStdout stdout_printer;
    Printer *previous;
};

// 0 when every word argv[0] .. argv[argc-1] is ASCII, else the first
// non-zero result of nls_verify_string.
int NLS_CommandLineCheck(int argc, char **argv, const char *program);
// Prints 7315-297 when the arguments hold a byte above 127; 1 then, else 0.
int refuseNonAscii(int argc, char **argv);

// The version line of -v: program, release, build, date, system level.
void printVersionLine(const char *program);
// The first pass of a tool over -?, -H and -v: the first of them given runs
// usage, help or the version line and gives 0; -1 when none was given.
int informationalOptions(int argc, char **argv, int (*usage)(), void (*help)());

// The cluster value of -X: 0 when it names one cluster; else prints
// 7315-284 (none given) or the reserved-word line ("all", "any") and
// returns 1 (the caller prints its usage and exits 1).
int checkRemoteCluster(const char *cluster);

// The routing of a public-interface call to another cluster: before the
// call ZV_CLUSTER_LIST names the one cluster, after it the value is empty.
void routeToCluster(const char *cluster);
void endClusterRoute();
