// Test helpers for the thread tests: the captured log lines without their
// time-stamp header, a bounded wait, and whether a thread sleeps.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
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

// The calling thread's kernel id, for sleepingInKernel.
inline pid_t kernelThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Whether the thread of this process with the kernel id sleeps in the
// kernel (state S or D): it has reached a blocking call and waits there.
inline bool sleepingInKernel(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The state follows the parenthesised name, which may hold blanks.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    char state = stat[close + 2];
    return state == 'S' || state == 'D';
}
