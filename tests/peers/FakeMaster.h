// A master daemon on an ephemeral port of every local address: it reads each
// transaction's header, skips whatever body it carries (the notifications a
// master receives may be empty), records the header and answers a chosen int.
// Every address, because a daemon reaches "its" master through its own host
// name, which may resolve to any loopback or interface address.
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

class FakeMaster {
public:
    struct Received {
        int version;
        int word;
        int code() const { return zv_route_code(word); }
    };

    explicit FakeMaster(int answer = 1) : answer(answer) {
        int rc = sock.listenInet(AF_INET6, nullptr, 0);
        if (rc != 0) rc = sock.listenInet(AF_INET, nullptr, 0);
        listening = rc == 0;
        if (listening) server = std::thread([this] { serve(); });
    }
    ~FakeMaster() {
        sock.wakeUp();
        if (server.joinable()) server.join();
    }
    FakeMaster(const FakeMaster &) = delete;
    FakeMaster &operator=(const FakeMaster &) = delete;

    bool ok() const { return listening; }
    int port() const { return sock.port(); }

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
            Received r{0, 0};
            if (s.route(r.version) <= 0 || s.route(r.word) <= 0) continue;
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
