// The library's routing, fetching and inserting of a plain context.
#include "lib/sdo/Context.h"

#include "lib/fwork/Debug.h"
#include "lib/fwork/NetStream.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/sdo/ElementRead.h"

int Context::route(NetStream &s) {
    if (s.is_encode()) {
        int end = ZV_SpecEnd;
        return encode(s) && s.route(end);
    }
    if (!s.is_decode()) return 0;
    for (;;) {
        int spec = ZV_SpecEnd;
        if (!s.route(spec)) return 0;
        if (spec == ZV_SpecEnd) return 1;
        if (!decode(static_cast<ZV_Specification>(spec), s)) return 0;
    }
}

int Context::encode(NetStream &s) {
    if (attribute_list == nullptr) return 1;
    for (const ZV_Specification *spec = attribute_list; *spec != ZV_SpecEnd; spec++)
        if (!route_attribute(s, *spec)) return 0;
    return 1;
}

int Context::decode(ZV_Specification spec, NetStream &s) {
    int type = 0;
    if (!s.is_decode() || !s.route(type)) return 0;
    return context_decode_typed(*this, spec, type, s);
}

int context_decode_typed(Context &c, ZV_Specification spec, int type, NetStream &s) {
    // insert keeps no plain element: a plain value is read on the stack.
    ElementScratch scratch;
    Element *el = nullptr;
    if (!route_decode_typed(s, type, el, scratch)) return 0;
    // insert consumes a plain element but not a context: an object that
    // keeps a received context takes a reference on it, so one that nobody
    // holds after insert, refused or taken for a plain value, is deleted.
    Context *ctx = el->type() == ZV_ContextType ? static_cast<Context *>(el) : nullptr;
    int rc = c.insert(spec, el);
    if (ctx != nullptr && ctx->display_ref() == 0) delete ctx;
    return rc;
}

Element *Context::fetch(ZV_Specification spec) {
    dprintfx(DBG_ALWAYS | DBG_CATALOG, 34, 8, "%s: 7342-591 %s (%d) not recognized by fetch()\n",
             dprintf_command(), specification_name(spec), static_cast<int>(spec));
    return nullptr;
}

Element *Context::fetch(const char *name) {
    int spec = specification_by_name(name);
    return spec != ZV_SpecEnd ? fetch(static_cast<ZV_Specification>(spec)) : nullptr;
}

int Context::do_insert(ZV_Specification spec, Element *) {
    dprintfx(DBG_ALWAYS | DBG_CATALOG, 34, 9, "%s: 7342-592 %s (%d) not recognized by insert()\n",
             dprintf_command(), specification_name(spec), static_cast<int>(spec));
    return 0;
}

int Context::route_variable(NetStream &s, ZV_Specification spec) {
    if (!s.is_encode()) return 0;
    Element *el = fetch(spec);
    if (el == nullptr) return 0;
    int id = spec;
    int rc = s.route(id) && Element::route(s, el);
    el->deallocate();
    return rc;
}
