// A job-queue daemon on an ephemeral loopback port that records the step
// orders the central manager sends it: JobEligible (235: the step id and its
// eligibility time, no answer) and JobNotRun (65: the step id and its
// message text, answered 1). Other orders are recorded by code only and
// answered 1.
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
#include "lib/util/String.h"

class FakeSchedd {
public:
    struct Order {
        int code = 0;
        std::string step;
        int when = 0;      // 235's eligibility time
        std::string text;  // 65's message text
    };

    FakeSchedd() {
        listening = sock.listenInet(AF_INET, "127.0.0.1", 0) == 0;
        if (listening) server = std::thread([this] { serve(); });
    }
    ~FakeSchedd() {
        sock.wakeUp();
        if (server.joinable()) server.join();
    }
    FakeSchedd(const FakeSchedd &) = delete;
    FakeSchedd &operator=(const FakeSchedd &) = delete;

    bool ok() const { return listening; }
    int port() const { return sock.port(); }

    // Waits until an order of this code for this step has arrived; false
    // after the time-out.
    bool waitFor(int code, const std::string &step, int timeout_ms = 60000) {
        std::unique_lock<std::mutex> hold(mtx);
        return cv.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] {
            for (const Order &o : got)
                if (o.code == code && o.step == step) return true;
            return false;
        });
    }
    std::vector<Order> orders() {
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
            int version = 0, word = 0;
            if (s.route(version) <= 0 || s.route(word) <= 0) continue;
            Order o;
            o.code = zv_route_code(word);
            bool read = true;
            string id, text;
            if (o.code == JobEligibleCmd) {
                read = s.route(id) > 0 && s.route(o.when) > 0;
            } else if (o.code == JobNotRunCmd) {
                read = s.route(id) > 0 && s.route(text) > 0;
            }
            if (!read) continue;
            s.skiprecord();
            o.step = id.c_str();
            o.text = text.c_str();
            {
                std::lock_guard<std::mutex> hold(mtx);
                got.push_back(o);
                cv.notify_all();
            }
            if (o.code == JobEligibleCmd) continue;
            int answer = 1;
            s.encode();
            if (s.route(answer) > 0) s.endofrecord(TRUE);
        }
    }

    ZvSocket sock;
    bool listening = false;
    std::thread server;
    std::mutex mtx;
    std::condition_variable cv;
    std::vector<Order> got;  // guarded by mtx
};
