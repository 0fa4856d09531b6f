// Bodies: platform/zvapi/fwork/CredAegix.cpp.
// The "AEGIX" security mechanism's tests on a connection's credential: the
// verified requester of the connection (lib/fwork/UserIdentity.h).
#pragma once

#include "lib/fwork/UserIdentity.h"

class CredAegix {
public:
    // 1 when the credential's user is a member of the group SEC_ADMIN_GROUP
    // names (primary or supplementary); 0 for no credential, an unset or
    // unknown group.
    static int userInSecAdminGroup(const UserIdentity *cred);
};
