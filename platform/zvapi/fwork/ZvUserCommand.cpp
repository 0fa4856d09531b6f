// The library's verification of a user's request and its permission test.
#include "lib/fwork/ZvUserCommand.h"

#include <strings.h>

#include "lib/config/CmdParms.h"
#include "lib/config/MachineAddresses.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/CredAegix.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"

namespace {

// A service identity acts for the user its record names only on a machine
// whose role the code belongs to: a job-queue daemon's job query (147) from a
// machine that runs one.
bool serviceMayActFor(int code, Machine *m) {
    // A null machine, as for an unknown peer, makes the cast null as well and is refused.
    ZvMachine *zm = dynamic_cast<ZvMachine *>(m);
    if (zm == nullptr) return false;
    switch (code) {
        case QueryJobScheddCmd:
            return zm->get_stanza_schedd_runs_here() != 0;
        default:
            return false;
    }
}

// Root, or the user the master configuration names. An empty configured name matches nobody.
bool isServiceIdentity(const UserIdentity &id) {
    if (id.uid == 0) return true;
    ZvMasterConfig master = ZvConfig::master_config();
    return !master.userid.empty() && id.name == master.userid;
}

}  // namespace

// Returns 1 with the stream's identity and CmdUser set, or 0 after logging the reason with neither
// changed. The sender is established first, and only then is the name in the record compared with
// it.
int ZvUserCommand::initialize_for_usercommand(CmdParms *p) {
    int word = routeFlag();
    int code = zv_route_code(word);
    int fd = stream->get_fd();
    std::string address = MachineAddresses::peerOf(fd);
    string peer = machine != nullptr ? machine->name() : "";
    if (!address.empty()) peer += string(" (") + address.c_str() + ")";
    auto refuse = [&](const char *why) {
        dprintfx(DBG_ALWAYS,
                 "%s: Refused transaction %s (%d) from %s: the requester is not verified: %s.\n",
                 dprintf_command(), command_name(code), code, peer.c_str(), why);
        return 0;
    };
    if (p == nullptr) return refuse("the request has no record");
    UserIdentity id;
    string why;
    // On a Unix socket the kernel vouches for the peer's uid and gid. Otherwise they come from the
    // Munge credential in the request, which is decoded against this transaction's route word.
    if (!zv_unix_peer_credentials(fd, id.uid, id.gid)) {
        ZvCluster *cluster = ZvConfig::this_cluster;
        string socket = cluster != nullptr ? cluster->get_munge_socket() : string("");
        if (!MungeCredential::decode(socket.c_str(), p->encryption_data, word, id.uid, id.gid, why))
            return refuse(why.c_str());
    }
    if (!id.lookup(why)) return refuse(why.c_str());
    string requester = id.name;
    // An empty name or a negative uid claims nothing. The sign is tested before the cast, which
    // would make -1 the uid 4294967295.
    bool other_name = !p->name.empty() && p->name != id.name;
    bool other_uid = p->uid >= 0 && static_cast<uid_t>(p->uid) != id.uid;
    if (other_name || other_uid) {
        // A service must give a name, since a uid alone leaves nothing to put in CmdUser.
        if (!isServiceIdentity(id) || !serviceMayActFor(code, machine) || p->name.empty()) {
            dprintfToBuf(why, "%s sent a request naming another requester", id.name.c_str());
            return refuse(why.c_str());
        }
        requester = p->name;
    }
    // The two may differ: for root asking on behalf of alice, the stream keeps root and CmdUser
    // becomes alice. requesterIsService() looks at the former.
    stream->setIdentity(id);
    CmdUser = requester;
    return 1;
}

int ZvUserCommand::requesterIsService() {
    const UserIdentity *id = stream->getIdentity();
    return id != nullptr && isServiceIdentity(*id);
}

// On 0, why holds the reason. The identity is put on the stream once it is looked up, so it is
// there even when the sender turns out to be no service.
int ZvUserCommand::verify_service_sender(const Vector<unsigned int> &credential, string &why) {
    int fd = stream->get_fd();
    UserIdentity id;
    if (!zv_unix_peer_credentials(fd, id.uid, id.gid)) {
        ZvCluster *cluster = ZvConfig::this_cluster;
        string socket = cluster != nullptr ? cluster->get_munge_socket() : string("");
        if (!MungeCredential::decode(socket.c_str(), credential, routeFlag(), id.uid, id.gid, why))
            return 0;
    }
    if (!id.lookup(why)) return 0;
    stream->setIdentity(id);
    if (isServiceIdentity(id)) return 1;
    dprintfToBuf(why, "%s is no service identity of the daemons", id.name.c_str());
    return 0;
}

int ZvUserCommand::isAdministrator(const string &requester) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr || requester.empty()) return 0;
    // Under AEGIX the group test on the stream's identity decides alone; the administrator list is
    // not read.
    if (strcasecmp(cluster->get_sec_mechanism().c_str(), "AEGIX") == 0)
        return CredAegix::userInSecAdminGroup(stream->getIdentity());
    const Vector<string> &admins = cluster->get_zorva_admin();
    for (int i = 0; i < admins.size(); i++)
        if (admins[i] == requester) return 1;
    return 0;
}

// Answers 2 for an administrator, 1 for the job's own user and 0 for anyone else. The
// administrator test comes first, so one who also owns the job gets 2.
int ZvUserCommand::check_permission(const string &requester, Step *step) {
    if (step == nullptr || requester.empty()) return 0;
    if (isAdministrator(requester)) return 2;
    Job *job = step->job();
    if (job != nullptr && job->credentialUser() == requester) return 1;
    return 0;
}
