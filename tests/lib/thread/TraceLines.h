// Test helpers for the thread tests: the captured log lines without their
// time-stamp header, and a bounded wait.
#pragma once

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lib/fwork/Printer.h"

// Strips the "MM/DD HH:MM:SS T<tid> " header of a captured line.
inline std::string withoutHeader(const std::string &line) {
    static const std::regex header(R"(^\d\d/\d\d \d\d:\d\d:\d\d T\d+ )");
    return std::regex_replace(line, header, "", std::regex_constants::format_first_only);
}

inline std::vector<std::string> bodies(const PrinterToBuffer &p) {
    std::vector<std::string> out;
    for (const auto &l : p.lines()) out.push_back(withoutHeader(l));
    return out;
}

// Polls until the condition holds or the time-out passes.
inline bool eventually(const std::function<bool()> &cond, int timeout_ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Lets a thread that is about to block get there (only ever used to check
// that something did NOT happen yet, so a slow machine cannot fail a test).
inline void settle(int ms = 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
