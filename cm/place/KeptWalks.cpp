// A few kept walks per pass, one per step key and inputs: a queue's refused
// steps come in few kinds.
#include "cm/place/KeptWalks.h"

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/sched/MachineCheckGeneration.h"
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

void KeptWalks::keepStretch(std::shared_ptr<const KeptRefusals::Known::Key> key, Inputs inputs,
                            Stretch stretch) {
    std::erase_if(stretches,
                  [&](const KeptStretch &k) { return *k.key == *key && k.inputs == inputs; });
    stretches.push_back(KeptStretch{std::move(key), std::move(inputs), std::move(stretch)});
}

void KeptWalks::forget() {
    kept.clear();
    stretches.clear();
}
