// A set of processor numbers over the virtual spaces: the real set, one set
// per slot and the requirement set. A set bit means the processor is in use,
// so the amount always has the used meaning: combining spaces is a union.
//
// No locks: callers serialise their use of the timeline and of the amounts.
#pragma once

#include "lib/util/BitArray.h"
#include "lib/util/Vector.h"
#include "lib/util/VirtualSpaces.h"

class ResourceAmountDiscrete {
public:
    ResourceAmountDiscrete();
    // Members go in reverse order: requirement, per-slot sets, real set.
    virtual ~ResourceAmountDiscrete() {}

    const BitArray &getReal() const;
    const BitArray &getAmountRequirement() const;

    // The union over the current to the last interfering position.
    virtual BitArray getVirtual() const {
        BitArray in_use(0, 0);
        for (int p = vs.getCurrentVirtualSpace(); p <= vs.getLastInterferingVirtualSpace(); ++p) {
            int s = vs.vsMap(p);
            if (s < 0 || s >= amountResolved.size()) continue;
            in_use |= amountResolved[s];
        }
        return in_use;
    }

    virtual void increaseReal(const BitArray &bits) {
        const bool any = !bits.none();
        addBits(amountReal, bits, any);
        for (int p = 0; p <= vs.getLastInterferingVirtualSpace(); ++p) {
            if (BitArray *set = slotAt(p)) addBits(*set, bits, any);
        }
    }
    virtual void decreaseReal(const BitArray &bits) {
        if (bits.none()) return;
        clearBits(amountReal, bits);
        for (int p = 0; p <= vs.getLastInterferingVirtualSpace(); ++p) {
            if (BitArray *set = slotAt(p)) clearBits(*set, bits);
        }
    }
    virtual void increaseVirtual(const BitArray &bits) {
        const bool any = !bits.none();
        for (int p = vs.getCurrentVirtualSpace(); p <= vs.getLastInterferingVirtualSpace(); ++p) {
            if (BitArray *set = slotAt(p)) addBits(*set, bits, any);
        }
    }
    virtual void decreaseVirtual(const BitArray &bits) {
        if (bits.none()) return;
        for (int p = vs.getCurrentVirtualSpace(); p <= vs.getLastInterferingVirtualSpace(); ++p) {
            if (BitArray *set = slotAt(p)) clearBits(*set, bits);
        }
    }

    // Increasing resources frees processors.
    virtual void increaseRealResourcesByRequirements() { decreaseReal(amountRequirement); }
    virtual void decreaseRealResourcesByRequirements() { increaseReal(amountRequirement); }
    virtual void increaseVirtualResourcesByRequirements() { decreaseVirtual(amountRequirement); }
    virtual void decreaseVirtualResourcesByRequirements() { increaseVirtual(amountRequirement); }

    virtual void increaseRequirement(const BitArray &bits) {
        if (bits.size() >= amountRequirement.size()) amountRequirement.resize(bits.size());
        amountRequirement |= bits;
    }
    virtual void decreaseRequirement(const BitArray &bits) {
        if (bits.size() >= amountRequirement.size()) amountRequirement.resize(bits.size());
        clearBits(amountRequirement, bits);
    }
    // Cleared in place: a reset per machine and charge made and freed a set.
    virtual void resetRequirement() { amountRequirement.reset(0); }

    // A newly opened space starts as a copy of the one before it, copied in
    // place: the set keeps its storage. The slot is opened first, so the
    // source found after it is not moved by the growth.
    virtual void resetVirtual(int position) {
        BitArray *set = slotAt(position);
        if (set == nullptr) return;
        const BitArray *previous = position == 0 ? &amountReal : storedAt(position - 1);
        if (previous == nullptr)
            *set = BitArray(0, 0);
        else if (previous != set)
            *set = *previous;
    }

    // Asks for the two sets (not their words) that a new space's copy at
    // position reads and writes, by address, as the amounts of counts do.
    void prefetchCopy(int position) const {
        if (position <= 0) return;
        if (const BitArray *from = storedAt(position - 1)) __builtin_prefetch(from);
        if (const BitArray *to = storedAt(position)) __builtin_prefetch(to, 1);
    }

    // Slots 0 .. numberVirtualSpaces - 1 by slot number, not through the map.
    virtual void reset() {
        amountReal = BitArray(amountReal.size(), 0);
        for (int s = 0; s < vs.getNumberVirtualSpaces() && s < amountResolved.size(); ++s)
            amountResolved[s] = BitArray(amountResolved[s].size(), 0);
    }
    virtual void resize(int bits) {
        amountReal.resize(bits);
        for (int s = 0; s < vs.getNumberVirtualSpaces(); ++s) amountResolved[s].resize(bits);
        amountRequirement.resize(bits);
    }

protected:
    // The set at a position; empty when its slot holds none.
    BitArray setAt(int position) const {
        const BitArray *set = storedAt(position);
        return set != nullptr ? *set : BitArray(0, 0);
    }

    // The stored set of a position; null when its slot holds none.
    const BitArray *storedAt(int position) const {
        int s = vs.vsMap(position);
        if (s < 0 || s >= amountResolved.size()) return nullptr;
        return &amountResolved[s];
    }

    // The set of a position's slot for writing, growing the vector to it;
    // null for a position without a slot.
    BitArray *slotAt(int position) {
        int s = vs.vsMap(position);
        if (s < 0) return nullptr;
        return &amountResolved[s];
    }

    // target |= bits, any telling whether bits has a bit set. Without one
    // the add only widens the target, and its words are left unread: the
    // requirement of a step without CPU affinity holds no CPU, and every
    // set's words lie behind a pointer of their own.
    static void addBits(BitArray &target, const BitArray &bits, bool any) {
        if (any)
            target |= bits;
        else if (target.size() < bits.size())
            target.resize(bits.size());
    }

    // target &= ~bits; the bits beyond bits' size are kept rather than
    // cleared. Clearing no bit changes nothing, so the callers skip it.
    static void clearBits(BitArray &target, const BitArray &bits) { target.clearBits(bits); }

    VirtualSpaces &vs;
    BitArray amountReal;
    Vector<BitArray> amountResolved;  // by slot
    BitArray amountRequirement;
};
