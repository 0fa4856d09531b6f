// The non-started adapter walk that the scheduler's checks and the classic
// cycle's own variant share: every adapter of the candidate's machine in its
// order is asked for the requirements not served yet, until all are.
#pragma once

#include <memory>
#include <vector>

#include "lib/config/ZvAdapter.h"
#include "lib/job/AdapterReq.h"

class Machine_Allocation;
class Node;
class ZvError;
class cmStep;

// Copies of a step's adapter requirements with their satisfied counts at 0
// (reqs), beside the step's own (originals), position for position.
struct AdapterReqCopies {
    explicit AdapterReqCopies(cmStep *step);
    std::vector<AdapterReq *> originals;
    std::vector<AdapterReq *> reqs;

private:
    std::vector<std::unique_ptr<AdapterReq>> owned;
};

// What the walk found: the instances the adapters can serve (2147483647
// when nothing limits them) and whether every requirement was served.
// errors is the chain of the adapters' refusals, newest first, for the
// caller to explain and free. reqs are the requirements asked for; each
// satisfied requirement recorded in an adapter allocation is swapped for
// the one of originals at its position. log_mpl, when not negative, is
// logged with each adapter asked.
struct AdapterWalk {
    int instances = 2147483647;
    bool served = false;
    ZvError *errors = nullptr;
};
AdapterWalk walkAdapters(cmStep *step, Node *node, Machine_Allocation *mach_alloc,
                         std::vector<AdapterReq *> &reqs,
                         const std::vector<AdapterReq *> &originals,
                         ZvAdapter::_can_service_when when, int log_mpl);

// The adapter reason of the scheduling reasons for the machine.
void recordAdapterReason(const char *machine_name);
