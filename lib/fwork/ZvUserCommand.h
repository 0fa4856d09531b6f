// Bodies: platform/zvapi/fwork/ZvUserCommand.cpp.
// The library's base of a daemon's handler of a user's request: the
// transaction machinery and the requester (CmdUser), verified from the
// connection, never taken from the request's words (docs/security.md,
// "Users").
#pragma once

#include "lib/fwork/TransAction.h"
#include "lib/util/String.h"

class CmdParms;
class Machine;
class Step;
class ZvStream;
template <class T>
class Vector;

class ZvUserCommand : public InboundTransAction {
public:
    ZvUserCommand(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}
    ~ZvUserCommand() override {}

    // Verifies who sent the decoded request record p: over a Unix socket
    // the connection's peer (SO_PEERCRED), over TCP the MUNGE credential in
    // p's encryption data, checked by the munged of MUNGE_SOCKET against the
    // transaction's route word. The verified user's identity is kept on the
    // stream and CmdUser becomes its name; a service identity (ZorvaUserid or
    // root) on a machine of the code's role acts for the user p names.
    // 0 refuses the request: no or a bad credential, no munged, an unknown
    // uid, or a record naming another requester; the line logged names the
    // peer and the reason, never the credential. Always asked: no setting
    // turns it off.
    int initialize_for_usercommand(CmdParms *p);
    // What requester may do to step: 0 nothing, 1 as its owner (the user of
    // the job's credential), 2 as an administrator (under "AEGIX" the
    // connection's credential in SEC_ADMIN_GROUP, else requester named in
    // ZORVA_ADMIN).
    int check_permission(const string &requester, Step *step);
    // Whether requester administers the cluster, by the rule above.
    int isAdministrator(const string &requester);
    // Whether the verified requester is a service identity (ZorvaUserid or
    // root); 0 before initialize_for_usercommand verified one.
    int requesterIsService();
    // For a notice of the peer machine's own daemons: 1 when its sender is
    // one of them, by the service identity (ZorvaUserid or root) the
    // connection proves, over a Unix socket its peer, over TCP credential (a
    // MUNGE credential over the transaction's route word). 0 otherwise, why
    // saying so, never the credential; the sender's identity is then kept on
    // the stream only when it was proven.
    int verify_service_sender(const Vector<unsigned int> &credential, string &why);

    // The requester's name: empty until initialize_for_usercommand verified it.
    string CmdUser;
};
