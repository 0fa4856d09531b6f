// Bodies: platform/zvapi/api/ReservationId.cpp.
// Reservation identifiers as the tools take them from a command line.
#pragma once

#include "lib/util/String.h"

// Completes a reservation identifier in place to its full form
// "host.rid.r": the host the job-queue daemon that took the reservation
// runs on (default the local host, OfficialHostname; a configured
// machine's name as the configuration spells it), the reservation number
// (1 or more) and the marker "r". The short forms "rid", "rid.r",
// "host.rid" and "host.rid.r" are accepted, and "host.rid.r.oid" (an
// occurrence of a recurring reservation) stays an occurrence. 0 on
// success; -1, id untouched, when the text is no reservation identifier.
int formFullRid(string &id);
