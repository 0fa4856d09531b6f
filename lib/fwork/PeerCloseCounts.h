// Bodies: platform/zvapi/fwork/PeerCloseCounts.cpp.
// Counts the connections of each peer that a listener closed for one
// reason, so that a peer opening many is logged at most once a minute, with
// how many there were. Minutes run on the process's clock (Clock::current).
#pragma once

#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "lib/thread/StdMutex.h"
#include "lib/thread/ThreadAnnotations.h"

class PeerCloseCounts {
public:
    static constexpr int INTERVAL_SECONDS = 60;

    // Receives a peer and the connections to report for it (at least 1).
    using Report = std::function<void(const std::string &peer, int count)>;

    // Counts one connection of peer. The first of a peer is reported at
    // once; later ones are added up and reported with the first connection
    // of any peer after its minute has passed. Takes and releases mtx; the
    // report runs without it.
    void count(const std::string &peer, const Report &report) EXCLUDES(mtx);

    // Connections counted and not yet reported for the peer.
    int pending(const std::string &peer) EXCLUDES(mtx);

private:
    struct Entry {
        time_t reported = 0;
        int unreported = 0;
    };
    // State below is guarded by mtx.
    StdMutex mtx;
    std::map<std::string, Entry> peers GUARDED_BY(mtx);
    std::deque<std::pair<time_t, std::string>> order GUARDED_BY(mtx);  // by report time
};
