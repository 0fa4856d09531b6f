// The amount of one countable resource now (real) and at every virtual space
// of the process's timeline (resolved, stored by slot), plus the requirement
// of the placement in hand. A free amount counts what is still free
// (combining spaces keeps the minimum); a used amount counts what is in use
// (combining keeps the maximum).
//
// No locks: callers serialise their use of the timeline and of the amounts.
#pragma once

#include <cstdio>
#include <type_traits>

#include "lib/util/SlotValues.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"
#include "lib/util/VirtualSpaces.h"

enum _amount_connotation { FREE_CONNOTATION = 0, USED_CONNOTATION = 1 };

template <class T>
class ResourceAmount {
public:
    explicit ResourceAmount(_amount_connotation connotation)
        : vs(virtual_spaces()), amountReal(0), amountRequirement(0) {
        amountResolved[0] = 0;
        for (int s = 1; s < vs.getNumberVirtualSpaces(); ++s) amountResolved[s] = 0;
        setAmountConnotation(connotation);
    }
    ResourceAmount(const ResourceAmount &) = default;
    ~ResourceAmount() = default;

    // The library's.
    virtual ResourceAmount &operator=(const ResourceAmount &other);

    // "cVS:<current> Real:<real> Req:<requirement>" and " V<slot>:<amount>"
    // for each position in use.
    virtual operator string() const {
        string text("cVS:");
        text += string(vs.getCurrentVirtualSpace());
        text += " Real:";
        appendNumber(text, amountReal);
        text += " Req:";
        appendNumber(text, amountRequirement);
        for (int p = 0; p < vs.getNumberVirtualSpaces(); ++p) {
            text += " V";
            text += string(vs.vsMap(p));
            text += ":";
            appendNumber(text, valueAt(p));
        }
        return text;
    }

    virtual int testVirtual(const T &amount, const T &limit) const {
        int failedSpace;
        return testVirtual(amount, limit, failedSpace);
    }

    // 1 when the request fits at every position from the current to the last
    // interfering one; else 0 with the first position where it does not fit.
    // Whether a request fits only grows with a free amount and only shrinks
    // with a used one, so the first position where the running bound fails
    // is the first whose own value fails: each value is tested alone. Every
    // position reads a stored value, so when the least (free) or greatest
    // (used) of them fits, every position does.
    virtual int testVirtual(const T &amount, const T &limit, int &failedSpace) const {
        failedSpace = -1;
        const int current = vs.getCurrentVirtualSpace();
        const int last = vs.getLastInterferingVirtualSpace();
        const bool free = amountConnotation == FREE_CONNOTATION;
        T least, greatest;
        if (last > current && amountResolved.bounds(least, greatest) &&
            (free ? fitsFree(least, amount, limit) : fitsUsed(greatest, amount, limit)))
            return 1;
        int failed;
        if (free)
            failed =
                firstFailing(current, last, [&](const T &r) { return fitsFree(r, amount, limit); });
        else
            failed =
                firstFailing(current, last, [&](const T &r) { return fitsUsed(r, amount, limit); });
        if (failed < 0) return 1;
        failedSpace = failed;
        return 0;
    }

    virtual T getReal() const { return amountReal; }

    virtual T getVirtual() const {
        int c = vs.getCurrentVirtualSpace();
        int l = vs.getLastInterferingVirtualSpace();
        return c == l ? getVirtual(c) : getVirtual(c, l);
    }
    virtual T getVirtual(int position) const { return valueAt(position); }
    // The amounts at the count positions from on, each as getVirtual(position)
    // reads it, into out; one loop over the stored values.
    void getVirtualSpan(int from, int count, T *out) const {
        if (count <= 0) return;
        const int *map = vs.vsMapData();
        const T *slots = amountResolved.data();
        unsigned size = static_cast<unsigned>(amountResolved.size());
        // Positions outside the map read slot 0; those inside, without a
        // branch per position.
        int first = from < 0 ? 0 : from;
        int end = from + count;
        int mapped = vs.getAllocatedVirtualSpaces();
        if (end > mapped) end = mapped;
        if (first > end) first = end;
        int i = 0;
        for (; from + i < first; ++i) out[i] = slots[0];
        for (int p = first; p < end; ++p, ++i) {
            unsigned s = static_cast<unsigned>(map[p]);
            out[i] = slots[s < size ? s : 0];
        }
        for (; i < count; ++i) out[i] = slots[0];
    }
    // The minimum (free) or maximum (used) over the positions from..to.
    // Every position reads a stored value: when all of them are one, that
    // is the answer, and no position reads past the least (free) or the
    // greatest (used) of them, so the walk ends at the first that reads it.
    virtual T getVirtual(int from, int to) const {
        T least, greatest;
        if (to <= from || !amountResolved.bounds(least, greatest)) return valueAt(from);
        if (!(least < greatest)) return least;
        T r = valueAt(from);
        if (amountConnotation == FREE_CONNOTATION)
            firstFailing(from, to, [&r, least](const T &v) {
                r = v < r ? v : r;
                return least < r;
            });
        else
            firstFailing(from, to, [&r, greatest](const T &v) {
                r = r < v ? v : r;
                return r < greatest;
            });
        return r;
    }

    // The requirement to apply, never negative.
    virtual T getBoundedAmountRequirement() const {
        if constexpr (std::is_signed_v<T>)
            return amountRequirement < 0 ? T(0) : amountRequirement;
        else
            return amountRequirement;
    }
    virtual T getAmountRequirement() const { return amountRequirement; }

    virtual void increaseReal(const T &amount) {
        increaseReal(amount, vs.getLastInterferingVirtualSpace());
    }
    virtual void increaseReal(const T &amount, int last) {
        amountReal += amount;
        forEachSlot(0, last, [a = amount](T &v) { v += a; });
    }
    virtual void decreaseReal(const T &amount) {
        decreaseReal(amount, vs.getLastInterferingVirtualSpace());
    }
    virtual void decreaseReal(const T &amount, int last) {
        amountReal -= amount;
        forEachSlot(0, last, [a = amount](T &v) { v -= a; });
    }
    virtual void setReal(const T &amount) { setReal(amount, vs.getLastInterferingVirtualSpace()); }
    virtual void setReal(const T &amount, int last) {
        amountReal = amount;
        forEachSlot(0, last, [a = amount](T &v) { v = a; });
    }

    virtual void increaseVirtual(const T &amount) {
        increaseVirtual(amount, vs.getCurrentVirtualSpace(), vs.getLastInterferingVirtualSpace());
    }
    virtual void increaseVirtual(const T &amount, int from, int to) {
        forEachSlot(from, to, [a = amount](T &v) { v += a; });
    }
    virtual void decreaseVirtual(const T &amount) {
        decreaseVirtual(amount, vs.getCurrentVirtualSpace(), vs.getLastInterferingVirtualSpace());
    }
    virtual void decreaseVirtual(const T &amount, int from, int to) {
        forEachSlot(from, to, [a = amount](T &v) { v -= a; });
    }

    // A newly opened space starts as a copy of the one before it. A new
    // space is copied into every amount of every machine: the map is read
    // once, and a slot that already has an entry is written in place.
    virtual void resetVirtual(int position) {
        if (position < 0 || position >= vs.getAllocatedVirtualSpaces()) return;
        const int *map = vs.vsMapData();
        const int slot = map[position];
        if (slot < 0) return;
        const int held = amountResolved.size();
        T *slots = amountResolved.data();
        T previous = amountReal;
        if (position > 0) {
            const int from = map[position - 1];
            previous = slots[from < 0 || from >= held ? 0 : from];
        }
        if (slot < held)
            slots[slot] = previous;
        else
            *slotAt(position) = previous;
    }

    // Increasing resources makes more available: a free amount grows, a used
    // amount shrinks.
    virtual void increaseVirtualResourcesByRequirements() {
        T b = getBoundedAmountRequirement();
        if (amountConnotation == FREE_CONNOTATION)
            increaseVirtual(b);
        else
            decreaseVirtual(b);
    }
    virtual void decreaseVirtualResourcesByRequirements() {
        T b = getBoundedAmountRequirement();
        if (amountConnotation == FREE_CONNOTATION)
            decreaseVirtual(b);
        else
            increaseVirtual(b);
    }
    virtual void increaseRealResourcesByRequirements() {
        T b = getBoundedAmountRequirement();
        if (amountConnotation == FREE_CONNOTATION)
            increaseReal(b);
        else
            decreaseReal(b);
    }
    virtual void decreaseRealResourcesByRequirements() {
        T b = getBoundedAmountRequirement();
        if (amountConnotation == FREE_CONNOTATION)
            decreaseReal(b);
        else
            increaseReal(b);
    }

    // The change by the requirement that the four calls above make (more
    // or fewer resources; the virtual amounts, or the real one with spaces 0
    // to last interfering), reading the amounts before it into out in the
    // same pass, and giving the change made to each in change: the virtual
    // form's positions are current + i, the real form's are the real amount
    // (0) and space i - 1. Only where each space of the span has a stored
    // value of its own; false, changing nothing, otherwise (the caller then
    // reads and changes apart).
    bool changeByRequirementsReading(bool more, bool real, T *out, T &change) {
        int from = real ? 0 : vs.getCurrentVirtualSpace();
        int to = vs.getLastInterferingVirtualSpace();
        if (from > to) return false;
        if (to >= vs.getAllocatedVirtualSpaces() || !vs.slotsDistinct()) return false;
        const int *map = vs.vsMapData();
        if (!vs.slotsPlainBelow(amountResolved.size()) &&
            highestSlot(map, from, to) >= static_cast<unsigned>(amountResolved.size()))
            return false;
        T d = requirementChange(more);
        change = d;
        if (real) {
            *out++ = amountReal;
            amountReal = T(amountReal + d);
        }
        T *slots = amountResolved.data();
        for (int p = from; p <= to; ++p) {
            T &v = slots[map[p]];
            T old = v;
            *out++ = old;
            v = T(old + d);
        }
        return true;
    }

    // What the by-requirements operations add to each value they change:
    // for more resources (the increases) or fewer.
    T requirementChange(bool more) const {
        T b = getBoundedAmountRequirement();
        // Unsigned amounts shrink by wrapping, as -= does.
        return more == (amountConnotation == FREE_CONNOTATION) ? b : T(T(0) - b);
    }
    // The stored values of positions from..to, in order, when each position
    // of the timeline has the slot of its own number and the amount holds an
    // entry for each of them; null otherwise. For passes that read and
    // change a span in place; moved by any growth of the entries. Taken
    // right before the writes: a test of the amount between would keep
    // bounds that they change.
    T *storedInOrder(int from, int to) {
        if (from < 0 || from > to || !vs.slotsInOrder()) return nullptr;
        if (to >= vs.getAllocatedVirtualSpaces() || to >= amountResolved.size()) return nullptr;
        return amountResolved.data() + from;
    }
    // Asks for the stored values ahead of a pass over them, so that the
    // fetches of several amounts overlap.
    void prefetchStored() const {
        const char *p = reinterpret_cast<const char *>(amountResolved.data());
        const char *end = p + sizeof(T) * static_cast<size_t>(amountResolved.size());
        for (; p < end; p += 64) __builtin_prefetch(p, 1);
    }

    // Asks for the two stored values that a new space's copy at position
    // (resetVirtual) reads and writes, by address: a machine's amounts keep
    // their values apart on the heap, and asked for together their fetches
    // overlap instead of each copy waiting on its own.
    void prefetchCopy(int position) const {
        if (position <= 0 || position >= vs.getAllocatedVirtualSpaces()) return;
        const int *map = vs.vsMapData();
        const T *slots = amountResolved.data();
        const auto held = static_cast<unsigned>(amountResolved.size());
        const auto from = static_cast<unsigned>(map[position - 1]);
        const auto to = static_cast<unsigned>(map[position]);
        if (from < held) __builtin_prefetch(slots + from);
        if (to < held) __builtin_prefetch(slots + to, 1);
    }

    // Asks for the amount itself, with the values kept inside it, ahead of
    // a call that reads or writes it.
    void prefetchObject() const {
        const char *p = reinterpret_cast<const char *>(this);
        __builtin_prefetch(p, 1);
        __builtin_prefetch(p + sizeof(*this) - 1, 1);
    }

    virtual void resetRequirement() { amountRequirement = 0; }
    virtual void increaseRequirement(const T &amount) { amountRequirement += amount; }
    virtual void decreaseRequirement(const T &amount) { amountRequirement -= amount; }

    virtual void setAmountConnotation(_amount_connotation connotation) {
        amountConnotation = connotation;
    }

    virtual T boundByAmountConnotation(const T &a, const T &b) const {
        if (amountConnotation == FREE_CONNOTATION) return a < b ? a : b;
        return a < b ? b : a;
    }

protected:
    // The amount at a position: its slot's entry, or slot 0's when the slot
    // is negative or holds no entry.
    T valueAt(int position) const {
        int s = vs.vsMap(position);
        if (s < 0 || s >= amountResolved.size()) s = 0;
        return amountResolved[s];
    }

    // The entry of a position's slot for writing, growing the vector to it;
    // null for a position without a slot, so slot 0 is never written in its
    // place. Slots new to the vector start with slot 0's entry, which is what
    // they read before.
    T *slotAt(int position) {
        int s = vs.vsMap(position);
        if (s < 0) return nullptr;
        if (s >= amountResolved.size()) {
            T base = amountResolved[0];
            for (int g = amountResolved.size(); g <= s; ++g) amountResolved[g] = base;
        }
        return &amountResolved[s];
    }

    // The highest slot of positions from..to of map, taken unsigned so that
    // a position without a slot counts as the highest; 0 for none.
    static unsigned highestSlot(const int *map, int from, int to) {
        unsigned highest = 0;
        for (int p = from; p <= to; ++p) {
            unsigned s = static_cast<unsigned>(map[p]);
            highest = s > highest ? s : highest;
        }
        return highest;
    }

    // op on the entry of each position from..to in turn, as slotAt gives it;
    // the storage is looked up again only when a slot grows it. The changes
    // take their amount by value: no caller holds a reference into the
    // entries, and a copy lets the loop keep it in a register.
    template <class Op>
    void forEachSlot(int from, int to, Op op) {
        int mapped = vs.getAllocatedVirtualSpaces();
        if (from < 0) from = 0;
        if (to >= mapped) to = mapped - 1;
        if (from > to) return;
        const int *map = vs.vsMapData();
        T *slots = amountResolved.data();
        unsigned size = static_cast<unsigned>(amountResolved.size());
        // Usually every position of the span has an entry of its own: then
        // one loop without a check per position.
        if (vs.slotsPlainBelow(static_cast<int>(size)) || highestSlot(map, from, to) < size) {
            for (int p = from; p <= to; ++p) op(slots[map[p]]);
            return;
        }
        // Open every missing slot of the span before any change, so that each
        // starts with what it read before: opened after the change to slot 0,
        // it would take that change as well and then get it a second time.
        for (int p = from; p <= to; ++p)
            if (map[p] >= 0 && static_cast<unsigned>(map[p]) >= size) slotAt(p);
        slots = amountResolved.data();
        for (int p = from; p <= to; ++p)
            if (map[p] >= 0) op(slots[map[p]]);
    }

    // Compared without wrapping: the free test is r - amount < limit, the
    // used test r + amount > limit.
    static bool fitsFree(const T &r, const T &amount, const T &limit) {
        if constexpr (std::is_signed_v<T>)
            return static_cast<long long>(r) - amount >= static_cast<long long>(limit);
        else
            return amount <= r && r - amount >= limit;
    }
    static bool fitsUsed(const T &r, const T &amount, const T &limit) {
        if constexpr (std::is_signed_v<T>)
            return static_cast<long long>(r) + amount <= static_cast<long long>(limit);
        else
            return amount <= limit && r <= limit - amount;
    }

    // The first position of from and then from + 1..to whose value fails
    // test; -1 when none does.
    template <class Test>
    int firstFailing(int from, int to, Test test) const {
        if (!test(valueAt(from))) return from;
        const int *map = vs.vsMapData();
        const T *slots = amountResolved.data();
        const unsigned size = static_cast<unsigned>(amountResolved.size());
        const unsigned mapped = static_cast<unsigned>(vs.getAllocatedVirtualSpaces());
        if (plainSpan(from + 1, to, mapped)) {
            for (int p = from + 1; p <= to; ++p)
                if (!test(slots[map[p]])) return p;
            return -1;
        }
        for (int p = from + 1; p <= to; ++p) {
            unsigned s = static_cast<unsigned>(p) < mapped ? static_cast<unsigned>(map[p]) : 0u;
            if (!test(slots[s < size ? s : 0u])) return p;
        }
        return -1;
    }
    // True when every position of from..to is in the map and has a slot of
    // its own with an entry: then the span needs no check per position.
    bool plainSpan(int from, int to, unsigned mapped) const {
        return from >= 0 && (to < from || static_cast<unsigned>(to) < mapped) &&
               vs.slotsPlainBelow(amountResolved.size());
    }

    static void appendNumber(string &text, const T &value) {
        char buf[32];
        if constexpr (std::is_signed_v<T>)
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
        else
            std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(value));
        text += buf;
    }

    VirtualSpaces &vs;
    T amountReal;
    SlotValues<T> amountResolved;  // by slot
    T amountRequirement;
    _amount_connotation amountConnotation;
};

template <>
ResourceAmount<int> &ResourceAmount<int>::operator=(const ResourceAmount<int> &other);
template <>
ResourceAmount<unsigned long> &ResourceAmount<unsigned long>::operator=(
    const ResourceAmount<unsigned long> &other);
