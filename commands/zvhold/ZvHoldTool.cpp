#include "commands/zvhold/ZvHoldTool.h"

#include <strings.h>

#include <cstdio>

#include "commands/cmdutil/JobSelection.h"
#include "commands/cmdutil/ToolFrame.h"
#include "commands/cmdutil/ZvGetOpt.h"
#include "lib/api/ApiProcess.h"
#include "lib/api/ZvAdmin.h"
#include "lib/api/ZvCommands.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/util/NLSTime.h"

namespace {

constexpr unsigned MSG = DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG;

int usage() {
    dprintfx(MSG, 12, 1,
             "%1$s: Usage: zvhold { -? | -H | -v | [-q] [-s] [-r] [-X <cluster_name>] "
             "[-u <userlist>] [-h <hostlist>] [<joblist>] }\n",
             MyName);
    return 1;
}

void help() {
    dprintfx(MSG, 12, 2,
             "%1$s: Usage: zvhold { -? | -H | -v | [-q] [-s] [-r] [-X <cluster_name>] "
             "[-u <userlist>] [-h <hostlist>] [<joblist>] }\n"
             "Options:\n"
             "  -?  Prints the usage line.\n"
             "  -H  Prints this help.\n"
             "  -v  Prints the version of the command.\n"
             "  -q  Prints no line saying whether the request was sent.\n"
             "  -s  Puts the steps in system hold. For administrators only.\n"
             "  -r  Releases the steps from hold. A step in both user and system hold needs\n"
             "      two releases; only an administrator releases a system hold.\n"
             "  -X cluster_name\n"
             "      Sends the request to the central manager of that cluster.\n"
             "  -u userlist\n"
             "      Holds or releases the steps of these users.\n"
             "  -h hostlist\n"
             "      Holds or releases the steps submitted from these machines.\n"
             "  joblist\n"
             "      Job and step identifiers of the form host.jobid.stepid: host is the\n"
             "      machine the job was submitted from (default the local one), jobid is\n"
             "      required, stepid defaults to every step of the job.\n",
             MyName);
}

int notSent(const JobSelection &sel) {
    if (!sel.quiet)
        dprintfx(MSG, 12, 6,
                 "%1$s: 7315-231 Hold command has not been sent to the central manager.\n", MyName);
    return 1;
}

// Under AEGIX the administrators are a group, which must be configured;
// false after 7315-191. group receives the group for 7315-193.
bool adminGroupSet(std::string &group) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (c == nullptr || strcasecmp(c->get_sec_mechanism().c_str(), "AEGIX") != 0) return true;
    group = c->get_sec_admin_group().c_str();
    if (!group.empty()) return true;
    dprintfx(MSG, 8, 34,
             "%1$s: 7315-191 %2$s is enabled for this Zorvane cluster. The %3$s keyword of the "
             "configuration file must be assigned a value.\n",
             MyName, "AEGIX", "SEC_ADMIN_GROUP");
    return false;
}

bool aegix() {
    ZvCluster *c = ZvConfig::this_cluster;
    return c != nullptr && strcasecmp(c->get_sec_mechanism().c_str(), "AEGIX") == 0;
}

}  // namespace

std::string holdMessage(int type, time_t now, const char *user, const char *host) {
    char when[NLS_TIME_LEN];
    NLS_Time_r(when, now);
    char text[1024];
    if (type == ZvHoldParms::HOLD_RELEASE)
        std::snprintf(text, sizeof text,
                      "[%s]: User %s requests that one or more step(s) be released from hold "
                      "from machine %s.",
                      when, user, host);
    else
        std::snprintf(text, sizeof text,
                      "[%s]: User %s requests that one or more step(s) be put in %s hold from "
                      "machine %s.",
                      when, user, type == ZvHoldParms::HOLD_SYSTEM ? "system" : "user", host);
    return text;
}

int zvhold(int argc, char **argv) {
    ToolPrinters printers("zvhold");
    if (refuseNonAscii(argc, argv) != 0) return 1;
    if (int rc = informationalOptions(argc, argv, usage, help); rc >= 0) return rc;
    if (argc < 2) return usage();

    printers.silence();
    ZvHoldCommand command(MyName);
    printers.speak();
    std::string group;
    if (!adminGroupSet(group)) return 1;
    command.verifyConfig();
    copyOfficialHostname();

    JobSelection sel;
    int type = ZvHoldParms::HOLD_USER;
    ZvGetOpt opts(argc, argv, "qsrh^u^o:X:");
    char opt = 0;
    while (opts.next(opt) != -1) {
        if (opt == 's') {
            if (user_is_zv_administrator(ApiProcess::theApiProcess) == 0) {
                dprintfx(MSG, 12, 4,
                         "%1$s: 7315-229 Only a Zorvane administrator is permitted to use the -s "
                         "option of this command.\n",
                         MyName);
                return 1;
            }
            type = ZvHoldParms::HOLD_SYSTEM;
            continue;
        }
        if (opt == 'r') {
            type = ZvHoldParms::HOLD_RELEASE;
            continue;
        }
        char **list = (opt == '@' || opt == 'h' || opt == 'u') ? opts.list() : nullptr;
        JobSelection::Read r = sel.read(opt, list, opts.value());
        ZvGetOpt::freelist(list);
        // Job ids after names and an invalid identifier end the tool with 1
        // too: the request was not made.
        if (r == JobSelection::REFUSED) return 1;
        if (r != JobSelection::TAKEN) return usage();
    }

    Vector<string> users = sel.userList();
    Vector<string> hosts = sel.hostList();
    if (sel.remote && users.size() > 0 && hosts.size() == 0 &&
        isThisMyLocalCluster(sel.cluster.c_str()) == 0) {
        dprintfx(DBG_ALWAYS | DBG_NOHEADER,
                 "%s: The hostlist is not specified when the cluster name and the userlist are "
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
        if (hosts.size() == 0) hosts.insert(string(OfficialHostname));
    }

    ZvHoldParms parms(CmdParms::CMD_FROM_USER);
    parms.type = type;
    parms.user_list = users;
    parms.host_list = hosts;
    sel.stepsAndJobs(parms.step_list, parms.job_list);
    const string &me = ApiProcess::theApiProcess->getProcessUidName();
    parms.messages = holdMessage(type, time(nullptr), me.c_str(), OfficialHostname).c_str();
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
    if (rc == ZvApiCommand::SENT_ACCEPTED) {
        if (!sel.quiet)
            dprintfx(MSG, 12, 3, "%1$s: Hold command has been sent to the central manager.\n",
                     MyName);
        return 0;
    }
    if (rc == ZvApiCommand::SENT_REFUSED) {
        // 7315-193 speaks of the administrators' group, which only AEGIX has.
        if (aegix())
            dprintfx(MSG, 8, 35,
                     "%1$s: 7315-193 %2$s is enabled for this Zorvane cluster. Only members of "
                     "the %3$s group %4$s are permitted to issue this command.\n",
                     MyName, "AEGIX", "UNIX", group.c_str());
        else
            dprintfx(MSG, 1, 39,
                     "%1$s: You are not authorized to issue this command. Only the owner of the "
                     "job or the Zorvane administrator may issue the %2$s command.\n",
                     MyName, MyName);
    }
    if (rc == ZvApiCommand::SENT_NOTHING_MATCHED)
        dprintfx(MSG, 12, 7,
                 "%1$s: No job step matching %2$s was found, or each is already as asked.\n",
                 MyName, sel.described(parms.user_list, parms.host_list).c_str());
    return notSent(sel);
}
