#include "cm/queue/AdmissionRun.h"

#include <utility>

#include "cm/core/cm.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/KeyExchange.h"
#include "cm/queue/KeysHandedAlong.h"
#include "cm/queue/cmQueueFatal.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/job/StepVars.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"

namespace {

// A new step that its entry will file by its keys alone (what
// KeyExchange::filedByKeys asks once the idle enqueue has filed it) and
// whose keys move in every exchange.
bool entersByKeys(cmStep *step) {
    const StepVars &vars = step->stepVars();
    const time_t start = vars.startdate();
    return step->state() == STATE_IDLE && !step->sysprioFixed() && !step->isRecovery() &&
           step->reservationId().empty() && step->requestedReservationId().empty() &&
           !step->systemHold() && !(step->flags() & Step::FLAG_SCHEDD_DOWN) &&
           (start == 0 || start <= Clock::current()->now()) && !vars.dstgStep() &&
           !vars.isDstgDependentFlagSet() && step->runMachEmpty();
}

QueueKeys keysOf(cmStep *step) {
    return {step->queueSysprio(), step->adj_q_date, step->StepCnt};
}

bool ordered(cmStep *step) {
    return (step->flags() & Step::FLAG_ORDERED) != 0;
}

// A settling walks all of a user-in-class's steps: one settled before the
// run ends stays in the run when at least one in this many of them were new.
constexpr size_t SETTLED_SHARE = 8;

struct Change {
    cmStep *step;
    QueueKeys keys;
    int previous;
    bool moves;  // its keys changed, or an exchange took it out and put it back
    bool by_keys = false;
};

void lockOther(cmStep *step, cmStep *held) NO_THREAD_SAFETY_ANALYSIS {
    if (step != held) ZV_LOCK_WRITE(step->stepLock(), ZvLockName(OTHER_STEP_LOCK, step->id()));
}

void releaseOther(cmStep *step, cmStep *held) NO_THREAD_SAFETY_ANALYSIS {
    if (step != held) ZV_LOCK_RELEASE(step->stepLock(), ZvLockName(OTHER_STEP_LOCK, step->id()));
}

}  // namespace

bool AdmissionRun::one_by_one = false;

AdmissionRun::AdmissionRun(cm &process) : process(process) {
    process.admission_run = this;
}

AdmissionRun::~AdmissionRun() {
    settle();
    process.admission_run = nullptr;
}

void AdmissionRun::settle() {
    std::vector<AuxClassRec *> records;
    for (auto &entry : open) records.push_back(entry.first);
    for (AuxClassRec *uc : records) {
        UserClass &run = open[uc];
        if (run.mode != UserClass::OPEN) continue;
        settle(uc, run, nullptr);
        run.mode = UserClass::UNCHECKED;
    }
}

bool AdmissionRun::quiet() const {
    return !one_by_one && !dprintf_flag_is_set(DBG_DETAIL) &&
           !dprintf_flag_is_set(DBG_QUEUECOUNT) &&
           !dprintf_flag_is_set(DBG_LOCKING | DBG_LOCKLOG) && !cmStep::queryCopies();
}

bool AdmissionRun::joins(AuxClassRec *uc, ClassRec *cls) const {
    const time_t now = Clock::current()->now();
    cmStep *before = nullptr;
    BT_Path::Level level;
    for (cmStep *s = uc->steppath.locate_first(level); s != nullptr;
         s = uc->steppath.locate_next(level)) {
        if (s->sysprioFixed() || !KeyExchange::filedByKeys(s, cls, now)) return false;
        if (before != nullptr && step_prio_compare(before, s) >= 0) return false;
        before = s;
    }
    return true;
}

bool AdmissionRun::defer(cmStep *step) {
    AuxClassRec *uc = step->uclass_rec;
    UserClass &run = open[uc];
    if (run.mode == UserClass::LITERAL) return false;
    if (step != current || !quiet() || !entersByKeys(step)) {
        if (run.mode == UserClass::OPEN) settle(uc, run, nullptr);
        run.mode = UserClass::LITERAL;
        return false;
    }
    if (run.mode == UserClass::UNCHECKED) {
        if (!joins(uc, step->class_rec)) {
            run.mode = UserClass::LITERAL;
            return false;
        }
        run.mode = UserClass::OPEN;
    }
    run.born.push_back(step);
    return true;
}

void AdmissionRun::touching(cmStep *step) {
    if (step == current) return;
    auto found = open.find(step->uclass_rec);
    if (found == open.end() || found->second.mode != UserClass::OPEN) return;
    const size_t settled = found->second.born.size();
    const size_t walked = settle(found->first, found->second, step);
    // What the caller does next may leave the steps out of order: they are
    // tested again at the next new step. A user-in-class settled again and
    // again for a few new steps among many (every other job refused, say)
    // would cost more than their exchanges: it leaves the run.
    found->second.mode =
        settled * SETTLED_SHARE >= walked ? UserClass::UNCHECKED : UserClass::LITERAL;
}

size_t AdmissionRun::settle(AuxClassRec *uc, UserClass &run, cmStep *held) {
    if (run.born.empty()) return 0;
    // A move that goes through the full dequeue comes back here: nothing is
    // left to settle then.
    std::vector<cmStep *> born = std::move(run.born);
    run.born.clear();
    std::unordered_map<cmStep *, int> place;
    place.reserve(born.size());
    for (size_t i = 0; i < born.size(); i++) place.emplace(born[i], static_cast<int>(i));

    std::vector<cmStep *> steps;
    std::vector<HandedStep> handed;
    BT_Path::Level level;
    for (cmStep *s = uc->steppath.locate_first(level); s != nullptr;
         s = uc->steppath.locate_next(level)) {
        auto found = place.find(s);
        steps.push_back(s);
        handed.push_back({keysOf(s), s->previousQueueSysprio(),
                          found != place.end() ? found->second : -1, false});
    }
    size_t found_born = 0;
    for (const HandedStep &h : handed) found_born += h.born >= 0;
    if (found_born != born.size())
        QUEUES_FATAL("Step %s of the admission run not in user class queue.", born[0]->id());

    // Keys never pass between favoured and other steps: the favoured come
    // first in both orders.
    size_t split = 0;
    while (split < steps.size() && ordered(steps[split])) split++;
    std::vector<HandedStep> favoured(handed.begin(), handed.begin() + split);
    std::vector<HandedStep> others(handed.begin() + split, handed.end());
    keysHandedAlong(favoured);
    keysHandedAlong(others);
    std::copy(favoured.begin(), favoured.end(), handed.begin());
    std::copy(others.begin(), others.end(), handed.begin() + split);

    std::vector<Change> changes;
    for (size_t i = 0; i < steps.size(); i++) {
        const HandedStep &h = handed[i];
        cmStep *s = steps[i];
        const bool moves = h.touched || !(h.keys == keysOf(s));
        if (moves || h.previous != s->previousQueueSysprio())
            changes.push_back({s, h.keys, h.previous, moves});
    }
    if (changes.empty()) return steps.size();

    // All out before any goes back: the keys pass round among them.
    KeyExchange trees(&process, steps[0]->class_rec, false);
    for (Change &c : changes) {
        if (!c.moves) continue;
        lockOther(c.step, held);
        c.by_keys = trees.out(c.step);
        releaseOther(c.step, held);
    }
    for (Change &c : changes) {
        lockOther(c.step, held);
        c.step->queueSysprio(c.keys.priority);
        c.step->adj_q_date = c.keys.date;
        c.step->StepCnt = c.keys.count;
        c.step->previousQueueSysprio(c.previous);
        if (c.moves) trees.in(c.step, c.by_keys);
        releaseOther(c.step, held);
    }
    return steps.size();
}
