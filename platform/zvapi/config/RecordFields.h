// The field readers the library's request records share: each takes an
// element of the expected kind into the field, and answers 0 for any other.
#pragma once

#include "lib/sdo/Element.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

inline int recordTexts(Element *el, Vector<string> &out) {
    if (el->type() != ZV_ArrayType || static_cast<ArrayElement *>(el)->item_type() != ZV_StringType)
        return 0;
    out.clear();
    return el->to_vector(out) != 0;
}

inline int recordInt(Element *el, int &out) {
    if (el->type() != ZV_IntegerType) return 0;
    out = el->to_int();
    return 1;
}

inline int recordText(Element *el, string &out) {
    if (el->type() != ZV_StringType) return 0;
    el->to_string(out);
    return 1;
}
