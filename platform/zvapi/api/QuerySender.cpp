#include "platform/zvapi/api/QuerySender.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>

#include "lib/config/CmdParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"

namespace {

void bound(int fd) {
    struct timeval t {};
    t.tv_sec = QuerySender::WAIT_SECONDS;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

}  // namespace

std::unique_ptr<ZvStream> QuerySender::send(const QueryTarget &target, int code,
                                            QueryParms &request, Failure &failure, string &why) {
    const int word = zv_route_word(ZV_XactCommand, ZV_XactCM, code);
    bool tcp = target.unix_path.empty();
    if (tcp) {
        string reason;
        if (!MungeCredential::encode(target.munge_socket.c_str(), word, request.encryption_data,
                                     reason)) {
            failure = NO_CREDENTIAL;
            why = string("no credential for the request from the munged at ") +
                  target.munge_socket.c_str() + ": " + reason;
            return nullptr;
        }
    }
    int err = 0;
    const int wait_ms = WAIT_SECONDS * 1000;
    FileDesc *fd = tcp ? ZvSocket::connectInet(target.host.c_str(), target.port, wait_ms, &err)
                       : ZvSocket::connectUnix(target.unix_path.c_str(), wait_ms, &err);
    if (fd == nullptr) {
        failure = NO_CONNECTION;
        std::string where = tcp ? target.host + " port " + std::to_string(target.port)
                                : "socket " + target.unix_path;
        why = string("cannot connect to the central manager at ") + where.c_str() + ": " +
              strerror(err < 0 ? -err : err);
        return nullptr;
    }
    bound(fd->fd());
    auto s = std::make_unique<ZvStream>(fd);
    s->encode();
    int version = ZV_PROTOCOL_VERSION;
    int sent_word = word;
    if (s->route(version) <= 0 || s->route(sent_word) <= 0 || !Element::route(*s, &request) ||
        !s->endofrecord(TRUE)) {
        failure = NOT_WRITTEN;
        why = "the request could not be written to the central manager";
        return nullptr;
    }
    s->decode();
    failure = SENT;
    return s;
}
