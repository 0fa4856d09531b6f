#include "lib/api/ZvAdmin.h"

#include <strings.h>
#include <unistd.h>

#include <string>

#include "lib/api/ApiProcess.h"
#include "lib/api/ZvCommands.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/CredAegix.h"
#include "lib/fwork/UserIdentity.h"

namespace {

// The central manager of the cluster stanza; false when the stanza is not
// in force.
bool remoteCentralManager(const char *cluster_name, std::string &host, int &port) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (c == nullptr || cluster_name == nullptr) return false;
    ZvMCluster *own = c->getMCluster();
    if (own == nullptr) return false;
    ZvMCluster *remote = own->getRemoteCluster(string(cluster_name));
    own->rel_ref("ZvCluster::getMCluster");
    if (remote == nullptr) return false;
    host = remote->get_central_manager_host().c_str();
    port = remote->get_central_manager_port();
    remote->rel_ref("ZvMCluster::getRemoteCluster");
    return !host.empty();
}

template <class Command, class Parms>
int sendRemote(Parms *parms, const char *cluster_name, const char *program) {
    Command command(program);
    std::string host;
    int port = 0;
    if (!remoteCentralManager(cluster_name, host, port)) {
        fprintf(stderr, "%s: The central manager of cluster %s is not configured.\n", program,
                cluster_name != nullptr ? cluster_name : "");
        return ZvApiCommand::SENT_FAILED;
    }
    int rc = command.sendTransaction(parms, ZV_CM, host.c_str(), port);
    command.explainError();
    return rc;
}

}  // namespace

int user_is_zv_administrator(ApiProcess *process) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (c == nullptr || process == nullptr) return 0;
    if (strcasecmp(c->get_sec_mechanism().c_str(), "AEGIX") == 0) {
        UserIdentity me;
        me.uid = getuid();
        me.gid = getgid();
        string why;
        return me.lookup(why) && CredAegix::userInSecAdminGroup(&me);
    }
    const string &me = process->getProcessUidName();
    if (me.empty()) return 0;
    const Vector<string> &admins = c->get_zorva_admin();
    for (int i = 0; i < admins.size(); i++)
        if (const_cast<Vector<string> &>(admins)[i] == me) return 1;
    return 0;
}

int isThisMyLocalCluster(const char *name) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (c == nullptr || name == nullptr) return 0;
    ZvMCluster *own = c->getMCluster();
    if (own == nullptr) return 0;
    int mine = own->getMyName() == string(name);
    own->rel_ref("ZvCluster::getMCluster");
    return mine;
}

int sendRemoteCommand(ZvCancelParms *parms, const char *cluster_name, const char *program) {
    return sendRemote<ZvCancelCommand>(parms, cluster_name, program);
}

int sendRemoteCommand(ZvHoldParms *parms, const char *cluster_name, const char *program) {
    return sendRemote<ZvHoldCommand>(parms, cluster_name, program);
}
