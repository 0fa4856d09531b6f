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
// For a reader that reads lists of texts its own way: the item count of the
// array whose head (its items' kind and count, after the array's type word)
// the stream holds next, where the elements would take the array whole (a
// text array of an allowed count within the nesting bound), the head then
// read; -1, nothing read, for any other or a head not held, left to the
// elements and their refusals and lines; -2 when the head could not be read.
int read_held_text_array_head(NetStream &s);
// Context::decode of the attribute spec into c, from the payload on.
int context_decode_typed(Context &c, ZV_Specification spec, int type, NetStream &s);
