// The object types every program shares; an element travels with one of them.
// The underlying type is fixed so that any received number is a valid value.
#pragma once

enum ZV_Type : int {
#define ZV_TYPE(name, number) name = number,
#include "lib/sdo/ZV_Type.def"
#undef ZV_TYPE
};

// The enumerator's name ("ZV_StringType"), "UNKNOWN" for a number not in the
// table.
const char *type_to_string(int type);
