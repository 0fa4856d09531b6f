// Helpers that the Halvex machine model's accounting and checks share.
#pragma once

#include <cstdint>

#include "lib/util/ResourceAmount.h"

class cmHxBlock;
class cmStep;

// Compute nodes of one node board; node boards of one midplane.
constexpr int HX_NODES_PER_BOARD = 32;
constexpr uint32_t HX_BOARDS_PER_MIDPLANE = 16;

// Raises (by > 0) or lowers the amount's requirement.
void hxChangeRequirement(ResourceAmount<int> &amount, int by);
// A block smaller than one node board: it uses some I/O links of a board.
bool hxBelowNodeBoard(const cmHxBlock *block);
// Formats the reason and adds it to the scheduling reasons (kept once);
// returns the text, which some callers also log.
string hxAddReason(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The same text, formatted only.
string hxFormatReason(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The step is bound to a reservation by any method but the soft one.
bool hxInsideReservation(const cmStep *step);

// One amount seen from the current virtual space: its use planned there
// (the largest from the current to the last interfering space), and
// whether a refusal for that use reads "set aside for top-dog" (planning
// at the present with later spaces, while the piece is free at the present)
// rather than "busy".
class HxUseCheck {
public:
    explicit HxUseCheck(const ResourceAmount<int> &amount);
    int virtualUse() const { return _virtual; }
    int atPresent() const { return _present; }
    int requirement() const { return _requirement; }
    // free_now: every amount the caller held against the piece is 0 at
    // space 0.
    static bool topDogFor(bool free_now);
    bool topDog() const { return topDogFor(_present == 0); }

private:
    int _virtual;
    int _present;
    int _requirement;
};
