// A daemon at the far end of a socket pair, for an order's executeCommand
// run by hand: its answer (one int and the end of record) waits in the
// socket before the order is sent, or, when it never answers, its side is
// shut for writing. The order's bytes are read back from daemon().
#pragma once

#include <sys/socket.h>

#include <memory>
#include <optional>

#include "lib/fwork/FileDesc.h"
#include "lib/fwork/ZvStream.h"

class SocketPairPeer {
public:
    explicit SocketPairPeer(std::optional<int> answer) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
        sender_ = std::make_unique<ZvStream>(new FileDesc(fds[0]));
        daemon_ = std::make_unique<ZvStream>(new FileDesc(fds[1]));
        if (answer.has_value()) {
            daemon_->encode();
            int ack = *answer;
            ready = daemon_->route(ack) > 0 && daemon_->endofrecord(TRUE) > 0;
        } else {
            ready = ::shutdown(fds[1], SHUT_WR) == 0;
        }
    }
    // False when the pair could not be made or the answer not written.
    bool ok() const { return ready; }
    ZvStream &sender() { return *sender_; }
    // Decoding, for what the order sent.
    ZvStream &daemon() {
        daemon_->decode();
        return *daemon_;
    }

private:
    std::unique_ptr<ZvStream> sender_;
    std::unique_ptr<ZvStream> daemon_;
    bool ready = false;
};
