/*
 * Stubs for objects that are not sent: reads find nothing, and insert deallocates what it is
 * given.
 */
#include "cm/core/cmContext.h"

int cmContext::encode(NetStream &) {
    return 0;
}

Element *cmContext::fetch(ZV_Specification) {
    return nullptr;
}

Element *cmContext::fetch(const char *) {
    return nullptr;
}

int cmContext::insert(ZV_Specification, Element *el) {
    if (el != nullptr) el->deallocate();
    return 0;
}
