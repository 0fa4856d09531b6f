/*
 * Carries transactions over loopback connections in both roles. A LoopbackListener accepts on its
 * own thread and passes each connection to its server, which can use readHeader and answerInt;
 * sendTransaction and sendTransactions write header, body and end of record through sendOne and
 * take the reply through readReply. Both ends set the stream's version and route word before the
 * body is routed.
 */
#include "standins/StandinWire.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <memory>

#include "lib/fwork/RouteWord.h"

// The bound holds for each single read or write, not for a whole exchange, and 0 seconds would
// mean no bound at all.
void boundWaits(int fd, int seconds) {
    struct timeval tv = {seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

LoopbackListener::LoopbackListener(int port, Server server, const char *address)
    : server(std::move(server)) {
    listening = sock.listenInet(AF_INET, address, port) == 0;
    if (listening) thread = std::thread([this] { serve(); });
}

LoopbackListener::~LoopbackListener() {
    stop();
}

void LoopbackListener::stop() {
    // The thread may be blocked in accept, so it is woken before the join; serve ends once accept
    // returns null. The joinable test lets the destructor call this again after an explicit stop,
    // or when listening failed and no thread was made.
    sock.wakeUp();
    if (thread.joinable()) thread.join();
}

void LoopbackListener::serve() {
    for (;;) {
        FileDesc *fd = sock.accept();
        if (fd == nullptr) return;
        boundWaits(fd->fd(), STANDIN_IO_SECONDS);
        // The server runs inside the loop, so the next connection waits until it returns, and so
        // does stop.
        server(fd);
    }
}

bool readHeader(ZvStream &s, int &version, int &word) {
    s.decode();
    if (s.route(version) <= 0 || s.route(word) <= 0) return false;
    // The lower of the two versions is used, so neither side routes fields the other does not
    // know.
    s.setCommonVersion(version < ZV_PROTOCOL_VERSION ? version : ZV_PROTOCOL_VERSION);
    s.routeFlag(word);
    return true;
}

bool answerInt(ZvStream &s, int value) {
    s.encode();
    return s.route(value) > 0 && s.endofrecord(TRUE);
}

namespace {

// Connects and writes the transaction; null when it could not connect.
std::unique_ptr<ZvStream> sendOne(int port, int sender, int receiver, int code,
                                  const StandinBody &body, WireOutcome &out) {
    FileDesc *fd = ZvSocket::connectInet("127.0.0.1", port, STANDIN_IO_SECONDS * 1000);
    if (fd == nullptr) return nullptr;
    boundWaits(fd->fd(), STANDIN_IO_SECONDS);
    auto s = std::make_unique<ZvStream>(fd);
    s->encode();
    s->setCommonVersion(ZV_PROTOCOL_VERSION);
    int version = ZV_PROTOCOL_VERSION;
    int word = zv_route_word(sender, receiver, code);
    s->routeFlag(word);
    // The chain stops at the first failure: body is not called when the header could not be
    // written, and sent is true only once the record has been ended.
    out.sent = s->route(version) > 0 && s->route(word) > 0 && body(*s) && s->endofrecord(TRUE);
    return s;
}

void readReply(ZvStream &s, WireOutcome &out) {
    s.decode();
    int ack = 0;
    if (s.route(ack) > 0) {
        out.replied = true;
        out.ack = ack;
        // The rest of the record is skipped and the result ignored, since the int has already been
        // read.
        s.skiprecord();
    }
}

}  // namespace

WireOutcome sendTransaction(int port, int sender, int receiver, int code, const StandinBody &body,
                            bool read_reply) {
    WireOutcome out;
    std::unique_ptr<ZvStream> s = sendOne(port, sender, receiver, code, body, out);
    if (s && out.sent && read_reply) readReply(*s, out);
    return out;
}

std::vector<WireOutcome> sendTransactions(int port, int sender, int receiver,
                                          const std::vector<StandinTransaction> &batch) {
    std::vector<WireOutcome> out(batch.size());
    std::vector<std::unique_ptr<ZvStream>> streams(batch.size());
    for (size_t i = 0; i < batch.size(); i++)
        streams[i] = sendOne(port, sender, receiver, batch[i].code, batch[i].body, out[i]);
    // Reading starts only after the last send, so the peer can work on later transactions while
    // earlier replies are awaited. If the second of three could not connect, out[1] keeps its
    // defaults and the other two are still read.
    for (size_t i = 0; i < batch.size(); i++)
        if (streams[i] && out[i].sent) readReply(*streams[i], out[i]);
    return out;
}
