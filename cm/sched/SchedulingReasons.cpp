#include "cm/sched/SchedulingReasons.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "cm/sched/ReasonCapture.h"

std::vector<SharedText> SchedulingReasons::reasons(2);
Mutex SchedulingReasons::reasons_lock;
std::vector<SchedulingReasons::Slot> SchedulingReasons::index;
uint64_t SchedulingReasons::stamp = 1;
size_t SchedulingReasons::indexed = 0;

size_t SchedulingReasons::hashOf(const char *text, int length) {
    return std::hash<std::string_view>{}(std::string_view(text, static_cast<size_t>(length)));
}

size_t SchedulingReasons::hashOf(const string &text) {
    return hashOf(text.c_str(), text.length());
}

std::vector<SchedulingReasons::HashedText> SchedulingReasons::hashed(std::vector<string> texts) {
    std::vector<HashedText> out;
    out.reserve(texts.size());
    for (const string &text : texts) out.push_back({SharedText(text), hashOf(text)});
    return out;
}

namespace {

bool sameText(const SharedText &a, const char *b, int length) {
    return a.length() == length && std::memcmp(a.c_str(), b, static_cast<size_t>(length)) == 0;
}

thread_local std::vector<string> *captured = nullptr;

}  // namespace

void reason_capture::into(std::vector<string> *texts) {
    captured = texts;
}

void SchedulingReasons::addReason(const string &reason) {
    if (captured != nullptr) captured->push_back(reason);
    reasons_lock.lock();
    addLocked(reason.c_str(), reason.length(), hashOf(reason), nullptr);
    reasons_lock.unlock();
}

void SchedulingReasons::addReasons(const std::vector<HashedText> &texts) {
    if (captured != nullptr)
        for (const HashedText &t : texts) captured->emplace_back(t.text.c_str(), t.text.length());
    reasons_lock.lock();
    for (const HashedText &t : texts) addLocked(t.text.c_str(), t.text.length(), t.hash, &t.text);
    reasons_lock.unlock();
}

void SchedulingReasons::addReasons(const std::vector<const HashedText *> &texts) {
    if (captured != nullptr)
        for (const HashedText *t : texts) captured->emplace_back(t->text.c_str(), t->text.length());
    reasons_lock.lock();
    for (const HashedText *t : texts)
        addLocked(t->text.c_str(), t->text.length(), t->hash, &t->text);
    reasons_lock.unlock();
}

void SchedulingReasons::addReason(const HashedText &text) {
    if (captured != nullptr) captured->emplace_back(text.text.c_str(), text.text.length());
    reasons_lock.lock();
    addLocked(text.text.c_str(), text.text.length(), text.hash, &text.text);
    reasons_lock.unlock();
}

void SchedulingReasons::forgetLocked() {
    stamp++;
    indexed = 0;
}

void SchedulingReasons::indexLocked(size_t hash, size_t position) {
    if (2 * (indexed + 1) > index.size()) {
        // Twice the size, the current positions placed again.
        std::vector<Slot> old(std::max<size_t>(1024, 2 * index.size()));
        old.swap(index);
        const size_t mask = index.size() - 1;
        for (const Slot &s : old) {
            if (s.stamp != stamp) continue;
            size_t i = s.hash & mask;
            while (index[i].stamp == stamp) i = (i + 1) & mask;
            index[i] = s;
        }
    }
    const size_t mask = index.size() - 1;
    size_t i = hash & mask;
    while (index[i].stamp == stamp) i = (i + 1) & mask;
    index[i] = Slot{hash, position, stamp};
}

void SchedulingReasons::addLocked(const char *text, int length, size_t hash,
                                  const SharedText *kept) {
    if (reasons.size() < indexed) forgetLocked();
    for (; indexed < reasons.size(); indexed++) {
        const SharedText &r = reasons[indexed];
        indexLocked(hashOf(r.c_str(), r.length()), indexed);
    }
    if (!index.empty()) {
        const size_t mask = index.size() - 1;
        for (size_t i = hash & mask; index[i].stamp == stamp; i = (i + 1) & mask)
            if (index[i].hash == hash && sameText(reasons[index[i].position], text, length)) return;
    }
    indexLocked(hash, reasons.size());
    if (kept != nullptr)
        reasons.push_back(*kept);
    else
        reasons.emplace_back(text, length);
    indexed++;
}

void SchedulingReasons::getReport(string &out) {
    // A refused step's report runs to hundreds of kilobytes: joined in a
    // buffer the thread keeps, it is copied once into pages already
    // mapped, and the text is made once at its final length.
    thread_local std::string joined;
    reasons_lock.lock();
    size_t total = static_cast<size_t>(out.length());
    for (const SharedText &r : reasons) total += static_cast<size_t>(r.length());
    joined.reserve(total);
    joined.assign(out.c_str(), static_cast<size_t>(out.length()));
    for (const SharedText &r : reasons) joined.append(r.c_str(), static_cast<size_t>(r.length()));
    reasons.clear();
    forgetLocked();
    reasons_lock.unlock();
    // The report ends at its first NUL, as a C text does.
    string made(joined.c_str(), static_cast<int>(std::strlen(joined.c_str())));
    out = std::move(made);
}

void SchedulingReasons::getAllReason(string &out) {
    reasons_lock.lock();
    for (const SharedText &r : reasons) {
        out += ">:";
        out += r.c_str();
        std::string text(out.c_str(), out.length());
        text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        out = text.c_str();
    }
    reasons_lock.unlock();
}
