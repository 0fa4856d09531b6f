// Serves one inbound transaction over a loopback TCP connection as the
// framework does: a sender thread writes one request record (its body
// encoded by the test), closes its sending side and keeps what comes back
// until the receiver closes; the test's thread accepts it, reads the header,
// and runs the command driver of the class for the peer machine. A cut-off
// request announces more bytes than it sends before it closes.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "lib/fwork/CommandDriver.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "tests/support/MemoryStream.h"

using WireBody = std::function<bool(NetStream &)>;

struct InboundResult {
    bool served = false;       // the connection arrived and the driver ran
    int status = 0;            // the driver's result
    std::vector<char> answer;  // the bytes the receiver sent back
};

// How long the sender waits for the receiver's next bytes or its close.
constexpr int INBOUND_ANSWER_WAIT_MS = 30000;

// The sending side's connection; when there is none the listener is woken,
// so that its accept returns.
inline FileDesc *connectTo(ZvSocket &listener) {
    FileDesc *fd = ZvSocket::connectInet("127.0.0.1", listener.port(), 5000);
    if (fd == nullptr) listener.wakeUp();
    return fd;
}

// Accepts one connection, reads its header and runs the command driver of
// the class for the peer machine, as the framework does; false when no
// header arrived.
template <class T>
bool driveAccepted(ZvSocket &listener, Machine *peer, int &status) {
    FileDesc *fd = listener.accept();
    if (fd == nullptr) return false;
    ZvStream s(fd);
    s.decode();
    int v = 0;
    int w = 0;
    if (s.route(v) <= 0 || s.route(w) <= 0) return false;
    s.setCommonVersion(std::min(v, ZV_PROTOCOL_VERSION));
    s.routeFlag(w);
    status = CommandDriver<T>::run(s, peer, nullptr);
    return true;
}

template <class T>
InboundResult serveOneInbound(Machine *peer, int sender_kind, int code, const WireBody &body,
                              bool cut_off = false) {
    InboundResult result;
    ZvSocket listener;
    if (listener.listenInet(AF_INET, "127.0.0.1", 0) != 0) return result;
    MemoryStream encoded;
    int version = ZV_PROTOCOL_VERSION;
    int word = zv_route_word(sender_kind, ZV_XactCM, code);
    if (!encoded.route(version) || !encoded.route(word) || !body(encoded)) return result;
    std::vector<char> bytes = encoded.bytes();
    uint32_t length = static_cast<uint32_t>(bytes.size()) + (cut_off ? 64u : 0u);
    uint32_t mark = htonl(0x80000000u | length);
    std::vector<char> wire(sizeof(mark) + bytes.size());
    std::memcpy(wire.data(), &mark, sizeof(mark));
    if (!bytes.empty()) std::memcpy(wire.data() + sizeof(mark), bytes.data(), bytes.size());

    std::thread sender([&] {
        FileDesc *fd = connectTo(listener);
        if (fd == nullptr) return;
        fd->write(wire.data(), static_cast<int>(wire.size()));
        ::shutdown(fd->fd(), SHUT_WR);
        char buf[256];
        for (;;) {
            struct pollfd p = {fd->fd(), POLLIN, 0};
            if (poll(&p, 1, INBOUND_ANSWER_WAIT_MS) != 1) break;
            int n = fd->read(buf, sizeof buf);
            if (n <= 0) break;
            result.answer.insert(result.answer.end(), buf, buf + n);
        }
        delete fd;
    });
    result.served = driveAccepted<T>(listener, peer, result.status);
    sender.join();
    return result;
}
