// The one timeline of virtual spaces of the process: future points in time
// that backfill planning examines. Every per-space value in the system is
// stored by slot and read through vs_map (position -> slot), so positions can
// be swapped or dropped without moving stored values.
//
// No operation locks: callers serialise their use of the timeline and of the
// amounts that read it.
#pragma once

#include "lib/util/Vector.h"

class VirtualSpaces {
public:
    int getCurrentVirtualSpace() const { return currentVirtualSpace; }
    void setCurrentVirtualSpace(int position) { currentVirtualSpace = position; }
    int getLastInterferingVirtualSpace() const { return lastInterferingVirtualSpace; }
    void setLastInterferingVirtualSpace(int position) { lastInterferingVirtualSpace = position; }
    int getNumberVirtualSpaces() const { return numberVirtualSpaces; }

    // Positions in use plus spare ones.
    int getAllocatedVirtualSpaces() const { return vs_map.size(); }

    // The slot of a position; -1 for a position that has no entry.
    int vsMap(int position) const {
        if (position < 0 || position >= vs_map.size()) return -1;
        return vs_map[position];
    }
    // The slots of positions 0 to getAllocatedVirtualSpaces() - 1, for
    // loops over a span; moved by any growth of the map.
    const int *vsMapData() const { return vs_map.data(); }
    // Positions skipped over by the growth get no slot (-1) rather than
    // slot 0, so they never alias another position's values.
    void vsMap(int position, int slot) {
        if (position < 0) return;  // never alias position 0
        for (int p = vs_map.size(); p < position; ++p) {
            vs_map[p] = -1;
            ++unslotted;
            ++displaced;
        }
        if (position < vs_map.size()) {
            dropSlot(vs_map[position]);
            displaced -= vs_map[position] != position;
        }
        vs_map[position] = slot;
        takeSlot(slot);
        displaced += slot != position;
    }
    // True while no two positions share a slot, so that a change made
    // position by position meets each stored value at most once.
    bool slotsDistinct() const { return sharedSlots == 0; }
    // True while besides every position has a slot, all of them below
    // limit: then no span needs its slots checked.
    bool slotsPlainBelow(int limit) const {
        return sharedSlots == 0 && unslotted == 0 && slotUses.size() <= limit;
    }
    // True while every position's slot is its own number: the values of a
    // span of positions then lie in order in the slots of the same numbers.
    bool slotsInOrder() const { return displaced == 0; }
    void vsSwap(int i, int j) {
        int si = vsMap(i);
        vsMap(i, vsMap(j));
        vsMap(j, si);
    }

    // 0 for a position whose slot holds no time yet.
    long getTimeAtVirtualSpace(int position) const {
        int slot = vsMap(position);
        if (slot < 0 || slot >= systemTimeAtVirtualSpace.size()) return 0;
        return systemTimeAtVirtualSpace[slot];
    }
    long getTimeAtCurrentVirtualSpace() const { return getTimeAtVirtualSpace(currentVirtualSpace); }
    void setTimeAtVirtualSpace(int position, long time) {
        int slot = vsMap(position);
        if (slot < 0) return;
        // Slots skipped over by the growth read as time 0.
        for (int s = systemTimeAtVirtualSpace.size(); s < slot; ++s)
            systemTimeAtVirtualSpace[s] = 0;
        systemTimeAtVirtualSpace[slot] = time;
    }
    void setTimeAtCurrentVirtualSpace(long time) {
        setTimeAtVirtualSpace(currentVirtualSpace, time);
    }

    // Appends one vs_map entry: a freed slot when one is stacked, else a new one.
    void push_back() {
        int n = free_vs_map_addr.size();
        int slot;
        if (n > 0) {
            slot = free_vs_map_addr[n - 1];
            free_vs_map_addr.resize(n - 1);
        } else {
            slot = vs_map.size();
        }
        displaced += slot != vs_map.size();
        vs_map[vs_map.size()] = slot;
        takeSlot(slot);
    }

    // Never removes vs_map entries: spare ones are reused when n grows again.
    void setNumberVirtualSpaces(int n) {
        while (vs_map.size() < n) push_back();
        numberVirtualSpaces = n;
    }

    void initialize() {
        vs_map.clear();
        free_vs_map_addr.clear();
        slotUses.clear();
        sharedSlots = 0;
        unslotted = 0;
        displaced = 0;
        setNumberVirtualSpaces(1);
    }

    // The last position that a placement ending at time overlaps.
    int computeLastInterferingVirtualSpace(long time) const {
        for (int p = 0; p < numberVirtualSpaces; ++p) {
            if (getTimeAtVirtualSpace(p) >= time) return p == 0 ? 0 : p - 1;
        }
        return numberVirtualSpaces - 1;
    }

    // Test-only entry points: the state of a fresh process, and a slot handed
    // back to the free stack as the planner does when it drops a space.
    void resetForTesting();
    void pushFreeSlotForTesting(int slot) { free_vs_map_addr[free_vs_map_addr.size()] = slot; }

private:
    friend VirtualSpaces &virtual_spaces();
    VirtualSpaces();
    VirtualSpaces(const VirtualSpaces &) = delete;
    VirtualSpaces &operator=(const VirtualSpaces &) = delete;

    void takeSlot(int slot) {
        if (slot < 0) {
            ++unslotted;
            return;
        }
        for (int s = slotUses.size(); s <= slot; ++s) slotUses[s] = 0;
        if (++slotUses[slot] == 2) ++sharedSlots;
    }
    void dropSlot(int slot) {
        if (slot < 0) --unslotted;
        if (slot < 0 || slot >= slotUses.size()) return;
        if (slotUses[slot]-- == 2) --sharedSlots;
    }

    Vector<long> systemTimeAtVirtualSpace;  // by slot
    Vector<int> vs_map;                     // by position
    Vector<int> free_vs_map_addr;           // stack of reusable slots
    Vector<int> slotUses;                   // by slot: positions mapped to it
    int sharedSlots;                        // slots mapped from more than one position
    int unslotted;                          // positions without a slot
    int displaced;                          // positions whose slot is not their number
    int currentVirtualSpace;
    int lastInterferingVirtualSpace;
    int numberVirtualSpaces;
};

// The process-wide timeline.
VirtualSpaces &virtual_spaces();
