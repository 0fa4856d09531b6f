// A candidate placement of one step, reference counted: the last rel_ref
// deletes it. Only its life cycle exists so far; the placement engine adds
// what it places.
#pragma once

#include "lib/sdo/Context.h"

class Accumulator : public Context {
public:
    const char *type_name() const override { return "Accumulator"; }
};
