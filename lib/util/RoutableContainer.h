// Standard containers that can travel over a stream. The base routes as
// nothing; the pointer container sends the objects its elements point to.
#pragma once

#include "lib/fwork/NetStream.h"
#include "lib/fwork/ZvStream.h"

template <class C, class T>
class RoutableContainerBase : public C {
public:
    RoutableContainerBase() {}
    RoutableContainerBase(const RoutableContainerBase &other) : C(other) {}
    RoutableContainerBase(const C &other) : C(other) {}
    RoutableContainerBase &operator=(const RoutableContainerBase &other) {
        C::operator=(other);
        return *this;
    }
    RoutableContainerBase &operator=(const C &other) {
        C::operator=(other);
        return *this;
    }

    virtual int route(ZvStream &) { return 0; }
};

// The elements are pointers to T, which routes itself (route(NetStream&)).
// The container never owns them: destroying it leaves them to their owner,
// and the objects a receive creates (with new) belong to the receiver.
template <class C, class T>
class RoutablePtrContainer : public RoutableContainerBase<C, T> {
public:
    using RoutableContainerBase<C, T>::RoutableContainerBase;
    using RoutableContainerBase<C, T>::operator=;

    // An XDR int count, then each object; a received count is bounded by
    // ZV_MAX_ROUTE_COUNT. Received objects are appended.
    int route(ZvStream &s) override {
        int n = static_cast<int>(this->size());
        if (!s.route(n)) return 0;
        if (!s.is_decode()) {
            for (T *e : *this)
                if (e == nullptr || !e->route(s)) return 0;
            return 1;
        }
        if (n < 0 || n > ZV_MAX_ROUTE_COUNT) return 0;
        for (int i = 0; i < n; ++i) {
            T *e = new T;
            if (!e->route(s)) {
                delete e;
                return 0;
            }
            this->push_back(e);
        }
        return 1;
    }
};
