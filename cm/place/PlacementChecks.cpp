#include "cm/place/PlacementChecks.h"

#include <string>
#include <string_view>
#include <vector>

#include "cm/machine/cmMachine.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/util/BitArray.h"
#include "lib/util/VirtualSpaces.h"

void resetResourceReqStates(cmStep *step) {
    UiList<Node>::cursor_t c = nullptr;
    for (Node *n = step->getFirstNode(c); n != nullptr; n = step->getNextNode(c)) {
        UiList<Task>::cursor_t tc = nullptr;
        for (Task *t = n->getFirstTask(tc); t != nullptr; t = n->getNextTask(tc))
            t->initializeResourceReqState();
    }
}

OverlapWindow overlapWindow(cmStep *step) {
    const time_t from = virtual_spaces().getTimeAtCurrentVirtualSpace();
    return OverlapWindow{from, from + step->expectedWallClockRemaining(0)};
}

bool overlapsReservation(cmStep *step, cmMachine *m, BitArray &ovlp_machine, const char *strategy) {
    if (!ovlp_machine.isSet(m->index_number)) {
        if (!m->holdsReservations()) return false;
        const OverlapWindow window = overlapWindow(step);
        if (!m->overlapsTimeRegion(window.from, window.to, ovlp_machine, step)) return false;
    }
    addOverlapReason(step, m, strategy);
    return true;
}

namespace {

// An overlap reason's parts around the strategy, the step and the machine:
// joined rather than formatted, as a walk beside reservations makes one for
// each machine they hold, every step.
constexpr std::string_view OPEN = "RES(", STEP = "): Step ", MACHINE = " cannot run on machine ",
                           CLOSE = " because it would overlap with a reservation.\n";

}  // namespace

void addOverlapReason(cmStep *step, cmMachine *m, const char *strategy) {
    const std::string_view id = step->id(), name = m->name(), by = strategy;
    // The thread's buffer, not one allocated for each text; the part before
    // the machine's name, which names the step, is kept from the text
    // before when it is the same (a refused step's visits make one each).
    thread_local std::string text;
    thread_local size_t named_at = 0;  // where the name starts in text
    const size_t by_at = OPEN.size(), id_at = by_at + by.size() + STEP.size();
    if (named_at != id_at + id.size() + MACHINE.size() || text.compare(by_at, by.size(), by) != 0 ||
        text.compare(id_at, id.size(), id) != 0) {
        text.assign(OPEN).append(by).append(STEP).append(id).append(MACHINE);
        named_at = text.size();
    }
    text.resize(named_at);
    text.append(name).append(CLOSE);
    // Added from the buffer: a text not held yet is copied once, into the
    // reasons' own.
    SchedulingReasons::addReason(text.data(), static_cast<int>(text.size()));
    if (dprintf_flag_is_set(DBG_SCHEDULE | DBG_RESERVATION))
        dprintfx(DBG_SCHEDULE | DBG_RESERVATION, "%s\n", withoutFinalNewline(text.c_str()).c_str());
}

std::string overlapReasonStart(const char *strategy) {
    return std::string(OPEN).append(strategy).append(STEP);
}

void overlapReasonEnds(const std::vector<cmMachine *> &order, const std::vector<size_t> &places,
                       std::string &ends) {
    ends.clear();
    for (size_t place : places) ends.append(order[place]->name()).append(CLOSE).push_back('\0');
}

std::string overlapReasonNamed(cmStep *step, const char *strategy) {
    return overlapReasonStart(strategy).append(step->id()).append(MACHINE);
}
