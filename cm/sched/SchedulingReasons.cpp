#include "cm/sched/SchedulingReasons.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "cm/sched/ReasonCapture.h"

std::vector<string> SchedulingReasons::reasons(2);
Mutex SchedulingReasons::reasons_lock;
std::unordered_multimap<size_t, size_t> SchedulingReasons::index;
size_t SchedulingReasons::indexed = 0;

namespace {

size_t hashOf(const string &text) {
    return std::hash<std::string_view>{}(std::string_view(text.c_str(), text.length()));
}

bool sameText(const string &a, const string &b) {
    return a.length() == b.length() && std::memcmp(a.c_str(), b.c_str(), a.length()) == 0;
}

}  // namespace

namespace {
thread_local std::vector<string> *captured = nullptr;
}  // namespace

void reason_capture::into(std::vector<string> *texts) {
    captured = texts;
}

void SchedulingReasons::addReason(const string &reason) {
    if (captured != nullptr) captured->push_back(reason);
    reasons_lock.lock();
    if (reasons.size() < indexed) {
        index.clear();
        indexed = 0;
    }
    for (; indexed < reasons.size(); indexed++) index.emplace(hashOf(reasons[indexed]), indexed);
    const size_t hash = hashOf(reason);
    bool held = false;
    for (auto [it, end] = index.equal_range(hash); it != end && !held; ++it)
        held = sameText(reasons[it->second], reason);
    if (!held) {
        index.emplace(hash, reasons.size());
        reasons.push_back(reason);
        indexed++;
    }
    reasons_lock.unlock();
}

void SchedulingReasons::getReport(string &out) {
    reasons_lock.lock();
    // One append: the text class grows by exactly what it is given.
    std::string all(out.c_str(), out.length());
    for (const string &r : reasons) all.append(r.c_str(), r.length());
    out = all.c_str();
    reasons.clear();
    index.clear();
    indexed = 0;
    reasons_lock.unlock();
}

void SchedulingReasons::getAllReason(string &out) {
    reasons_lock.lock();
    for (const string &r : reasons) {
        out += ">:";
        out += r;
        std::string text(out.c_str(), out.length());
        text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        out = text.c_str();
    }
    reasons_lock.unlock();
}
