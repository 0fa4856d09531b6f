// Waits on a condition in a test: polls until it holds, bounded at ten
// seconds as a safety net, not a timing.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// True once done() holds; false when ten seconds pass first. Polls at once
// for a while, then every 100 µs: a long wait must not take a processor
// from the threads it waits on (the suites run many programs at once).
inline bool waitFor(const std::function<bool()> &done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int polls = 0; !done(); polls++) {
        if (std::chrono::steady_clock::now() > until) return false;
        if (polls < 1000)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}
