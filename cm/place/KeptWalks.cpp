// A few kept walks per pass, one per step key and inputs: a queue's refused
// steps come in few kinds.
#include "cm/place/KeptWalks.h"

#include <algorithm>
#include <cstddef>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/util/BTree.h"

namespace {

struct Kept {
    std::shared_ptr<const KeptRefusals::Known::Key> key;
    KeptWalks::Inputs inputs;
    KeptWalks::Stamp at;
    KeptWalks::Outcome outcome;
};

struct KeptStretch {
    std::shared_ptr<const KeptRefusals::Known::Key> key;
    KeptWalks::Inputs inputs;
    KeptWalks::Stretch stretch;
};

// The dispatching thread's kept walks and stretches.
thread_local std::vector<Kept> kept;
thread_local std::vector<KeptStretch> stretches;
// The buffers of the stretch replaced last (spareStretch).
struct SpareBuffers {
    std::vector<cmMachine *> order;
    std::vector<size_t> visits;
    std::vector<uint64_t> generations;
    std::vector<int> bands;
    std::vector<uint64_t> stamps;
};
thread_local SpareBuffers spare;
// Its runs of passed-over machines' reasons, the one used or made last at
// the back: a pass's walks pass over the rows of a few kinds of refusal.
constexpr size_t KEPT_RUNS = 4;
thread_local std::vector<std::shared_ptr<const SchedulingReasons::Joined>> runs;
// A run is made longer when more than this many texts follow it.
constexpr size_t MANY_AFTER = 64;

using HashedText = SchedulingReasons::HashedText;
using Texts = std::vector<const std::vector<HashedText> *>;

// Whether the run's texts, as given to it, are the first of texts.
bool begins(const SchedulingReasons::Joined &run, const Texts &texts) {
    std::vector<const SchedulingReasons::Joined *> parts;  // the first first
    for (const SchedulingReasons::Joined *p = &run; p != nullptr; p = p->before.get())
        parts.push_back(p);
    std::reverse(parts.begin(), parts.end());
    size_t part = 0, i = 0;  // the next text given: parts[part]->added[i]
    auto skipEnded = [&] {
        while (part < parts.size() && i == parts[part]->added.size()) {
            part++;
            i = 0;
        }
    };
    for (const std::vector<HashedText> *given : texts)
        for (const HashedText &t : *given) {
            skipEnded();
            if (part == parts.size()) return true;
            if (!parts[part]->added[i++].sameAs(t)) return false;
        }
    skipEnded();
    return part == parts.size();
}

// rest becomes base's first places followed by rest's own; base is left
// holding rest's buffer.
template <class T>
void joinOnto(std::vector<T> &base, std::vector<T> &rest, size_t places) {
    base.resize(places);
    base.insert(base.end(), rest.begin(), rest.end());
    base.swap(rest);
}

}  // namespace

bool KeptWalks::Bits::operator==(const Bits &o) const {
    // Of one size, equal sets have equal words: the bits past the size are
    // always clear.
    return present == o.present && bits.size() == o.bits.size() &&
           bits.wordData() == o.bits.wordData();
}

KeptWalks::Stamp KeptWalks::stamp() {
    return Stamp{machine_check::anyGeneration(), machine_check::timelineGeneration()};
}

KeptWalks::PathState KeptWalks::pathState(BTreeManager<cmMachine, cmMachine> &path) {
    if (cmMachine::anyVirtuallyPreempted()) return PathState{};
    return PathState{path.tree().base_tree()->stamp,
                     cm::thecm->serverpath.tree().base_tree()->stamp};
}

const KeptWalks::Outcome *KeptWalks::find(const KeptRefusals::Known::Key &key, const Inputs &inputs,
                                          const Stamp &now) {
    for (const Kept &k : kept)
        if (k.at == now && *k.key == key && k.inputs == inputs) return &k.outcome;
    return nullptr;
}

void KeptWalks::keep(std::shared_ptr<const KeptRefusals::Known::Key> key, Inputs inputs,
                     const Stamp &at, Outcome outcome) {
    // Walks kept at an older stamp never hold again.
    std::erase_if(
        kept, [&](const Kept &k) { return k.at != at || (*k.key == *key && k.inputs == inputs); });
    kept.push_back(Kept{std::move(key), std::move(inputs), at, std::move(outcome)});
}

const KeptWalks::Stretch *KeptWalks::findStretch(const KeptRefusals::Known::Key &key,
                                                 const Inputs &inputs) {
    for (const KeptStretch &k : stretches)
        if (*k.key == key && k.inputs == inputs) return &k.stretch;
    return nullptr;
}

void KeptWalks::keepStretch(std::shared_ptr<const KeptRefusals::Known::Key> key,
                            const Inputs &inputs, Stretch stretch, size_t shared) {
    // In place of the one kept for the same key and inputs: their copies
    // stay as they are.
    for (KeptStretch &k : stretches) {
        if (*k.key != *key || !(k.inputs == inputs)) continue;
        if (shared > 0) {
            // Its first places joined before the new ones, in its buffers;
            // bands and generations stop before the last machine.
            const size_t noted = std::min(shared, shared + stretch.order.size() - 1);
            joinOnto(k.stretch.order, stretch.order, shared);
            joinOnto(k.stretch.bands, stretch.bands, noted);
            joinOnto(k.stretch.generations, stretch.generations, noted);
        }
        spare = {std::move(k.stretch.order), std::move(k.stretch.visits),
                 std::move(k.stretch.generations), std::move(k.stretch.bands),
                 std::move(k.stretch.stamps)};
        k.stretch = std::move(stretch);
        return;
    }
    if (shared > 0) ZVEXCEPT("A stretch kept on one no longer kept (%zu places).", shared);
    stretches.push_back(KeptStretch{std::move(key), inputs, std::move(stretch)});
}

std::vector<HashedText> KeptWalks::textsAfter(const Texts &texts, size_t from, size_t total) {
    std::vector<HashedText> after;
    after.reserve(total - from);
    size_t i = 0;
    for (const std::vector<HashedText> *part : texts)
        for (const HashedText &t : *part)
            if (i++ >= from) after.push_back(t);
    return after;
}

bool KeptWalks::fewAfter(size_t more) {
    return more <= MANY_AFTER;
}

KeptWalks::PassedRun KeptWalks::passedRun(const Texts &texts) {
    size_t total = 0;
    for (const std::vector<HashedText> *part : texts) total += part->size();
    // The longest run made before that begins them.
    size_t best = runs.size();
    for (size_t i = 0; i < runs.size(); i++)
        if (runs[i]->all_added <= total &&
            (best == runs.size() || runs[i]->all_added > runs[best]->all_added) &&
            begins(*runs[i], texts))
            best = i;
    const size_t from = best < runs.size() ? runs[best]->all_added : 0;
    PassedRun out;
    if (best < runs.size() && fewAfter(total - from)) {
        out = {runs[best], from};
    } else if (total > 0) {
        std::vector<HashedText> more = textsAfter(texts, from, total);
        out = {best < runs.size() ? SchedulingReasons::joinAfter(runs[best], std::move(more))
                                  : SchedulingReasons::join(std::move(more)),
               total};
    }
    if (out.run == nullptr) return out;
    if (best < runs.size())
        runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(best));
    else if (runs.size() == KEPT_RUNS)
        runs.erase(runs.begin());
    runs.push_back(out.run);
    return out;
}

KeptWalks::Stretch KeptWalks::spareStretch() {
    Stretch made;
    made.order = std::move(spare.order);
    made.visits = std::move(spare.visits);
    made.generations = std::move(spare.generations);
    made.bands = std::move(spare.bands);
    made.stamps = std::move(spare.stamps);
    spare = SpareBuffers{};
    made.order.clear();
    made.visits.clear();
    made.generations.clear();
    made.bands.clear();
    made.stamps.clear();
    return made;
}

void KeptWalks::forget() {
    kept.clear();
    stretches.clear();
    spare = SpareBuffers{};
    runs.clear();
}
