// A peer daemon on an ephemeral loopback port: it reads each transaction's
// header and one XDR int of body, records them, and answers a chosen int.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/fwork/FileDesc.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"

class FakePeer {
public:
    struct Received {
        int version;
        int word;
        int body;
    };

    explicit FakePeer(int answer = 1) : answer(answer) {
        listening = sock.listenInet(AF_INET, "127.0.0.1", 0) == 0;
        if (listening) server = std::thread([this] { serve(); });
    }
    ~FakePeer() {
        sock.wakeUp();
        if (server.joinable()) server.join();
    }

    bool ok() const { return listening; }
    int port() const { return sock.port(); }

    // Waits until n transactions have arrived; false after the time-out.
    bool waitFor(size_t n, int timeout_ms = 10000) {
        std::unique_lock<std::mutex> hold(mtx);
        return cv.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return got.size() >= n; });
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
            Received r{0, 0, 0};
            if (s.route(r.version) <= 0 || s.route(r.word) <= 0 || s.route(r.body) <= 0) continue;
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
