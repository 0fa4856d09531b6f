// What the fake peer daemons share: a listener on an ephemeral port, a
// thread that hands each accepted connection to the peer's handler, and the
// records the handler keeps, with a bounded wait on them.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/fwork/FileDesc.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"

template <class Record>
class LoopbackPeer {
public:
    LoopbackPeer(const LoopbackPeer &) = delete;
    LoopbackPeer &operator=(const LoopbackPeer &) = delete;

    bool ok() const { return listening; }
    int port() const { return sock.port(); }

protected:
    // A daemon reaches "its" master through its own host name, which may
    // resolve to any local address: such a peer listens on every address.
    explicit LoopbackPeer(bool any_address = false) {
        int rc;
        if (!any_address) {
            rc = sock.listenInet(AF_INET, "127.0.0.1", 0);
        } else {
            rc = sock.listenInet(AF_INET6, nullptr, 0);
            if (rc != 0) rc = sock.listenInet(AF_INET, nullptr, 0);
        }
        listening = rc == 0;
    }
    // A peer that stands for a host of its own listens on one loopback
    // address (127.0.0.2, ...), so that its counterpart tells it apart.
    explicit LoopbackPeer(const char *address) {
        listening = sock.listenInet(AF_INET, address, 0) == 0;
    }
    ~LoopbackPeer() { stop(); }

    // Called last in the peer's constructor: `handle` reads each connection
    // (decoding) on the peer's thread until stop().
    void start(std::function<void(ZvStream &)> handle) {
        if (!listening) return;
        server = std::thread([this, handle] {
            for (;;) {
                FileDesc *fd = sock.accept();
                if (fd == nullptr) return;
                ZvStream s(fd);
                s.decode();
                handle(s);
            }
        });
    }
    // As start, for a peer that serves transactions on a connection until it
    // is closed, as a job-queue daemon does: `handle` serves one and says
    // whether it was read and answered whole.
    void startSeveral(std::function<bool(ZvStream &)> handle) {
        start([handle](ZvStream &s) {
            while (handle(s)) s.decode();
        });
    }

public:
    // Called first in the peer's destructor, as the handler uses the peer's
    // own members; a test calls it before the log capture that the peer's
    // thread writes to goes.
    void stop() {
        sock.wakeUp();
        if (server.joinable()) server.join();
    }

protected:
    // An order read whose record is still to come: its answer may reach the
    // sender first, so records() waits for it.
    void announce() {
        std::lock_guard<std::mutex> hold(mtx);
        unrecorded++;
    }
    void record(const Record &r) {
        std::lock_guard<std::mutex> hold(mtx);
        got.push_back(r);
        if (unrecorded > 0) unrecorded--;
        cv.notify_all();
    }
    // Waits until `done` holds of the records; false after the time-out.
    bool waitUntil(int timeout_ms, const std::function<bool(const std::vector<Record> &)> &done) {
        std::unique_lock<std::mutex> hold(mtx);
        return cv.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return done(got); });
    }
    std::vector<Record> records() {
        std::unique_lock<std::mutex> hold(mtx);
        cv.wait_for(hold, std::chrono::seconds(30), [&] { return unrecorded == 0; });
        return got;
    }

    // Answers one int in a record of its own; whether it went out.
    static bool reply(ZvStream &s, int value) {
        s.encode();
        return s.route(value) > 0 && s.endofrecord(TRUE);
    }

private:
    ZvSocket sock;
    bool listening = false;
    std::thread server;
    std::mutex mtx;
    std::condition_variable cv;
    std::vector<Record> got;  // guarded by mtx
    int unrecorded = 0;       // guarded by mtx
};
