// Moving a running step off some of its machines: checking the two host
// lists and preparing the machines each new node may use, and putting a new
// machine in an old one's place once the move has ended.
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/BitVector.h"

namespace {

// A node excluded from a task-geometry move.
constexpr int NODE_NOT_QUALIFIED = 4095;

// The references of the machines found hold until the end of the call.
class FoundMachines {
public:
    FoundMachines() = default;
    FoundMachines(const FoundMachines &) = delete;
    FoundMachines &operator=(const FoundMachines &) = delete;
    ~FoundMachines() {
        for (cmMachine *m : machines) m->rel_ref(LABEL);
    }
    // The machine named, referenced here; null when it is no cm machine.
    // The machine directory's MachineSync comes before the step lock the
    // callers hold: the numbered machines are searched instead.
    cmMachine *find(const char *name) {
        cmMachine *cm_machine = cm::thecm->numberedMachine(name);
        if (cm_machine != nullptr) machines.push_back(cm_machine);
        return cm_machine;
    }
    std::vector<cmMachine *> machines;

private:
    static constexpr const char *LABEL = "cmStep migration";
};

int positionOf(cmStep *step, Node *node) {
    int pos = 0;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->getFirstNode(nc); n != nullptr; n = step->getNextNode(nc), pos++)
        if (n == node) return pos;
    return -1;
}

// Each migration node asks for what its node asks of every machine: a
// requirement of its own per node-level requirement, since the placement
// keeps its state on the requirement.
void copyNodeRequirements(cmStep *step, const std::vector<Node *> &moved) {
    size_t k = 0;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *copy = step->getFirstMigrationNode(nc); copy != nullptr && k < moved.size();
         copy = step->getNextMigrationNode(nc), k++) {
        UiList<ZvResourceReq>::cursor_t rc = nullptr;
        for (ZvResourceReq *r = moved[k]->getFirstResourceReq(rc); r != nullptr;
             r = moved[k]->getNextResourceReq(rc))
            copy->addResourceReq(new ZvResourceReq(r->name().c_str(), r->amount()));
    }
}

BitVector *vectorAt(SimpleVector<BitVector *> &v, int i) {
    return i >= 0 && i < v.size() ? v[i] : nullptr;
}

// Two machines' locks (one when they are the same), in order of index
// number, so that two opposite moves cannot each hold the lock the other
// waits for. The pair is beyond what the analysis follows.
void lockPair(cmMachine *a, cmMachine *b) NO_THREAD_SAFETY_ANALYSIS {
    cmMachine *first = a->index_number <= b->index_number ? a : b;
    cmMachine *second = first == a ? b : a;
    ZV_MACHINE_LOCK_WRITE(first->machineLock(), first->name());
    if (second != first) ZV_MACHINE_LOCK_WRITE(second->machineLock(), second->name());
}

void unlockPair(cmMachine *a, cmMachine *b) NO_THREAD_SAFETY_ANALYSIS {
    cmMachine *first = a->index_number <= b->index_number ? a : b;
    cmMachine *second = first == a ? b : a;
    if (second != first) ZV_MACHINE_LOCK_RELEASE(second->machineLock(), second->name());
    ZV_MACHINE_LOCK_RELEASE(first->machineLock(), first->name());
}

}  // namespace

int cmStep::createMigrationNodes(Vector<string> &from, Vector<string> &to) {
    static const char *const FN = __PRETTY_FUNCTION__;
    FoundMachines targets;
    Vector<string> unknown;
    for (int i = 0; i < to.size(); i++)
        if (targets.find(to[i].c_str()) == nullptr) unknown.insert(to[i]);
    if (unknown.size() > 0) {
        to = unknown;
        return MIGRATION_UNKNOWN_TARGET;
    }

    Vector<string> in_use;
    for (cmMachine *m : targets.machines) {
        ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
        bool runs_here = m->runningstepspath.locate_value(this, nullptr) != nullptr;
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        if (runs_here) in_use.insert(string(m->name()));
    }
    if (in_use.size() > 0) {
        to = in_use;
        return MIGRATION_TARGET_IN_USE;
    }

    // The list is rebuilt whole: nodes of an earlier request would not match
    // the vectors made below.
    clearMigrationNodes();
    std::vector<Node *> moved;
    copyNodesForMigration(from, moved);
    copyNodeRequirements(this, moved);
    if (from.size() > 0) {
        dprintfx(DBG_CHECKPOINT,
                 "%s: %d machine(s) of the from list are not machines of step %s.\n", FN,
                 from.size(), id());
        clearMigrationNodes();
        return MIGRATION_NOT_STEP_MACHINE;
    }

    Seldom &part = seldom();
    SimpleVector<BitVector *> &vectors = part.step_vector_for_migration;
    std::map<int, int> &map = part.migration_map;
    for (int i = 0; i < vectors.size(); i++) {
        delete vectors[i];
        vectors[i] = nullptr;
    }
    vectors.clear();
    map.clear();

    bool geometry = taskGeometry().length() > 0;
    std::vector<int> source(moved.size(), -1);
    for (size_t k = 0; k < moved.size(); k++) {
        int pos = positionOf(this, moved[k]);
        int from_pos = geometry ? 0 : pos;
        BitVector *base = pos < 0 ? nullptr : vectorAt(step_vector, from_pos);
        vectors.insert(base != nullptr ? new BitVector(*base) : nullptr);
        if (base == nullptr) continue;
        source[k] = from_pos;
        if (geometry) {
            int p = -1;
            for (int i = 0; i < task_ordering.size() && p < 0; i++)
                if (task_ordering[i] == pos) p = i;
            if (map.find(p) == map.end()) map[p] = static_cast<int>(k);
        }
    }

    if (targets.machines.empty()) {
        for (int i = 0; i < num_nodes && i < run_mach_slots && run_mach != nullptr; i++) {
            cmMachine *m = run_mach[i];
            if (m == nullptr) continue;
            for (int k = 0; k < vectors.size(); k++)
                if (BitVector *v = vectors[k]) v->clear(m->index_number);
            if (geometry && m->index_number >= 0)
                node_qualified[m->index_number] = NODE_NOT_QUALIFIED;
        }
    } else {
        for (int k = 0; k < vectors.size(); k++) {
            BitVector *v = vectors[k];
            if (v == nullptr) continue;
            v->reset(0);
            BitVector *base = vectorAt(step_vector, source[k]);
            for (cmMachine *m : targets.machines)
                if (base->isSet(m->index_number)) v->set(m->index_number);
        }
    }
    return MIGRATION_READY;
}

void cmStep::replaceMigrationMachine(const char *from_name, const char *to_name) {
    static const char *const FN = __PRETTY_FUNCTION__;
    dprintfx(DBG_CHECKPOINT, "%s: Replacing machine %s with machine %s for step %s\n", FN,
             from_name, to_name, id());
    FoundMachines found;
    cmMachine *from = found.find(from_name);
    cmMachine *to = found.find(to_name);
    if (from == nullptr || to == nullptr) {
        dprintfx(DBG_ALWAYS, "%s: machine %s is not known; step %s keeps its machines.\n", FN,
                 from == nullptr ? from_name : to_name, id());
        return;
    }
    replaceMigrationMachine(from, to);
}

void cmStep::replaceMigrationMachine(cmMachine *from, cmMachine *to) {
    lockPair(from, to);

    Step::replaceMigrationMachine(from, to);
    int from_place = -1;
    int to_place = -1;
    int places =
        run_mach != nullptr ? (num_nodes < run_mach_slots ? num_nodes : run_mach_slots) : 0;
    for (int i = 0; i < places; i++) {
        if (run_mach[i] == from && from_place < 0) from_place = i;
        if (run_mach[i] == to) to_place = i;
    }
    cmMachine *old_first = places > 0 ? run_mach[0] : nullptr;
    if (from_place >= 0) {
        run_mach[from_place] = to;
        if (to_place >= 0) run_mach[to_place] = from;
    }
    // Either machine may have been the first: the run tree follows the
    // first machine whichever of the two moved.
    if (places > 0 && run_mach[0] != old_first) {
        if (old_first != nullptr && old_first->runpath.locate_value(this, nullptr) != nullptr)
            old_first->runpath.delete_element();
        if (run_mach[0]->runpath.locate_value(this, nullptr) == nullptr)
            run_mach[0]->runpath.insert_element(this);
        first_run_mach = run_mach[0];
    }

    unlockPair(from, to);
}
