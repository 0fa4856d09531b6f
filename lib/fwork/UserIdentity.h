// Bodies: platform/zvapi/fwork/UserIdentity.cpp.
// Who a request comes from, as the daemon verified it (docs/security.md,
// "Users"): the uid and gid of the connection's peer over a Unix socket
// (SO_PEERCRED), or those a MUNGE credential carries over TCP; the name and
// groups then come from the local user database, never from the request.
#pragma once

#include <sys/types.h>

#include <vector>

#include "lib/util/String.h"

// The record stream includes this header, and Vector's routing the stream.
template <class T>
class Vector;

struct UserIdentity {
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    string name;
    // The primary group first, then every supplementary group.
    std::vector<gid_t> groups;

    // Fills name and groups for uid and gid; false (why says so) when the
    // user database knows no such uid.
    bool lookup(string &why);
    bool inGroup(gid_t g) const;
};

// The longest credential a request may carry, in bytes.
constexpr int ZV_MAX_CREDENTIAL_LENGTH = 4096;

// The MUNGE credential of a request: made by the client over the route word
// of the transaction it opens, checked by the daemon against the route word
// that arrived. It travels as CmdParms::encryption_data: the length in bytes,
// then the bytes four to an unsigned int, the first byte in the high bits.
namespace MungeCredential {
// Client half: a credential over route_word from the munged at socket (null
// or empty: the library's default socket) into data. False, with
// munge_strerror's text in why, when none can be made.
bool encode(const char *socket, int route_word, Vector<unsigned int> &data, string &why);
// A credential's text (as munge_encode makes it, and as the daemons'
// notices carry it) packed as encryption data; false, data empty, for an
// empty text or one longer than ZV_MAX_CREDENTIAL_LENGTH.
bool pack(const char *text, Vector<unsigned int> &data);
// Daemon half: the uid and gid a credential carries, once the munged at
// socket has decoded it (a credential decodes once: a replay fails) and its
// payload is route_word. False, with why, for a missing, malformed, expired,
// replayed or mismatched credential or no munged; the credential itself is
// never put in why.
bool decode(const char *socket, const Vector<unsigned int> &data, int route_word, uid_t &uid,
            gid_t &gid, string &why);
}  // namespace MungeCredential

// The uid and gid of the peer of a Unix stream socket; false for any other
// descriptor.
bool zv_unix_peer_credentials(int fd, uid_t &uid, gid_t &gid);
