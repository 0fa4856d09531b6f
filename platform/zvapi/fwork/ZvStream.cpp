#include "lib/fwork/ZvStream.h"

#include "lib/sdo/Element.h"
#include "lib/util/GenericVector.h"

ZvStream::ZvStream(datum &buffer, xdr_op op) {
    xdrmem_create(&handle, buffer.dptr, buffer.dsize > 0 ? static_cast<u_int>(buffer.dsize) : 0,
                  op);
    stream = &handle;
}

int ZvStream::route(GenericVector &v) {
    return v.route(*this);
}

int ZvStream::route(GenericVector *v) {
    return v != nullptr ? v->route(*this) : 0;
}

int ZvStream::route(Element &e) {
    if (is_encode()) return Element::route(*this, &e);
    Element *target = &e;
    return Element::route_decode(*this, target);
}

// Decoding needs an element to read into: there is no slot to hand a new one
// back through.
int ZvStream::route(Element *const &e) {
    if (e == nullptr) return 0;
    return route(*e);
}
