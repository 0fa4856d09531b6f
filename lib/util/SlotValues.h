// The per-slot values of one resource amount. The first few are kept inside
// the object, so that a pass over many amounts (a new space copied from the
// one before it, a test over the spaces of a timeline of few spaces) reads
// each amount's values with the amount itself instead of one more fetch from
// the heap; more slots move them to the heap. Indexing for writing grows the
// storage (doubling, or to the index plus one) and the count to the index,
// as a growable SimpleVector does; values new to the storage are 0.
//
// The least and the greatest value in use are kept from one read to the
// next until a write access may change them, so that a test over many
// spaces of an amount that none of them fails is answered without the walk.
//
// No locks: the amount's callers serialise its use; readers may share it,
// so the kept bounds are atomics that readers fill with the same values.
#pragma once

#include <atomic>
#include <type_traits>

#include "lib/fwork/ZvExcept.h"

template <class T>
class SlotValues {
    static_assert(std::is_trivially_copyable_v<T>, "slot values are copied as plain values");

public:
    static constexpr int INSIDE = sizeof(T) >= 16 ? 1 : static_cast<int>(16 / sizeof(T));

    SlotValues() = default;
    SlotValues(const SlotValues &other) { copyFrom(other); }
    SlotValues &operator=(const SlotValues &other) {
        if (this != &other) {
            forgetBounds();
            copyFrom(other);
        }
        return *this;
    }
    ~SlotValues() { delete[] heap; }

    int size() const { return count; }

    // The storage for loops over a span: size() values in use. Moved by any
    // growth. Writing through it is writing: the kept bounds are dropped.
    T *data() {
        forgetBounds();
        return heap != nullptr ? heap : inside;
    }
    const T *data() const { return heap != nullptr ? heap : inside; }

    T &operator[](int i) {
        if (i < 0) badIndex(i);
        forgetBounds();
        if (i >= capacity) grow(i);
        if (i >= count) count = i + 1;
        return data()[i];
    }
    // Bounded by the capacity, not the count. Never grows.
    const T &operator[](int i) const {
        if (i < 0 || i >= capacity) badIndex(i);
        return data()[i];
    }

    // The least and the greatest of values 0 to size() - 1; false when none
    // is in use. Kept until the next write access.
    bool bounds(T &least, T &greatest) const {
        if (count == 0) return false;
        if (!boundsKept.load(std::memory_order_acquire)) {
            const T *v = data();
            T lo = v[0], hi = v[0];
            for (int k = 1; k < count; k++) {
                lo = v[k] < lo ? v[k] : lo;
                hi = hi < v[k] ? v[k] : hi;
            }
            keptLeast.store(lo, std::memory_order_relaxed);
            keptGreatest.store(hi, std::memory_order_relaxed);
            boundsKept.store(true, std::memory_order_release);
        }
        least = keptLeast.load(std::memory_order_relaxed);
        greatest = keptGreatest.load(std::memory_order_relaxed);
        return true;
    }

private:
    void forgetBounds() { boundsKept.store(false, std::memory_order_relaxed); }

    [[noreturn]] void badIndex(int i) const {
        ZVEXCEPT("SlotValues: no slot for index %d (capacity %d)\n", i, capacity);
    }

    void grow(int i) {
        int wanted = 2 * capacity > i + 1 ? 2 * capacity : i + 1;
        T *fresh = new T[wanted]();
        const T *old = data();
        for (int k = 0; k < count; k++) fresh[k] = old[k];
        delete[] heap;
        heap = fresh;
        capacity = wanted;
    }

    void copyFrom(const SlotValues &other) {
        if (other.count > capacity) {
            delete[] heap;
            heap = new T[other.count]();
            capacity = other.count;
        }
        T *to = data();
        const T *from = other.data();
        for (int k = 0; k < other.count; k++) to[k] = from[k];
        // Values past the count read as new ones do.
        for (int k = other.count; k < count; k++) to[k] = T();
        count = other.count;
    }

    T *heap = nullptr;  // null while the values fit inside
    int count = 0;      // values in use: slots 0 to count - 1
    int capacity = INSIDE;
    T inside[INSIDE] = {};
    mutable std::atomic<bool> boundsKept{false};
    mutable std::atomic<T> keptLeast{T()};
    mutable std::atomic<T> keptGreatest{T()};
};
