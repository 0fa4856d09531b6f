// Hash functor of integer keys: the machine group and topology tables of the
// central manager, and a machine group's machines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/util/Hashtable.h"

template <>
struct hashfunction<int> {
    size_t operator()(const int &k) const { return static_cast<size_t>(static_cast<int64_t>(k)); }
};
