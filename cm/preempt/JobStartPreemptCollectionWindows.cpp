// The switch adapters' window records of a preemption: how many windows of
// which preempted step a starting (or resumed) step uses on each adapter,
// and the windows preempted steps leave free there.
#include <algorithm>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/NetworkAdapters.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvAdapter.h"
#include "lib/fwork/Debug.h"

namespace {

// A step's windows on one adapter, and the adapter's machine.
struct AdapterNeed {
    int need = 0;
    cmMachine *machine = nullptr;
};
// By adapter address, the order in which the adapters are settled.
typedef std::map<ZvSwitchAdapter *, AdapterNeed> WindowNeed;
typedef std::set<ZvSwitchAdapter *> AdapterSet;
typedef std::list<PreemptPendingCMStepContainer *> VictimList;

// On every adapter that counts windows for a usage over US: the step's task
// instances on the adapter's machine, node by node, times the usage's
// windows per task, summed over the nodes and usages. A Halvex step needs
// none.
WindowNeed windowNeedOf(cmStep *step) {
    WindowNeed need;
    if (step->mode() == Step::HALVEX) return need;
    std::vector<ZvSwitchAdapter *> adapters;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->getFirstNode(nc); n != nullptr; n = step->getNextNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc)) {
            cmMachine *machine = dynamic_cast<cmMachine *>(m);
            if (machine == nullptr) continue;
            NodeMachineUsage *usage = n->machineUsage(mc);
            const int tasks = usage != nullptr ? n->initiatorCount(*usage) : 0;
            int cursor = 0;
            for (ZvNetworkUsage *u = step->getFirstNetworkUsage(cursor); u != nullptr;
                 u = step->getNextNetworkUsage(cursor)) {
                if (u->getSubsystem() == ZvNetworkUsage::IP) continue;
                adaptersForWindows(machine, *u, adapters);
                for (ZvSwitchAdapter *a : adapters) {
                    AdapterNeed &entry = need[a];
                    entry.need += tasks * u->getNumberOfWindowsPerTask();
                    entry.machine = machine;
                }
            }
        }
    }
    return need;
}

StartingCMStepContainer *startingContainerOf(JobStartPreemptCollection &collection, cmStep *step)
    REQUIRES_SHARED(collection.lock) {
    for (StartingCMStepContainer *s : collection.startingCMStepContainerList)
        if (s->cm_step == step) return s;
    return nullptr;
}

void addDonor(cmStep *taker, cmStep *donor) {
    taker->turnOnUsingPreemptedWindowResources();
    taker->changePreemptedStepIds().insert(string(donor->id()));
    dprintfx(DBG_ADAPTER, "Record Preemption:: Step %s window count used by %s.\n", donor->id(),
             taker->id());
}

// The taker uses the donor's windows on each adapter as far as the balance
// still asks for them; the donor's windows come off the balance, which may
// go below 0. The resume list's line has its own spacing.
void takeWindowsOf(cmStep *taker, cmStep *donor, bool resumed, AdapterSet &touched) {
    const string taker_id(taker->id());
    const string donor_id(donor->id());
    for (auto &entry : windowNeedOf(donor)) {
        ZvSwitchAdapter *a = entry.first;
        const int n = entry.second.need;
        int &balance = a->windowIds().windowBalance();
        int used = 0;
        if (balance > 0) {
            used = std::min(balance, n);
            a->windowIds().setPreemptingStepUsedPreemptedWindow(taker_id, donor_id, used);
        }
        balance -= n;
        touched.insert(a);
        if (resumed)
            dprintfx(DBG_ADAPTER,
                     "Record Preemption:: Step %s free %d window count on network %s,Preemptor %s "
                     "used %d from it.\n",
                     donor->id(), n, a->adapterName(), taker->id(), used);
        else
            dprintfx(DBG_ADAPTER,
                     "Record Preemption:: Step %s free %d window count on network %s, Preemptor "
                     "%s used %d from it.\n",
                     donor->id(), n, a->adapterName(), taker->id(), used);
    }
}

// A terminated victim that used windows of steps it preempted hands them,
// and those steps, over to the starting step.
void handOverDonors(cmStep *starting, cmStep *victim) {
    static const char *const FN = __PRETTY_FUNCTION__;
    victim->turnOnUpdateWindowResources();
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = victim->getFirstNode(nc); n != nullptr; n = victim->getNextNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc)) {
            cmMachine *machine = dynamic_cast<cmMachine *>(m);
            NodeMachineUsage *usage = n->machineUsage(mc);
            if (machine != nullptr)
                victim->releaseNetwork(machine, usage != nullptr ? n->initiatorCount(*usage) : 0,
                                       true);
        }
    }
    victim->turnOffUsingPreemptedWindowResources();
    victim->turnOffUpdateWindowResources();
    Vector<string> &donors = victim->changePreemptedStepIds();
    // The step index's lock comes before the machine locks held here; its
    // writers run under the queues lock, which the caller holds, so the
    // look-up walks it on a cursor of its own without that lock.
    BTreeManager<cmStep, string>::Level level;
    for (int i = 0; i < donors.size(); i++) {
        cmStep *donor = cm::thecm->global_steppath.do_find(level, &donors[i]);
        if (donor == nullptr) continue;
        donor->preemptingStepId(starting->id());
        donor->rel_ref(FN);
    }
    for (int i = 0; i < donors.size(); i++) starting->changePreemptedStepIds().insert(donors[i]);
    donors.clear();
}

void settleAdapters(const AdapterSet &touched) {
    for (ZvSwitchAdapter *a : touched) {
        ZvWindowIds &ids = a->windowIds();
        if (ids.windowBalance() < 0) ids.freePreemptedWindowCount() -= ids.windowBalance();
        ids.windowBalance() = 0;
        if (dprintf_flag_is_set(DBG_ADAPTER)) {
            dprintfx(DBG_ADAPTER, "Network %s window information.\n", a->adapterName());
            dprintfx(DBG_ADAPTER, "%s\n", ids.printInfo().c_str());
        }
    }
}

// The donors one a line: a step's identifier in an argument never starts a
// line of its own.
void reportDonors(cmStep *step) {
    if (!dprintf_flag_is_set(DBG_ADAPTER)) return;
    dprintfx(DBG_ADAPTER, "Step %s using follow steps window count\n", step->id());
    const Vector<string> &donors = step->preemptedStepIds();
    for (int i = 0; i < donors.size(); i++) dprintfx(DBG_ADAPTER, "%s\n", donors[i].c_str());
}

}  // namespace

void JobStartPreemptCollection::recordPreemptionWindowInfo(
    cmStep *cm_step, const std::vector<cmStep *> &preempted_resume_step_list,
    bool include_dirPreeDepStep) {
    if (cm_step->mode() == Step::HALVEX) return;
    const VictimList none;
    const VictimList *direct = &none;
    if (include_dirPreeDepStep) {
        StartingCMStepContainer *starting = startingContainerOf(*this, cm_step);
        if (starting == nullptr) return;
        direct = &starting->directPreemptDependenceStepList;
    }
    if (!direct->empty() || !preempted_resume_step_list.empty()) {
        AdapterSet touched;
        for (auto &entry : windowNeedOf(cm_step)) {
            entry.first->windowIds().windowBalance() += entry.second.need;
            touched.insert(entry.first);
            dprintfx(DBG_ADAPTER,
                     "Record Preemption:: Preemptor Step %s, need %d window count on Network "
                     "%s.\n",
                     cm_step->id(), entry.second.need, entry.first->adapterName());
        }
        std::vector<cmStep *> passing_on;
        for (PreemptPendingCMStepContainer *pending : *direct) {
            cmStep *victim = pending->cm_step;
            if (!victim->hasUsNetworkUsage()) continue;
            const _backfill_preempt_method method = pending->getPreemptMethod();
            bool passes_on = false;
            if (method == TERMINATE) {
                victim->turnOffUpdateWindowResources();
                passes_on = victim->usingPreemptedWindowResources();
            }
            const bool suspended = method == SUSPEND && isAdptPmpt();
            if (!suspended && !passes_on) continue;
            cm_step->turnOnUsingPreemptedWindowResources();
            if (method == SUSPEND) addDonor(cm_step, victim);
            if (passes_on) passing_on.push_back(victim);
            takeWindowsOf(cm_step, victim, false, touched);
        }
        for (cmStep *r : preempted_resume_step_list) {
            if (!r->hasUsNetworkUsage()) continue;
            r->preemptingStepId(cm_step->id());
            int rule = 0, method = 0;
            cm_step->getPreemptRuleForStep(r, rule, method);
            // Without adapter preemption a suspended step's windows stay
            // with it, which is all a user's suspension would leave too.
            if (method == ZV_PREEMPT_SUSPEND && !isAdptPmpt()) {
                dprintfx(DBG_ADAPTER,
                         "Record Preemption:: Step %s window count back to preempted list, since "
                         "NO_ADAPTER for preemption\n",
                         r->id());
                continue;
            }
            addDonor(cm_step, r);
            takeWindowsOf(cm_step, r, true, touched);
        }
        settleAdapters(touched);
        for (cmStep *victim : passing_on) handOverDonors(cm_step, victim);
    }
    reportDonors(cm_step);
}

void JobStartPreemptCollection::recordPreemptedResumeByPreemption(
    cmStep *cm_step, const std::vector<cmStep *> &preempted_resume_step_list,
    bool include_dirPreeDepStep) {
    if (cm_step->mode() == Step::HALVEX || cm_step->state() != STATE_PREEMPTED) return;
    StartingCMStepContainer *starting = nullptr;
    if (include_dirPreeDepStep) {
        starting = startingContainerOf(*this, cm_step);
        if (starting == nullptr) return;
    }
    for (cmStep *r : preempted_resume_step_list) r->emptyPreemptedStep();
    if (starting == nullptr) return;
    for (PreemptPendingCMStepContainer *pending : starting->directPreemptDependenceStepList) {
        cmStep *victim = pending->cm_step;
        if (!victim->hasUsNetworkUsage()) continue;
        const _backfill_preempt_method method = pending->getPreemptMethod();
        if (method == TERMINATE) {
            victim->turnOffUpdateWindowResources();
            continue;
        }
        if (method != SUSPEND || !isAdptPmpt()) continue;
        for (auto &entry : windowNeedOf(victim)) {
            entry.first->windowIds().freePreemptedWindowCount() += entry.second.need;
            dprintfx(DBG_ADAPTER,
                     "%s: Step %s, increase %d window count on network %s machine %s\n",
                     __PRETTY_FUNCTION__, victim->id(), entry.second.need,
                     entry.first->adapterName(), entry.second.machine->name());
        }
    }
}
