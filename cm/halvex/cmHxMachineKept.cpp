// The wiring search's kept searches: what a walk that found nothing read
// and met, step by step, and which of its steps a later search must walk
// again.
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "cm/halvex/cmHxMachine.h"

// Lets a search that failed be answered from its record, or walked again only in part. Between
// startNoting and stopNoting, noteNewMP and noteNewLine record what is read, while noteStep and
// noteAttempt record the reasons each step meets; stopNoting then files the record under
// searchKey. Later, keptSearch compares the record's time with the change times of lines and
// midplanes. It gives back nothing, a whole record whose reasons addKeptReasons can add again, or
// a record with the steps to redo marked in _search_dirty, which startNoting can carry over.
template <class Seen>
void cmHxMachine::forMovedSince(unsigned long when, const std::vector<uint32_t> &mps,
                                Seen seen) const {
    // The moves must stay ordered by clock. A move made exactly at when is left out: with clocks
    // 3, 5, 5, 8 and when 5, only the one at 8 counts.
    const auto after = std::upper_bound(
        _mp_moves.begin(), _mp_moves.end(), when,
        [](unsigned long w, const std::pair<unsigned long, uint32_t> &m) { return w < m.first; });
    // Walks the shorter of the two lists, so seen may get a midplane twice, one that did not move,
    // or one not in mps. Callers have to cope with all three.
    if (static_cast<size_t>(_mp_moves.end() - after) > mps.size()) {
        for (uint32_t index : mps) seen(index);
        return;
    }
    for (auto m = after; m != _mp_moves.end(); ++m) seen(m->second);
}

std::array<uintptr_t, 4> cmHxMachine::searchKey() const {
    std::array<uintptr_t, 4> key;
    // The key is made of addresses, not contents, so equal data stored elsewhere counts as another
    // search.
    for (int d = 0; d < 4; ++d) key[d] = reinterpret_cast<uintptr_t>(_search_sol[d]);
    return key;
}

cmHxMachine::KeptSearch *cmHxMachine::keptSearch(bool &whole) {
    whole = false;
    const auto found = _kept_searches.find(searchKey());
    if (found == _kept_searches.end()) return nullptr;
    KeptSearch &kept = found->second;
    if (kept.when < _all_changed) return nullptr;
    // stopNoting adds a closing entry to attempt_from before it files a record, so there is one
    // entry more than steps and the subtraction cannot wrap.
    const size_t steps = kept.attempt_from.size() - 1;
    bool changed = false;
    const auto change = [&] {
        if (!changed) {
            _search_dirty.assign(steps, false);
            _search_dirty_steps = 0;
        }
        changed = true;
    };
    // Once every step is to be walked again, the walk is made anew.
    for (int d = 0; d < 4; ++d)
        for (uint32_t line : kept.lines[d]) {
            if (_line_changed[d][line] <= kept.when) continue;
            change();
            // The line's other three coordinates; a step reads it only
            // where its wirings select those of A, B and C.
            int loc[4] = {-1, -1, -1, -1};
            size_t rest = line;
            for (int k = 0; k < 4; ++k) {
                if (k == d) continue;
                const auto side = static_cast<size_t>(_search_sides[k]);
                loc[k] = static_cast<int>(rest % side);
                rest /= side;
            }
            markDirty(loc);
            if (_search_dirty_steps == steps) return nullptr;
        }
    bool all_dirty = false;
    forMovedSince(kept.when, kept.mps, [&](uint32_t index) {
        if (all_dirty || _mp_changed[index] <= kept.when) return;
        const uint32_t answer = kept.answers[index];
        if (answer == NOT_READ || ownAnswers(index, answer)) return;
        change();
        int loc[4];
        index_to_loc(static_cast<int>(index), loc);
        markDirty(loc);
        all_dirty = _search_dirty_steps == steps;
    });
    if (all_dirty) return nullptr;
    if (changed) return &kept;
    // Every piece it read answers as then.
    whole = true;
    // Moving the time forward spares the next call the changes just checked. A record with dirty
    // steps keeps its old time, which startNoting still needs.
    kept.when = _change_clock;
    return &kept;
}

void cmHxMachine::addKeptReasons(KeptSearch &kept) {
    // Not noting: addKnownReason is addMetReason.
    const bool none_added = std::none_of(kept.reasons.begin(), kept.reasons.end(), [&](uint32_t r) {
        return _reason_added[r - 1].round == _reason_round;
    });
    if (!none_added) {
        addMetReasons(kept.reasons.data(), kept.reasons.data() + kept.reasons.size());
        return;
    }
    if (kept.reasons.empty()) return;
    for (uint32_t reason : kept.reasons) _reason_added[reason - 1].round = _reason_round;
    // The texts are joined once and the run is kept with the record, so adding the same reasons in
    // a later round costs no new join.
    if (kept.run == nullptr) {
        std::vector<SchedulingReasons::HashedText> texts;
        texts.reserve(kept.reasons.size());
        for (uint32_t reason : kept.reasons) texts.push_back(_refusal_reasons[reason - 1]);
        kept.run = SchedulingReasons::join(std::move(texts));
    }
    _pending_run = kept.run;
}

void cmHxMachine::markDirty(const int at[3]) {
    const std::vector<uint32_t> *mask[3];
    for (int d = 0; d < 3; ++d) mask[d] = &_search_table[d]->mask;
    const auto selects = [&](int d, size_t i) {
        return at[d] < 0 || ((*mask[d])[i] >> at[d] & 1u) != 0;
    };
    const size_t na = mask[0]->size(), nb = mask[1]->size(), nc = mask[2]->size();
    for (size_t a = 0; a < na; ++a) {
        if (!selects(0, a)) continue;
        for (size_t b = 0; b < nb; ++b) {
            if (!selects(1, b)) continue;
            for (size_t c = 0; c < nc; ++c)
                if (selects(2, c) && !_search_dirty[(a * nb + b) * nc + c]) {
                    // Steps are numbered with C fastest: for nb = 2 and nc = 3, a = 1, b = 0, c =
                    // 2 is step (1 * 2 + 0) * 3 + 2 = 8. Counting only fresh marks lets callers
                    // compare the count with the number of steps.
                    _search_dirty[(a * nb + b) * nc + c] = true;
                    ++_search_dirty_steps;
                }
        }
    }
}

void cmHxMachine::startNoting(KeptSearch *kept) {
    _noting = true;
    _noted_ok = true;
    // A new serial makes all earlier marks stale without clearing the arrays.
    ++_note_serial;
    _noted.when = _change_clock;
    _noted.mps.clear();
    _resumed = kept != nullptr;
    _noted.reasons.clear();
    _noted.attempt_from.clear();
    _noted.attempts.clear();
    _noted.run.reset();
    _mp_noted.resize(_mp_changed.size());
    for (int d = 0; d < 4; ++d) {
        _noted.lines[d].clear();
        _line_noted[d].resize(_line_changed[d].size());
    }
    if (kept == nullptr) return;
    // The steps not walked again read what they did then, and the
    // midplanes that did not move since answer as then.
    _resumed_when = kept->when;
    _resumed_mps = kept->mps.size();
    // The swaps empty the kept record of what it read, so it is no longer usable by itself.
    // stopNoting has to follow under the same key, to replace or erase it.
    std::swap(_noted.answers, kept->answers);
    std::swap(_noted.mps, kept->mps);
    for (uint32_t index : _noted.mps) _mp_noted[index] = _note_serial;
    for (int d = 0; d < 4; ++d) {
        std::swap(_noted.lines[d], kept->lines[d]);
        for (uint32_t line : _noted.lines[d]) _line_noted[d][line] = _note_serial;
    }
}

void cmHxMachine::noteNewMP(size_t index) {
    _mp_noted[index] = _note_serial;
    _noted.mps.push_back(static_cast<uint32_t>(index));
}

void cmHxMachine::noteNewLine(int dim, size_t line) {
    _line_noted[dim][line] = _note_serial;
    _noted.lines[dim].push_back(static_cast<uint32_t>(line));
}

void cmHxMachine::noteStep() {
    ++_step_serial;
    // Step s owns the attempts from attempt_from[s] up to attempt_from[s + 1]. Entries 0, 2, 2 and
    // a closing 5 mean that the middle step met no reason.
    _noted.attempt_from.push_back(static_cast<uint32_t>(_noted.attempts.size()));
}

void cmHxMachine::noteAttempt(uint32_t reason) {
    ReasonMarks &marks = _reason_added[reason - 1];
    if (marks.met == _step_serial) return;
    marks.met = _step_serial;
    _noted.attempts.push_back(reason);
}

void cmHxMachine::stopNoting(bool keep) {
    _noting = false;
    const std::array<uintptr_t, 4> key = searchKey();
    const auto answer = [&](uint32_t index) {
        if (!keep) return;
        const Known &k = _known_own[index];
        // An answer older than the midplane's last change would make the record wrong, so a single
        // stale one gives up the whole record.
        keep = k.checked && k.when >= _all_changed && _mp_changed[index] <= k.when;
        _noted.answers[index] = k.reason;
    };
    keep = keep && _noted_ok;
    if (keep && !_resumed) {
        _noted.answers.assign(_mp_changed.size(), NOT_READ);
        for (uint32_t index : _noted.mps) answer(index);
    } else if (keep) {
        // Those read first now, then those that moved since the kept search.
        for (size_t i = _resumed_mps; i < _noted.mps.size(); ++i) answer(_noted.mps[i]);
        forMovedSince(_resumed_when, _noted.mps, [&](uint32_t index) {
            if (_noted.answers[index] != NOT_READ) answer(index);
        });
    }
    // A search kept before and not now would be walked anew.
    if (!keep || !_noted_ok) {
        _kept_searches.erase(key);
        return;
    }
    _noted.attempt_from.push_back(static_cast<uint32_t>(_noted.attempts.size()));
    KeptSearch &kept = _kept_searches[key];
    std::swap(kept, _noted);
}
