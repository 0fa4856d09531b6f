// A fake execution daemon on an ephemeral loopback port: it records each
// step-limit order (90: step id, limit type) in arrival order and answers
// it with 1.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"

class FakeStartd {
public:
    struct Limit {
        std::string step;
        int type;
        bool operator==(const Limit &o) const { return step == o.step && type == o.type; }
    };

    FakeStartd() {
        listening = sock.listenInet(AF_INET, "127.0.0.1", 0) == 0;
        if (listening) server = std::thread([this] { serve(); });
    }
    ~FakeStartd() {
        sock.wakeUp();
        if (server.joinable()) server.join();
    }
    FakeStartd(const FakeStartd &) = delete;
    FakeStartd &operator=(const FakeStartd &) = delete;

    bool ok() const { return listening; }
    int port() const { return sock.port(); }

    // Waits until n orders have arrived; false after the time-out.
    bool waitFor(size_t n, int timeout_ms = 10000) {
        std::unique_lock<std::mutex> hold(mtx);
        return cv.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                           [&] { return got.size() >= n; });
    }
    std::vector<Limit> limits() {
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
            int version = 0, word = 0, type = 0;
            string step;
            if (s.route(version) <= 0 || s.route(word) <= 0 ||
                zv_route_code(word) != StepLimitCmd || s.route(step) <= 0 || s.route(type) <= 0)
                continue;
            s.skiprecord();
            {
                std::lock_guard<std::mutex> hold(mtx);
                got.push_back({step.c_str(), type});
                cv.notify_all();
            }
            int ack = 1;
            s.encode();
            if (s.route(ack) > 0) s.endofrecord(TRUE);
        }
    }

    ZvSocket sock;
    bool listening = false;
    std::thread server;
    std::mutex mtx;
    std::condition_variable cv;
    std::vector<Limit> got;  // guarded by mtx
};
