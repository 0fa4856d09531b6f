// A job-queue daemon on an ephemeral loopback port that stops answering
// after its first order: it reads that order whole and holds its answer
// until an order arrives on another connection, then writes the held answer
// on the first connection, late, and reads on there to learn whether the
// sender has closed it. Every other order is answered 1, once the late
// answer is out. A start order's (3) step id is recorded; any other order's
// body is skipped. Each connection is served on a thread of its own, its
// orders one after another.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "lib/util/String.h"

class HoldingSchedd {
public:
    struct Order {
        int connection = 0;  // 1 for the first one accepted
        int code = 0;
        std::string step;  // a start order's
    };

    explicit HoldingSchedd(int late_answer) : late_answer(late_answer) {
        listening = sock.listenInet(AF_INET, "127.0.0.1", 0) == 0;
        if (listening) acceptor = std::thread([this] { acceptLoop(); });
    }
    // Cuts every open connection short, so that no thread waits on a sender.
    ~HoldingSchedd() {
        {
            std::lock_guard<std::mutex> hold(mtx);
            stopping = true;
            for (int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
            cv.notify_all();
        }
        sock.wakeUp();
        if (acceptor.joinable()) acceptor.join();
        for (std::thread &t : servers) t.join();
    }
    HoldingSchedd(const HoldingSchedd &) = delete;
    HoldingSchedd &operator=(const HoldingSchedd &) = delete;

    bool ok() const { return listening; }
    int port() const { return sock.port(); }

    // Waits until n orders were read; false after ten seconds.
    bool waitForOrders(size_t n) {
        std::unique_lock<std::mutex> hold(mtx);
        return cv.wait_for(hold, std::chrono::seconds(10), [&] { return got.size() >= n; });
    }
    std::vector<Order> orders() {
        std::lock_guard<std::mutex> hold(mtx);
        return got;
    }
    // Waits until the read after the late answer has ended; false after ten
    // seconds. Then heldClosed tells whether it found the connection closed
    // by the sender rather than another order.
    bool waitForHeldEnd() {
        std::unique_lock<std::mutex> hold(mtx);
        return cv.wait_for(hold, std::chrono::seconds(10), [&] { return held_end_known; });
    }
    bool heldClosed() {
        std::lock_guard<std::mutex> hold(mtx);
        return held_end_known && !held_reused;
    }

private:
    void acceptLoop() {
        for (int number = 1;; number++) {
            FileDesc *fd = sock.accept();
            if (fd == nullptr) return;
            std::lock_guard<std::mutex> hold(mtx);
            if (stopping) {
                delete fd;
                return;
            }
            open_fds.insert(fd->fd());
            servers.emplace_back([this, fd, number] { serveConnection(fd, number); });
        }
    }

    void serveConnection(FileDesc *fd, int number) {
        ZvStream s(fd);
        serveOrders(s, number);
        // Off the list before the stream closes it, so that the destructor
        // never shuts down a number reused meanwhile.
        std::lock_guard<std::mutex> hold(mtx);
        open_fds.erase(fd->fd());
    }

    void serveOrders(ZvStream &s, int number) {
        for (;;) {
            Order o;
            o.connection = number;
            if (!readOrder(s, o)) return;
            std::unique_lock<std::mutex> hold(mtx);
            const bool held = got.empty();
            got.push_back(o);
            cv.notify_all();
            if (held) {
                cv.wait(hold, [&] { return stopping || anotherConnection(number); });
                if (stopping) return;
                hold.unlock();
                reply(s, late_answer);
                int version = 0;
                s.decode();
                const bool reused = s.route(version) > 0;
                hold.lock();
                late_sent = true;
                held_end_known = true;
                held_reused = reused;
                cv.notify_all();
                return;
            }
            cv.wait(hold, [&] { return stopping || late_sent; });
            if (stopping) return;
            hold.unlock();
            if (!reply(s, 1)) return;
        }
    }

    bool anotherConnection(int number) {
        return std::any_of(got.begin(), got.end(),
                           [&](const Order &o) { return o.connection != number; });
    }

    static bool readOrder(ZvStream &s, Order &o) {
        s.decode();
        int version = 0, word = 0;
        if (s.route(version) <= 0 || s.route(word) <= 0) return false;
        o.code = zv_route_code(word);
        if (o.code == JobStartCmd) {
            string id;
            if (s.route(id) <= 0) return false;
            o.step = id.c_str();
        }
        return s.skiprecord() != 0;
    }

    static bool reply(ZvStream &s, int value) {
        s.encode();
        return s.route(value) > 0 && s.endofrecord(TRUE);
    }

    const int late_answer;
    ZvSocket sock;
    bool listening = false;
    std::thread acceptor;
    std::mutex mtx;
    std::condition_variable cv;
    // Guarded by mtx.
    std::vector<std::thread> servers;
    std::set<int> open_fds;
    std::vector<Order> got;
    bool stopping = false;
    bool late_sent = false;
    bool held_end_known = false;
    bool held_reused = false;
};

// The stall time-out of every send queue while it lives, short enough that
// a test waits little for the answer this peer holds.
struct ShortStall {
    explicit ShortStall(int ms) { MachineQueue::setStallTimeout(ms); }
    ~ShortStall() { MachineQueue::setStallTimeout(MachineQueue::DEFAULT_STALL_TIMEOUT_MS); }
    ShortStall(const ShortStall &) = delete;
    ShortStall &operator=(const ShortStall &) = delete;
};
