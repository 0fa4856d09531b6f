/*
 * Turns a state number into its name by array index, so NAMES must follow the enumeration's order;
 * numbers outside it give RESERVATION_UNKNOWN.
 */
#include "lib/reservation/ReservationCodes.h"

const char *reservation_state(int state) {
    static const char *const NAMES[] = {
        "RESERVATION_WAITING",       "RESERVATION_SETUP",  "RESERVATION_ACTIVE",
        "RESERVATION_ACTIVE_SHARED", "RESERVATION_CANCEL", "RESERVATION_COMPLETE",
    };
    if (state < RESERVATION_WAITING || state > RESERVATION_COMPLETE) return "RESERVATION_UNKNOWN";
    return NAMES[state];
}
