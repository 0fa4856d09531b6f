/*
 * Builds the reason texts that a refused block leaves behind and answers the small questions the
 * checks share. HxUseCheck copies an amount's figures when it is made, so a check made after the
 * amount moves needs a new object.
 */
#include "cm/halvex/cmHxCheck.h"

#include <cstdarg>

#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/reservation/ReservationCodes.h"
#include "lib/util/VirtualSpaces.h"

// Text past 1023 characters is cut, since vsnprintf keeps the last byte for the terminator.
static string formatReason(const char *format, va_list args) {
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    return string(text);
}

string hxAddReason(const char *format, ...) {
    va_list args;
    va_start(args, format);
    string out = formatReason(format, args);
    va_end(args);
    SchedulingReasons::addReason(out);
    return out;
}

string hxFormatReason(const char *format, ...) {
    va_list args;
    va_start(args, format);
    string out = formatReason(format, args);
    va_end(args);
    return out;
}

bool hxInsideReservation(const cmStep *step) {
    return step != nullptr && step->reservationId().length() > 0 &&
           step->getReservationBindingMethod() != RESERVATION_BIND_SOFT;
}

HxUseCheck::HxUseCheck(const ResourceAmount<int> &amount)
    : _virtual(amount.getVirtual()),
      _present(amount.getVirtual(0)),
      _requirement(amount.getAmountRequirement()) {}

// With current space 0 and last interfering space 3 a free piece gives true; from current space 1
// the answer is false whatever free_now says.
bool HxUseCheck::topDogFor(bool free_now) {
    const VirtualSpaces &vs = virtual_spaces();
    return vs.getCurrentVirtualSpace() == 0 && vs.getLastInterferingVirtualSpace() >= 1 && free_now;
}
