// A peer daemon on an ephemeral loopback port that reads each transaction's
// header, then its body with the test's reader (which records what it
// decoded and returns false on a malformed body), and answers a chosen int
// in a record of its own. A negative answer of REFUSE_CONNECTION closes the
// connection without any reply, so the sender sees a failed attempt.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "lib/fwork/RouteWord.h"
#include "tests/peers/LoopbackPeer.h"

// Records each served connection's route word (0 when its header was
// unreadable).
class BodyPeer : public LoopbackPeer<int> {
public:
    using Reader = std::function<bool(ZvStream &)>;
    static constexpr int REFUSE_CONNECTION = -1000;

    BodyPeer(int answer, Reader reader) : answer(answer), reader(std::move(reader)) {
        start([this](ZvStream &s) { serve(s); });
    }
    ~BodyPeer() { stop(); }

    void setAnswer(int a) { answer = a; }

    // Waits until n connections were served; false after the time-out.
    bool waitFor(int n, int timeout_ms = 10000) {
        return waitUntil(timeout_ms, [&](const std::vector<int> &words) {
            return static_cast<int>(words.size()) >= n;
        });
    }
    int servedCount() { return static_cast<int>(records().size()); }
    // The code in the route word of the last transaction.
    int lastCode() { return zv_route_code(lastWord()); }
    // Every served connection's route word, in the order served.
    std::vector<int> routeWords() { return records(); }
    // The last transaction's whole route word.
    int lastWord() {
        std::vector<int> words = records();
        return words.empty() ? 0 : words.back();
    }

private:
    void serve(ZvStream &s) {
        int version = 0, w = 0;
        bool read = s.route(version) > 0 && s.route(w) > 0 && reader(s);
        if (read) s.skiprecord();
        // Counted before the answer goes out, so that a sender that has
        // its answer finds the transaction counted.
        record(w);
        int a = answer;
        if (read && a != REFUSE_CONNECTION) reply(s, a);
    }

    std::atomic<int> answer;
    Reader reader;
};
