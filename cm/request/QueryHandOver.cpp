// The hand-over of a job query and its client's connection to the query
// helper (docs/wire-protocol.md, "The query helper's hand-over"). The query
// is answered here whenever the client's descriptor did not go.
#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "cm/core/cm.h"
#include "cm/request/QueryJobs.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/Protocol.h"
#include "lib/fwork/TransAction.h"
#include "lib/fwork/UnixSocket.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/fwork/ZvStream.h"

namespace {

const char *const HELPER_SOCKET = "qryhelper_unix_stream_socket";

// The two zero bytes with the descriptor; 2 once sent.
int passDescriptor(UnixSocket &helper, int fd) {
    char data[2] = {0, 0};
    struct iovec iov {};
    iov.iov_base = data;
    iov.iov_len = sizeof data;
    union {
        char buf[CMSG_SPACE(sizeof(int))];
        struct cmsghdr align;
    } control;
    std::memset(&control, 0, sizeof control);
    struct msghdr message {};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control.buf;
    message.msg_controllen = sizeof control.buf;
    struct cmsghdr *c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    return helper.sendmsg(&message, 0);
}

}  // namespace

int QueryJobs::handOver(QueryParms &p) {
    string path = cm::thecm->commDirectory() + "/" + HELPER_SOCKET;
    UnixSocket *helper = nullptr;
    try {
        helper = new UnixSocket;
    } catch (int) {
        dprintfx(DBG_ALWAYS,
                 "QueryJobs: Cannot create a socket to the query helper daemon. errno = %d.\n",
                 errno);
        return 0;
    }
    // The stream owns the socket from here on.
    ZvStream to_helper(helper);
    if (helper->connect(path.c_str()) != 0) {
        dprintfx(DBG_ALWAYS, "Cannot connect to query helper daemon at %s. errno=%d.\n",
                 path.c_str(), errno);
        return 0;
    }
    uid_t uid = 0;
    gid_t gid = 0;
    if (!zv_unix_peer_credentials(helper->fd(), uid, gid) || !hand_over_peer_trusted(uid)) {
        dprintfx(DBG_ALWAYS,
                 "QueryJobs: The query helper socket %s is served by uid %d, neither ZorvaUserid "
                 "nor root; the query is answered here.\n",
                 path.c_str(), static_cast<int>(uid));
        return 0;
    }

    int client = stream->get_fd();
    int word = routeFlag();
    to_helper.encode();
    to_helper.routeFlag(word);
    int code = zv_route_code(word);
    string from = machine != nullptr ? machine->name() : "";
    Protocol header(machine != nullptr ? machine->getSenderVersion() : ZV_PROTOCOL_VERSION);
    const char *failed = nullptr;
    if (!header.route(to_helper))
        failed = "QueryJobs: Cannot send protocol to query helper daemon. errno = %d.\n";
    else if (to_helper.route(code) <= 0)
        failed = "QueryJobs: Cannot send command to query helper daemon. errno = %d.\n";
    else if (!Element::route(to_helper, &p))
        failed = "QueryJobs: Cannot send QueryParms to query helper daemon. errno = %d.\n";
    else if (to_helper.route(from) <= 0)
        failed = "QueryJobs: Cannot send zvmachine name to query helper daemon. errno = %d.\n";
    else if (!to_helper.endofrecord(TRUE))
        failed = "QueryJobs: Cannot send endofrecord to query helper daemon. errno = %d.\n";
    int ack = 0;
    if (failed == nullptr) {
        to_helper.decode();
        // A refusal (-1, as the framework answers what it does not serve)
        // takes nothing over.
        if (to_helper.route(ack) <= 0 || !to_helper.skiprecord() || ack < 0)
            failed = "QueryJobs: Cannot receive_ack from query helper daemon. errno = %d.\n";
    }
    // Until the descriptor went, the client is still this daemon's to
    // answer: a helper that failed before (no acknowledgement, a refused
    // record) leaves nobody else to do it.
    if (failed != nullptr) {
        dprintfx(DBG_ALWAYS, failed, errno);
        return 0;
    }
    int mode = client >= 0 ? fcntl(client, F_GETFL) : -1;
    if (client >= 0) {
        int blocking = 0;
        ioctl(client, FIONBIO, &blocking);
    }
    int sent = passDescriptor(*helper, client);
    if (sent != 2)
        dprintfx(DBG_ALWAYS, "QueryJobs: Cannot pass fd to query helper daemon. errno = %d\n",
                 errno);
    auto *eot = new EOTCmd;
    dprintfx(DBG_REFCOUNT, "%s: Transaction[%p] reference count incremented to %d\n",
             __PRETTY_FUNCTION__, static_cast<void *>(eot), eot->get_ref(__PRETTY_FUNCTION__));
    eot->executeCommand(to_helper);
    void *gone = eot;
    int left = eot->rel_ref(__PRETTY_FUNCTION__);
    dprintfx(DBG_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n",
             __PRETTY_FUNCTION__, gone, left);
    // Nothing went: the descriptor is still only this daemon's.
    if (sent <= 0) {
        if (mode >= 0) fcntl(client, F_SETFL, mode);
        return 0;
    }
    // The client's connection is the helper's: this daemon's own copy of it
    // closes.
    stream->disconnect();
    return 1;
}

bool hand_over_peer_trusted(uid_t uid) {
    if (uid == 0) return true;
    ZvMasterConfig master = ZvConfig::master_config();
    if (master.userid.empty()) return false;
    struct passwd pw {};
    struct passwd *found = nullptr;
    std::vector<char> buf(16384);
    return getpwnam_r(master.userid.c_str(), &pw, buf.data(), buf.size(), &found) == 0 &&
           found != nullptr && found->pw_uid == uid;
}
