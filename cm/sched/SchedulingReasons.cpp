#include "cm/sched/SchedulingReasons.h"

#include <algorithm>
#include <string>

std::vector<string> SchedulingReasons::reasons(2);
Mutex SchedulingReasons::reasons_lock;

void SchedulingReasons::addReason(const string &reason) {
    reasons_lock.lock();
    if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end())
        reasons.push_back(reason);
    reasons_lock.unlock();
}

void SchedulingReasons::getReport(string &out) {
    reasons_lock.lock();
    for (const string &r : reasons) out += r;
    reasons.clear();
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
