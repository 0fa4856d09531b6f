// Name table of the attribute identifiers. A switch over the same list as the
// enumeration, so a number given twice fails to compile.
#include "lib/sdo/ZV_Specification.h"

#include "lib/util/CString.h"

const char *specification_name(int spec) {
    switch (spec) {
#define ZV_SPEC(name, number) \
    case name:                \
        return #name;
#include "lib/sdo/ZV_Specification.def"
#undef ZV_SPEC
    }
    return "UNKNOWN";
}

namespace {

struct SpecName {
    const char *name;
    int spec;
};

constexpr SpecName spec_names[] = {
#define ZV_SPEC(name, number) {#name, number},
#include "lib/sdo/ZV_Specification.def"
#undef ZV_SPEC
};

}  // namespace

int specification_by_name(const char *name) {
    if (name == nullptr) return 0;
    for (const SpecName &entry : spec_names) {
        if (strcmpx(entry.name, name) == 0) return entry.spec;
    }
    return 0;
}
