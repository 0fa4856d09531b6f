// A step's reference to its environment: an index into the job's
// environments and, once resolved, the vector of "NAME=value" texts (not
// owned).
#pragma once

#include "lib/sdo/Context.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class EnvRef : public Context {
public:
    EnvRef() : _index(-1), _vector(nullptr) {}
    const char *type_name() const override { return "EnvRef"; }

    int index() const { return _index; }
    Vector<string> *vector() const { return _vector; }

private:
    int _index;
    Vector<string> *_vector;
};
