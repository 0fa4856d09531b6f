// Which adapters of a machine a network usage of a step uses, by the two
// rules of the central manager: the release rule, for charging and giving
// windows back to the adapters, and the window rule, for counting free
// preempted windows. Both walk the machine's adapters in list order and
// expect the machine's adapter list kept from change (the machine's lock,
// or the queues lock on a walk that takes no machine lock).
#pragma once

#include <vector>

class ZvAdapter;
class ZvMachine;
class ZvNetworkUsage;
class ZvSwitchAdapter;

// Type 3: the machine's own host interface. Network id 0: every switch
// adapter. All ones: the first adapter of the usage's network type. Any
// other id: the first switch adapter of that switch network.
void adaptersForRelease(ZvMachine *machine, const ZvNetworkUsage &usage,
                        std::vector<ZvAdapter *> &out);

// Network id 0: every switch adapter that takes part in the preempted
// window bookkeeping. All ones: none. Any other id: the first switch adapter
// of that switch network, when it takes part.
void adaptersForWindows(ZvMachine *machine, const ZvNetworkUsage &usage,
                        std::vector<ZvSwitchAdapter *> &out);
