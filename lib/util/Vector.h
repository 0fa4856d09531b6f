// A SimpleVector that travels over a stream: XDR int count, XDR int
// increment, then the elements in their own form. Copying a Vector copies
// deeply.
#pragma once

#include <cstdint>
#include <utility>

#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"

// The stream form of one element. Headers of other element types add their
// own overloads (found by argument-dependent lookup).
inline int routeVectorElement(ZvStream &s, int &v) {
    return s.route(v);
}
inline int routeVectorElement(ZvStream &s, unsigned int &v) {
    return s.route(v);
}
inline int routeVectorElement(ZvStream &s, long &v) {
    int64_t wide = v;
    int rc = zv_linux_xdr_int64_t(s.xdrs(), &wide);
    v = static_cast<long>(wide);
    return rc;
}
inline int routeVectorElement(ZvStream &s, unsigned long &v) {
    int64_t wide = static_cast<int64_t>(v);
    int rc = zv_linux_xdr_int64_t(s.xdrs(), &wide);
    v = static_cast<unsigned long>(wide);
    return rc;
}
inline int routeVectorElement(ZvStream &s, string &v) {
    return s.route(v);
}
inline int routeVectorElement(ZvStream &s, char *&v) {
    return s.route(v);
}
inline int routeVectorElement(ZvStream &s, std::pair<string, int> &v) {
    return s.route(v.first) && s.route(v.second);
}
inline int routeVectorElement(ZvStream &s, Element *&v) {
    return s.route(static_cast<Element *const &>(v));
}

template <class T>
class Vector : public SimpleVector<T> {
public:
    Vector(int capacity = 0, int increment = 5) : SimpleVector<T>(capacity, increment) {}
    Vector(const Vector &other) : SimpleVector<T>(other.max, other.increment) {
        for (int i = 0; i < other.count; i++) this->rep[i] = other.rep[i];
        this->count = other.count;
    }
    Vector &operator=(const Vector &other) {
        SimpleVector<T>::operator=(other);
        return *this;
    }

    // 1, or 0 on the first field or element that fails.
    int route(ZvStream &s) override {
        if (!route_size(s)) return 0;
        for (int i = 0; i < this->count; i++)
            if (!routeVectorElement(s, this->rep[i])) return 0;
        return 1;
    }

    // The count and the increment; receiving prepares storage of exactly the
    // count, which must not exceed ZV_MAX_ROUTE_COUNT.
    int route_size(ZvStream &s) {
        int n = this->count;
        if (!s.route(n)) return 0;
        if (n < 0) return 0;
        if (s.is_decode()) {
            if (n > ZV_MAX_ROUTE_COUNT) {
                dprintfx(DBG_ALWAYS, "Refusing a received vector count of %d (limit %d).\n", n,
                         ZV_MAX_ROUTE_COUNT);
                return 0;
            }
            this->clear();
            if (n != 0) {
                this->rep = new T[n]();
                this->max = n;
                this->count = n;
            }
        }
        int inc = this->increment;
        if (!s.route(inc)) return 0;
        if (s.is_decode()) this->increment = inc;
        return 1;
    }
};
