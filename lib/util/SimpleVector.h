// A growable array. Indexing at or beyond the capacity grows it (doubling, or
// to the index plus one when that is larger) unless it is fixed-size
// (increment below 1). An index with no slot of its own (negative, or past a
// fixed-size or constant vector's capacity) is a programming error that ends
// the process: it is never served by another slot. Constructing from another
// SimpleVector, and assign, move the contents; operator= copies.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <type_traits>

#include "lib/fwork/ZvExcept.h"
#include "lib/util/GenericVector.h"

template <class T>
class SimpleVector : public GenericVector {
public:
    using Compare = int (*)(const T &, const T &);
    using SortCompare = int (*)(const T *, const T *);

    SimpleVector(int capacity = 0, int increment = 5)
        : max(0), count(0), increment(increment), rep(nullptr) {
        if (capacity >= 1) {
            rep = new T[capacity]();
            max = capacity;
        }
    }
    // Takes the other vector's contents; the other is left empty.
    SimpleVector(SimpleVector &other) : max(0), count(0), increment(other.increment), rep(nullptr) {
        other.assign(this);
    }
    ~SimpleVector() override { clear(); }

    int size() const override { return count; }

    // The storage for loops over a span: size() elements in use, null before
    // the first growth. Moved by any growth.
    T *data() { return rep; }
    const T *data() const { return rep; }

    T &operator[](int i) {
        if (i < 0 || (i >= max && increment < 1)) badIndex(i);
        if (i >= max) grow(i);
        if (i >= count) count = i + 1;
        return rep[i];
    }
    // Bounded by the capacity, not the count. Never grows.
    const T &operator[](int i) const {
        if (i < 0 || i >= max) badIndex(i);
        return rep[i];
    }

    // The new count, or -1 (negative, or beyond a fixed-size capacity).
    int resize(int n) {
        if (n < 0) return -1;
        if (n >= max) {
            if (increment < 1) return -1;
            grow(n);
        }
        count = n;
        return n;
    }

    // Appends; the index it went to, or -1 when a fixed-size vector is full.
    int insert(T x) {
        if (increment < 1 && count >= max) return -1;
        int i = count;
        (*this)[i] = x;
        return i;
    }
    // Appends all of other (itself included); a fixed-size vector takes what
    // fits. The highest index goes first so the vector grows once.
    SimpleVector &insert(const SimpleVector &other) {
        int n = size();
        int m = other.size();
        for (int k = m - 1; k >= 0; k--) {
            if (increment < 1 && n + k >= max) continue;
            T value = other[k];  // copied first: the write below may move the storage
            (*this)[n + k] = value;
        }
        return *this;
    }

    // compare gets the sought value first and answers 0 for equal; null
    // means ==.
    int find(T x, Compare compare = nullptr) const {
        for (int i = 0; i < count; i++)
            if (matches(x, rep[i], compare)) return 1;
        return 0;
    }
    // 1 when some element of this vector is in other.
    int find(SimpleVector &other, Compare compare = nullptr) const {
        for (int i = 0; i < count; i++)
            if (other.find(rep[i], compare)) return 1;
        return 0;
    }
    int locate(T x, int start, Compare compare = nullptr) const {
        for (int i = start < 0 ? 0 : start; i < count; i++)
            if (matches(x, rep[i], compare)) return i;
        return -1;
    }

    // Keeps the order; 0, or -1 for an index outside the elements.
    int remove(int i) {
        if (i < 0 || i >= count) return -1;
        count--;
        for (int j = i; j < count; j++) rep[j] = rep[j + 1];
        return 0;
    }
    // Moves the last element into the gap; 0, or -1 as remove.
    int fast_remove(int i) {
        if (i < 0 || i >= count) return -1;
        count--;
        if (i < count) rep[i] = rep[count];
        return 0;
    }

    // Sorts the elements; with unique, drops those that compare equal to the
    // one kept before them.
    void qsort(int unique, SortCompare compare) {
        if (count < 2) return;
        if constexpr (std::is_trivially_copyable_v<T>) {
            QsortCall::fn = compare;
            std::qsort(rep, static_cast<size_t>(count), sizeof(T), &QsortCall::call);
        } else {
            // Objects that point into themselves must not be moved bytewise.
            std::sort(rep, rep + count,
                      [compare](const T &a, const T &b) { return compare(&a, &b) < 0; });
        }
        if (unique) {
            int kept = 1;
            for (int j = 1; j < count; j++)
                if (compare(&rep[kept - 1], &rep[j]) != 0) {
                    if (kept != j) rep[kept] = rep[j];
                    kept++;
                }
            count = kept;
        }
    }

    // Frees the storage; increment stays.
    void clear() {
        delete[] rep;
        rep = nullptr;
        count = 0;
        max = 0;
    }

    void assign(GenericVector *target) override {
        auto *t = dynamic_cast<SimpleVector *>(target);
        if (t == this) return;
        if (t == nullptr)
            ZVEXCEPT("SimpleVector::assign: target is not a vector of the same element type\n");
        if (t->rep != nullptr) t->clear();
        t->max = max;
        t->count = count;
        t->increment = increment;
        t->rep = rep;
        max = 0;
        count = 0;
        rep = nullptr;
    }

    SimpleVector &operator=(const SimpleVector &other) {
        if (this == &other) return *this;
        T *fresh = other.max >= 1 ? new T[other.max]() : nullptr;
        for (int i = 0; i < other.count; i++) fresh[i] = other.rep[i];
        delete[] rep;
        rep = fresh;
        max = other.max;
        count = other.count;
        increment = other.increment;
        return *this;
    }

protected:
    int max;        // capacity
    int count;      // elements in use: slots 0 to count - 1
    int increment;  // 1 or more: growable; below 1: fixed-size
    T *rep;

private:
    struct QsortCall {
        static inline thread_local SortCompare fn = nullptr;
        static int call(const void *a, const void *b) {
            return fn(static_cast<const T *>(a), static_cast<const T *>(b));
        }
    };

    static bool matches(const T &x, const T &element, Compare compare) {
        return compare != nullptr ? compare(x, element) == 0 : static_cast<bool>(x == element);
    }

    [[noreturn]] void badIndex(int i) const {
        ZVEXCEPT("SimpleVector: no slot for index %d (capacity %d)\n", i, max);
    }

    void grow(int i) {
        int capacity = 2 * max > i + 1 ? 2 * max : i + 1;
        T *fresh = new T[capacity]();
        for (int k = 0; k < count; k++) fresh[k] = rep[k];
        delete[] rep;
        rep = fresh;
        max = capacity;
    }
};

// Three-way comparison for qsort; pointers compare by address.
template <class T>
int elementCompare(const T *a, const T *b) {
    std::less<T> less;
    if (less(*a, *b)) return -1;
    if (less(*b, *a)) return 1;
    return 0;
}
