// One attribute of a context written straight from its value: the
// identifier, then the element form (type, payload) that route_variable
// sends for an element made of the same value, without the element. Each
// answers 1 written, 0 failed.
#pragma once

#include <cstdint>

#include "lib/sdo/ZV_Specification.h"

class NetStream;
class string;
template <class T>
class SimpleVector;

int write_int(NetStream &s, ZV_Specification spec, int value);
int write_int64(NetStream &s, ZV_Specification spec, int64_t value);
// The text up to its first NUL, as an element made from its c_str().
int write_string(NetStream &s, ZV_Specification spec, const char *text);
int write_string(NetStream &s, ZV_Specification spec, const string &text);
// An array of texts, as Element::allocate_array(ZV_StringType, texts).
int write_strings(NetStream &s, ZV_Specification spec, const SimpleVector<string> &texts);
