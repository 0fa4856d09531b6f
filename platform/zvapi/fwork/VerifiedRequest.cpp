#include "lib/fwork/VerifiedRequest.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>

#include "lib/fwork/FileDesc.h"
#include "lib/fwork/ZvSocket.h"

namespace {

void bound(int fd) {
    struct timeval t {};
    t.tv_sec = VerifiedRequest::WAIT_SECONDS;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

}  // namespace

std::unique_ptr<ZvStream> VerifiedRequest::send(const std::string &host, int port,
                                                const std::string &unix_path, int route_word,
                                                const std::function<bool(ZvStream &)> &body,
                                                std::string &why, bool *connected) {
    const std::string where = unix_path.empty() ? "host " + host + " port " + std::to_string(port)
                                                : "the Unix socket " + unix_path;
    if (connected != nullptr) *connected = false;
    int err = 0;
    FileDesc *fd = unix_path.empty()
                       ? ZvSocket::connectInet(host.c_str(), port, WAIT_SECONDS * 1000, &err)
                       : ZvSocket::connectUnix(unix_path.c_str(), WAIT_SECONDS * 1000, &err);
    if (fd == nullptr) {
        why = "cannot connect to " + where + ": " + strerror(-err);
        return nullptr;
    }
    if (connected != nullptr) *connected = true;
    bound(fd->fd());
    auto s = std::make_unique<ZvStream>(fd);
    s->encode();
    int version = ZV_PROTOCOL_VERSION;
    int word = route_word;
    if (s->route(version) <= 0 || s->route(word) <= 0 || !body(*s) || !s->endofrecord(TRUE)) {
        why = "cannot send the request to " + where;
        return nullptr;
    }
    s->decode();
    return s;
}
