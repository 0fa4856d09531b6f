#include "commands/zvcancel/ZvCancelTool.h"

#include <memory>

#include "commands/cmdutil/JobSelection.h"
#include "commands/cmdutil/ToolFrame.h"
#include "commands/cmdutil/ZvGetOpt.h"
#include "lib/api/ApiProcess.h"
#include "lib/api/ZvAdmin.h"
#include "lib/api/ZvCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvNetProcess.h"

namespace {

constexpr unsigned MSG = DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG;

int usage() {
    dprintfx(MSG, 5, 1,
             "%1$s: Usage: zvcancel { -? | -H | -v | -f <hostlist> | [-q] [-X <cluster_name>] "
             "[-u <userlist>] [-h <hostlist>] [<joblist>] }\n",
             MyName);
    return 1;
}

void help() {
    dprintfx(MSG, 5, 2,
             "%1$s: Usage: zvcancel { -? | -H | -v | -f <hostlist> | [-q] [-X <cluster_name>] "
             "[-u <userlist>] [-h <hostlist>] [<joblist>] }\n"
             "Options:\n"
             "  -?  Prints the usage line.\n"
             "  -H  Prints this help.\n"
             "  -v  Prints the version of the command.\n"
             "  -q  Prints no line saying whether the request was sent.\n"
             "  -f hostlist\n"
             "      Vacates every job on the named machines, which went down, and marks the\n"
             "      machines down. For administrators, after a machine crashed for good.\n"
             "  -X cluster_name\n"
             "      Sends the request to the central manager of that cluster.\n"
             "  -u userlist\n"
             "      Cancels the steps of these users.\n"
             "  -h hostlist\n"
             "      Cancels the steps submitted from these machines.\n"
             "  joblist\n"
             "      Job and step identifiers of the form host.jobid.stepid: host is the\n"
             "      machine the job was submitted from (default the local one), jobid is\n"
             "      required, stepid defaults to every step of the job.\n"
             "Note: an administrator's -h without -u cancels the administrator's own jobs.\n",
             MyName);
}

int notSent(const JobSelection &sel) {
    if (!sel.quiet)
        dprintfx(MSG, 5, 5,
                 "%1$s: 7315-283 Cancel command has not been sent to the central manager.\n",
                 MyName);
    return 1;
}

int sent(const JobSelection &sel) {
    if (!sel.quiet)
        dprintfx(MSG, 5, 3, "%1$s: Cancel command has been sent to the central manager.\n", MyName);
    return 0;
}

// The machines of -f are taken as down.
int force(ZvCancelCommand &command, const JobSelection &sel, bool &fall_through) {
    MyName = "zvcancel -f";
    fall_through = false;
    if (user_is_zv_administrator(ApiProcess::theApiProcess) == 0) {
        dprintfx(MSG, 1, 19,
                 "%1$s: 7315-025 Only the Zorvane administrator is permitted to issue this "
                 "command.\n",
                 MyName);
        return 1;
    }
    Vector<string> machines = wordVector(sel.hosts);
    if (machines.size() == 0) {
        fall_through = true;
        return 0;
    }
    int rc = command.sendTransaction(machines);
    if (rc == ZvApiCommand::SENT_ACCEPTED) return sent(sel);
    if (rc == ZvApiCommand::SENT_REFUSED)
        dprintfx(MSG, 1, 19,
                 "%1$s: 7315-025 Only the Zorvane administrator is permitted to issue this "
                 "command.\n",
                 MyName);
    command.explainError();
    return notSent(sel);
}

}  // namespace

int zvcancel(int argc, char **argv) {
    ToolPrinters printers("zvcancel");
    if (refuseNonAscii(argc, argv) != 0) return 1;
    if (int rc = informationalOptions(argc, argv, usage, help); rc >= 0) return rc;
    if (argc < 2) return usage();

    printers.silence();
    ZvCancelCommand command(MyName);
    printers.speak();
    if (ZvNetProcess::theConfig == nullptr)
        dprintfx(MSG, 1, 17, "%1$s: 7315-023 Could not obtain configuration data.\n", MyName);
    copyOfficialHostname();

    JobSelection sel;
    bool forced = false;
    ZvGetOpt opts(argc, argv, "qf^h^u^o:X:");
    char opt = 0;
    while (opts.next(opt) != -1) {
        char **list =
            (opt == '@' || opt == 'f' || opt == 'h' || opt == 'u') ? opts.list() : nullptr;
        JobSelection::Read r = JobSelection::NOT_SHARED;
        if (opt == 'f') {
            sel.read('h', list, nullptr);
            forced = true;
            r = JobSelection::TAKEN;
        } else {
            r = sel.read(opt, list, opts.value());
        }
        ZvGetOpt::freelist(list);
        if (r == JobSelection::REFUSED) return 1;
        if (r != JobSelection::TAKEN) return usage();
    }

    Vector<string> users = sel.userList();
    Vector<string> hosts = sel.hostList();
    if (sel.remote && users.size() > 0 && hosts.size() == 0 &&
        isThisMyLocalCluster(sel.cluster.c_str()) == 0) {
        dprintfx(DBG_ALWAYS | DBG_NOHEADER,
                 "%s: The hostlist must be specified when the cluster name and the userlist are "
                 "specified.\n",
                 MyName);
        return usage();
    }
    if (sel.records == nullptr || sel.records[0].cluster == 0) {
        if (!sel.names_given) {
            dprintfx(DBG_ALWAYS | DBG_CATALOG, 5, 4,
                     "%1$s: 7315-282 A userlist, hostlist or joblist must be specified.\n", MyName);
            return usage();
        }
        if (users.size() == 0) {
            if (hosts.size() == 0) return usage();
            users.insert(ApiProcess::theApiProcess->getProcessUidName());
        }
        if (hosts.size() == 0) hosts.insert(string(OfficialHostname));
    }

    if (forced) {
        bool fall_through = false;
        int rc = force(command, sel, fall_through);
        if (!fall_through) return rc;
    }

    ZvCancelParms parms(CmdParms::CMD_FROM_USER);
    parms.flag = 0;
    parms.user_list = users;
    parms.host_list = hosts;
    sel.stepsAndJobs(parms.step_list, parms.job_list);
    if (parms.user_list.size() + parms.host_list.size() + parms.step_list.size() +
            parms.job_list.size() ==
        0)
        return usage();

    int rc = ZvApiCommand::SENT_FAILED;
    if (sel.remote) {
        rc = sendRemoteCommand(&parms, sel.cluster.c_str(), MyName);
    } else {
        rc = command.sendTransaction(&parms, ZV_CM, nullptr);
        command.explainError();
    }
    if (rc == ZvApiCommand::SENT_ACCEPTED) return sent(sel);
    if (rc == ZvApiCommand::SENT_REFUSED)
        dprintfx(MSG, 1, 39,
                 "%1$s: You are not authorized to issue this command. Only the owner of the job or "
                 "the Zorvane administrator may issue the %2$s command.\n",
                 MyName, MyName);
    if (rc == ZvApiCommand::SENT_NOTHING_MATCHED)
        dprintfx(MSG, 5, 7, "%1$s: No job step matching %2$s was found.\n", MyName,
                 sel.described(parms.user_list, parms.host_list).c_str());
    return notSent(sel);
}
