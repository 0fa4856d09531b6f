// A peer daemon on an ephemeral port: it reads each transaction's header and
// the first XDR int of its body when there is one (notifications may be
// empty), records them, and answers a chosen int.
#pragma once

#include <vector>

#include "lib/fwork/RouteWord.h"
#include "tests/peers/LoopbackPeer.h"

struct FakePeerReceived {
    int version;
    int word;
    int body;  // 0 when the record had no body
    bool has_body;
    int code() const { return zv_route_code(word); }
};

class FakePeer : public LoopbackPeer<FakePeerReceived> {
public:
    using Received = FakePeerReceived;

    enum Where { LOOPBACK, ANY_ADDRESS };

    explicit FakePeer(int answer = 1, Where where = LOOPBACK)
        : LoopbackPeer(where == ANY_ADDRESS), answer(answer) {
        start([this](ZvStream &s) { serve(s); });
    }
    ~FakePeer() { stop(); }

    // Waits until n transactions have arrived; false after the time-out.
    bool waitFor(size_t n, int timeout_ms = 10000) {
        return waitUntil(timeout_ms,
                         [&](const std::vector<Received> &got) { return got.size() >= n; });
    }
    // Waits until a transaction with this code has arrived; false after the
    // time-out.
    bool waitForCode(int code, int timeout_ms = 30000) {
        return waitUntil(timeout_ms, [&](const std::vector<Received> &got) {
            for (const Received &r : got)
                if (r.code() == code) return true;
            return false;
        });
    }
    std::vector<Received> received() { return records(); }

private:
    void serve(ZvStream &s) {
        Received r{0, 0, 0, false};
        if (s.route(r.version) <= 0 || s.route(r.word) <= 0) return;
        r.has_body = s.route(r.body) > 0;
        if (!r.has_body) r.body = 0;
        s.skiprecord();
        record(r);
        reply(s, answer);
    }

    const int answer;
};
