// An ordered list of distinct values. The links point at the caller's values,
// kept in ascending order (pointer values compare as unsigned numbers), so the
// values must outlive their place in the set.
#pragma once

#include <cstdint>
#include <type_traits>

#include "lib/util/UiList.h"

template <class T>
class Set : public UiList<T> {
public:
    typedef typename UiList<T>::cursor_t cursor_t;

    Set() {}
    virtual ~Set() {}

    // The first stored value not less than *value, with the cursor on its
    // link; null (cursor on the last link) when every stored value is less.
    T *find(T *value, cursor_t &c) {
        this->reset(c);
        T *e;
        while ((e = this->next(c)) != nullptr && less(*e, *value)) {
        }
        return e;
    }

    // 1 when added at its place, 0 when an equal value is already present.
    int insert(T *value, cursor_t &c) {
        T *place = find(value, c);
        if (place == nullptr) {
            UiList<T>::insert_last(value, c);
            return 1;
        }
        if (!less(*value, *place)) return 0;
        UiList<T>::insert_before(value, c);
        return 1;
    }

private:
    static bool less(const T &a, const T &b) {
        if constexpr (std::is_pointer_v<T>)
            return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
        else
            return a < b;
    }

    // Only insert may add elements, so the order holds.
    using UiList<T>::insert_first;
    using UiList<T>::insert_last;
    using UiList<T>::insert_before;
    using UiList<T>::operator+=;
};
