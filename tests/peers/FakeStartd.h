// A fake execution daemon on an ephemeral loopback port: it records each
// step-limit order (90: step id, limit type) in arrival order and answers
// it with 1.
#pragma once

#include <string>
#include <vector>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "tests/peers/LoopbackPeer.h"

struct FakeStartdLimit {
    std::string step;
    int type;
    bool operator==(const FakeStartdLimit &o) const { return step == o.step && type == o.type; }
};

class FakeStartd : public LoopbackPeer<FakeStartdLimit> {
public:
    using Limit = FakeStartdLimit;

    FakeStartd() {
        start([this](ZvStream &s) { serve(s); });
    }
    ~FakeStartd() { stop(); }

    // Waits until n orders have arrived; false after the time-out.
    bool waitFor(size_t n, int timeout_ms = 10000) {
        return waitUntil(timeout_ms,
                         [&](const std::vector<Limit> &got) { return got.size() >= n; });
    }
    std::vector<Limit> limits() { return records(); }

private:
    void serve(ZvStream &s) {
        int version = 0, word = 0, type = 0;
        string step;
        if (s.route(version) <= 0 || s.route(word) <= 0 || zv_route_code(word) != StepLimitCmd ||
            s.route(step) <= 0 || s.route(type) <= 0)
            return;
        s.skiprecord();
        record({step.c_str(), type});
        reply(s, 1);
    }
};
