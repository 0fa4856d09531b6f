#include "commands/zvsubmit/SubmitArguments.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commands/cmdutil/ToolFrame.h"
#include "lib/fwork/Debug.h"

namespace {

constexpr unsigned MSG = DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG;
constexpr size_t PATH_LIMIT = 4096;

bool isStdinWord(const char *w) {
    return w[0] == '-' && (w[1] == '\0' || w[1] == ' ' || w[1] == '\n');
}

bool option(const char *w, char c) {
    return w[0] == '-' && w[1] == c;
}

// -1 with the monitor program made absolute, else the exit status.
int monitorProgram(const char *word, std::string &out) {
    if (word[0] == '/') {
        out = word;
        return -1;
    }
    char cwd[PATH_LIMIT];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        char reason[129];
        std::snprintf(reason, sizeof reason, "%s", std::strerror(errno));
        dprintfx(MSG, 2, 58, "%1$s: 7315-090 The getcwd function failed with error %2$s.\n", MyName,
                 reason);
        return submitUsage();
    }
    std::string joined =
        std::string(cwd) + (std::strncmp(word, "./", 2) == 0 ? word + 1 : "/" + std::string(word));
    if (joined.size() > PATH_LIMIT) return submitUsage();
    out = joined;
    return -1;
}

// The words after -X, from index i of argv (the -X); ends the scan.
int clusterList(int argc, char **argv, int i, SubmitArguments &out) {
    out.cluster_option = true;
    int first = i + 1;
    // Nothing after -X: a usage error (it would otherwise end as a success).
    if (first >= argc) return submitUsage();
    if (argv[first][0] == '-' || first == argc - 1) return -1;
    int k = first;
    while (k < argc && argv[k][0] != '-') k++;
    if (k == argc) {
        for (int j = first; j < argc - 1; j++) out.clusters.emplace_back(argv[j]);
        out.command_file = argv[argc - 1];
        return -1;
    }
    const char *w = argv[k];
    if (std::strcmp(w, "-P") == 0)
        out.print = true;
    else if (std::strcmp(w, "-q") == 0)
        out.quiet = true;
    else if (isStdinWord(w))
        out.from_stdin = true;
    else
        return submitUsage();
    if (k == first + 1) {
        out.clusters.emplace_back(argv[first]);
        return -1;
    }
    for (int j = first; j < k - 1; j++) out.clusters.emplace_back(argv[j]);
    out.command_file = argv[k - 1];
    return -1;
}

}  // namespace

int submitUsage() {
    dprintfx(MSG, 2, 20,
             "%1$s: Usage: zvsubmit [-H] [-?] [-v] [-q] [-s] [-X {cluster_list | any}] [-p "
             "user_monitor_program ] [<cmdfile> | -]\n",
             MyName);
    return 1;
}

void submitHelp() {
    dprintfx(MSG, 2, 146,
             "%1$s: Usage: zvsubmit [-H] [-?] [-v] [-q] [-S] [-s] [-X {cluster_list | any}] [-p "
             "user_monitor_program ] [<cmdfile> | -]\n\n"
             "Options:\n\n"
             " -H  Provides extended help information.\n\n"
             " -?  Provides a short usage message.\n\n"
             " -v  Outputs the name of the command, release number, service level,\n"
             "     service level date, and operating system used to build the command.\n\n"
             " -q  Specifies quiet mode: print no messages other than error messages.\n\n"
             " -s  Specifies that the zvsubmit command will not exit until all steps of the \n"
             "     job have completed.\n\n"
             " -X  Specifies a blank-delimited list of cluster names or \n"
             "     the reserved word, any.\n"
             "     where:\n"
             "         - a single cluster name indicates that the job is \n"
             "           to be submitted to that cluster.\n"
             "         - a list of multiple cluster names indicates that the\n"
             "           job is be submitted to one of the clusters specified\n"
             "           with the installation exit CLUSTER_METRIC\n"
             "           choosing from the list.\n"
             "         - the reserved word, any, indicates that the job\n"
             "           is to be submitted to any cluster defined by the\n"
             "           installation exit CLUSTER_METRIC.\n\n"
             " - p Specifies an user program which will be executed by the schedd daemon\n"
             "     to return the job step id and job step state.\n\n"
             " cmdfile\n\n"
             " Is the name of the job command file containing Zorvane commands.\n\n"
             " -   Specifies that Zorvane commands that would normally be in the\n"
             "     job command file are read from stdin. When entry is complete, press\n"
             "     Ctrl-D to end the input.\n\n"
             "zvsubmit submits a job to Zorvane to be dispatched based upon job\n"
             "requirements in the job command file.\n\n"
             "You can submit both Zorvane jobs and NQS jobs. To submit NQS jobs,\n"
             "the job command file must contain the shell script to be submitted to\n"
             "the NQS node.\n\n",
             MyName);
}

int scanSubmitArguments(int argc, char **argv, SubmitArguments &out) {
    if (argc < 2 || argc > 12) return submitUsage();
    bool have_monitor = false;
    for (int i = 1; i < argc; i++) {
        const char *w = argv[i];
        if (w[0] != '-') {
            if (!out.command_file.empty()) return submitUsage();
            out.command_file = w;
        } else if (isStdinWord(w)) {
            out.from_stdin = true;
        } else if (option(w, 'q')) {
            out.quiet = true;
        } else if (option(w, 's')) {
            out.wait = true;
        } else if (option(w, 'P')) {
            out.print = true;
        } else if (option(w, 'p')) {
            if (have_monitor || i + 1 >= argc) return submitUsage();
            have_monitor = true;
            const char *program = argv[++i];
            if (program[0] == '-') {
                dprintfx(MSG, 45, 3,
                         "%1$s: 7315-848 No %2$s was specified. A %3$s is required with the %4$s "
                         "option.\n",
                         MyName, "user_monitor_program", "user_monitor_program", "-p");
                return submitUsage();
            }
            if (int rc = monitorProgram(program, out.monitor_program); rc >= 0) return rc;
        } else if (option(w, 'X')) {
            if (!out.command_file.empty()) return submitUsage();
            if (int rc = clusterList(argc, argv, i, out); rc >= 0) return rc;
            break;
        } else {
            return submitUsage();
        }
    }
    if (out.wait && have_monitor) {
        dprintfx(MSG, 1, 31,
                 "%1$s: 7315-038 The %2$s option and the %3$s option are not compatible.\n", MyName,
                 "-p", "-s");
        return submitUsage();
    }
    if (!out.from_stdin && out.command_file.empty()) return submitUsage();
    return -1;
}
