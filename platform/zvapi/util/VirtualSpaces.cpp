#include "lib/util/VirtualSpaces.h"

// A fresh timeline has no space in use; the planner initialises it per pass.
VirtualSpaces::VirtualSpaces()
    : systemTimeAtVirtualSpace(0, 5),
      vs_map(0, 5),
      free_vs_map_addr(0, 5),
      slotUses(0, 5),
      sharedSlots(0),
      unslotted(0),
      displaced(0),
      currentVirtualSpace(0),
      lastInterferingVirtualSpace(0),
      numberVirtualSpaces(0) {}

VirtualSpaces &virtual_spaces() {
    static VirtualSpaces timeline;
    return timeline;
}

void VirtualSpaces::resetForTesting() {
    systemTimeAtVirtualSpace.clear();
    vs_map.clear();
    free_vs_map_addr.clear();
    slotUses.clear();
    sharedSlots = 0;
    unslotted = 0;
    displaced = 0;
    currentVirtualSpace = 0;
    lastInterferingVirtualSpace = 0;
    numberVirtualSpaces = 0;
}
