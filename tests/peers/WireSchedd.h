// A job-queue daemon on an ephemeral loopback port for the real central
// manager: it records the code of each order in the order they arrive,
// answers a send-all (25) with the job list it was given (XDR words) and
// every other order with 1. Its framing is the job-queue stand-in's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "standins/StandinWire.h"

class WireSchedd {
public:
    explicit WireSchedd(std::vector<int> send_all_reply)
        : reply(std::move(send_all_reply)), listener(0, [this](FileDesc *fd) { serve(fd); }) {}
    WireSchedd(const WireSchedd &) = delete;
    WireSchedd &operator=(const WireSchedd &) = delete;

    bool ok() const { return listener.ok(); }
    int port() const { return listener.port(); }

    // Waits until an order with this code has arrived; false after the
    // time-out.
    bool waitForCode(int code, int timeout_ms) {
        std::unique_lock<std::mutex> hold(mtx);
        return cv.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] {
            for (int c : got)
                if (c == code) return true;
            return false;
        });
    }
    std::vector<int> codes() {
        std::lock_guard<std::mutex> hold(mtx);
        return got;
    }

private:
    void serve(FileDesc *fd) {
        ZvStream s(fd);
        int version = 0, word = 0;
        if (!readHeader(s, version, word)) return;
        s.skiprecord();
        const int code = zv_route_code(word);
        {
            std::lock_guard<std::mutex> hold(mtx);
            got.push_back(code);
            cv.notify_all();
        }
        if (code != SendAllJobsCmd) {
            answerInt(s, 1);
            return;
        }
        s.encode();
        bool sent = true;
        for (int w : reply) sent = sent && s.route(w) > 0;
        if (sent) s.endofrecord(TRUE);
    }

    const std::vector<int> reply;
    std::mutex mtx;
    std::condition_variable cv;
    std::vector<int> got;  // guarded by mtx
    // Last: it stops serving before the members it uses go.
    LoopbackListener listener;
};
