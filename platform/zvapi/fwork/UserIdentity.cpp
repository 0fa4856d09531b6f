// The library's verification of a requester: the local user database, the
// peer credentials of a Unix socket and MUNGE credentials.
#include "lib/fwork/UserIdentity.h"

#include <grp.h>
#include <munge.h>
#include <pwd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib/fwork/Debug.h"
#include "lib/util/Vector.h"

// Needs uid and gid set beforehand. On success name is filled and groups starts with gid; an
// unknown uid leaves both as they were and explains itself in why.
bool UserIdentity::lookup(string &why) {
    struct passwd pw;
    struct passwd *found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
        dprintfToBuf(why, "uid %d is no user of this machine", static_cast<int>(uid));
        return false;
    }
    name = pw.pw_name;
    int n = 32;
    groups.assign(static_cast<size_t>(n), 0);
    // A user in 40 groups fails the first call, which sets n to 40; the list grows to 40 and the
    // second call succeeds.
    while (getgrouplist(pw.pw_name, gid, groups.data(), &n) < 0) {
        // n now holds the count needed; a group database that keeps growing
        // between calls is bounded by the system's own limit.
        if (n <= static_cast<int>(groups.size()) || n > 65536) {
            // Gives up growing and keeps the entries that fitted.
            n = static_cast<int>(groups.size());
            break;
        }
        groups.assign(static_cast<size_t>(n), 0);
    }
    groups.resize(static_cast<size_t>(n));
    // Puts gid first without disturbing the others: with gid 9, the list 5, 7, 9 becomes 9, 5, 7.
    auto primary = std::find(groups.begin(), groups.end(), gid);
    if (primary == groups.end())
        groups.insert(groups.begin(), gid);
    else
        std::rotate(groups.begin(), primary, primary + 1);
    return true;
}

bool UserIdentity::inGroup(gid_t g) const {
    return std::find(groups.begin(), groups.end(), g) != groups.end();
}

bool zv_unix_peer_credentials(int fd, uid_t &uid, gid_t &gid) {
    struct sockaddr_storage local {};
    socklen_t len = sizeof local;
    // The family is checked first because peer credentials have a meaning only on Unix sockets.
    // uid and gid are written only on success.
    if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&local), &len) != 0 ||
        local.ss_family != AF_UNIX)
        return false;
    struct ucred cred {};
    socklen_t cred_len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0) return false;
    uid = cred.uid;
    gid = cred.gid;
    return true;
}

namespace {

// The route word as the credential's payload: four bytes, high byte first.
void wordBytes(int word, unsigned char out[4]) {
    // Shifting an unsigned value gives the same bytes on hosts of either byte order: 0x01020304
    // becomes 1, 2, 3, 4.
    unsigned int w = static_cast<unsigned int>(word);
    for (int i = 0; i < 4; i++) out[i] = static_cast<unsigned char>(w >> (24 - 8 * i));
}

// Owns the context, so every return path of encode and decode releases it. Call socket before
// using ctx, since that is where a failed creation is noticed; a null or empty path keeps MUNGE's
// default socket.
struct MungeContext {
    munge_ctx_t ctx = munge_ctx_create();
    ~MungeContext() {
        if (ctx != nullptr) munge_ctx_destroy(ctx);
    }
    bool socket(const char *path, string &why) {
        if (ctx == nullptr) {
            why = "no MUNGE context could be made";
            return false;
        }
        if (path == nullptr || path[0] == '\0') return true;
        munge_err_t e = munge_ctx_set(ctx, MUNGE_OPT_SOCKET, path);
        if (e != EMUNGE_SUCCESS) {
            why = munge_strerror(e);
            return false;
        }
        return true;
    }
};

}  // namespace

// The route word travels inside the credential as its payload, which lets decode tie the
// credential to one transaction.
bool MungeCredential::encode(const char *socket, int route_word, Vector<unsigned int> &data,
                             string &why) {
    MungeContext m;
    if (!m.socket(socket, why)) return false;
    unsigned char payload[4];
    wordBytes(route_word, payload);
    char *cred = nullptr;
    munge_err_t e = munge_encode(&cred, m.ctx, payload, sizeof payload);
    if (e != EMUNGE_SUCCESS) {
        why = munge_strerror(e);
        std::free(cred);
        return false;
    }
    bool packed = pack(cred, data);
    std::free(cred);
    if (!packed) why = "the credential is longer than a request may carry";
    return packed;
}

// The first word is the length, followed by four characters a word, high byte first and padded
// with zeros: "ABCDE" becomes 5, 0x41424344, 0x45000000. Refused text leaves data empty.
bool MungeCredential::pack(const char *text, Vector<unsigned int> &data) {
    data.clear();
    size_t n = text != nullptr ? std::strlen(text) : 0;
    if (n == 0 || n > static_cast<size_t>(ZV_MAX_CREDENTIAL_LENGTH)) return false;
    data.insert(static_cast<unsigned int>(n));
    for (size_t i = 0; i < n; i += 4) {
        unsigned int w = 0;
        for (size_t k = 0; k < 4; k++) {
            unsigned char c = i + k < n ? static_cast<unsigned char>(text[i + k]) : 0;
            w |= static_cast<unsigned int>(c) << (24 - 8 * k);
        }
        data.insert(w);
    }
    return true;
}

bool MungeCredential::decode(const char *socket, const Vector<unsigned int> &data, int route_word,
                             uid_t &uid, gid_t &gid, string &why) {
    if (data.size() == 0) {
        why = "the request carries no credential";
        return false;
    }
    unsigned int n = data[0];
    // The bound on n comes before the sum, so n + 3 can't overflow. A length of 5 needs (5 + 3) /
    // 4 = 2 words after the first.
    if (n == 0 || n > static_cast<unsigned int>(ZV_MAX_CREDENTIAL_LENGTH) ||
        static_cast<unsigned int>(data.size() - 1) != (n + 3) / 4) {
        why = "the request's credential is malformed";
        return false;
    }
    std::vector<char> cred(n + 1, '\0');
    for (unsigned int i = 0; i < n; i++)
        cred[i] = static_cast<char>(data[static_cast<int>(1 + i / 4)] >> (24 - 8 * (i % 4)));
    // munge_decode reads up to the first zero, so one inside the declared length would cut the
    // credential short.
    if (std::memchr(cred.data(), '\0', n) != nullptr) {
        why = "the request's credential is malformed";
        return false;
    }
    MungeContext m;
    if (!m.socket(socket, why)) return false;
    void *payload = nullptr;
    int len = 0;
    uid_t u = 0;
    gid_t g = 0;
    munge_err_t e = munge_decode(cred.data(), m.ctx, &payload, &len, &u, &g);
    std::fill(cred.begin(), cred.end(), '\0');
    if (e != EMUNGE_SUCCESS) {
        why = munge_strerror(e);
        // A failed decode can still have returned a payload.
        std::free(payload);
        return false;
    }
    unsigned char expected[4];
    wordBytes(route_word, expected);
    // The length is compared first, so memcmp never reads a missing or shorter payload.
    bool match = len == 4 && std::memcmp(payload, expected, 4) == 0;
    std::free(payload);
    if (!match) {
        why = "the credential was made for another transaction";
        return false;
    }
    // The caller's values change only here, after the credential and its payload have both been
    // accepted.
    uid = u;
    gid = g;
    return true;
}
