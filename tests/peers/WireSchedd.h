// A job-queue daemon on an ephemeral loopback port for the real central
// manager: it records the code of each order in the order they arrive,
// answers a send-all (25, or 181: a 181 list's jobs carry their map
// identifiers) with the job list it was given (XDR words) and
// every other order with 1, or with the answer set for its code. A test may
// read the bodies of the orders it looks at (setBodyReader), each read into
// a text kept with its code. A daemon of version 133 or later takes part in
// the reservation exchange (131) instead: it sends the reservations it holds
// (none unless told) and the end element, and keeps the elements the
// central manager sends back. Its
// framing is the job-queue stand-in's; it serves orders on a connection
// until the sender closes it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "standins/StandinWire.h"
#include "tests/peers/ReservationWire.h"

class WireSchedd {
public:
    // Reads an order's body (the stream decoding it) into a text; false
    // when the body is malformed. What it leaves unread is skipped.
    using BodyReader = std::function<bool(int code, ZvStream &, std::string &text)>;

    // before_send_all runs on the daemon's thread once a send-all has
    // arrived, before its reply goes out. address is the loopback address
    // it listens on, for a daemon that stands for a host of its own; port
    // 0 takes an ephemeral port, another the port daemons of other hosts
    // share.
    explicit WireSchedd(std::vector<int> send_all_reply, int version = 0,
                        std::function<void()> before_send_all = nullptr,
                        const char *address = "127.0.0.1", int port = 0)
        : reply(std::move(send_all_reply)),
          daemon_version(version),
          before_send_all(std::move(before_send_all)),
          listener(
              port, [this](FileDesc *fd) { serve(fd); }, address) {}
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
    // Orders with this code are answered with value from now on.
    void setAnswer(int code, int value) {
        std::lock_guard<std::mutex> hold(mtx);
        answers[code] = value;
    }
    void setBodyReader(BodyReader r) {
        std::lock_guard<std::mutex> hold(mtx);
        body_reader = std::move(r);
    }
    // Waits until an order with this code has arrived whose body was read
    // into a text that pass accepts; false after the time-out.
    bool waitForBody(int code, const std::function<bool(const std::string &)> &pass,
                     int timeout_ms) {
        std::unique_lock<std::mutex> hold(mtx);
        return cv.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] {
            for (const auto &b : bodies)
                if (b.first == code && pass(b.second)) return true;
            return false;
        });
    }
    // The texts read of the orders with this code, in order.
    std::vector<std::string> bodiesOf(int code) {
        std::lock_guard<std::mutex> hold(mtx);
        std::vector<std::string> texts;
        for (const auto &b : bodies)
            if (b.first == code) texts.push_back(b.second);
        return texts;
    }
    // The integer elements the central manager sent back in the reservation
    // exchanges, in order; -1 is its end marker.
    std::vector<int> reservationReply() {
        std::lock_guard<std::mutex> hold(mtx);
        return reservation_reply;
    }
    // The reservations it sends in the exchanges from now on.
    void holdReservations(std::vector<HeldReservation> reservations) {
        acceptReservationsInThisProcess();
        std::lock_guard<std::mutex> hold(mtx);
        held = std::move(reservations);
    }

private:
    void serve(FileDesc *fd) {
        ZvStream s(fd);
        int version = 0, word = 0;
        while (readHeader(s, version, word) && serveOrder(s, zv_route_code(word))) {
        }
    }

    // One order; whether it was read and answered whole.
    bool serveOrder(ZvStream &s, int code) {
        BodyReader read_body;
        int answer = 1;
        {
            std::lock_guard<std::mutex> hold(mtx);
            read_body = body_reader;
            auto a = answers.find(code);
            if (a != answers.end()) answer = a->second;
        }
        std::string text;
        const bool read = !read_body || read_body(code, s, text);
        const bool whole = s.skiprecord() && read;
        {
            std::lock_guard<std::mutex> hold(mtx);
            got.push_back(code);
            if (read_body && read) bodies.emplace_back(code, text);
            cv.notify_all();
        }
        if (code == SendAllReservationsCmd && daemon_version >= 133) {
            s.encode();
            return exchangeReservations(s) && whole;
        }
        if (code != SendAllJobsCmd && code != RemoteSendAllJobsCmd)
            return answerInt(s, answer) && whole;
        if (before_send_all) before_send_all();
        s.encode();
        bool sent = true;
        for (int w : reply) sent = sent && s.route(w) > 0;
        return sent && s.endofrecord(TRUE) && whole;
    }

    bool exchangeReservations(ZvStream &s) {
        std::vector<HeldReservation> mine;
        {
            std::lock_guard<std::mutex> hold(mtx);
            mine = held;
        }
        // The end element of any value; -1 as the central manager's own.
        if (!sendHeldReservations(s, mine, -1)) return false;
        ReservationsBack back = readReservationsBack(s);
        std::lock_guard<std::mutex> hold(mtx);
        reservation_reply.insert(reservation_reply.end(), back.integers.begin(),
                                 back.integers.end());
        return back.whole;
    }

    const std::vector<int> reply;
    const int daemon_version;
    const std::function<void()> before_send_all;
    std::mutex mtx;
    std::condition_variable cv;
    std::vector<int> got;                             // guarded by mtx
    std::vector<int> reservation_reply;               // guarded by mtx
    std::vector<HeldReservation> held;                // guarded by mtx
    std::map<int, int> answers;                       // guarded by mtx
    BodyReader body_reader;                           // guarded by mtx
    std::vector<std::pair<int, std::string>> bodies;  // guarded by mtx
    // Last: it stops serving before the members it uses go.
    LoopbackListener listener;
};
