// Name table of the object types. A switch over the same list as the
// enumeration, so a number given twice fails to compile.
#include "lib/sdo/ZV_Type.h"

const char *type_to_string(int type) {
    switch (type) {
#define ZV_TYPE(name, number) \
    case name:                \
        return #name;
#include "lib/sdo/ZV_Type.def"
#undef ZV_TYPE
    }
    return "UNKNOWN";
}
