// Bodies: platform/zvapi/reservation/ReservationId.cpp.
// The text form of reservation identifiers: a reservation is
// "<host>.<number>.r"; an occurrence of a recurring one adds "." and the
// occurrence number ("<host>.<number>.r.<occurrence>").
#pragma once

#include "lib/util/String.h"

// The reservation's own identifier, without any occurrence part; occurrence
// receives the occurrence number, -1 when the identifier carries none.
string cut_occurrence_id(const string &id, int &occurrence);
string cut_occurrence_id(const string &id);
