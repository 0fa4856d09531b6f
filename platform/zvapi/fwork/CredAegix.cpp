// The library's administrator-group test of the "AEGIX" mechanism.
#include "lib/fwork/CredAegix.h"

#include <grp.h>

#include <vector>

#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"

// Answers 1 only for a member of the configured group; a missing identity, cluster, group name or
// group entry all give 0.
int CredAegix::userInSecAdminGroup(const UserIdentity *cred) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cred == nullptr || cluster == nullptr) return 0;
    const string &group = cluster->get_sec_admin_group();
    if (group.empty()) return 0;
    struct group gr;
    struct group *found = nullptr;
    // Holds the strings gr points to; an entry too big for it makes getgrnam_r fail, which counts
    // as no membership.
    std::vector<char> buf(65536);
    if (getgrnam_r(group.c_str(), &gr, buf.data(), buf.size(), &found) != 0 || found == nullptr)
        return 0;
    return cred->inGroup(gr.gr_gid) ? 1 : 0;
}
