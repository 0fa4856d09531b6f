// The report side of a fake job-queue daemon: it speaks as a daemon of a
// chosen protocol version, sends one report (job list or step report) on
// its own loopback connection and reads back whatever ints the central
// manager answers, until the connection closes.
// The test's thread accepts the connection and runs the command driver of
// the class for the peer machine, as the framework does.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "lib/util/String.h"
#include "tests/peers/InboundLoopback.h"

using ReportBody = std::function<bool(ZvStream &)>;

struct ReportExchange {
    bool served = false;     // the connection arrived and the driver ran
    int status = 0;          // the driver's result
    std::vector<int> reply;  // the ints answered, in order
};

// Step report bodies: the identifier, then ints.
inline ReportBody stepReport(const std::string &step_id, std::vector<int> ints = {}) {
    return [step_id, ints](ZvStream &s) {
        string id(step_id.c_str());
        if (s.route(id) <= 0) return false;
        for (int v : ints)
            if (s.route(v) <= 0) return false;
        return true;
    };
}

// A rejection: identifier, dispatch time, rejecting machine.
inline ReportBody rejectReport(const std::string &step_id, int dispatch_time,
                               const std::string &machine) {
    return [=](ZvStream &s) {
        string id(step_id.c_str());
        string name(machine.c_str());
        int t = dispatch_time;
        return s.route(id) > 0 && s.route(t) > 0 && s.route(name) > 0;
    };
}

template <class T>
ReportExchange fakeScheddSends(Machine *peer, int code, int version, const ReportBody &body,
                               int sender_kind = ZV_XactSchedd) {
    ReportExchange result;
    ZvSocket listener;
    if (listener.listenInet(AF_INET, "127.0.0.1", 0) != 0) return result;
    std::thread daemon([&] {
        FileDesc *fd = connectTo(listener);
        if (fd == nullptr) return;
        ZvStream s(fd);
        s.encode();
        int v = version;
        int word = zv_route_word(sender_kind, ZV_XactCM, code);
        if (s.route(v) <= 0 || s.route(word) <= 0 || !body(s) || s.endofrecord(TRUE) <= 0) return;
        s.decode();
        int answer = 0;
        while (s.route(answer) > 0) result.reply.push_back(answer);
    });
    result.served = driveAccepted<T>(listener, peer, result.status);
    daemon.join();
    return result;
}
