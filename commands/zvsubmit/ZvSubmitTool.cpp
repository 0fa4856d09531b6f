#include "commands/zvsubmit/ZvSubmitTool.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands/cmdutil/ToolFrame.h"
#include "commands/zvsubmit/JobEndListener.h"
#include "commands/zvsubmit/JobPrinter.h"
#include "commands/zvsubmit/SubmitArguments.h"
#include "lib/api/ApiProcess.h"
#include "lib/api/ZvSubmit.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Job.h"
#include "lib/job/JobStep.h"
#include "platform/zvapi/api/ZvQuery.h"

namespace {

constexpr unsigned MSG = DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG;

// The tool's two printers on the catalogue; standard error is the default.
class SubmitPrinters {
public:
    SubmitPrinters() {
        MyName = "zvsubmit";
        dprintf_set_command(MyName);
        out.setEnabled(DBG_ALWAYS);
        err.setEnabled(DBG_ALWAYS);
        out.openCatalog("zorva.cat");
        err.openCatalog("zorva.cat");
        previous = Printer::setDefPrinter(&err);
    }
    ~SubmitPrinters() {
        out.flush();
        err.flush();
        Printer::setDefPrinter(previous);
    }
    SubmitPrinters(const SubmitPrinters &) = delete;
    SubmitPrinters &operator=(const SubmitPrinters &) = delete;

    void toOut() { Printer::setDefPrinter(&out); }
    void toErr() { Printer::setDefPrinter(&err); }

private:
    PrinterToStdout out;
    PrinterToStderr err;
    Printer *previous;
};

// The first of -v, -H and -? among the words, by their first two
// characters; 0 after it ran, -1 when none is there.
int informational(int argc, char **argv, SubmitPrinters &printers) {
    for (int i = 1; i < argc; i++) {
        const char *w = argv[i];
        if (w[0] != '-') continue;
        printers.toOut();
        if (w[1] == 'v') {
            printVersionLine(MyName);
            return 0;
        }
        if (w[1] == 'H') {
            submitHelp();
            return 0;
        }
        if (w[1] == '?') {
            submitUsage();
            return 0;
        }
        printers.toErr();
    }
    return -1;
}

// Whether the central manager still knows the job: 1, 0, or -1 when it
// could not be asked.
int jobKnown(const std::string &job_id) {
    try {
        ZvQueryJobs q;
        std::string id = job_id;
        char *names[] = {id.data(), nullptr};
        if (q.setRequest(QUERY_JOBID, names, ALL_DATA, CmdParms::CMD_FROM_USER) < 0) return -1;
        int count = 0, err = 0;
        QueryObject *first = q.getObjs(ZV_CM, nullptr, count, err);
        int known = first != nullptr && count > 0 ? 1 : err == ZV_QUERY_NOTHING ? 0 : -1;
        q.freeObjs();
        delete ZvQuery::takeLastError();
        return known;
    } catch (ZvError *e) {
        delete e;
        return -1;
    }
}

// The identifiers the notices name: the job's, then each step's number.
std::vector<std::string> stepIds(Job *job, const std::string &job_id) {
    std::vector<std::string> ids;
    Job::step_cursor_t link = nullptr;
    for (JobStep *s = job->getFirstJobStep(link); s != nullptr; s = job->getNextJobStep(link))
        ids.push_back(job_id + "." + std::to_string(s->number()));
    return ids;
}

}  // namespace

int zvsubmit(int argc, char **argv) {
    SubmitPrinters printers;
    if (int rc = informational(argc, argv, printers); rc >= 0) return rc;
    SubmitArguments args;
    // The cluster routing of this run starts empty.
    setenv("ZV_CLUSTER_LIST", "", 1);
    setenv("ZV_CLUSTER_OPTION", "", 1);
    if (int rc = scanSubmitArguments(argc, argv, args); rc >= 0) return rc;

    std::string file = args.command_file;
    char *stdin_file = nullptr;
    if (args.from_stdin) {
        stdin_file = write_stdin();
        if (stdin_file == nullptr) {
            dprintfx(DBG_ALWAYS | DBG_NOHEADER,
                     "%s: The standard input cannot be written to a temporary file: %s.\n", MyName,
                     std::strerror(errno));
            return 255;
        }
        file = stdin_file;
        if (!args.quiet)
            dprintfx(MSG, 2, 2, "%1$s: Stdin job command file written to \"%2$s\".\n", MyName,
                     stdin_file);
    }

    int result = 0;
    if (args.cluster_option && !args.clusters.empty()) {
        std::string list;
        for (const std::string &c : args.clusters) list += c + " ";
        if (setenv("ZV_CLUSTER_LIST", list.c_str(), 1) != 0) {
            dprintfx(MSG, 2, 238, "%1$s: 7315-372 Cannot set the environment variable %2$s.\n",
                     MyName, "ZV_CLUSTER_LIST");
            result = -1;
        }
    }
    std::unique_ptr<JobEndListener> listener;
    std::string monitor = args.monitor_program, monitor_argument;
    if (result == 0 && args.wait) {
        ApiProcess::create(1);
        if (ZvNetProcess::theConfig == nullptr || ZvConfig::this_cluster == nullptr) {
            dprintfx(MSG, 1, 17, "%1$s: 7315-023 Could not obtain configuration data.\n", MyName);
            if (stdin_file != nullptr) rm_temp_file(stdin_file);
            std::free(stdin_file);
            return 1;
        }
        listener = std::make_unique<JobEndListener>();
        if (listener->setUp(AF_INET, ZvConfig::this_cluster->get_releasedir().c_str()) != 0) {
            result = -1;
        } else {
            monitor = listener->monitorProgram();
            monitor_argument = listener->monitorArgument();
        }
    }

    JobManagement *jm = nullptr;
    Job *job = nullptr;
    ZvError *error = nullptr;
    if (result == 0)
        result = zv_submit_xtnd(
            file.c_str(), &jm, &job, monitor.empty() ? nullptr : monitor.c_str(),
            monitor_argument.empty() ? nullptr : monitor_argument.c_str(), 10, nullptr, &error, 1);

    printers.toErr();
    if (error != nullptr) {
        if (!args.quiet) {
            printers.toOut();
            error->explain(0);
            printers.toErr();
        }
        error->explain(1);
        delete error;
    }
    std::vector<std::string> steps;
    std::string job_id;
    if (result != 0) {
        dprintfx(MSG, 2, 21, "%1$s: 7315-051 This job has not been submitted to Zorvane.\n",
                 MyName);
    } else {
        if (args.print) {
            printers.toOut();
            print_job(job);
            printers.toErr();
        }
        job_id = std::string(job->scheddHost().c_str()) + "." + std::to_string(job->number());
        steps = stepIds(job, job_id);
        if (!args.quiet) {
            printers.toOut();
            if (steps.size() < 2)
                dprintfx(MSG, 2, 4, "%1$s: The job \"%2$s.%3$d\" has been submitted.\n", MyName,
                         job->scheddHost().c_str(), job->number());
            else
                dprintfx(MSG, 2, 3,
                         "%1$s: The job \"%2$s.%3$d\" with %4$d job steps has been submitted.\n",
                         MyName, job->scheddHost().c_str(), job->number(),
                         static_cast<int>(steps.size()));
            printers.toErr();
        }
    }
    delete jm;
    if (stdin_file != nullptr) rm_temp_file(stdin_file);
    std::free(stdin_file);

    if (listener != nullptr && result != -1) {
        if (listener->wait(steps, [&job_id] { return jobKnown(job_id); }) != 0) result = -1;
    }
    return result == -1 ? 255 : result;
}
