// Small tests the placement strategies share. Used by the one thread that
// places the step.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

class BitArray;
class cmMachine;
class cmStep;

// Every resource requirement of every task of the step's node requirements
// back to its state before any check.
void resetResourceReqStates(cmStep *step);

// The span the overlap test asks about: from the current virtual space's
// time for the step's remaining wall clock.
struct OverlapWindow {
    time_t from = 0, to = 0;
    bool operator==(const OverlapWindow &o) const = default;
};
OverlapWindow overlapWindow(cmStep *step);

// Whether the step, placed at the current virtual space, would run on m into
// a reservation; ovlp_machine keeps the machines found so for the rest of the
// placement. When it would, the reason "RES(<strategy>): Step %s cannot run
// on machine %s because it would overlap with a reservation.\n" is added to
// the scheduling reasons and logged under DBG_SCHEDULE and DBG_RESERVATION.
// The caller holds m's lock (read).
bool overlapsReservation(cmStep *step, cmMachine *m, BitArray &ovlp_machine, const char *strategy);
// What overlapsReservation does once it finds the overlap: the reason added
// and logged.
void addOverlapReason(cmStep *step, cmMachine *m, const char *strategy);
// What every reason addOverlapReason adds for strategy begins with,
// whatever the step and the machine.
std::string overlapReasonStart(const char *strategy);
// The machine's part of the reasons addOverlapReason adds for the machines
// at places of order (its name and what follows it), in turn: each after
// the one before, ended by a NUL.
void overlapReasonEnds(const std::vector<cmMachine *> &order, const std::vector<size_t> &places,
                       std::string &ends);
// What the reasons addOverlapReason adds for step and strategy begin with,
// the machine's part (overlapReasonEnds) following.
std::string overlapReasonNamed(cmStep *step, const char *strategy);
