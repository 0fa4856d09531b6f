// A job-queue daemon on an ephemeral loopback port that takes the start
// orders of the real central manager: a JobStart (3) is read whole, the
// step object decoded under the order's route word, recorded and answered
// with a chosen int. The step orders of preemption and of a step's end are
// read whole, recorded in arrival order and answered 1: JobPreempt (95),
// JobResume (96), JobTerminate (133) and JobNotRun (65), and so is a
// MoveJob (143), its record decoded. JobEligible (235)
// has no answer, a send-all (25) gets an empty job list and any other order
// 1. It serves orders on a connection until the sender closes it. Its step
// reports go out on connections of their own (sendStepReport).
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/config/ZvMoveJobParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Step.h"
#include "lib/sdo/Element.h"
#include "lib/util/String.h"
#include "tests/peers/WireClient.h"

class StartOrderSchedd {
public:
    struct StartOrder {
        int word = 0;            // the transaction's route word
        std::string id;          // the identifier before the object
        std::string object_id;   // the decoded step object's own
        long long dispatch = 0;  // the object's dispatch time
    };
    // A step order: its code and step id; for 95 the preempting step's id
    // and the adapter-preemptable flag, for 133 the requester and the
    // terminate type, for 65 the message (text, value); for 143 the job id
    // in place of the step id, and the target cluster (text).
    struct StepOrder {
        int code = 0;
        std::string id;
        std::string text;
        int value = 0;
    };

    explicit StartOrderSchedd(int answer = 1) : answer(answer) {
        listening = sock.listenInet(AF_INET, "127.0.0.1", 0) == 0;
        if (listening) server = std::thread([this] { serve(); });
    }
    ~StartOrderSchedd() { stop(); }
    // Ends the peer's thread; a test calls it before the log capture that
    // the thread writes to goes.
    void stop() {
        sock.wakeUp();
        if (server.joinable()) server.join();
    }
    StartOrderSchedd(const StartOrderSchedd &) = delete;
    StartOrderSchedd &operator=(const StartOrderSchedd &) = delete;

    bool ok() const { return listening; }
    int port() const { return sock.port(); }

    // Waits until a start order for the step has been read whole; false
    // after the time-out.
    bool waitForStart(const std::string &step, int timeout_ms = 60000) {
        std::unique_lock<std::mutex> hold(mtx);
        return cv.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] {
            for (const StartOrder &o : got)
                if (o.id == step) return true;
            return false;
        });
    }
    std::vector<StartOrder> starts() {
        std::lock_guard<std::mutex> hold(mtx);
        return got;
    }
    // Waits until n step orders have been read whole; false after the
    // time-out.
    bool waitForOrders(size_t n, int timeout_ms = 60000) {
        std::unique_lock<std::mutex> hold(mtx);
        return cv.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                           [&] { return step_orders.size() >= n; });
    }
    std::vector<StepOrder> orders() {
        std::lock_guard<std::mutex> hold(mtx);
        return step_orders;
    }
    // Start and step orders whose body could not be read.
    int unreadable() const { return bad.load(); }

private:
    void serve() {
        for (;;) {
            FileDesc *fd = sock.accept();
            if (fd == nullptr) return;
            ZvStream s(fd);
            while (serveOrder(s)) {
            }
        }
    }

    // One order of the connection; whether it was read and answered whole.
    bool serveOrder(ZvStream &s) {
        s.decode();
        int version = 0, word = 0;
        if (s.route(version) <= 0 || s.route(word) <= 0) return false;
        const int code = zv_route_code(word);
        const bool step_order = code == JobPreemptCmd || code == JobResumeCmd ||
                                code == JobTerminateCmd || code == JobNotRunCmd ||
                                code == MoveJobCmd;
        if ((code == JobStartCmd && !readStart(s, word)) ||
            (step_order && !readStepOrder(s, code))) {
            bad++;
            return false;
        }
        if (!s.skiprecord()) return false;
        if (code == JobEligibleCmd) return true;
        s.encode();
        bool sent;
        if (code == SendAllJobsCmd) {
            Element *end = Element::allocate_int(0);
            sent = Element::route(s, end) != 0;
            end->deallocate();
        } else {
            int reply = code == JobStartCmd ? answer : 1;
            sent = s.route(reply) > 0;
        }
        return sent && s.endofrecord(TRUE);
    }

    bool readStart(ZvStream &s, int word) {
        StartOrder o;
        o.word = word;
        string id;
        if (s.route(id) <= 0) return false;
        o.id = id.c_str();
        auto *step = new Step;
        step->get_ref("StartOrderSchedd");
        Element *e = step;
        s.routeFlag(word);
        const bool decoded = Element::route_decode(s, e) != 0;
        s.routeFlag(0);
        o.object_id = step->id();
        o.dispatch = static_cast<long long>(step->dispatched());
        step->rel_ref("StartOrderSchedd");
        if (!decoded) return false;
        std::lock_guard<std::mutex> hold(mtx);
        got.push_back(o);
        cv.notify_all();
        return true;
    }

    bool readStepOrder(ZvStream &s, int code) {
        StepOrder o;
        o.code = code;
        string id, text;
        if (code == MoveJobCmd) {
            ZvMoveJobParms p;
            Element *e = &p;
            if (!Element::route_decode(s, e)) return false;
            id = p.job_id;
            text = p.cluster_name;
        } else if (s.route(id) <= 0) {
            return false;
        }
        o.id = id.c_str();
        if (code == JobPreemptCmd || code == JobTerminateCmd) {
            if (s.route(text) <= 0 || s.route(o.value) <= 0) return false;
        } else if (code == JobNotRunCmd && s.route(text) <= 0) {
            return false;
        }
        o.text = text.c_str();
        std::lock_guard<std::mutex> hold(mtx);
        step_orders.push_back(o);
        cv.notify_all();
        return true;
    }

    const int answer;
    ZvSocket sock;
    bool listening = false;
    std::thread server;
    std::atomic<int> bad{0};
    std::mutex mtx;
    std::condition_variable cv;
    std::vector<StartOrder> got;         // guarded by mtx
    std::vector<StepOrder> step_orders;  // guarded by mtx
};

// One step report of the daemon on a connection of its own: the step's
// identifier, then the ints; the central manager's status word comes back.
inline WireReply sendStepReport(int port, int version, int code, const std::string &step_id,
                                std::vector<int> ints) {
    string id(step_id.c_str());
    return wireExchange(ZvSocket::connectInet("127.0.0.1", port, 10000), version,
                        zv_route_word(ZV_XactSchedd, ZV_XactCM, code), [&](ZvStream &s) {
                            if (s.route(id) <= 0) return false;
                            for (int &v : ints)
                                if (s.route(v) <= 0) return false;
                            return true;
                        });
}
