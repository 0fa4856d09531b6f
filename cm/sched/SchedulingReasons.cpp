#include "cm/sched/SchedulingReasons.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "cm/sched/ReasonCapture.h"

SchedulingReasons::List SchedulingReasons::reasons(2);
Mutex SchedulingReasons::reasons_lock;
std::vector<SchedulingReasons::Slot> SchedulingReasons::index;
std::vector<size_t> SchedulingReasons::rest_hashes;
uint64_t SchedulingReasons::stamp = 1;
size_t SchedulingReasons::indexed = 0;
uint64_t SchedulingReasons::indexed_emptied = 0;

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

// Whether a text holds no NUL, which ends a report where it stands.
bool noNul(const char *text, size_t length) {
    return std::memchr(text, '\0', length) == nullptr;
}

bool noNul(const string &text) {
    return noNul(text.c_str(), static_cast<size_t>(text.length()));
}

bool noNulIn(const std::vector<SchedulingReasons::HashedText> &texts) {
    return std::all_of(texts.begin(), texts.end(), [](const SchedulingReasons::HashedText &h) {
        return noNul(h.text.c_str(), static_cast<size_t>(h.text.length()));
    });
}

// Places a position in the first free slot from hash on; the table has
// one.
template <class Slots>
void placeAt(Slots &index, uint64_t stamp, size_t hash, size_t position) {
    const size_t mask = index.size() - 1;
    size_t i = hash & mask;
    while (index[i].stamp == stamp) i = (i + 1) & mask;
    index[i] = {hash, position, stamp};
}

thread_local std::vector<string> *captured = nullptr;

// At most this many texts alone stay before a run added after them, each
// looked up among the run's.
constexpr size_t HEAD_MOST = 8;
// A run of fewer texts than this part of a list's is added onto it one by
// one.
constexpr size_t SMALL_PART = 16;
// A run of fewer texts than this is added one by one rather than held
// whole after the texts held: looking it up against them costs as much.
constexpr size_t PLACED_LEAST = 8;
// The most runs a run remembers as sharing a text with it or not.
constexpr size_t APART_MOST = 64;

// A text added, given as itself or through a pointer.
const SchedulingReasons::HashedText &hashedOf(const SchedulingReasons::HashedText &t) {
    return t;
}
const SchedulingReasons::HashedText &hashedOf(const SchedulingReasons::HashedText *t) {
    return *t;
}

// Whether the run's own part holds the text.
bool partHolds(const SchedulingReasons::Joined &part, const char *text, int length, size_t hash) {
    if (part.index.empty()) return false;
    const size_t mask = part.index.size() - 1;
    for (size_t i = hash & mask; part.index[i] != 0; i = (i + 1) & mask) {
        const size_t at = part.index[i] - 1;
        if (part.hashes[at] == hash && sameText(part.texts[at], text, length)) return true;
    }
    return false;
}

// The next run's serial: runs are made on any thread.
std::atomic<uint64_t> next_serial{1};

// The joined texts of the maker at work: a run's report runs to hundreds
// of kilobytes, and a buffer the thread keeps is not grown and faulted in
// anew for each.
thread_local std::string spare_joined;

// A joined list made of texts given in order, each kept once.
class JoinedMaker {
public:
    explicit JoinedMaker(size_t most) : run(std::make_shared<SchedulingReasons::Joined>()) {
        run->index.resize(slotsFor(most));
        run->texts.reserve(most);
        run->hashes.reserve(most);
        joined.swap(spare_joined);
        joined.clear();
    }
    ~JoinedMaker() {
        if (joined.capacity() > spare_joined.capacity()) joined.swap(spare_joined);
    }
    JoinedMaker(const JoinedMaker &) = delete;
    JoinedMaker &operator=(const JoinedMaker &) = delete;
    // Making a part after before's (null for none), whose texts it holds
    // as if each had been added.
    JoinedMaker(size_t most, const SchedulingReasons::Joined *before) : JoinedMaker(most) {
        this->before = before;
        whole_before = before == nullptr || before->whole;
    }
    // Unless an equal text is held.
    void add(const SharedText &text, size_t hash) {
        if (!partHolds(*run, text.c_str(), text.length(), hash) &&
            (before == nullptr || !before->holdsText(text.c_str(), text.length(), hash)))
            keep(text, hash);
    }
    // As held in a list (which may hold equal texts, set there directly).
    void keep(const SharedText &text, size_t hash) {
        const size_t mask = run->index.size() - 1;
        size_t i = hash & mask;
        while (run->index[i] != 0) i = (i + 1) & mask;
        run->index[i] = static_cast<uint32_t>(run->texts.size() + 1);
        run->bits[SchedulingReasons::Joined::bitsWord(hash)] |=
            SchedulingReasons::Joined::bitsBit(hash);
        run->texts.push_back(text);
        run->hashes.push_back(hash);
        joined.append(text.c_str(), static_cast<size_t>(text.length()));
    }
    // Its texts as given are added.
    std::shared_ptr<SchedulingReasons::Joined> made(
        std::vector<SchedulingReasons::HashedText> added) {
        run->whole = whole_before && joined.find('\0') == std::string::npos;
        run->report =
            std::make_shared<const string>(joined.c_str(), static_cast<int>(joined.size()));
        run->added = std::move(added);
        run->all_added = run->added.size() + (before != nullptr ? before->all_added : 0);
        run->all_texts = run->texts.size() + (before != nullptr ? before->all_texts : 0);
        run->serial = next_serial.fetch_add(1, std::memory_order_relaxed);
        if (before != nullptr)
            for (size_t w = 0; w < run->bits.size(); w++) run->bits[w] |= before->bits[w];
        return std::move(run);
    }

private:
    static size_t slotsFor(size_t most) { return std::bit_ceil(std::max<size_t>(16, 2 * most)); }

    std::shared_ptr<SchedulingReasons::Joined> run;
    const SchedulingReasons::Joined *before = nullptr;
    std::string joined;
    bool whole_before = true;  // no NUL in before's parts
};

// Calls f on each part of run, the first first.
template <class F>
void forEachPart(const SchedulingReasons::Joined &run, F &&f) {
    if (run.before != nullptr) forEachPart(*run.before, f);
    f(run);
}

// The i-th of the run's texts, through its parts.
const SharedText &textOf(const SchedulingReasons::Joined &run, size_t i) {
    const SchedulingReasons::Joined *part = &run;
    while (i < part->all_texts - part->texts.size()) part = part->before.get();
    return part->texts[i - (part->all_texts - part->texts.size())];
}

bool sameTexts(const std::vector<SharedText> &a, const std::vector<SharedText> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!sameText(a[i], b[i].c_str(), b[i].length())) return false;
    return true;
}

bool sameHead(const std::vector<SchedulingReasons::HashedText> &a,
              const std::vector<SchedulingReasons::HashedText> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!a[i].sameAs(b[i])) return false;
    return true;
}

template <class T>
bool sameHolder(const std::weak_ptr<T> &a, const std::shared_ptr<T> &b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

void reason_capture::into(std::vector<string> *texts) {
    captured = texts;
}

void SchedulingReasons::addReason(const string &reason) {
    addReason(reason.c_str(), reason.length());
}

void SchedulingReasons::addReason(const char *text, int length) {
    if (captured != nullptr) captured->emplace_back(text, length);
    reasons_lock.lock();
    addLocked(text, length, hashOf(text, length), nullptr);
    reasons_lock.unlock();
}

template <class Texts>
void SchedulingReasons::addAll(const Texts &texts) {
    if (captured != nullptr)
        for (const auto &t : texts)
            captured->emplace_back(hashedOf(t).text.c_str(), hashedOf(t).text.length());
    reasons_lock.lock();
    for (const auto &t : texts) {
        const HashedText &h = hashedOf(t);
        addLocked(h.text.c_str(), h.text.length(), h.hash, &h.text);
    }
    reasons_lock.unlock();
}

void SchedulingReasons::addReasons(const std::vector<HashedText> &texts) {
    addAll(texts);
}

void SchedulingReasons::addReasons(const std::vector<const HashedText *> &texts) {
    addAll(texts);
}

void SchedulingReasons::addReason(const HashedText &text) {
    addAll(std::span<const HashedText>(&text, 1));
}

std::shared_ptr<const SchedulingReasons::Joined> SchedulingReasons::join(
    std::vector<HashedText> texts) {
    JoinedMaker maker(texts.size());
    for (const HashedText &t : texts) maker.add(t.text, t.hash);
    return maker.made(std::move(texts));
}

std::shared_ptr<const SchedulingReasons::Joined> SchedulingReasons::joinAfter(
    const std::shared_ptr<const Joined> &run, std::vector<HashedText> more) {
    // The last parts shorter than twice all those after them: each part
    // is then at least twice as long as all its later ones, so that a run
    // has few parts and a text is copied into few parts as runs grow.
    std::vector<const Joined *> merged;  // the last first
    size_t length = more.size(), texts = more.size();
    std::shared_ptr<const Joined> before = run;
    while (before != nullptr && before->added.size() < 2 * length) {
        length += before->added.size();
        texts += before->texts.size();
        merged.push_back(before.get());
        before = before->before;
    }
    JoinedMaker maker(texts, before.get());
    std::vector<HashedText> added;
    added.reserve(length);
    for (auto part = merged.rbegin(); part != merged.rend(); ++part) {
        for (size_t i = 0; i < (*part)->texts.size(); i++)
            maker.keep((*part)->texts[i], (*part)->hashes[i]);
        added.insert(added.end(), (*part)->added.begin(), (*part)->added.end());
    }
    for (const HashedText &t : more) maker.add(t.text, t.hash);
    added.insert(added.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
    std::shared_ptr<Joined> made = maker.made(std::move(added));
    made->before = std::move(before);
    // Added where the run was (after a visit's reason that names the
    // step), it goes on with the run's adds in a row onto other lists, not
    // joining a list anew at its first.
    reasons_lock.lock();
    made->misses = run->misses;
    reasons_lock.unlock();
    return made;
}

void SchedulingReasons::appendAdded(const Joined &run, std::vector<HashedText> &out) {
    out.reserve(out.size() + run.all_added);
    forEachPart(run, [&](const Joined &part) {
        out.insert(out.end(), part.added.begin(), part.added.end());
    });
}

bool SchedulingReasons::Joined::partsHold(const char *text, int length, size_t hash) const {
    for (const Joined *part = this; part != nullptr; part = part->before.get())
        if (partHolds(*part, text, length, hash)) return true;
    return false;
}

std::shared_ptr<const SchedulingReasons::Joined> SchedulingReasons::joinedOnto(const Joined &run) {
    const std::vector<HashedText> &head = reasons._head;
    const Joined *front = reasons._front.get();
    const std::vector<SharedText> &rest = reasons._rest;
    JoinedMaker maker(head.size() + (front != nullptr ? front->all_texts : 0) + rest.size() +
                      run.all_texts);
    for (const HashedText &h : head) maker.keep(h.text, h.hash);
    if (front != nullptr)
        forEachPart(*front, [&](const Joined &part) {
            for (size_t i = 0; i < part.texts.size(); i++)
                maker.keep(part.texts[i], part.hashes[i]);
        });
    for (const SharedText &r : rest) maker.keep(r, hashOf(r.c_str(), r.length()));
    forEachPart(run, [&](const Joined &part) {
        for (size_t i = 0; i < part.texts.size(); i++) maker.add(part.texts[i], part.hashes[i]);
    });
    return maker.made({});
}

void SchedulingReasons::addJoined(const std::shared_ptr<const Joined> &run) {
    if (captured != nullptr)
        forEachPart(*run, [&](const Joined &part) {
            for (const HashedText &t : part.added)
                captured->emplace_back(t.text.c_str(), t.text.length());
        });
    reasons_lock.lock();
    if (reasons.size() == 0) {
        reasons._front = run;
        reasons_lock.unlock();
        return;
    }
    // A few texts alone, none of them the run's (a visit's before a given
    // run): they stay before the run, which is held as it is.
    if (reasons._front == nullptr && reasons._rest.size() <= HEAD_MOST &&
        std::none_of(reasons._rest.begin(), reasons._rest.end(), [&](const SharedText &r) {
            return run->holdsText(r.c_str(), r.length(), hashOf(r.c_str(), r.length()));
        })) {
        reasons._head.clear();
        for (const SharedText &r : reasons._rest)
            reasons._head.push_back({r, hashOf(r.c_str(), r.length())});
        reasons._front = run;
        reasons._rest.clear();
        forgetLocked();
        reasons_lock.unlock();
        return;
    }
    // Of the texts held now (a joined start and a few added after it, as a
    // visit between two runs leaves them), the list made is the one made
    // before when they are the same.
    const bool placed_none = reasons._placed.empty();
    if (placed_none && run->made != nullptr && sameHead(run->onto_head, reasons._head) &&
        sameHolder(run->onto_front, reasons._front) && sameTexts(run->onto_rest, reasons._rest)) {
        run->misses = 0;
    } else if (placeLocked(run)) {
        reasons_lock.unlock();
        return;
    } else if (!placed_none || SMALL_PART * run->all_texts < reasons.size() ||
               (++run->misses & (run->misses - 1))) {
        // A list joined anew would copy every text held: a run small beside
        // them (a few machines' after a visit) is added one by one, and so,
        // onto lists that differ every time (a visit's reason names the
        // step), is any run but for every power of two in a row, and any
        // run onto a list holding runs of its own.
        std::vector<const Joined *> parts;
        forEachPart(*run, [&](const Joined &part) { parts.push_back(&part); });
        for (const Joined *part : parts)
            for (size_t i = 0; i < part->texts.size(); i++)
                addLocked(part->texts[i].c_str(), part->texts[i].length(), part->hashes[i],
                          &part->texts[i]);
        reasons_lock.unlock();
        return;
    } else {
        run->onto_head = reasons._head;
        run->onto_front = reasons._front;
        run->onto_rest = reasons._rest;
        run->made = joinedOnto(*run);
    }
    reasons._front = run->made;
    reasons._head.clear();
    reasons._rest.clear();
    forgetLocked();
    reasons_lock.unlock();
}

bool SchedulingReasons::runsApart(const std::vector<std::shared_ptr<const Joined>> &runs,
                                  std::string_view start) {
    // A run's texts are distinct, through its parts: a text seen twice is
    // two runs'.
    std::unordered_set<std::string_view> seen;
    for (const std::shared_ptr<const Joined> &run : runs) {
        if (run == nullptr) continue;
        bool apart = true;
        forEachPart(*run, [&](const Joined &part) {
            for (const SharedText &t : part.texts) {
                const std::string_view text(t.c_str(), static_cast<size_t>(t.length()));
                apart = apart && !text.starts_with(start) && seen.insert(text).second;
            }
        });
        if (!apart) return false;
    }
    return true;
}

bool SchedulingReasons::addApart(const std::vector<std::shared_ptr<const Joined>> &runs,
                                 std::string_view start, const std::string &ends) {
    // Text i comes after run i: those before the first run holding any
    // stay before it, as addJoined leaves a few.
    size_t first = 0;
    while (first < runs.size() && (runs[first] == nullptr || runs[first]->all_texts == 0)) first++;
    if (first < runs.size() && first > HEAD_MOST) return false;
    reasons_lock.lock();
    if (reasons.size() != 0) {
        reasons_lock.unlock();
        return false;
    }
    // The texts after the start are indexed as the next add catches up.
    forgetLocked();
    const char *end = ends.c_str();
    for (size_t i = 0; i < runs.size(); i++) {
        const std::shared_ptr<const Joined> &run = runs[i];
        if (run != nullptr && run->all_texts != 0) {
            if (captured != nullptr)
                forEachPart(*run, [&](const Joined &part) {
                    for (const HashedText &t : part.added)
                        captured->emplace_back(t.text.c_str(), t.text.length());
                });
            if (i == first) {
                reasons._front = run;
            } else {
                reasons._placed.push_back({reasons._rest.size(), run});
                reasons._placed_texts += run->all_texts;
            }
        }
        if (i + 1 == runs.size()) break;
        const std::string_view own(end);
        end += own.size() + 1;
        SharedText text(start, own);
        if (captured != nullptr) captured->emplace_back(text.c_str(), text.length());
        if (i < first && first < runs.size())
            reasons._head.push_back({text, hashOf(text.c_str(), text.length())});
        else
            reasons._rest.push_back(std::move(text));
    }
    reasons_lock.unlock();
    return true;
}

bool SchedulingReasons::apartLocked(const Joined &run, const Joined &held) {
    // Every entry looked at, from where the last look ended: the serials
    // are distinct, so the order of the look changes no answer.
    const size_t known = run.apart.size();
    for (size_t k = 0; k < known; k++) {
        const size_t at = (run.apart_next + k) % known;
        if (run.apart[at].first == held.serial) {
            run.apart_next = at + 1;
            return run.apart[at].second;
        }
    }
    const Joined &few = run.all_texts <= held.all_texts ? run : held;
    const Joined &many = &few == &run ? held : run;
    bool apart = true;
    for (const Joined *part = &few; part != nullptr && apart; part = part->before.get())
        for (size_t i = 0; i < part->texts.size() && apart; i++)
            apart =
                !many.holdsText(part->texts[i].c_str(), part->texts[i].length(), part->hashes[i]);
    if (run.apart.size() == APART_MOST) run.apart.erase(run.apart.begin());
    run.apart.emplace_back(held.serial, apart);
    run.apart_next = run.apart.size();
    return apart;
}

bool SchedulingReasons::restHoldsLocked(const char *text, int length, size_t hash) {
    if (index.empty()) return false;
    const size_t mask = index.size() - 1;
    for (size_t i = hash & mask; index[i].stamp == stamp; i = (i + 1) & mask)
        if (index[i].hash == hash && sameText(reasons._rest[index[i].position], text, length))
            return true;
    return false;
}

bool SchedulingReasons::placeLocked(const std::shared_ptr<const Joined> &run) {
    const Joined *front = reasons._front.get();
    if (front == nullptr || run->all_texts < PLACED_LEAST) return false;
    catchUpLocked();
    for (const HashedText &h : reasons._head)
        if (run->holdsText(h.text.c_str(), h.text.length(), h.hash)) return false;
    // The texts held alone looked up in the run, or the run's among them,
    // whichever are fewer.
    const std::vector<SharedText> &rest = reasons._rest;
    if (rest.size() <= run->all_texts) {
        for (size_t i = 0; i < rest.size(); i++)
            if (run->holdsText(rest[i].c_str(), rest[i].length(), rest_hashes[i])) return false;
    } else {
        for (const Joined *part = run.get(); part != nullptr; part = part->before.get())
            for (size_t i = 0; i < part->texts.size(); i++)
                if (restHoldsLocked(part->texts[i].c_str(), part->texts[i].length(),
                                    part->hashes[i]))
                    return false;
    }
    if (!apartLocked(*run, *front)) return false;
    for (const List::Placed &p : reasons._placed)
        if (!apartLocked(*run, *p.run)) return false;
    reasons._placed.push_back({rest.size(), run});
    reasons._placed_texts += run->all_texts;
    return true;
}

bool SchedulingReasons::empty() {
    reasons_lock.lock();
    const bool none = reasons.size() == 0;
    reasons_lock.unlock();
    return none;
}

size_t SchedulingReasons::List::size() const {
    return _head.size() + (_front != nullptr ? _front->all_texts : 0) + _rest.size() +
           _placed_texts;
}

const SharedText &SchedulingReasons::List::operator[](size_t i) const {
    if (i < _head.size()) return _head[i].text;
    i -= _head.size();
    const size_t in_front = _front != nullptr ? _front->all_texts : 0;
    if (i < in_front) return textOf(*_front, i);
    i -= in_front;
    size_t from = 0;  // in _rest
    for (const Placed &p : _placed) {
        if (i < p.at - from) return _rest[from + i];
        i -= p.at - from;
        from = p.at;
        if (i < p.run->all_texts) return textOf(*p.run, i);
        i -= p.run->all_texts;
    }
    return _rest[from + i];
}

void SchedulingReasons::List::clear() {
    _head.clear();
    _front.reset();
    _rest.clear();
    _placed.clear();
    _placed_texts = 0;
    _emptied++;
}

void SchedulingReasons::List::assign(size_t n, const SharedText &text) {
    _head.clear();
    _front.reset();
    _rest.assign(n, text);
    _placed.clear();
    _placed_texts = 0;
    _emptied++;
}

void SchedulingReasons::forgetLocked() {
    stamp++;
    indexed = 0;
    indexed_emptied = reasons._emptied;
}

void SchedulingReasons::growIndexLocked() {
    if (2 * (indexed + 1) <= index.size()) return;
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

void SchedulingReasons::indexLocked(size_t hash, size_t position) {
    growIndexLocked();
    placeAt(index, stamp, hash, position);
    if (rest_hashes.size() <= position) rest_hashes.resize(position + 1);
    rest_hashes[position] = hash;
}

void SchedulingReasons::catchUpLocked() {
    const std::vector<SharedText> &rest = reasons._rest;
    if (reasons._emptied != indexed_emptied || rest.size() < indexed) forgetLocked();
    for (; indexed < rest.size(); indexed++) {
        const SharedText &r = rest[indexed];
        indexLocked(hashOf(r.c_str(), r.length()), indexed);
    }
}

void SchedulingReasons::addLocked(const char *text, int length, size_t hash,
                                  const SharedText *kept) {
    catchUpLocked();
    std::vector<SharedText> &rest = reasons._rest;
    for (const HashedText &h : reasons._head)
        if (h.hash == hash && sameText(h.text, text, length)) return;
    const Joined *front = reasons._front.get();
    if (front != nullptr && front->holdsText(text, length, hash)) return;
    for (const List::Placed &p : reasons._placed)
        if (p.run->holdsText(text, length, hash)) return;
    // One probe looks the text up and ends at the free slot it then takes.
    growIndexLocked();
    const size_t mask = index.size() - 1;
    size_t i = hash & mask;
    for (; index[i].stamp == stamp; i = (i + 1) & mask)
        if (index[i].hash == hash && sameText(rest[index[i].position], text, length)) return;
    index[i] = {hash, rest.size(), stamp};
    if (rest_hashes.size() <= rest.size()) rest_hashes.resize(rest.size() + 1);
    rest_hashes[rest.size()] = hash;
    if (kept != nullptr)
        rest.push_back(*kept);
    else
        rest.emplace_back(text, length);
    indexed++;
}

void SchedulingReasons::getReport(string &out) {
    // A refused step's report runs to hundreds of kilobytes: joined in a
    // buffer the thread keeps, it is copied once into pages already
    // mapped, and the text is made once at its final length.
    thread_local std::string joined;
    reasons_lock.lock();
    std::shared_ptr<const Joined> front = std::move(reasons._front);
    const std::vector<SharedText> &rest = reasons._rest;
    std::vector<HashedText> head = std::move(reasons._head);
    // A run of several parts is joined in the buffer, where its length is
    // known before the text is made.
    if (front != nullptr && front->before == nullptr && front->whole && rest.empty() &&
        reasons._placed.empty() && noNul(out) && noNulIn(head)) {
        // A joined run, after a few texts at most: its report, made once,
        // is the reasons' text but for them.
        reasons.clear();
        forgetLocked();
        reasons_lock.unlock();
        for (const HashedText &h : head) out += h.text.c_str();
        out += *front->report;
        return;
    }
    const size_t out_length = static_cast<size_t>(out.length());
    size_t held = out_length;
    for (const HashedText &h : head) held += static_cast<size_t>(h.text.length());
    size_t in_front = 0;
    if (front != nullptr)
        forEachPart(*front, [&](const Joined &part) {
            in_front += static_cast<size_t>(part.report->length());
        });
    // The buffer keeps its room from one report to the next, so the texts
    // after the front are appended without being measured first.
    joined.reserve(held + in_front);
    joined.assign(out.c_str(), out_length);
    for (const HashedText &h : head)
        joined.append(h.text.c_str(), static_cast<size_t>(h.text.length()));
    auto appendReports = [&](const Joined &run) {
        forEachPart(run, [&](const Joined &part) {
            joined.append(part.report->c_str(), static_cast<size_t>(part.report->length()));
        });
    };
    if (front != nullptr) appendReports(*front);
    size_t from = 0;  // in rest
    auto appendRest = [&](size_t to) {
        for (; from < to; from++)
            joined.append(rest[from].c_str(), static_cast<size_t>(rest[from].length()));
    };
    for (const List::Placed &p : reasons._placed) {
        appendRest(p.at);
        appendReports(*p.run);
    }
    appendRest(rest.size());
    reasons.clear();
    forgetLocked();
    reasons_lock.unlock();
    // The report ends at its first NUL, as a C text does; a joined run's
    // report is not searched when it is known to hold none.
    auto firstNul = [](const std::string &text, size_t from, size_t to) {
        const void *at = std::memchr(text.data() + from, '\0', to - from);
        return at != nullptr ? static_cast<size_t>(static_cast<const char *>(at) - text.data())
                             : to;
    };
    size_t length = firstNul(joined, 0, held);
    if (length == held && (front == nullptr || front->whole))
        length = held + in_front;
    else if (length == held)
        length = firstNul(joined, held, held + in_front);
    if (length == held + in_front) length = firstNul(joined, length, joined.size());
    string made(joined.c_str(), static_cast<int>(length));
    out = std::move(made);
}

std::vector<std::shared_ptr<const string>> SchedulingReasons::takeReport(const string &held) {
    // By run placed after the joined start and after the last: the bytes
    // of the texts held alone before it, from where the one before stands.
    thread_local std::vector<size_t> bytes;
    std::vector<std::shared_ptr<const string>> parts;
    reasons_lock.lock();
    const std::vector<HashedText> &head = reasons._head;
    const std::vector<SharedText> &rest = reasons._rest;
    const std::vector<List::Placed> &runs = reasons._placed;
    const bool joined_start =
        reasons._front != nullptr && reasons._front->whole &&
        std::all_of(runs.begin(), runs.end(), [](const List::Placed &p) { return p.run->whole; });
    // A NUL ends the report where it stands, which the joined text shows.
    bool nul = !joined_start || !noNul(held) || !noNulIn(head);
    bytes.assign(runs.size() + 1, 0);
    for (size_t i = 0, run = 0; i < rest.size() && !nul; i++) {
        while (run < runs.size() && runs[run].at <= i) run++;
        bytes[run] += static_cast<size_t>(rest[i].length());
        nul = !noNul(rest[i].c_str(), static_cast<size_t>(rest[i].length()));
    }
    if (nul) {
        reasons_lock.unlock();
        string out(held);
        getReport(out);
        if (!out.empty()) parts.push_back(std::make_shared<const string>(std::move(out)));
        return parts;
    }
    const Joined &front = *reasons._front;
    string before(held);
    for (const HashedText &h : head) before += h.text.c_str();
    if (!before.empty()) parts.push_back(std::make_shared<const string>(std::move(before)));
    auto addReports = [&](const Joined &run) {
        forEachPart(run, [&](const Joined &part) {
            if (!part.report->empty()) parts.push_back(part.report);
        });
    };
    // The texts between the runs, a part each, are made in one allocation
    // that their parts share: a refused step's message holds them until
    // its next report, and each is freed then. Each is joined in a buffer
    // the thread keeps, short enough to stay in the cache.
    thread_local std::string joined;
    const size_t between =
        static_cast<size_t>(std::count_if(bytes.begin(), bytes.end(), [](size_t b) { return b; }));
    size_t reports = 0;
    auto countReports = [&](const Joined &run) {
        forEachPart(run, [&](const Joined &part) { reports += part.report->empty() ? 0 : 1; });
    };
    countReports(front);
    for (const List::Placed &p : runs) countReports(*p.run);
    parts.reserve(parts.size() + reports + between);
    const std::shared_ptr<string[]> texts =
        between > 0 ? std::make_shared<string[]>(between) : nullptr;
    size_t made = 0, from = 0;  // in rest
    auto addRest = [&](size_t run) {
        const size_t to = run < runs.size() ? runs[run].at : rest.size();
        if (bytes[run] > 0) {
            joined.clear();
            for (; from < to; from++)
                joined.append(rest[from].c_str(), static_cast<size_t>(rest[from].length()));
            texts[made] = string(joined.data(), static_cast<int>(joined.size()));
            parts.emplace_back(texts, &texts[made++]);
        }
        from = to;
    };
    addReports(front);
    for (size_t i = 0; i < runs.size(); i++) {
        addRest(i);
        addReports(*runs[i].run);
    }
    addRest(runs.size());
    reasons.clear();
    forgetLocked();
    reasons_lock.unlock();
    return parts;
}

void SchedulingReasons::clear() {
    reasons_lock.lock();
    std::shared_ptr<const Joined> front = std::move(reasons._front);
    std::vector<List::Placed> placed = std::move(reasons._placed);
    reasons.clear();
    forgetLocked();
    reasons_lock.unlock();
}

void SchedulingReasons::getAllReason(string &out) {
    reasons_lock.lock();
    for (size_t i = 0; i < reasons.size(); i++) {
        const SharedText &r = reasons[i];
        out += ">:";
        out += r.c_str();
        std::string text(out.c_str(), out.length());
        text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        out = text.c_str();
    }
    reasons_lock.unlock();
}
