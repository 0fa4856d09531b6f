// Waits on a condition in a test: polls until it holds, bounded at ten
// seconds as a safety net, not a timing.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// True once done() holds; false when ten seconds pass first.
inline bool waitFor(const std::function<bool()> &done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}
