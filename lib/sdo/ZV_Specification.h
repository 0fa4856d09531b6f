// The attribute identifiers every program shares: a context's attributes are
// addressed, and travel, by these numbers. The underlying type is fixed so
// that any received number is a valid value.
#pragma once

enum ZV_Specification : int {
#define ZV_SPEC(name, number) name = number,
#include "lib/sdo/ZV_Specification.def"
#undef ZV_SPEC
};

// The enumerator's name ("ZV_VarContextListItems"), "UNKNOWN" for a number not
// in the table.
const char *specification_name(int spec);
// The reverse look-up; 0 when the name is not in the table.
int specification_by_name(const char *name);
