// The element form: XDR int type (the element's sub_type), then the payload.
// Everything read is checked before it is used or allocated for.
#include "lib/sdo/Element.h"

#include "lib/fwork/Debug.h"
#include "lib/fwork/HeldAhead.h"
#include "lib/fwork/NetStream.h"
#include "lib/fwork/NetStreamRead.h"
#include "lib/sdo/Context.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/sdo/ElementRead.h"
#include "lib/util/SimpleVector.h"

namespace {

// Nesting level of the payload being read in this thread.
thread_local int decode_depth = 0;

// Payloads read in this file pass through here, so arrays and contexts inside one another add up
// in decode_depth. The level is given back whether or not the read succeeded, so a refused payload
// does not use up depth for the thread's next read.
int decode_payload(NetStream &s, Element *e) {
    if (decode_depth >= ZV_MAX_ELEMENT_DEPTH) {
        dprintfx(DBG_ALWAYS, "%s: Refusing elements nested deeper than %d levels.\n",
                 dprintf_command(), ZV_MAX_ELEMENT_DEPTH);
        return 0;
    }
    decode_depth++;
    int rc = e->route(s);
    decode_depth--;
    return rc;
}

// The array's real item type arrives with its payload.
Element *make_plain(ZV_Type t) {
    // Must cover each kind that is_plain_kind accepts, because ArrayElement::route uses the result
    // without a null check.
    switch (t) {
        case ZV_IntegerType:
            return new IntElement;
        case ZV_Int64Type:
            return new Int64Element;
        case ZV_FloatType:
            return new FloatElement;
        case ZV_StringType:
            return new StringElement;
        case ZV_ArrayType:
            return new ArrayElement(ZV_StringType);
        default:
            return nullptr;
    }
}

Element *make_element(ZV_Type t) {
    if (is_plain_kind(t)) return make_plain(t);
    Context *c = Context::allocate_context(t);
    if (c == nullptr) {
        dprintfx(DBG_ALWAYS, "%s: Cannot create an element of type %s (%d).\n", dprintf_command(),
                 type_to_string(t), t);
        return nullptr;
    }
    // The payload is read by the object's own route, so an object of another type would take the
    // bytes for something else. It is deleted here because nobody has been handed it yet.
    if (c->sub_type() != t) {
        dprintfx(DBG_ALWAYS, "%s: The creator of type %s (%d) made an object of type %s (%d).\n",
                 dprintf_command(), type_to_string(t), t, type_to_string(c->sub_type()),
                 c->sub_type());
        delete c;
        return nullptr;
    }
    return c;
}

// A new element whose payload could not be read. A context nobody has taken
// a reference on yet is deleted; plain elements go back through deallocate.
void discard(Element *e) {
    if (e->type() != ZV_ContextType) {
        e->deallocate();
        return;
    }
    Context *c = static_cast<Context *>(e);
    if (c->display_ref() == 0) delete c;
}

// A new element of type t with its payload, handed back in e.
int decode_new(NetStream &s, int t, Element *&e) {
    Element *made = make_element(static_cast<ZV_Type>(t));
    if (made == nullptr) return 0;
    if (!decode_payload(s, made)) {
        discard(made);
        return 0;
    }
    // e is set only after the payload was read, so on failure the caller's pointer is unchanged
    // and there is nothing for it to release.
    e = made;
    return 1;
}

}  // namespace

// Levels are counted on top of the current depth: one level short of the limit, 1 is allowed and 2
// is not.
bool element_levels_allowed(int levels) {
    return decode_depth + levels <= ZV_MAX_ELEMENT_DEPTH;
}

// Looks at the item type and count of a text array before taking them from the stream. Returns the
// count when both were taken, -1 when the head is not available ahead or not acceptable, decided
// before either word is read, and -2 when reading the words failed, after which the position can
// no longer be relied on.
int read_held_text_array_head(NetStream &s) {
    const char *ahead = s.heldBytes(8);
    if (ahead == nullptr) ahead = heldAhead(s, 8);
    if (ahead == nullptr) return -1;
    int32_t words[2];
    wordsAt(ahead, words, 2);
    const int32_t kind = words[0];
    const int32_t n = words[1];
    // The array, then its items a level below it.
    if (kind != ZV_StringType || n < 0 || n > ZV_MAX_ROUTE_COUNT ||
        !element_levels_allowed(n > 0 ? 2 : 1))
        return -1;
    int word = 0;
    // The values are already known from the look ahead; these reads only move the stream past the
    // two words.
    if (!readWord(s, word) || !readWord(s, word)) return -2;
    return n;
}

Element *Element::allocate_int(int value) {
    return new IntElement(value);
}

Element *Element::allocate_int64(int64_t value) {
    return new Int64Element(value);
}

Element *Element::allocate_float(double value) {
    return new FloatElement(value);
}

Element *Element::allocate_string(const char *text) {
    return new StringElement(text);
}

Element *Element::allocate_array(ZV_Type item_type, const SimpleVector<string> &texts) {
    if (item_type != ZV_StringType) return nullptr;
    ArrayElement *array = new ArrayElement(ZV_StringType);
    for (int i = 0; i < texts.size(); i++) array->append(new StringElement(texts[i]));
    return array;
}

// Writes the type word and then the payload, the order route_decode reads them in.
int Element::route(NetStream &s, Element *e) {
    if (e == nullptr || !s.is_encode()) return 0;
    int t = e->sub_type();
    return s.route(t) && e->route(s);
}

// With e null a new element is made and handed to the caller; otherwise the payload is read into
// e, whose type must match the received one.
int Element::route_decode(NetStream &s, Element *&e) {
    if (!s.is_decode()) return 0;
    int t = 0;
    if (!s.route(t)) return 0;
    if (e != nullptr) return element_type_is(*e, t) ? decode_payload(s, e) : 0;
    return decode_new(s, t, e);
}

bool element_type_is(Element &into, int t) {
    if (into.sub_type() == t) return true;
    dprintfx(DBG_ALWAYS, "%s: Received an element of type %s (%d) where %s (%d) was expected.\n",
             dprintf_command(), type_to_string(t), t, type_to_string(into.sub_type()),
             into.sub_type());
    return false;
}

int Element::route_decode(NetStream &s, Element *&e, ElementScratch &scratch) {
    if (!s.is_decode()) return 0;
    int t = 0;
    if (!s.route(t)) return 0;
    return route_decode_typed(s, t, e, scratch);
}

int route_decode_typed(NetStream &s, int t, Element *&e, ElementScratch &scratch) {
    if (!s.is_decode()) return 0;
    // scratch supplies the element for the kinds it can hold, and it stays the owner, so a failed
    // read below discards nothing. For other kinds it gives null and the element is allocated by
    // decode_new.
    Element *kept = scratch.make(static_cast<ZV_Type>(t));
    if (kept == nullptr) return decode_new(s, t, e);
    if (!decode_payload(s, kept)) return 0;
    e = kept;
    return 1;
}

// Here rather than with the other kinds: it creates its items like
// route_decode does.
int ArrayElement::route(NetStream &s) {
    // The same two calls write the head when encoding and overwrite t and n when decoding.
    int t = items_type;
    int n = count();
    if (!s.route(t) || !s.route(n)) return 0;
    if (!s.is_decode()) {
        if (s.is_encode()) {
            // Items go out without type words of their own, since the head names one type for all:
            // the integers 5 and 6 travel as the integer type, 2, 5, 6.
            for (Element *item : items)
                if (!item->route(s)) return 0;
        }
        return 1;
    }
    if (!is_plain_kind(static_cast<ZV_Type>(t))) {
        dprintfx(DBG_ALWAYS, "%s: Refusing an array of items of type %s (%d).\n", dprintf_command(),
                 type_to_string(t), t);
        return 0;
    }
    // The count is checked before the old items are dropped and before anything is allocated for
    // the new ones.
    if (n < 0 || n > ZV_MAX_ROUTE_COUNT) {
        dprintfx(DBG_ALWAYS, "%s: Refusing a received array count of %d (limit %d).\n",
                 dprintf_command(), n, ZV_MAX_ROUTE_COUNT);
        return 0;
    }
    clear();
    items_type = static_cast<ZV_Type>(t);
    for (int i = 0; i < n; i++) {
        Element *item = make_plain(items_type);
        // Each item counts as one level below the array. If one fails, only that item is released
        // here; those read before it stay in the array and go with it.
        if (!decode_payload(s, item)) {
            item->deallocate();
            return 0;
        }
        items.push_back(item);
    }
    return 1;
}
