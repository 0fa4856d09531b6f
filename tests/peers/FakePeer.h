// A peer daemon on an ephemeral port: it reads each transaction's header and
// the first XDR int of its body when there is one (notifications may be
// empty), records them, and answers a chosen int.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"

class FakePeer {
public:
    struct Received {
        int version;
        int word;
        int body;  // 0 when the record had no body
        bool has_body;
        int code() const { return zv_route_code(word); }
    };

    // A daemon reaches "its" master through its own host name, which may
    // resolve to any local address: such a peer listens on every address.
    enum Where { LOOPBACK, ANY_ADDRESS };

    explicit FakePeer(int answer = 1, Where where = LOOPBACK) : answer(answer) {
        int rc;
        if (where == LOOPBACK) {
            rc = sock.listenInet(AF_INET, "127.0.0.1", 0);
        } else {
            rc = sock.listenInet(AF_INET6, nullptr, 0);
            if (rc != 0) rc = sock.listenInet(AF_INET, nullptr, 0);
        }
        listening = rc == 0;
        if (listening) server = std::thread([this] { serve(); });
    }
    ~FakePeer() {
        sock.wakeUp();
        if (server.joinable()) server.join();
    }
    FakePeer(const FakePeer &) = delete;
    FakePeer &operator=(const FakePeer &) = delete;

    bool ok() const { return listening; }
    int port() const { return sock.port(); }

    // Waits until n transactions have arrived; false after the time-out.
    bool waitFor(size_t n, int timeout_ms = 10000) {
        std::unique_lock<std::mutex> hold(mtx);
        return cv.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                           [&] { return got.size() >= n; });
    }
    // Waits until a transaction with this code has arrived; false after the
    // time-out.
    bool waitForCode(int code, int timeout_ms = 30000) {
        std::unique_lock<std::mutex> hold(mtx);
        return cv.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] {
            for (const Received &r : got)
                if (r.code() == code) return true;
            return false;
        });
    }
    std::vector<Received> received() {
        std::lock_guard<std::mutex> hold(mtx);
        return got;
    }

private:
    void serve() {
        for (;;) {
            FileDesc *fd = sock.accept();
            if (fd == nullptr) return;
            ZvStream s(fd);
            s.decode();
            Received r{0, 0, 0, false};
            if (s.route(r.version) <= 0 || s.route(r.word) <= 0) continue;
            r.has_body = s.route(r.body) > 0;
            if (!r.has_body) r.body = 0;
            s.skiprecord();
            {
                std::lock_guard<std::mutex> hold(mtx);
                got.push_back(r);
                cv.notify_all();
            }
            s.encode();
            int a = answer;
            if (s.route(a) > 0) s.endofrecord(TRUE);
        }
    }

    const int answer;
    ZvSocket sock;
    bool listening = false;
    std::thread server;
    std::mutex mtx;
    std::condition_variable cv;
    std::vector<Received> got;  // guarded by mtx
};
