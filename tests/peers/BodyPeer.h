// A peer daemon on an ephemeral loopback port that reads each transaction's
// header, then its body with the test's reader (which records what it
// decoded and returns false on a malformed body), and answers a chosen int
// in a record of its own. A negative answer of REFUSE_CONNECTION closes the
// connection without any reply, so the sender sees a failed attempt.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"

class BodyPeer {
public:
    using Reader = std::function<bool(ZvStream &)>;
    static constexpr int REFUSE_CONNECTION = -1000;

    BodyPeer(int answer, Reader reader) : answer(answer), reader(std::move(reader)) {
        listening = sock.listenInet(AF_INET, "127.0.0.1", 0) == 0;
        if (listening) server = std::thread([this] { serve(); });
    }
    ~BodyPeer() {
        sock.wakeUp();
        if (server.joinable()) server.join();
    }
    BodyPeer(const BodyPeer &) = delete;
    BodyPeer &operator=(const BodyPeer &) = delete;

    bool ok() const { return listening; }
    int port() const { return sock.port(); }
    void setAnswer(int a) { answer = a; }

    // Waits until n connections were served; false after the time-out.
    bool waitFor(int n, int timeout_ms = 10000) {
        std::unique_lock<std::mutex> hold(mtx);
        return cv.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                           [&] { return served >= n; });
    }
    int servedCount() {
        std::lock_guard<std::mutex> hold(mtx);
        return served;
    }
    // The code in the route word of the last transaction.
    int lastCode() {
        std::lock_guard<std::mutex> hold(mtx);
        return zv_route_code(word);
    }
    // The last transaction's whole route word.
    int lastWord() {
        std::lock_guard<std::mutex> hold(mtx);
        return word;
    }

private:
    void serve() {
        for (;;) {
            FileDesc *fd = sock.accept();
            if (fd == nullptr) return;
            ZvStream s(fd);
            s.decode();
            int version = 0, w = 0;
            bool read = s.route(version) > 0 && s.route(w) > 0 && reader(s);
            if (read) s.skiprecord();
            // Counted before the answer goes out, so that a sender that has
            // its answer finds the transaction counted.
            {
                std::lock_guard<std::mutex> hold(mtx);
                word = w;
                served++;
                cv.notify_all();
            }
            int a = answer;
            if (read && a != REFUSE_CONNECTION) {
                s.encode();
                if (s.route(a) > 0) s.endofrecord(TRUE);
            }
        }
    }

    std::atomic<int> answer;
    Reader reader;
    ZvSocket sock;
    bool listening = false;
    std::thread server;
    std::mutex mtx;
    std::condition_variable cv;
    int served = 0;  // guarded by mtx
    int word = 0;    // guarded by mtx
};
