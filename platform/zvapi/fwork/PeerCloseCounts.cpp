#include "lib/fwork/PeerCloseCounts.h"

#include <utility>
#include <vector>

#include "lib/thread/Clock.h"

void PeerCloseCounts::count(const std::string &peer, const Report &report) {
    time_t now = Clock::current()->now();
    std::vector<std::pair<std::string, int>> due;
    {
        StdMutexLock hold(mtx);
        // Peers whose minute has passed: their remainder is due, and they
        // are forgotten, so the table holds only the last minute's peers.
        while (!order.empty() && order.front().first + INTERVAL_SECONDS <= now) {
            auto it = peers.find(order.front().second);
            if (it != peers.end() && it->second.reported == order.front().first) {
                if (it->second.unreported > 0 && it->first != peer)
                    due.emplace_back(it->first, it->second.unreported);
                if (it->first == peer) {
                    // Reported again below, with this one added.
                    it->second.reported = 0;
                } else {
                    peers.erase(it);
                }
            }
            order.pop_front();
        }
        Entry &e = peers[peer];
        if (e.reported == 0) {
            due.emplace_back(peer, e.unreported + 1);
            e.reported = now;
            e.unreported = 0;
            order.emplace_back(now, peer);
        } else {
            ++e.unreported;
        }
    }
    for (const auto &[name, n] : due) report(name, n);
}

int PeerCloseCounts::pending(const std::string &peer) {
    StdMutexLock hold(mtx);
    auto it = peers.find(peer);
    return it != peers.end() ? it->second.unreported : 0;
}
