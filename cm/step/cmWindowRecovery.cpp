// After a restart the switch adapters' free preempted window counts and the
// records of which preemptor uses whose windows are not reported by anyone:
// they are reckoned again from the steps taken over, per adapter, from the
// windows a step holds (U), what its preemptor still needs of them (A) and
// what the steps it holds preempted provide (P).
#include <algorithm>
#include <utility>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/ThreadAnnotations.h"

namespace {

constexpr const char *OTHER_STEP_LOCK = "Lock for another Step %s";

struct Figures {
    ZvSwitchAdapter *adapter;
    int u;
    int a;
    int p;
    bool preemptor_use_counted;
};

class Table {
public:
    Figures *find(ZvSwitchAdapter *adapter) {
        for (Figures &f : entries)
            if (f.adapter == adapter) return &f;
        return nullptr;
    }
    Figures &at(ZvSwitchAdapter *adapter) {
        if (Figures *f = find(adapter)) return *f;
        entries.push_back(Figures{adapter, 0, 0, 0, false});
        return entries.back();
    }
    std::vector<Figures> entries;
};

// Which machines a reckoning visits: every one that reported since the
// restart, or the one machine of the machine form.
struct Scope {
    cmMachine *only;
    bool visits(Machine *m) const {
        if (only != nullptr) return Machine::nameCompare(m->name(), only->name()) == 0;
        cmMachine *machine = dynamic_cast<cmMachine *>(m);
        return machine != nullptr && (machine->machine_flags & STARTD_RECOVERED) != 0;
    }
};

bool takesPart(ZvAdapter *a) {
    if (!a->isAggregate()) return false;
    ZvSwitchAdapter *sw = dynamic_cast<ZvSwitchAdapter *>(a);
    return sw != nullptr && sw->windowPreemptable();
}

// Windows per task of the step's US usages that the adapter serves.
int windowsOn(cmStep *step, ZvSwitchAdapter *sw) {
    int windows = 0;
    int cursor = 0;
    for (ZvNetworkUsage *u = step->getFirstNetworkUsage(cursor); u != nullptr;
         u = step->getNextNetworkUsage(cursor)) {
        if (u->getSubsystem() != ZvNetworkUsage::US) continue;
        if (u->getNetworkId() != 0 && u->getNetworkId() != sw->getSwitchNetworkId()) continue;
        windows += u->getNumberOfWindowsPerTask();
    }
    return windows;
}

// Visits each (node, machine) of the step with the node's tasks there.
template <class Visit>
void eachPlacement(cmStep *step, Visit visit) {
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->getFirstNode(nc); n != nullptr; n = step->getNextNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc)) {
            NodeMachineUsage *usage = n->machineUsage(mc);
            cmMachine *machine = dynamic_cast<cmMachine *>(m);
            if (machine != nullptr)
                visit(machine, usage != nullptr ? usage->count() * n->initiatorCount(0) : 0);
        }
    }
}

// Each taking-part adapter of the machine that already has an entry.
template <class Visit>
void eachEntry(cmMachine *machine, Table &table, Visit visit) {
    int cursor = 0;
    for (ZvAdapter *a = machine->getFirstAdapter(cursor); a != nullptr;
         a = machine->getNextAdapter(cursor))
        if (takesPart(a))
            if (Figures *f = table.find(static_cast<ZvSwitchAdapter *>(a))) visit(*f);
}

bool isOn(UiList<Step> &list, Step *step) {
    UiList<Step>::cursor_t c = nullptr;
    for (Step *s = list.next(c); s != nullptr; s = list.next(c))
        if (s == step) return true;
    return false;
}

bool preemptedOrPending(cmStep *step) {
    return step->state() == STATE_PREEMPTED || step->state() == STATE_PREEMPT_PENDING;
}

bool needsRecovery(cmStep *step) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster != nullptr && cluster->get_preemption_support_type() == PMPT_SUP_NO_ADAPTER)
        return false;
    if (!preemptedOrPending(step) && step->preemptedStepIds().size() == 0) return false;
    return step->networkUsageCount() > 0 && step->hasUsNetworkUsage();
}

cmStep *findStep(const string &id) {
    if (cm::thecm == nullptr || id.length() == 0) return nullptr;
    string key(id);
    return cm::thecm->global_steppath.find_r(&key);
}

// What a preemptor or a preempted step brings to the reckoning, copied out
// so that its lock is not needed while the machines' locks are held.
struct Share {
    struct Placement {
        cmMachine *machine;
        int tasks;
    };
    std::vector<Placement> placements;
    std::vector<std::pair<uint64_t, int>> us_windows;  // network id, windows per task

    Share(cmStep *step, Scope scope) {
        eachPlacement(step, [&](cmMachine *m, int tasks) {
            if (scope.visits(m)) placements.push_back(Placement{m, tasks});
        });
        int cursor = 0;
        for (ZvNetworkUsage *u = step->getFirstNetworkUsage(cursor); u != nullptr;
             u = step->getNextNetworkUsage(cursor))
            if (u->getSubsystem() == ZvNetworkUsage::US)
                us_windows.emplace_back(u->getNetworkId(), u->getNumberOfWindowsPerTask());
    }
    int windowsOn(ZvSwitchAdapter *sw) const {
        int windows = 0;
        for (const auto &w : us_windows)
            if (w.first == 0 || w.first == sw->getSwitchNetworkId()) windows += w.second;
        return windows;
    }
};

// The other steps of the reckoning: the preemptor of a preempted step, or
// the steps a step holds preempted.
struct Others {
    string preemptor_id;  // empty: none found
    std::vector<Share> preemptor;
    std::vector<Share> victims;
};

// lock_them: take each step's lock while copying (the full form, whose
// caller holds only the step's own lock). The machine form's caller holds a
// machine's lock, which every step lock comes before: there the copies are
// read as they are.
Others othersOf(cmStep *step, Scope scope, const char *fn, bool lock_them) {
    Others others;
    auto copy = [&](cmStep *s, std::vector<Share> &into) {
        if (lock_them) {
            ZV_LOCK_WRITE(s->stepLock(), ZvLockName(OTHER_STEP_LOCK, s->id()));
            into.emplace_back(s, scope);
            ZV_LOCK_RELEASE(s->stepLock(), ZvLockName(OTHER_STEP_LOCK, s->id()));
        } else {
            into.emplace_back(s, scope);
        }
        s->rel_ref(fn);
    };
    if (preemptedOrPending(step)) {
        if (cmStep *p = findStep(step->preemptingStepId())) {
            others.preemptor_id = p->id();
            copy(p, others.preemptor);
        }
        return others;
    }
    const Vector<string> &ids = step->preemptedStepIds();
    for (int i = 0; i < ids.size(); i++)
        if (cmStep *v = findStep(ids[i])) copy(v, others.victims);
    return others;
}

// The reckoning shared by both forms; unreported collects the machines
// whose execution daemon has not reported (the full form), null in the
// machine form.
void reckon(cmStep *step, const char *fn, Scope scope, const Others &others,
            std::vector<cmMachine *> *unreported) {
    Table table;
    eachPlacement(step, [&](cmMachine *m, int tasks) {
        if (scope.only != nullptr && !scope.visits(m)) return;
        if (scope.only == nullptr && (m->machine_flags & STARTD_RECOVERED) == 0) {
            if (unreported != nullptr &&
                std::find(unreported->begin(), unreported->end(), m) == unreported->end())
                unreported->push_back(m);
            return;
        }
        int cursor = 0;
        for (ZvAdapter *a = m->getFirstAdapter(cursor); a != nullptr;
             a = m->getNextAdapter(cursor)) {
            if (!takesPart(a)) continue;
            ZvSwitchAdapter *sw = static_cast<ZvSwitchAdapter *>(a);
            int per_task = windowsOn(step, sw);
            if (per_task == 0) continue;
            int w = tasks * per_task;
            table.at(sw).u += w;
            dprintfx(DBG_DETAIL, "%s: Step %s, add %d window to USING on machine %s network %s.\n",
                     fn, step->id(), w, m->name(), sw->adapterName());
        }
    });

    for (const Share &p : others.preemptor)
        for (const Share::Placement &at : p.placements)
            eachEntry(at.machine, table, [&](Figures &f) {
                f.a += at.tasks * p.windowsOn(f.adapter);
                // What it already uses of preempted windows is the same
                // whatever machine brought us to the adapter.
                if (!f.preemptor_use_counted) {
                    f.a -= f.adapter->windowIds().getUsingPreemptedWindowCount(others.preemptor_id);
                    f.preemptor_use_counted = true;
                }
                dprintfx(DBG_DETAIL,
                         "%s: Step %s's Preemptor %s, residual %d window need Step %s to fill in "
                         "on machine %s network %s.\n",
                         fn, step->id(), others.preemptor_id.c_str(), f.a, step->id(),
                         at.machine->name(), f.adapter->adapterName());
            });
    for (const Share &v : others.victims)
        for (const Share::Placement &at : v.placements)
            eachEntry(at.machine, table, [&](Figures &f) {
                int w = at.tasks * v.windowsOn(f.adapter);
                f.p += w;
                dprintfx(DBG_DETAIL,
                         "%s: Step %s's preempted step provide %d window on machine %s network "
                         "%s\n",
                         fn, step->id(), w, at.machine->name(), f.adapter->adapterName());
            });

    for (Figures &f : table.entries) {
        if (f.u == 0) continue;
        int taken = std::min(f.a, f.u);
        int freed = std::max(f.u - f.p, 0) - taken;
        f.adapter->windowIds().freePreemptedWindowCount() += freed;
        dprintfx(DBG_DETAIL,
                 "%s: Step %s free %d window on preempted free window conut on network %s\n", fn,
                 step->id(), freed, f.adapter->adapterName());
        if (f.a > 0 && others.preemptor_id.length() > 0) {
            f.adapter->windowIds().setPreemptingStepUsedPreemptedWindow(others.preemptor_id,
                                                                        string(step->id()), taken);
            dprintfx(DBG_DETAIL,
                     "%s: Step %s using %d preempted free count from it's preempted step on "
                     "network %s\n",
                     fn, others.preemptor_id.c_str(), taken, f.adapter->adapterName());
        }
    }
}

// The step's machines, held together in order of index number; a set the
// analysis does not follow.
void lockAll(const std::vector<cmMachine *> &machines) NO_THREAD_SAFETY_ANALYSIS {
    for (cmMachine *m : machines) ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
}

void unlockAll(const std::vector<cmMachine *> &machines) NO_THREAD_SAFETY_ANALYSIS {
    for (auto it = machines.rbegin(); it != machines.rend(); ++it)
        ZV_MACHINE_LOCK_RELEASE((*it)->machineLock(), (*it)->name());
}

}  // namespace

void cmStep::recoveryStepWindowResources() {
    static const char *const FN = __PRETTY_FUNCTION__;
    if (!needsRecovery(this)) return;
    Others others = othersOf(this, Scope{nullptr}, FN, true);
    std::vector<cmMachine *> machines;
    eachPlacement(this, [&](cmMachine *m, int) {
        if (std::find(machines.begin(), machines.end(), m) == machines.end()) machines.push_back(m);
    });
    // One order for every caller that holds several machines at once.
    std::sort(machines.begin(), machines.end(),
              [](cmMachine *x, cmMachine *y) { return x->index_number < y->index_number; });
    lockAll(machines);
    std::vector<cmMachine *> unreported;
    reckon(this, FN, Scope{nullptr}, others, &unreported);
    for (cmMachine *m : unreported) {
        if (isOn(m->preemption_recovery_steps_list, this)) continue;
        dprintfx(DBG_DETAIL, "Adding step %s to preemption_recovery_steps_list.\n", id());
        get_ref(FN);
        m->preemption_recovery_steps_list.insert_last(this);
    }
    unlockAll(machines);
}

void cmStep::recoveryStepWindowResourcesOnMachine(cmMachine *machine) {
    static const char *const FN = __PRETTY_FUNCTION__;
    if (machine == nullptr || !needsRecovery(this)) return;
    reckon(this, FN, Scope{machine}, othersOf(this, Scope{machine}, FN, false), nullptr);
}
