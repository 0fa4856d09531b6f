// ZvStream's element routing: the element form in the stream's direction.
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"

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
