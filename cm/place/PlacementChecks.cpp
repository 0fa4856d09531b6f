#include "cm/place/PlacementChecks.h"

#include <string>
#include <string_view>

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

void addOverlapReason(cmStep *step, cmMachine *m, const char *strategy) {
    // Joined rather than formatted: a walk beside reservations makes one for
    // each machine they hold, every step.
    static constexpr std::string_view OPEN = "RES(", STEP = "): Step ",
                                      MACHINE = " cannot run on machine ",
                                      CLOSE = " because it would overlap with a reservation.\n";
    const std::string_view id = step->id(), name = m->name(), by = strategy;
    // The thread's buffer, not one allocated for each text.
    thread_local std::string text;
    text.clear();
    text.reserve(OPEN.size() + by.size() + STEP.size() + id.size() + MACHINE.size() + name.size() +
                 CLOSE.size());
    text.append(OPEN).append(by).append(STEP).append(id).append(MACHINE).append(name).append(CLOSE);
    // Added from the buffer: a text not held yet is copied once, into the
    // reasons' own.
    SchedulingReasons::addReason(text.data(), static_cast<int>(text.size()));
    if (dprintf_flag_is_set(DBG_SCHEDULE | DBG_RESERVATION))
        dprintfx(DBG_SCHEDULE | DBG_RESERVATION, "%s\n", withoutFinalNewline(text.c_str()).c_str());
}
