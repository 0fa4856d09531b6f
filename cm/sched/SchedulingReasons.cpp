#include "cm/sched/SchedulingReasons.h"

#include <algorithm>
#include <string>

std::vector<string> SchedulingReasons::reasons(2);
Mutex SchedulingReasons::reasons_lock;
std::unordered_set<std::string> SchedulingReasons::index;
size_t SchedulingReasons::indexed = 0;

void SchedulingReasons::addReason(const string &reason) {
    reasons_lock.lock();
    if (reasons.size() < indexed) {
        index.clear();
        indexed = 0;
    }
    for (; indexed < reasons.size(); indexed++)
        index.emplace(reasons[indexed].c_str(), reasons[indexed].length());
    if (index.emplace(reason.c_str(), reason.length()).second) {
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
