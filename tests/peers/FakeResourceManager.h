// A fake resource manager: the reports it forwards to the central manager
// (transaction 228) are the execution stand-in's (standins/MachineReport.h);
// a work item takes them as a heap copy.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/fwork/NetStream.h"
#include "standins/MachineReport.h"

// A heap holder of a malloc'd copy, as the transaction stores it.
inline datum *forwardedDatum(const std::vector<char> &bytes) {
    datum *d = new datum;
    d->dsize = static_cast<int>(bytes.size());
    d->dptr = static_cast<char *>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (!bytes.empty()) std::memcpy(d->dptr, bytes.data(), bytes.size());
    return d;
}
