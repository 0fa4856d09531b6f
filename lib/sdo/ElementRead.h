// Reading an element whose type word its reader has read already: for a
// reader that looks at the type first and reads some kinds its own way.
#pragma once

#include "lib/sdo/Context.h"
#include "lib/sdo/Element.h"

class ElementScratch;
class NetStream;

// Element::route_decode with scratch, from the payload on.
int route_decode_typed(NetStream &s, int type, Element *&e, ElementScratch &scratch);
// Whether a type word read for into is its type; when not, the refusal is
// logged.
bool element_type_is(Element &into, int type);
// Whether levels payloads, each nested in the one before, may be read from
// here within the nesting bound: a reader that reads the elements' form its
// own way leaves to the elements what they would refuse as nested too deep.
bool element_levels_allowed(int levels);
// Context::decode of the attribute spec into c, from the payload on.
int context_decode_typed(Context &c, ZV_Specification spec, int type, NetStream &s);
