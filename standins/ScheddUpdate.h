// The machine update a job-queue daemon sends of itself (ScheddInfoCmd 23):
// one routed machine with its name and the daemon's state.
#pragma once

#include <string>

#include "lib/fwork/NetStream.h"

// Writes the update of the machine host, its daemon running; false when the
// stream refuses a value.
bool routeScheddUpdate(NetStream &s, const std::string &host);
