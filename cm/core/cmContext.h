// The base of the central manager's own reference-counted objects: they live
// in the object model (references, the context lock, context lists) but are
// never sent and carry no attributes.
#pragma once

#include "lib/sdo/Context.h"

class cmContext : public Context {
public:
    cmContext() = default;
    ~cmContext() override = default;

    // Writes nothing; 0.
    int encode(NetStream &s) override;
    // No attributes: null for every identifier and every name.
    Element *fetch(ZV_Specification spec) override;
    Element *fetch(const char *name) override;
    // Keeps nothing and answers 0; a plain element is given back, as the
    // caller hands it over.
    int insert(ZV_Specification spec, Element *el) override;
};
