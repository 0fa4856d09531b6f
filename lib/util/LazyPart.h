// A part of an object that is made at its first use: the fields most
// objects of a kind never set (docs/steps.md, "Memory of a step"). Until it
// is made, readers see a shared part of defaults that no one changes.
// Making is safe from several threads at once (one part is kept, the others
// are dropped), so fields guarded by different locks may share a part; what
// guards each field inside it is the owner's affair, as before.
#pragma once

#include <atomic>

template <class T>
class LazyPart {
public:
    LazyPart() = default;
    ~LazyPart() { delete made.load(std::memory_order_acquire); }
    LazyPart(const LazyPart &) = delete;
    LazyPart &operator=(const LazyPart &) = delete;

    // The part, or null while it is not made.
    T *get() const { return made.load(std::memory_order_acquire); }
    // The part, made now when it is not.
    T &make() {
        T *p = get();
        if (p != nullptr) return *p;
        T *fresh = new T;
        if (made.compare_exchange_strong(p, fresh, std::memory_order_acq_rel,
                                         std::memory_order_acquire))
            return *fresh;
        delete fresh;
        return *p;
    }
    // The part, or the shared defaults while it is not made.
    const T &orNone() const {
        T *p = get();
        return p != nullptr ? *p : none();
    }

private:
    static const T &none() {
        static const T defaults;
        return defaults;
    }

    std::atomic<T *> made{nullptr};
};
